/*
 * Runs signing, notarising and checking against real folders and files in a temporary directory,
 * with keys generated for each test. The fixture lays down a small unsigned bundle and anchors
 * that trust one signer and one notary key. A test signs first and notarises second, then changes
 * the bytes, the entries, the requirement or the keys and compares the status it gets back. The
 * last test takes the same path through the command-line tool and sees only exit codes.
 */
#include "codesign/CodeSignature.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

// These three strings must stay in this order: each later one is built from the one before it
// during static initialisation.
const std::string kTeam = "TEAM123456";
const std::string kRequirement =
    "anchor apple generic and certificate leaf[subject.OU] = \"" + kTeam + "\"";
const std::string kNotarizedRequirement = kRequirement + " and notarized";

// Owns a unique directory for the object's lifetime. The path stays empty when the directory could
// not be made, so users test for that first.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the six X characters in place, so it needs this writable string, which
    // afterwards holds the real name.
    std::string pattern = (fs::temp_directory_path() / "gw-codesign-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

// Truncates an existing file but keeps its permission bits, so a rewrite changes content only. The
// temporary stream closes at the end of the statement, so the bytes are there for the next call.
void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each object is a new random pair, with the public key derived from the seed. The checks are
// EXPECT because ASSERT needs a return, which a constructor does not allow.
struct Key {
  Ed25519::Seed seed{};
  Ed25519::PublicKey publicKey{};
  Key() {
    EXPECT_TRUE(Ed25519::Generate(seed));
    EXPECT_TRUE(Ed25519::PublicKeyOf(seed, publicKey));
  }
};

class CodeSignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty path, bundle_ would become relative and the files would land in the working
    // directory.
    ASSERT_FALSE(temp_.Path().empty());
    bundle_ = temp_.Path() / "Install Tidescope.app";
    fs::create_directories(bundle_ / "Contents" / "MacOS");
    fs::create_directories(bundle_ / "Contents" / "Resources" / "ui");
    Write(bundle_ / "Contents" / "MacOS" / "Setup", "#!/bin/sh\necho setup\n");
    fs::permissions(bundle_ / "Contents" / "MacOS" / "Setup", fs::perms(0755));
    Write(bundle_ / "Contents" / "Resources" / "ui" / "index.html", "<html></html>");
    Write(bundle_ / "Contents" / "Info.plist", "version 0.4.0");
    // The target is resolved from Contents, where the link sits, so it stays inside the bundle.
    // The space in the link's name puts such a path into the record too.
    fs::create_symlink("Resources/ui/index.html", bundle_ / "Contents" / "page link");
    anchors_.signing = {signer_.publicKey};
    anchors_.notary = {notary_.publicKey};
  }

  // A failed ASSERT here leaves only this helper; the calling test goes on, and its next status
  // check has to show the failure.
  void SignAndNotarize(const fs::path& path) {
    std::string error;
    const bool folder = fs::is_directory(fs::symlink_status(path));
    ASSERT_TRUE(folder
                    ? CodeSign::SignBundle(path, kTeam, "com.glasswing.setup", signer_.seed, error)
                    : CodeSign::SignFile(path, kTeam, "com.glasswing.setup", signer_.seed, error))
        << error;
    ASSERT_TRUE(CodeSign::Notarize(path, notary_.seed, error)) << error;
  }

  // Passes all three known flags, 1 + 8 + 16 = 25, the number the tool test gives on its command
  // line.
  int Check(const fs::path& path, const std::string& requirement = kNotarizedRequirement) {
    return CodeSign::Check(
        path, requirement,
        CodeSign::kCheckAllArchitectures | CodeSign::kCheckNestedCode | CodeSign::kStrictValidate,
        anchors_);
  }

  TempFolder temp_;
  fs::path bundle_;
  Key signer_;
  Key notary_;
  CodeSign::TrustAnchors anchors_;
};

TEST_F(CodeSignTest, SignedBundlePassesAndEveryTamperingIsCaught) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> tamper;
    int expected;
  };
  // Some rows break two rules at once and fix which status wins: the new fifo and the escaping
  // links are also unlisted, yet report their own status. "version 0.4.1" is as long as the
  // original, so only the hash can differ. For "../../outside" in Contents, the first step up
  // reaches the bundle's root and the second leaves it.
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, CodeSign::kOk},
      {"one byte changed",
       [](const fs::path& b) { Write(b / "Contents/Info.plist", "version 0.4.1"); },
       CodeSign::kContentChanged},
      {"mode changed",
       [](const fs::path& b) { fs::permissions(b / "Contents/Info.plist", fs::perms(0755)); },
       CodeSign::kContentChanged},
      {"file added", [](const fs::path& b) { Write(b / "Contents/extra", "x"); },
       CodeSign::kUnlistedEntry},
      {"folder added", [](const fs::path& b) { fs::create_directory(b / "Contents/more"); },
       CodeSign::kUnlistedEntry},
      {"file removed", [](const fs::path& b) { fs::remove(b / "Contents/Info.plist"); },
       CodeSign::kMissingEntry},
      {"setuid file", [](const fs::path& b) { chmod((b / "Contents/MacOS/Setup").c_str(), 04755); },
       CodeSign::kForbiddenEntry},
      {"fifo", [](const fs::path& b) { mkfifo((b / "Contents/pipe").c_str(), 0644); },
       CodeSign::kForbiddenEntry},
      {"absolute link",
       [](const fs::path& b) { fs::create_symlink("/etc/passwd", b / "Contents/passwd"); },
       CodeSign::kEscapingLink},
      {"link climbing out",
       [](const fs::path& b) { fs::create_symlink("../../outside", b / "Contents/out"); },
       CodeSign::kEscapingLink},
      {"link retargeted inside",
       [](const fs::path& b) {
         fs::remove(b / "Contents/page link");
         fs::create_symlink("Info.plist", b / "Contents/page link");
       },
       CodeSign::kContentChanged},
      {"file swapped for a link",
       [](const fs::path& b) {
         // The path is still listed and still exists, but as another kind of entry, so it counts
         // as changed, not as missing or unlisted.
         fs::remove(b / "Contents/Info.plist");
         fs::create_symlink("MacOS/Setup", b / "Contents/Info.plist");
       },
       CodeSign::kContentChanged},
      {"record edited",
       [](const fs::path& b) {
         // The new team has ten characters like the old one, so the record keeps its shape and the
         // signature is what fails. That result comes before the team mismatch.
         std::string record = Read(b / "_Signature/Record");
         record.replace(record.find(kTeam), kTeam.size(), "TEAM654321");
         Write(b / "_Signature/Record", record);
       },
       CodeSign::kBadSignature},
      {"record removed", [](const fs::path& b) { fs::remove_all(b / "_Signature"); },
       CodeSign::kNotSigned},
      {"record replaced by a link",
       [](const fs::path& b) {
         // The link leads to the genuine record bytes, yet the bundle counts as unsigned: the
         // record itself may not be a link.
         fs::rename(b / "_Signature/Record", b / "Contents/Record");
         fs::create_symlink("../Contents/Record", b / "_Signature/Record");
       },
       CodeSign::kNotSigned},
      {"file beside the record", [](const fs::path& b) { Write(b / "_Signature/other", "x"); },
       CodeSign::kUnlistedEntry},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path copy = temp_.Path() / "case";
    // Removes the previous row's copy, whose tampering would otherwise carry over.
    fs::remove_all(copy);
    // Without copy_symlinks the page link would be followed and arrive as an ordinary file.
    fs::copy(bundle_, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    SignAndNotarize(copy);
    c.tamper(copy);
    const int status = Check(copy);
    EXPECT_EQ(status, c.expected) << CodeSign::StatusName(status);
  }
}

// Works on one bundle in place, so each expectation depends on the signing and notarising steps
// before it.
TEST_F(CodeSignTest, RequirementClauses) {
  std::string error;
  ASSERT_TRUE(CodeSign::SignBundle(bundle_, kTeam, "com.glasswing.setup", signer_.seed, error));
  EXPECT_EQ(Check(bundle_, kRequirement), CodeSign::kOk);
  EXPECT_EQ(Check(bundle_, kNotarizedRequirement), CodeSign::kNotNotarized);
  EXPECT_EQ(Check(bundle_, "anchor apple generic and certificate leaf[subject.OU] = \"OTHER\""),
            CodeSign::kWrongTeam);
  // An empty team is a valid clause that matches nothing here; it is neither a wildcard nor a
  // syntax error. The empty identifier below behaves alike.
  EXPECT_EQ(Check(bundle_, "anchor apple generic and certificate leaf[subject.OU] = \"\""),
            CodeSign::kWrongTeam);
  // The installer's own requirement: identifier, anchor, the Developer ID fields and the team.
  const std::string developerId =
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
      "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and "
      "certificate leaf[subject.OU] = \"" +
      std::string(kTeam) + "\"";
  EXPECT_EQ(Check(bundle_, "identifier \"com.glasswing.setup\" and " + developerId), CodeSign::kOk);
  EXPECT_EQ(Check(bundle_, "identifier \"com.glasswing.other\" and " + developerId),
            CodeSign::kWrongIdentifier);
  EXPECT_EQ(Check(bundle_, "identifier \"\" and " + developerId), CodeSign::kWrongIdentifier);

  // Notarised by a key this build does not trust.
  Key stranger;
  // Notarize succeeds with an untrusted key, because trust is decided only in Check, against the
  // anchors passed to it.
  ASSERT_TRUE(CodeSign::Notarize(bundle_, stranger.seed, error)) << error;
  EXPECT_EQ(Check(bundle_, kNotarizedRequirement), CodeSign::kNotNotarized);
  ASSERT_TRUE(CodeSign::Notarize(bundle_, notary_.seed, error)) << error;
  EXPECT_EQ(Check(bundle_, kNotarizedRequirement), CodeSign::kOk);

  // Signed by a key this build does not trust; re-signing drops the notarisation.
  ASSERT_TRUE(CodeSign::SignBundle(bundle_, kTeam, "com.glasswing.setup", stranger.seed, error));
  EXPECT_EQ(Check(bundle_, kRequirement), CodeSign::kUntrustedSigner);
  EXPECT_EQ(Check(bundle_, "certificate leaf[field.1.2.840.113635.100.6.1.13] exists"),
            CodeSign::kUntrustedSigner);

  // The bundle is now signed by the stranger, so getting kBadRequirement also shows that the text
  // is judged before the signer. Among the faults are a missing quote, a dangling "and", a
  // repeated clause and an unknown field.
  const char* bad[] = {"",
                       "anchor apple",
                       "anchor apple generic or notarized",
                       "certificate leaf[subject.OU] = TEAM123456",
                       "notarized and ",
                       "identifier com.glasswing.setup",
                       "identifier \"a\" and identifier \"a\"",
                       "certificate leaf[field.1.2.3] exists"};
  for (const char* requirement : bad) {
    SCOPED_TRACE(requirement);
    EXPECT_EQ(Check(bundle_, requirement), CodeSign::kBadRequirement);
  }
  // 2 is none of the flags 1, 8 and 16.
  EXPECT_EQ(CodeSign::Check(bundle_, kRequirement, 2, anchors_), CodeSign::kBadArgument);
}

TEST_F(CodeSignTest, NoTrustAnchorsFailsClosed) {
  SignAndNotarize(bundle_);
  // The bundle is validly signed, so an empty anchor list must mean that nobody is trusted, not
  // that anybody is.
  EXPECT_EQ(CodeSign::Check(bundle_, kRequirement, 0, CodeSign::TrustAnchors{}),
            CodeSign::kNoTrustAnchors);
  // This build was configured without anchors.
  EXPECT_TRUE(CodeSign::BuiltInAnchors().signing.empty());
  EXPECT_EQ(CodeSign::Check(bundle_, kRequirement, 0, CodeSign::BuiltInAnchors()),
            CodeSign::kNoTrustAnchors);
}

TEST_F(CodeSignTest, SignedFileAnyByteChangedFails) {
  const fs::path image = temp_.Path() / "Tidescope-0.4.0.img";
  std::string payload;
  // The product wraps modulo 256, and as 7 is odd, 3000 steps reach every byte value, including
  // zero and line ends.
  for (int i = 0; i < 3000; ++i) payload.push_back(static_cast<char>(i * 7));
  Write(image, payload);
  SignAndNotarize(image);
  ASSERT_EQ(Check(image), CodeSign::kOk);
  std::string error;
  EXPECT_FALSE(CodeSign::SignFile(image, kTeam, "x", signer_.seed, error));

  const std::string good = Read(image);
  // Offsets 0 to 2910 fall in the 3000-byte payload and those from 3007 on in the appended record.
  // The status depends on the part hit, so the test only demands a failure.
  for (size_t offset = 0; offset < good.size(); offset += 97) {
    std::string bad = good;
    bad[offset] = static_cast<char>(bad[offset] ^ 0x01);
    Write(image, bad);
    EXPECT_NE(Check(image), CodeSign::kOk) << "byte " << offset;
  }
  // Losing the last byte breaks the end marker, so no record is found at all.
  Write(image, good.substr(0, good.size() - 1));
  EXPECT_EQ(Check(image), CodeSign::kNotSigned);
  Write(image, payload);
  EXPECT_EQ(Check(image), CodeSign::kNotSigned);
  // The stored length and the marker survive, but the record is ten bytes short, so that length
  // now reaches back into the payload.
  Write(image, payload + good.substr(payload.size() + 10));  // payload kept, record cut
  EXPECT_NE(Check(image), CodeSign::kOk);
}

TEST_F(CodeSignTest, KeyLists) {
  std::vector<Ed25519::PublicKey> keys;
  std::string a, b;
  // One key is written in lower case and the other in upper case, high digit first: byte 0xAF
  // gives "af" here and "AF" below.
  for (uint8_t x : signer_.publicKey)
    a += "0123456789abcdef"[x >> 4], a += "0123456789abcdef"[x & 15];
  for (uint8_t x : notary_.publicKey)
    b += "0123456789ABCDEF"[x >> 4], b += "0123456789ABCDEF"[x & 15];
  ASSERT_TRUE(CodeSign::ParseKeyList(a + ", " + b, keys));
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], signer_.publicKey);
  EXPECT_EQ(keys[1], notary_.publicKey);
  // Empty text is a valid empty list, and the two keys from the earlier call must be gone.
  EXPECT_TRUE(CodeSign::ParseKeyList("", keys));
  EXPECT_TRUE(keys.empty());
  // One malformed key rejects the whole list, including the good key before it.
  EXPECT_FALSE(CodeSign::ParseKeyList(a + ",abc", keys));
  EXPECT_TRUE(keys.empty());
  EXPECT_FALSE(CodeSign::ParseKeyList(std::string(64, '0'), keys));  // weak key
}

// Returns the command's exit code, or -1 when it did not exit normally, for example after a
// signal.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(CodeSignTest, ToolSignsNotarisesAndChecks) {
  const std::string tool = GW_CODESIGN_TOOL;
  const fs::path dir = temp_.Path();
  const std::string signerKey = (dir / "signer.key").string();
  const std::string notaryKey = (dir / "notary.key").string();
  ASSERT_EQ(Shell(tool + " keygen '" + signerKey + "' > '" + (dir / "signer.pub").string() + "'"),
            0);
  ASSERT_EQ(Shell(tool + " keygen '" + notaryKey + "' > '" + (dir / "notary.pub").string() + "'"),
            0);
  EXPECT_NE(Shell(tool + " keygen '" + signerKey + "' 2>/dev/null >/dev/null"),
            0);  // never overwritten
  EXPECT_EQ(fs::status(signerKey).permissions() & fs::perms::all, fs::perms(0600));
  std::string signerPub = Read(dir / "signer.pub");
  std::string notaryPub = Read(dir / "notary.pub");
  // Drops the line end printed after the key; left in, it would split the shell command built
  // below.
  signerPub.pop_back();
  notaryPub.pop_back();
  // The bundle's name contains a space, so the shell needs the quotes.
  const std::string app = "'" + bundle_.string() + "'";
  ASSERT_EQ(Shell(tool + " sign --key '" + signerKey + "' --team " + kTeam +
                  " --identifier com.glasswing.setup " + app),
            0);
  ASSERT_EQ(Shell(tool + " notarize --key '" + notaryKey + "' " + app), 0);
  const std::string check = tool + " check --requirement '" + kNotarizedRequirement +
                            "' --flags 25 --anchors " + signerPub + " --notary " + notaryPub + " " +
                            app + " > /dev/null";
  EXPECT_EQ(Shell(check), 0);
  EXPECT_EQ(Shell(tool + " check --requirement '" + kRequirement + "' " + app + " > /dev/null"), 1)
      << "the build's own anchors are empty";
  // The record and both signatures stay intact; the changed file alone must turn the same
  // command's exit code from 0 to 1.
  Write(bundle_ / "Contents/Info.plist", "changed");
  EXPECT_EQ(Shell(check), 1);
}

}  // namespace
