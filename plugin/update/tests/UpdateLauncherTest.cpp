/*
 * Runs the update launcher end to end on real squashfs images that are built, signed and notarised
 * on the spot with throwaway keys. Each fixture test packs a bundle folder into an image, hands it
 * to Prepare and, where that succeeds, hands the resulting path to Launch. The outcome is read
 * from three places: the returned value, the captured log, and what is left on disk. The updates
 * folder must hold the image and at most the prepared installer, and the marker file shows whether
 * the installer's program ran. The last two tests need no image and call the process and
 * running-app helpers directly.
 */
#include "update/UpdateLauncher.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "foundation/tests/FileText.h"
#include "oslog/OsLog.h"
#include "runningapp/RunningApp.h"
#include "support/UpdateTestDir.h"

namespace {

namespace fs = std::filesystem;
namespace Launcher = Glasswing::UpdateLauncher;
using Glasswing::Testing::Names;
using Glasswing::Testing::ReadFile;
using Glasswing::Testing::UpdateTestDir;

const std::string kTeam = "TEAMTEST01";

// Replaces any existing content. The temporary stream is closed at the end of its statement,
// before the mode is set, so a script written here is complete and no longer open for writing when
// something executes it. Setting the mode explicitly makes it independent of the umask.
void Write(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary) << text;
  fs::permissions(path, perms);
}

// Every Key is a new random pair, so two of them never stand for the same signer. The checks are
// EXPECT because ASSERT returns from the function, which a constructor does not allow.
struct Key {
  Ed25519::Seed seed{};
  Ed25519::PublicKey publicKey{};
  Key() {
    EXPECT_TRUE(Ed25519::Generate(seed));
    EXPECT_TRUE(Ed25519::PublicKeyOf(seed, publicKey));
  }
};

class LauncherTest : public ::testing::Test {
 protected:
  // The keys and the temporary folder are members, so they exist before this body uses them.
  // Bundles, scripts and the marker are placed beside updates_, not in it, so a listing of
  // updates_ shows only the image and what Prepare left there.
  LauncherTest() {
    updates_ = dir_.Path() / "updates";
    fs::create_directories(updates_);
    marker_ = dir_.Path() / "installer-started";
    env_.anchors.signing = {signer_.publicKey};
    env_.anchors.notary = {notary_.publicKey};
    env_.teamId = kTeam;
    // The process id keeps test processes running at the same time from seeing each other's
    // installer under one identifier.
    env_.installerBundleId = "com.glasswing.test.setup." + std::to_string(getpid());
    env_.attachTimeout = std::chrono::seconds(60);
    env_.copyTimeout = std::chrono::seconds(60);
    env_.launchTimeout = std::chrono::seconds(60);
  }

  // An installer bundle in a folder of its own, signed unless asked otherwise. Its program
  // writes its arguments to the marker file.
  fs::path MakeBundle(const std::string& name, const std::string& team = kTeam, bool sign = true) {
    const fs::path root = dir_.Path() / name;
    const fs::path app = root / Launcher::kInstallerBundle;
    fs::create_directories(app / "Contents" / "MacOS");
    fs::create_directories(app / "Contents" / "Resources" / "ui");
    // The script prints one argument per line to a .tmp file and then renames it. The marker
    // therefore appears with its full text, and a reader that waits only for it to exist cannot
    // catch it half written.
    Write(app / "Contents" / "MacOS" / "Setup",
          "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker_.string() + ".tmp' && mv '" +
              marker_.string() + ".tmp' '" + marker_.string() + "'\n",
          fs::perms(0755));
    Write(app / "Contents" / "Info.plist", "CFBundleIdentifier com.glasswing.setup\n");
    Write(app / "Contents" / "Resources" / "ui" / "index.html", "<html></html>\n");
    // The target is relative to Contents, so it resolves to a file inside the bundle. This is the
    // permitted kind of link, in contrast to the case below whose link climbs out.
    fs::create_symlink("Resources/ui/index.html", app / "Contents" / "index link");
    std::string error;
    // Signing comes after all files and the link are in place, since a later change makes the
    // check fail, as the case that rewrites Info.plist expects.
    if (sign) {
      EXPECT_TRUE(CodeSign::SignBundle(app, team, "com.glasswing.setup", signer_.seed, error))
          << error;
    }
    return root;
  }

  // Signed lacks only the notarisation. Stranger has a valid notarisation but a signature from a
  // key that is not among the anchors, so the signer is its one defect.
  enum class Seal { None, Signed, Notarized, Stranger };

  // A squashfs image of the folder, signed and notarised as asked.
  fs::path MakeImage(const fs::path& contents, Seal seal = Seal::Notarized) {
    // One fixed name for every image: a new one replaces the last, and the expected log lines can
    // spell it out. Removing a file that does not exist is no error.
    const fs::path image = updates_ / "Tidescope-0.4.0.dmg";
    fs::remove(image);
    // With a single source folder mksquashfs puts the folder's contents at the image root, so the
    // installer bundle ends up at the top level.
    const std::string command = "mksquashfs '" + contents.string() + "' '" + image.string() +
                                "' -noappend -no-xattrs -no-progress >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string error;
    Key stranger;
    if (seal != Seal::None) {
      const Ed25519::Seed& key = seal == Seal::Stranger ? stranger.seed : signer_.seed;
      EXPECT_TRUE(CodeSign::SignFile(image, kTeam, "com.glasswing.image", key, error)) << error;
    }
    // The notarisation is added after the signature, to the file that already carries the
    // signature record.
    if (seal == Seal::Notarized || seal == Seal::Stranger) {
      EXPECT_TRUE(CodeSign::Notarize(image, notary_.seed, error)) << error;
    }
    return image;
  }

  fs::path Script(const std::string& name, const std::string& body) {
    const fs::path path = dir_.Path() / name;
    Write(path, "#!/bin/sh\n" + body + "\n", fs::perms(0755));
    return path;
  }

  // Polls up to 1000 times at 10 ms, about ten seconds in all. The final look at the file gives
  // the result, so a marker that appears during the last sleep still counts.
  bool WaitForMarker() {
    for (int i = 0; i < 1000 && !fs::exists(marker_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fs::exists(marker_);
  }

  UpdateTestDir dir_;
  fs::path updates_;
  fs::path marker_;
  Key signer_;
  Key notary_;
  Launcher::Environment env_;
};

TEST_F(LauncherTest, GoodImageIsPreparedAndLaunched) {
  const fs::path image = MakeImage(MakeBundle("good"));
  OsLog::CaptureSink log;
  const std::string prepared = Launcher::Prepare(image, updates_, env_);
  ASSERT_EQ(prepared, (updates_ / Launcher::kInstallerBundle).string());
  EXPECT_EQ(Names(updates_),
            (std::vector<std::string>{"Install Tidescope.app", "Tidescope-0.4.0.dmg"}))
      << "the mount point is gone";
  // symlink_status does not follow the link, so this fails if the copy replaced the link with the
  // file it points to.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(prepared + "/Contents/index link")));

  ASSERT_TRUE(Launcher::Launch(prepared, Launcher::Expected{}, env_));
  EXPECT_TRUE(log.Contains("update: installer started", "update"));
  ASSERT_TRUE(WaitForMarker());
  EXPECT_EQ(ReadFile(marker_), "--update\n");
}

TEST_F(LauncherTest, RefusedImagesLeaveNothingBehind) {
  // The image is a function because all cases write to the same path: it has to be built when its
  // turn comes, or the cases would overwrite each other. A null log means that only the empty
  // result and the leftovers are checked.
  struct Case {
    const char* name;
    std::function<fs::path()> image;
    const char* log;
  };
  const Case cases[] = {
      {"unsigned image", [&] { return MakeImage(MakeBundle("a"), Seal::None); },
       "code signature check failed for Tidescope-0.4.0.dmg (OSStatus -4)"},
      {"image not notarised", [&] { return MakeImage(MakeBundle("b"), Seal::Signed); },
       "code signature check failed for Tidescope-0.4.0.dmg (OSStatus -9)"},
      {"image signed by a stranger", [&] { return MakeImage(MakeBundle("c"), Seal::Stranger); },
       "code signature check failed for Tidescope-0.4.0.dmg (OSStatus -7)"},
      {"installer unsigned", [&] { return MakeImage(MakeBundle("d", kTeam, false)); },
       "code signature check failed for Install Tidescope.app (OSStatus -4)"},
      {"installer of another team", [&] { return MakeImage(MakeBundle("e", "OTHERTEAM")); },
       "code signature check failed for Install Tidescope.app (OSStatus -8)"},
      {"installer with a link out of it",
       [&] {
         const fs::path root = MakeBundle("f");
         // Seen from Contents, two steps up already reach the image root, so four lead outside it.
         // The link is added after signing, yet the expected status is -14 and not the -10 of
         // changed content.
         fs::create_symlink("../../../../etc",
                            root / Launcher::kInstallerBundle / "Contents" / "x");
         return MakeImage(root);
       },
       "code signature check failed for Install Tidescope.app (OSStatus -14)"},
      {"installer changed after signing",
       [&] {
         const fs::path root = MakeBundle("g");
         Write(root / Launcher::kInstallerBundle / "Contents" / "Info.plist", "changed\n");
         return MakeImage(root);
       },
       "code signature check failed for Install Tidescope.app (OSStatus -10)"},
      {"no installer at the root",
       [&] {
         const fs::path root = dir_.Path() / "h";
         fs::create_directories(root / "Other.app");
         return MakeImage(root);
       },
       nullptr},
      {"installer is a file",
       [&] {
         const fs::path root = dir_.Path() / "i";
         fs::create_directories(root);
         Write(root / Launcher::kInstallerBundle, "not a folder");
         return MakeImage(root);
       },
       nullptr},
      {"installer is a link out of the image",
       [&] {
         const fs::path root = dir_.Path() / "j";
         fs::create_directories(root);
         // The bundle outside is correctly signed for the right team, which leaves the link itself
         // as the only reason to refuse.
         MakeBundle("j-outside");
         fs::create_symlink(dir_.Path() / "j-outside" / Launcher::kInstallerBundle,
                            root / Launcher::kInstallerBundle);
         return MakeImage(root);
       },
       nullptr},
      {"not an image at all",
       [&] {
         const fs::path image = updates_ / "Tidescope-0.4.0.dmg";
         // The junk bytes get a valid signature and notarisation, so the image passes those checks
         // and the failure comes from unpacking.
         Write(image, std::string(5000, 'z'));
         std::string error;
         EXPECT_TRUE(CodeSign::SignFile(image, kTeam, "x", signer_.seed, error));
         EXPECT_TRUE(CodeSign::Notarize(image, notary_.seed, error));
         return image;
       },
       "unsquashfs failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path image = c.image();
    // A new sink for each case, so a line logged by an earlier case cannot satisfy this one.
    OsLog::CaptureSink log;
    EXPECT_EQ(Launcher::Prepare(image, updates_, env_), "");
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Contains(c.log, "update"));
    }
    // The refused image itself stays; only what Prepare created must be gone.
    EXPECT_EQ(Names(updates_), std::vector<std::string>{"Tidescope-0.4.0.dmg"});
    EXPECT_FALSE(fs::exists(marker_));
  }
}

// The replacement tool runs the real cp and then appends a line to the copy's Info.plist. It
// relies on Prepare passing the destination as the fifth argument, so a change to that argument
// list must be matched in the script.
TEST_F(LauncherTest, CopyChangedAfterItsCheckIsRemoved) {
  const fs::path image = MakeImage(MakeBundle("good"));
  // A copy tool that changes the copy: the strict check of the copy must catch it.
  env_.copy = Script("evil-cp", "/bin/cp \"$@\" && echo x >> \"$5/Contents/Info.plist\"").string();
  EXPECT_EQ(Launcher::Prepare(image, updates_, env_), "");
  EXPECT_EQ(Names(updates_), std::vector<std::string>{"Tidescope-0.4.0.dmg"});
}

TEST_F(LauncherTest, LaunchChecksThePreparedInstallerAgain) {
  const fs::path image = MakeImage(MakeBundle("good"));
  const std::string prepared = Launcher::Prepare(image, updates_, env_);
  // Stops here on failure, because an empty path would make the next write go to a path relative
  // to the working directory.
  ASSERT_FALSE(prepared.empty());
  Write(fs::path(prepared) / "Contents" / "MacOS" / "Setup", "#!/bin/sh\ntouch /tmp/owned\n",
        fs::perms(0755));
  OsLog::CaptureSink log;
  EXPECT_FALSE(Launcher::Launch(prepared, Launcher::Expected{}, env_));
  EXPECT_TRUE(log.Contains("code signature check failed for Install Tidescope.app", "update"));
  EXPECT_FALSE(log.Contains("installer started"));
  // Without trust anchors (the build's default) nothing launches either.
  EXPECT_FALSE(Launcher::Launch(prepared, Launcher::Expected{}, Launcher::DefaultEnvironment()));
}

TEST_F(LauncherTest, BuildWithoutAnchorsPreparesNothing) {
  const fs::path image = MakeImage(MakeBundle("good"));
  EXPECT_TRUE(Launcher::DefaultEnvironment().anchors.signing.empty());
  EXPECT_EQ(Launcher::Prepare(image, updates_, Launcher::DefaultEnvironment()), "");
  // A copy of the working environment with only the team removed, so the anchors cannot be the
  // cause of the refusal.
  Launcher::Environment noTeam = env_;
  noTeam.teamId = "";
  EXPECT_EQ(Launcher::Prepare(image, updates_, noTeam), "");
  EXPECT_EQ(Names(updates_), std::vector<std::string>{"Tidescope-0.4.0.dmg"});
}

TEST_F(LauncherTest, HangingToolIsKilled) {
  const fs::path image = MakeImage(MakeBundle("good"));
  // The tool would sleep for 100 seconds against a limit of one, so Prepare can return early only
  // by stopping it.
  env_.unsquashfs = Script("hang", "sleep 100").string();
  env_.attachTimeout = std::chrono::seconds(1);
  OsLog::CaptureSink log;
  EXPECT_EQ(Launcher::Prepare(image, updates_, env_), "");
  EXPECT_TRUE(log.Contains("took too long, stopped", "update"));
  EXPECT_EQ(Names(updates_), std::vector<std::string>{"Tidescope-0.4.0.dmg"});
}

TEST(LauncherRun, ExitStatusAndSpawnErrors) {
  OsLog::CaptureSink log;
  EXPECT_TRUE(Launcher::Run("/bin/true", {}, std::chrono::seconds(10)));
  EXPECT_FALSE(Launcher::Run("/bin/false", {}, std::chrono::seconds(10)));
  // The number is the raw wait status, not the exit code: exit code 1 sits in the high byte, and 1
  // * 256 = 256.
  EXPECT_TRUE(log.Contains("update: /bin/false failed (status 256)", "update"));
  EXPECT_FALSE(Launcher::Run("/no/such/tool", {"x"}, std::chrono::seconds(10)));
  // Here the number is an errno value: 2 is ENOENT, as no such program exists.
  EXPECT_TRUE(log.Contains("update: could not run /no/such/tool (2)", "update"));
  // Arguments reach the tool as they are, never through a shell.
  EXPECT_TRUE(Launcher::Run("/bin/test", {"a b;c", "=", "a b;c"}, std::chrono::seconds(10)));
}

TEST(LauncherRunning, FollowsTheRegisteredInstaller) {
  Launcher::Environment env;
  env.installerBundleId = "com.glasswing.test.front." + std::to_string(getpid());
  OsLog::CaptureSink log;
  EXPECT_FALSE(Launcher::InstallerRunning(env));
  EXPECT_FALSE(Launcher::BringInstallerToFront(env));
  EXPECT_TRUE(log.Contains("update: brought the installer to the front (none running)"));
  std::atomic<int> activations{0};
  // The test process registers itself as the installer, so no second program is needed. The
  // registration is held until the test ends, which keeps the entry in place for the calls below.
  auto registration = RunningApp::Register(env.installerBundleId, [&] { ++activations; });
  ASSERT_NE(registration, nullptr);
  EXPECT_TRUE(Launcher::InstallerRunning(env));
  EXPECT_TRUE(Launcher::BringInstallerToFront(env));
  // Read straight after the call without waiting, so the handler must have run by the time
  // BringInstallerToFront returns.
  EXPECT_EQ(activations.load(), 1);
  EXPECT_TRUE(log.Contains("update: brought the installer to the front (ok)"));
  EXPECT_EQ(Launcher::Requirement("T1", true),
            "anchor apple generic and certificate leaf[subject.OU] = \"T1\" and notarized");
}

}  // namespace
