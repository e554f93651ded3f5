/*
 * Drives UpdateCheck from start to launch against a local TLS server, signed installer images and
 * a clock the tests advance by hand. UpdateWorld holds the server's replies and the checker's
 * folders; a test typically changes a reply or a file, starts a checker and lets its worker make
 * passes. The worker runs beside the test, so the clock is moved only once it sleeps, and results
 * are read when it sleeps again or after polling for a file or request. Outcomes are judged by
 * status, state file, folder contents, log text and recorded requests.
 */
#include "update/UpdateCheck.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "foundation/FileReplace.h"
#include "foundation/Hex.h"
#include "foundation/Sha256.h"
#include "oslog/OsLog.h"
#include "support/FakeUpdateClock.h"
#include "support/InstallerImage.h"
#include "support/TestTls.h"
#include "support/UpdateTestDir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Glasswing::UpdateCheck;
using namespace Glasswing::Testing;

const std::string kTeam = "TEAMTEST01";
// Offer builds its download path from the version, and for 0.4.0 that path ends in this same name.
const std::string kImageName = "Tidescope-0.4.0.dmg";
// Stored check times follow from this start: a first pass 60 seconds later writes 1700000060.
constexpr int64_t kStartUnix = 1700000000;

// Temporaries of file left in its folder by a rewrite.
size_t TemporariesOf(const fs::path& file) {
  const std::string prefix = Glasswing::FileReplace::TempPrefix(file);
  size_t n = 0;
  for (const std::string& name : Names(file.parent_path())) n += name.rfind(prefix, 0) == 0;
  return n;
}

// One update server, one installer image and one checker's folders, all made at test time.
class UpdateWorld {
 public:
  explicit UpdateWorld(const std::string& team = kTeam) : clock_(kStartUnix) {
    // The support and updates folders are only named here. A test that plants files in them must
    // create them first.
    appSupport_ = dir_.Path() / "support";
    updates_ = dir_.Path() / "updates";
    state_ = appSupport_ / "update-check.txt";
    marker_ = dir_.Path() / "installer-started";
    trust_ = ca_.WriteCert(dir_.Path() / "ca.pem");
    MakeInstallerFolder(dir_.Path() / "image", marker_, team, signer_);
    // The image itself is always signed by our team; team picks the installer's signer.
    image_ = MakeInstallerImage(dir_.Path() / "image", dir_.Path() / "built.img", kTeam, signer_,
                                notary_);
    EXPECT_FALSE(image_.empty());
    versionResponse_ = {200, {}, R"({"latest":"0.4.0"})"};
    // The replies are in place before the server starts, so no request can meet empty ones.
    Offer("0.4.0", image_);
    server_ = std::make_unique<TlsServer>(ca_.Issue({"localhost"}),
                                          [this](const HttpRequest& r) { return Route(r); });
    host_ = server_->Host();
  }

  // The manifest (signed by the update key) offers these bytes as this version.
  void Offer(const std::string& version, const std::string& bytes, int64_t sizeDelta = 0,
             const std::string* shaOf = nullptr, const TestKey* key = nullptr) {
    // By default size and digest describe the served bytes. sizeDelta, shaOf and key each falsify
    // one part, so a test can make exactly one check fail.
    const auto digest = Glasswing::Sha256::Hash(shaOf ? shaOf->data() : bytes.data(),
                                                shaOf ? shaOf->size() : bytes.size());
    const std::string path = "/downloads/Tidescope-" + version + ".dmg";
    const std::string manifest =
        "{\"product\":\"Tidescope\",\"platform\":\"mac\",\"version\":\"" + version +
        "\",\"path\":\"" + path +
        "\",\"size\":" + std::to_string(static_cast<int64_t>(bytes.size()) + sizeDelta) +
        ",\"sha256\":\"" + Glasswing::ToHex(digest.data(), digest.size()) + "\"}\n";
    Ed25519::Signature signature{};
    // The signature covers the manifest with its final newline, and the server must send exactly
    // those bytes. A key other than updateKey_ gives a well-formed signature that matches none of
    // the checker's keys.
    Ed25519::Sign((key ? *key : updateKey_).seed, reinterpret_cast<const uint8_t*>(manifest.data()),
                  manifest.size(), signature);
    // Manifest, signature, path and image change under one lock, so Route never reads them half
    // changed.
    std::lock_guard<std::mutex> lock(mutex_);
    manifest_ = manifest;
    signature_ = Glasswing::ToHex(signature.data(), signature.size()) + "\n";
    downloadPath_ = path;
    imageResponse_ = {200, {}, bytes};
  }
  void SetVersionResponse(HttpResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    versionResponse_ = std::move(response);
  }
  void SetImageResponse(HttpResponse response) {
    std::lock_guard<std::mutex> lock(mutex_);
    imageResponse_ = std::move(response);
  }
  void SetManifestStatus(int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    manifestStatus_ = status;
  }
  void StopServer() { server_.reset(); }

  UpdateCheck::Services Services() {
    UpdateCheck::Services s;
    // The lambda keeps its own copy of the path, so it doesn't depend on this object.
    const fs::path trust = trust_;
    s.makeClient = [trust] {
      Glasswing::HttpsClient::Options options;
      options.trustFile = trust;
      options.getTiming = {5s, 30s};
      options.fileTiming = {5s, 60s};
      return Glasswing::HttpsClient::Create(options);
    };
    s.host = host_;
    // The checker gets a pointer into this object, as it does for the clock, so the world must
    // outlive it. Tests declare the world first, which destroys it last.
    s.keys = &updateKey_.publicKey;
    s.keyCount = 1;
    s.clock = &clock_;
    s.launcher.anchors.signing = {signer_.publicKey};
    s.launcher.anchors.notary = {notary_.publicKey};
    // Installers are held to this team, so a world built with another team fails at the signature
    // check.
    s.launcher.teamId = kTeam;
    // The process id keeps test runs going on at the same time from using one bundle id.
    s.launcher.installerBundleId = "com.glasswing.test.setup." + std::to_string(getpid());
    return s;
  }
  std::unique_ptr<UpdateCheck> Checker() { return std::make_unique<UpdateCheck>(Services()); }

  // Start, then the first pass 60 s later; returns when the worker sleeps again.
  void StartAndFirstPass(UpdateCheck& checker) {
    // Waits counts how often the worker has gone to sleep. The first sleep is the 60-second delay,
    // and the clock may move only once it has begun; the second means the pass is over. The count
    // is taken before Start so that no sleep is missed.
    const int waits = clock_.Waits();
    checker.Start(state_, updates_);
    ASSERT_TRUE(clock_.AwaitWaits(waits + 1));
    clock_.Advance(60s);
    ASSERT_TRUE(clock_.AwaitWaits(waits + 2));
  }
  // One more hourly pass.
  void NextPass(std::chrono::steady_clock::duration by = 1h) {
    // Read before Advance, since the worker could otherwise finish and sleep again before the
    // count is taken.
    const int waits = clock_.Waits();
    clock_.Advance(by);
    ASSERT_TRUE(clock_.AwaitWaits(waits + 1));
  }

  std::vector<std::string> Paths() const {
    std::vector<std::string> paths;
    // After StopServer there is no record left to read, so every count is 0.
    if (server_) {
      for (const HttpRequest& r : server_->Requests()) paths.push_back(r.path);
    }
    return paths;
  }
  size_t Count(const std::string& path) const {
    const auto paths = Paths();
    return static_cast<size_t>(std::count(paths.begin(), paths.end(), path));
  }
  std::string State() const { return ReadFile(state_); }
  // No update half-written or left ready in the updates folder.
  void ExpectNothingReady(UpdateCheck& checker) const {
    EXPECT_FALSE(checker.GetStatus().ready);
    // Leftovers of each stage are looked for: partial downloads, the image, the unpacked installer
    // and mount folders.
    for (const std::string& name : Names(updates_)) {
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
      EXPECT_NE(name, kImageName);
      EXPECT_NE(name, Glasswing::UpdateLauncher::kInstallerBundle);
      EXPECT_NE(name.rfind("mnt-", 0), 0u) << name;
    }
    // The state file counts too, because a ready line could bring the update back at the next
    // start.
    EXPECT_EQ(State().find("ready="), std::string::npos);
  }

  UpdateTestDir dir_;
  FakeUpdateClock clock_;
  TestCa ca_;
  TestKey signer_, notary_, updateKey_;
  fs::path appSupport_, updates_, state_, marker_, trust_;
  std::string image_;
  std::string host_;

 private:
  HttpResponse Route(const HttpRequest& request) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (request.path == "/api/plugin-requirements") return versionResponse_;
    // Only the manifest's status can be changed. Its signature is served with 200 regardless, so
    // when no signature is requested, that is the checker's own choice.
    if (request.path == "/updates/mac.json") return {manifestStatus_, {}, manifest_};
    if (request.path == "/updates/mac.json.sig") return {200, {}, signature_};
    if (request.path == downloadPath_) return imageResponse_;
    return {404, {}, "not here"};
  }

  std::mutex mutex_;
  HttpResponse versionResponse_;
  HttpResponse imageResponse_;
  std::string manifest_, signature_, downloadPath_;
  int manifestStatus_ = 200;
  // Declared last and so destroyed first, before the lock and the replies that Route uses.
  std::unique_ptr<TlsServer> server_;
};

TEST(UpdateCheck, NewerVersionIsFetchedVerifiedPreparedAndLaunched) {
  UpdateWorld world;
  // Stale entries of an earlier update, and a link out of the updates folder.
  const fs::path outside = world.dir_.Path() / "outside";
  fs::create_directories(outside);
  WriteText(outside / "precious", "keep");
  fs::create_directories(world.updates_ / "Install Old.app" / "Contents");
  WriteText(world.updates_ / "Tidescope-0.3.9.dmg", "old");
  WriteText(world.updates_ / "stale.part", "partial");
  fs::create_directories(world.updates_ / "mnt-1");
  fs::create_symlink(outside, world.updates_ / "link-out");

  OsLog::CaptureSink log;
  auto checker = world.Checker();
  world.StartAndFirstPass(*checker);

  const UpdateCheck::Status status = checker->GetStatus();
  EXPECT_EQ(status.version, "0.4.0");
  EXPECT_TRUE(status.ready);
  EXPECT_FALSE(status.launched);
  // The exact list also fixes the order: version, manifest, signature, image, each fetched once.
  EXPECT_EQ(world.Paths(),
            (std::vector<std::string>{"/api/plugin-requirements", "/updates/mac.json",
                                      "/updates/mac.json.sig", "/downloads/" + kImageName}));
  EXPECT_TRUE(log.Contains("update check: latest=0.4.0 (this build 0.3.2)", "update"));
  EXPECT_TRUE(log.Contains("update: downloaded " + kImageName + ", SHA-256 ok", "update"));
  EXPECT_TRUE(log.Contains("update: 0.4.0 is ready to install", "update"));
  // The old installer, the old image and the link are gone, while mnt-1 and stale.part are still
  // listed.
  EXPECT_EQ(Names(world.updates_),
            (std::vector<std::string>{"Install Tidescope.app", kImageName, "mnt-1", "stale.part"}));
  EXPECT_EQ(ReadFile(outside / "precious"), "keep");

  const auto digest = Glasswing::Sha256::Hash(world.image_.data(), world.image_.size());
  const std::string state = world.State();
  // Advance moves the wall clock too, so the check is dated 60 seconds after the start.
  EXPECT_NE(state.find("checked=" + std::to_string(kStartUnix + 60) + "\n"), std::string::npos);
  EXPECT_NE(state.find("latest=0.4.0\n"), std::string::npos);
  EXPECT_NE(state.find("seen=0.4.0\n"), std::string::npos);
  EXPECT_NE(state.find("ready=0.4.0 " + std::to_string(world.image_.size()) + " " +
                       Glasswing::ToHex(digest.data(), 32) + " " + kImageName + "\n"),
            std::string::npos);
  EXPECT_NE(state.find("prepared=Install Tidescope.app\n"), std::string::npos);
  EXPECT_EQ(TemporariesOf(world.state_), 0u);

  // Update now, twice: the installer starts once.
  ASSERT_TRUE(checker->UpdateNow());
  EXPECT_FALSE(checker->UpdateNow());
  EXPECT_TRUE(checker->GetStatus().launched);
  // The installer is a real process that the test clock doesn't govern, so this polls in real time
  // for up to 10 seconds.
  for (int i = 0; i < 1000 && !fs::exists(world.marker_); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ReadFile(world.marker_), "--update\n");
  // The installer never registered: 10 s later the launch has expired.
  world.clock_.Advance(11s);
  EXPECT_FALSE(checker->GetStatus().launched);
  EXPECT_TRUE(
      log.Contains("update: the installer closed without updating; it can be started again"));
  // The first worker must be gone before a second checker uses the same state file and clock; its
  // sleeps would upset the count.
  checker->Stop();

  // A restart within a day keeps the ready update and asks the server nothing.
  const size_t requests = world.Paths().size();
  auto restarted = world.Checker();
  // This pass comes 71 seconds after the stored check, far below a day.
  world.StartAndFirstPass(*restarted);
  EXPECT_TRUE(restarted->GetStatus().ready);
  EXPECT_EQ(restarted->GetStatus().version, "0.4.0");
  EXPECT_EQ(world.Paths().size(), requests);
}

TEST(UpdateCheck, FailuresLeaveNothingReady) {
  struct Case {
    const char* name;
    // Runs on a finished world before a checker exists, so its changes are in force at the first
    // pass.
    std::function<void(UpdateWorld&)> arrange;
    const char* log;
  };
  const Case cases[] = {
      {"not newer",
       [](UpdateWorld& w) {
         // 0.3.2 is the build's own version, and equal is not newer, so the checker has no reason
         // to go on to the manifest.
         w.SetVersionResponse({200, {}, R"({"latest":"0.3.2"})"});
       },
       nullptr},
      {"bad signature",
       [](UpdateWorld& w) {
         TestKey stranger;
         w.Offer("0.4.0", w.image_, 0, nullptr, &stranger);
       },
       "update: manifest rejected (bad signature), keeping the Download button"},
      {"older than accepted",
       [](UpdateWorld& w) {
         fs::create_directories(w.appSupport_);
         // The manifest is properly signed and newer than this build, but its 0.4.0 is below the
         // stored 0.5.0.
         WriteText(w.state_, "seen=0.5.0\n");
       },
       "update: manifest rejected (older than one already accepted)"},
      {"wrong size", [](UpdateWorld& w) { w.Offer("0.4.0", w.image_, 1); },
       "update: Tidescope-0.4.0.dmg doesn't match its manifest (size or SHA-256), deleted"},
      {"wrong SHA-256",
       [](UpdateWorld& w) {
         // The size stays right, so only the digest can reveal the difference.
         const std::string other = w.image_ + "x";
         w.Offer("0.4.0", w.image_, 0, &other);
       },
       "doesn't match its manifest"},
      {"truncated download",
       [](UpdateWorld& w) {
         // The shortened body is a complete reply in itself, 100 bytes below the manifest's size,
         // so the transfer succeeds and the check afterwards has to catch it.
         w.SetImageResponse({200, {}, w.image_.substr(0, w.image_.size() - 100)});
       },
       "doesn't match its manifest"},
      {"longer than the manifest says",
       [](UpdateWorld& w) {
         // With no declared length, the four extra bytes show only during the transfer. The
         // download itself fails, which leads to a retry and not to a rejected file.
         w.SetImageResponse({200, {}, w.image_ + "tail", false, true});
       },
       "update: download of /downloads/Tidescope-0.4.0.dmg failed, retrying in 6 h"},
      {"server down", [](UpdateWorld& w) { w.StopServer(); },
       "update check: request failed, retrying in 6 h"},
      {"no manifest", [](UpdateWorld& w) { w.SetManifestStatus(404); },
       "update: manifest /updates/mac.json not fetched, retrying in 6 h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateWorld world;
    c.arrange(world);
    OsLog::CaptureSink log;
    auto checker = world.Checker();
    world.StartAndFirstPass(*checker);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.Contains(c.log, "update")) << c.log;
    }
    // The signature is requested exactly when a manifest arrived. A manifest answered with 404 is
    // counted as requested too, so that case is excluded by name.
    EXPECT_EQ(world.Count("/updates/mac.json.sig") > 0,
              world.Count("/updates/mac.json") > 0 && std::string(c.name) != "no manifest");
    world.ExpectNothingReady(*checker);
    EXPECT_FALSE(fs::exists(world.marker_));
    checker->Stop();
  }
}

TEST(UpdateCheck, InstallerOfAnotherTeamIsDeleted) {
  // The download and its digest match the manifest, so the failure comes from the installer inside
  // the image.
  UpdateWorld world("OTHERTEAM");
  OsLog::CaptureSink log;
  auto checker = world.Checker();
  world.StartAndFirstPass(*checker);
  EXPECT_TRUE(log.Contains("code signature check failed for Install Tidescope.app"));
  EXPECT_TRUE(log.Contains("update: Tidescope-0.4.0.dmg failed the OS signature check, deleted"));
  world.ExpectNothingReady(*checker);
}

TEST(UpdateCheck, ServerAskedOnceADayAndRetriedAfterSixHours) {
  UpdateWorld world;
  world.SetVersionResponse({200, {}, R"({"latest":"0.3.2"})"});
  auto checker = world.Checker();
  world.StartAndFirstPass(*checker);
  EXPECT_EQ(world.Count("/api/plugin-requirements"), 1u);
  // The check was made at the first pass, so these 23 passes reach hour 23 and the next one
  // reaches hour 24.
  for (int hour = 1; hour < 24; ++hour) world.NextPass();
  EXPECT_EQ(world.Count("/api/plugin-requirements"), 1u);
  world.NextPass();  // 24 h after the check
  EXPECT_EQ(world.Count("/api/plugin-requirements"), 2u);
  EXPECT_EQ(world.Count("/updates/mac.json"), 0u) << "0.3.2 is this build";
  EXPECT_EQ(checker->GetStatus().version, "");

  // A wall clock set back before the last check forces a new one.
  world.clock_.SetUnix(kStartUnix - 3600);
  world.NextPass();
  EXPECT_EQ(world.Count("/api/plugin-requirements"), 3u);

  // Failures retry after 6 h, not at the next hourly pass.
  struct Failure {
    HttpResponse response;
    const char* log;
  };
  const Failure failures[] = {{{500, {}, "oops"}, "update check: request failed, retrying in 6 h"},
                              {{200, {}, R"({"version":"0.4.0"})"},
                               "update check: unrecognised response, retrying in 6 h"}};
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.log);
    // Call this moment T. The first failure finds the last check days in the past. Its round ends
    // with a good check at T plus 13 hours, so the second failure, at T plus 1 hour, is due
    // because the clock again stands before the last check.
    world.clock_.SetUnix(kStartUnix + 10 * 86400);  // a day has passed again
    world.SetVersionResponse(f.response);
    OsLog::CaptureSink log;
    const size_t before = world.Count("/api/plugin-requirements");
    world.NextPass();
    EXPECT_EQ(world.Count("/api/plugin-requirements"), before + 1);
    EXPECT_TRUE(log.Contains(f.log, "update"));
    // Five passes reach 5 hours after the failure and ask nothing; the sixth reaches 6 hours and
    // asks.
    for (int hour = 1; hour < 6; ++hour) world.NextPass();
    EXPECT_EQ(world.Count("/api/plugin-requirements"), before + 1);
    world.NextPass();
    EXPECT_EQ(world.Count("/api/plugin-requirements"), before + 2);
    world.SetVersionResponse({200, {}, R"({"latest":"0.3.2"})"});
    // The request just made failed as well, so the next one is due 6 hours on; one long step gets
    // there.
    world.NextPass(6h);  // succeeds, so the next case starts from a good check
  }
}

TEST(UpdateCheck, CompleteImageAlreadyThereIsNotDownloadedAgain) {
  UpdateWorld world;
  fs::create_directories(world.updates_);
  // The file holds the very bytes the manifest describes, so its size and digest match and the
  // download is skipped.
  WriteText(world.updates_ / kImageName, world.image_);
  OsLog::CaptureSink log;
  auto checker = world.Checker();
  world.StartAndFirstPass(*checker);
  EXPECT_TRUE(checker->GetStatus().ready);
  EXPECT_TRUE(log.Contains("update: Tidescope-0.4.0.dmg already downloaded"));
  EXPECT_EQ(world.Count("/downloads/" + kImageName), 0u);
}

TEST(UpdateCheck, StopDuringASlowDownloadReturnsPromptly) {
  UpdateWorld world;
  HttpResponse slow{200, {}, world.image_};
  slow.stallAfter = 1000;
  world.SetImageResponse(slow);
  OsLog::CaptureSink log;
  auto checker = world.Checker();
  // StartAndFirstPass can't be used here: it waits for the second sleep, which doesn't come while
  // the download hangs.
  const int waits = world.clock_.Waits();
  checker->Start(world.state_, world.updates_);
  ASSERT_TRUE(world.clock_.AwaitWaits(waits + 1));
  world.clock_.Advance(60s);
  // The download is running once the server sent its first bytes and stalls.
  for (int i = 0; i < 3000 && world.Count("/downloads/" + kImageName) == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(world.Count("/downloads/" + kImageName), 1u);
  checker->Stop();
  EXPECT_FALSE(log.Contains("didn't stop within"));
  EXPECT_EQ(world.clock_.Waits(), waits + 1) << "the worker made no further pass";
  world.ExpectNothingReady(*checker);
  const size_t requests = world.Paths().size();
  checker.reset();
  EXPECT_EQ(world.Paths().size(), requests);
}

TEST(UpdateCheck, StopDuringPrepareKillsTheTool) {
  UpdateWorld world;
  const fs::path running = world.dir_.Path() / "tool-running";
  UpdateCheck::Services services = world.Services();
  const fs::path tool = world.dir_.Path() / "hanging-unsquashfs";
  // exec replaces the shell with sleep, so the process that was started is itself the one that
  // hangs and has to be stopped. The touched file tells the test that it is running.
  WriteText(tool, "#!/bin/sh\ntouch '" + running.string() + "'\nexec sleep 100\n", fs::perms(0755));
  services.launcher.unsquashfs = tool.string();
  UpdateCheck checker(services);
  OsLog::CaptureSink log;
  const int waits = world.clock_.Waits();
  checker.Start(world.state_, world.updates_);
  ASSERT_TRUE(world.clock_.AwaitWaits(waits + 1));
  world.clock_.Advance(60s);
  for (int i = 0; i < 3000 && !fs::exists(running); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(running));
  checker.Stop();
  EXPECT_TRUE(log.Contains("hanging-unsquashfs cancelled, stopped", "update"));
  EXPECT_FALSE(log.Contains("didn't stop within"));
  world.ExpectNothingReady(checker);
}

TEST(UpdateCheck, StateFileRules) {
  const std::string sha(64, 'a');
  struct Case {
    const char* name;
    std::string text;
    const char* version;
    bool ready;
  };
  // A case that isn't ready still shows the version from a valid latest line if it is newer than
  // this build; a broken ready line alone shows none. "bad digest" keeps 64 characters, the last
  // of them not hex.
  const Case cases[] = {
      {"ready", "checked=5\nready=0.4.0 100 " + sha + " T.dmg\nprepared=Install Tidescope.app\n",
       "0.4.0", true},
      {"any order", "prepared=X.app\nready=0.4.0 100 " + sha + " T.dmg\n", "0.4.0", true},
      {"ready without prepared", "latest=0.5.0\nready=0.4.0 100 " + sha + " T.dmg\n", "0.5.0",
       false},
      {"bad digest", "ready=0.4.0 100 " + sha.substr(1) + "g T.dmg\nprepared=X.app\n", "", false},
      {"file outside", "ready=0.4.0 100 " + sha + " ../T.dmg\nprepared=X.app\n", "", false},
      {"exe on this platform", "ready=0.4.0 100 " + sha + " T.exe\nprepared=X.app\n", "", false},
      {"prepared with a slash", "ready=0.4.0 100 " + sha + " T.dmg\nprepared=a/b\n", "", false},
      {"prepared hidden", "ready=0.4.0 100 " + sha + " T.dmg\nprepared=.app\n", "", false},
      {"two spaces", "ready=0.4.0  100 " + sha + " T.dmg\nprepared=X.app\n", "", false},
      {"size ten digits", "ready=0.4.0 1000000000 " + sha + " T.dmg\nprepared=X.app\n", "", false},
      {"later line wins", "latest=0.5.0\nlatest=0.6.0\n", "0.6.0", false},
      {"invalid line ignored", "latest=0.6.0\nlatest=0.7\nnonsense\n=x\n", "0.6.0", false},
      {"not newer", "latest=0.3.2\n", "", false},
      {"empty", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateWorld world;
    fs::create_directories(world.appSupport_);
    WriteText(world.state_, c.text);
    UpdateCheck::Services services = world.Services();
    // With no client, Start goes no further than loading the state file, so the status shows the
    // loader's rules alone. The named files need not exist; a running worker would check them
    // before its first sleep.
    services.makeClient = [] { return std::unique_ptr<Glasswing::HttpsClient>(); };
    UpdateCheck checker(services);
    OsLog::CaptureSink log;
    checker.Start(world.state_, world.updates_);
    EXPECT_TRUE(log.Contains("update check: no HTTPS client on this platform, skipped"));
    const UpdateCheck::Status status = checker.GetStatus();
    EXPECT_EQ(status.version, c.version);
    EXPECT_EQ(status.ready, c.ready);
  }
}

TEST(UpdateCheck, StoredReadyUpdateIsCheckedAtStart) {
  struct Case {
    const char* name;
    std::string version;
    bool filesPresent;
    const char* log;
  };
  const Case cases[] = {
      {"no newer than this build", "0.3.2", true,
       "update: 0.3.2 is no newer than this build, download removed"},
      {"files missing", "0.4.0", false,
       "update: 0.4.0 dropped (stored download is missing or changed), back to the Download "
       "button"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateWorld world;
    world.SetVersionResponse({200, {}, R"({"latest":"0.3.2"})"});
    fs::create_directories(world.appSupport_);
    fs::create_directories(world.updates_ / "Install Tidescope.app");
    const std::string file = "Tidescope-" + c.version + ".dmg";
    if (c.filesPresent) WriteText(world.updates_ / file, world.image_);
    // The stored size and digest are right, so in the first case only the version condemns the
    // download.
    const auto digest = Glasswing::Sha256::Hash(world.image_.data(), world.image_.size());
    WriteText(world.state_, "ready=" + c.version + " " + std::to_string(world.image_.size()) + " " +
                                Glasswing::ToHex(digest.data(), 32) + " " + file +
                                "\nprepared=Install Tidescope.app\n");
    OsLog::CaptureSink log;
    auto checker = world.Checker();
    const int waits = world.clock_.Waits();
    checker->Start(world.state_, world.updates_);
    // The stored update is judged before the first sleep, so the clock isn't moved at all.
    ASSERT_TRUE(world.clock_.AwaitWaits(waits + 1));
    EXPECT_TRUE(log.Contains(c.log, "update"));
    world.ExpectNothingReady(*checker);
    EXPECT_TRUE(Names(world.updates_).empty());
  }
}

TEST(UpdateCheck, FailedLaunchDropsTheReadyUpdate) {
  UpdateWorld world;
  auto checker = world.Checker();
  world.StartAndFirstPass(*checker);
  ASSERT_TRUE(checker->GetStatus().ready);
  // The change comes after preparation, so only a second check at launch can notice it.
  WriteText(world.updates_ / "Install Tidescope.app" / "Contents" / "Info.plist", "changed");
  OsLog::CaptureSink log;
  EXPECT_FALSE(checker->UpdateNow());
  EXPECT_TRUE(
      log.Contains("update: 0.4.0 dropped (installer failed its re-check or didn't start)"));
  world.ExpectNothingReady(*checker);
  EXPECT_FALSE(fs::exists(world.marker_));
}

TEST(UpdateCheck, StateFileIsWrittenThroughAFreshTemporary) {
  UpdateWorld world;
  world.SetVersionResponse({200, {}, R"({"latest":"0.3.2"})"});
  const fs::path outside = world.dir_.Path() / "outside.txt";
  WriteText(outside, "keep");
  fs::create_directories(world.appSupport_);
  // A link planted at the fixed name older builds wrote through is neither followed nor used.
  const fs::path planted = world.state_.string() + ".tmp";
  fs::create_symlink(outside, planted);
  auto checker = world.Checker();
  world.StartAndFirstPass(*checker);
  EXPECT_EQ(ReadFile(outside), "keep");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(world.state_)));
  EXPECT_EQ(fs::status(world.state_).permissions(), fs::perms(0600));
  // The whole text is compared: without a newer version there is no seen, ready or prepared line.
  EXPECT_EQ(world.State(), "checked=" + std::to_string(kStartUnix + 60) + "\nlatest=0.3.2\n");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(planted)));
  EXPECT_EQ(TemporariesOf(world.state_), 0u);
}

TEST(UpdateCheck, WithoutAServerNothingStarts) {
  UpdateWorld world;
  UpdateCheck::Services services = world.Services();
  services.host = "";
  UpdateCheck checker(services);
  OsLog::CaptureSink log;
  checker.Start(world.state_, world.updates_);
  EXPECT_TRUE(log.Contains("update check: no update server in this build, skipped"));
  // No sleep was counted, so no worker was started, and Stop must cope with that.
  EXPECT_EQ(world.clock_.Waits(), 0);
  checker.Stop();
  // The build's own defaults: no server, no keys.
  const UpdateCheck::Services defaults = UpdateCheck::Services::Defaults();
  EXPECT_EQ(defaults.host, "");
  EXPECT_EQ(defaults.keyCount, 0u);
}

}  // namespace
