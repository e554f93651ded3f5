/*
 * Checks how signed update manifests are judged: which verdict a manifest and signature pair
 * earns, and what reaches the output object. The fixture makes two fresh key pairs, puts both
 * public keys in the table handed to the check and takes 0.3.2 as the running build. Tests build
 * manifest text, sign it and compare the verdict. Signatures cover the raw bytes, so a test about
 * content has to sign after its last edit, while a test about signatures edits the text or the
 * signature afterwards.
 */
#include "update/UpdateManifest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "ed25519/Ed25519.h"
#include "foundation/Hex.h"
#include "update/JsonScan.h"

namespace {

using Glasswing::UpdateCheck;
using Glasswing::UpdateManifest;
using Verdict = UpdateManifest::Verdict;

// Sixty-four hex digits, the length of a SHA-256. The lone b at the end makes the last byte ab, so
// a digest that is cut short or decoded in another order does not compare equal.
const std::string kSha = std::string(63, 'a') + "b";

// The size is pasted in without quotes, so a case can pass text that is not a plain number, such
// as 1e3 or a quoted 5. Text in extra lands just before the closing brace and has to bring its own
// leading comma. The default path ends in .dmg, so a case for "win" needs its own path to get past
// the file name rule.
std::string Manifest(const std::string& version = "0.4.0", const std::string& platform = "mac",
                     const std::string& path = "/downloads/Tidescope-0.4.0.dmg",
                     const std::string& size = "1048576", const std::string& extra = "") {
  return "{\"product\":\"Tidescope\",\"platform\":\"" + platform + "\",\"version\":\"" + version +
         "\",\"path\":\"" + path + "\",\"size\":" + size + ",\"sha256\":\"" + kSha + "\"" + extra +
         "}\n";
}

// A key pair made anew for each object. The seed must be generated before the public key is
// derived from it.
struct Signer {
  Ed25519::Seed seed{};
  std::array<uint8_t, 32> publicKey{};
  Signer() {
    EXPECT_TRUE(Ed25519::Generate(seed));
    EXPECT_TRUE(Ed25519::PublicKeyOf(seed, publicKey));
  }
  // Returns the 64-byte signature as 128 hex digits without a line end; callers add one where they
  // want to test it.
  std::string Sign(const std::string& message) const {
    Ed25519::Signature s{};
    EXPECT_TRUE(
        Ed25519::Sign(seed, reinterpret_cast<const uint8_t*>(message.data()), message.size(), s));
    return Glasswing::ToHex(s.data(), s.size());
  }
};

// keys_ holds a pointer into table_, so table_ must not grow or be reassigned once the constructor
// has run. The signers are declared before table_ and are therefore complete when their public
// keys are copied.
class ManifestTest : public ::testing::Test {
 protected:
  ManifestTest() {
    table_ = {first_.publicKey, second_.publicKey};
    keys_ = UpdateManifest::Keys{table_.data(), table_.size()};
    EXPECT_TRUE(UpdateCheck::ParseBuildVersion("0.3.2", build_));
  }

  // Passes the signature through exactly as given. Without an out argument the parsed result goes
  // to a local object and is dropped.
  Verdict Check(const std::string& manifest, const std::string& signature,
                const std::string& accepted = "", UpdateManifest* out = nullptr) {
    UpdateManifest ignored;
    return UpdateManifest::Check(manifest, signature, "mac", build_, accepted, keys_,
                                 out != nullptr ? *out : ignored);
  }
  // Signs whatever text it is given, even a malformed one, so that a refusal comes from the
  // content or the size and not from a mismatched signature.
  Verdict CheckSigned(const std::string& manifest, const std::string& accepted = "") {
    return Check(manifest, first_.Sign(manifest) + "\n", accepted);
  }

  Signer first_;
  Signer second_;
  std::vector<std::array<uint8_t, 32>> table_;
  UpdateManifest::Keys keys_;
  UpdateCheck::Version build_;
};

TEST_F(ManifestTest, AcceptedManifestFillsTheOutput) {
  const std::string manifest = Manifest();
  UpdateManifest out;
  ASSERT_EQ(Check(manifest, first_.Sign(manifest), "", &out), Verdict::Ok);
  EXPECT_EQ(out.platform, "mac");
  EXPECT_EQ(out.version, "0.4.0");
  EXPECT_EQ(out.path, "/downloads/Tidescope-0.4.0.dmg");
  EXPECT_EQ(out.file, "Tidescope-0.4.0.dmg");
  EXPECT_EQ(out.size, 1048576u);
  EXPECT_EQ(Glasswing::ToHex(out.sha256.data(), 32), kSha);
  // The second key of the table is as good as the first.
  EXPECT_EQ(Check(manifest, second_.Sign(manifest)), Verdict::Ok);
}

// Each manifest here carries a valid signature, which lets the content rules show through. The
// file name is judged against the manifest's own platform: "win" with an .exe is well formed and
// gets WrongPlatform, while "win" with the default .dmg is already BadManifest.
TEST_F(ManifestTest, Verdicts) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string accepted;
    Verdict verdict;
  };
  // Limits are tested from both sides. A size of 67108864 (64 * 1024 * 1024) passes and one more
  // fails; a name of 92 + 4 = 96 characters passes and 93 + 4 = 97 fails. A version equal to the
  // accepted one passes, since only an older one is refused, and an accepted text that is no
  // version is ignored. In the "product case" entry, substr(22) cuts off the opening brace and the
  // product pair, so the rest starts at the comma before "platform".
  const Case cases[] = {
      {"same version", Manifest("0.3.2"), "", Verdict::NotNewer},
      {"older version", Manifest("0.3.1"), "", Verdict::NotNewer},
      {"older than accepted", Manifest("0.4.0"), "0.5.0", Verdict::OlderThanAccepted},
      {"equal to accepted", Manifest("0.5.0", "mac", "/downloads/T.dmg"), "0.5.0", Verdict::Ok},
      {"accepted not a version", Manifest(), "junk", Verdict::Ok},
      {"windows", Manifest("0.4.0", "win", "/downloads/Tidescope.exe"), "", Verdict::WrongPlatform},
      {"windows with a dmg", Manifest("0.4.0", "win"), "", Verdict::BadManifest},
      {"linux", Manifest("0.4.0", "linux"), "", Verdict::BadManifest},
      {"size as string", Manifest("0.4.0", "mac", "/downloads/T.dmg", "\"5\""), "",
       Verdict::BadManifest},
      {"size 0", Manifest("0.4.0", "mac", "/downloads/T.dmg", "0"), "", Verdict::BadManifest},
      {"size 0100", Manifest("0.4.0", "mac", "/downloads/T.dmg", "0100"), "", Verdict::BadManifest},
      {"size 1e3", Manifest("0.4.0", "mac", "/downloads/T.dmg", "1e3"), "", Verdict::BadManifest},
      {"size 67108865", Manifest("0.4.0", "mac", "/downloads/T.dmg", "67108865"), "",
       Verdict::BadManifest},
      {"size ten digits", Manifest("0.4.0", "mac", "/downloads/T.dmg", "1000000000"), "",
       Verdict::BadManifest},
      {"size negative", Manifest("0.4.0", "mac", "/downloads/T.dmg", "-5"), "",
       Verdict::BadManifest},
      {"size 67108864", Manifest("0.4.0", "mac", "/downloads/T.dmg", "67108864"), "", Verdict::Ok},
      {"bare prefix", Manifest("0.4.0", "mac", "/downloads/"), "", Verdict::BadManifest},
      {"two dots", Manifest("0.4.0", "mac", "/downloads/a..dmg"), "", Verdict::BadManifest},
      {"leading dot", Manifest("0.4.0", "mac", "/downloads/.a.dmg"), "", Verdict::BadManifest},
      {"leading hyphen", Manifest("0.4.0", "mac", "/downloads/-a.dmg"), "", Verdict::BadManifest},
      {"upper-case suffix", Manifest("0.4.0", "mac", "/downloads/a.DMG"), "", Verdict::BadManifest},
      {"sub-folder", Manifest("0.4.0", "mac", "/downloads/x/a.dmg"), "", Verdict::BadManifest},
      {"capital D", Manifest("0.4.0", "mac", "/Downloads/a.dmg"), "", Verdict::BadManifest},
      {"escape in path", Manifest("0.4.0", "mac", "/downloads/a\\u002e.dmg"), "",
       Verdict::BadManifest},
      {"97-character name", Manifest("0.4.0", "mac", "/downloads/" + std::string(93, 'a') + ".dmg"),
       "", Verdict::BadManifest},
      {"96-character name", Manifest("0.4.0", "mac", "/downloads/" + std::string(92, 'a') + ".dmg"),
       "", Verdict::Ok},
      {"strict version only", Manifest("0.4.0-rc.1"), "", Verdict::BadManifest},
      {"product case", "{\"product\":\"tidescope\"" + Manifest().substr(22), "",
       Verdict::BadManifest},
      {"missing sha256",
       R"({"product":"Tidescope","platform":"mac","version":"0.4.0","path":"/downloads/a.dmg","size":5})",
       "", Verdict::BadManifest},
      {"sha256 too short", Manifest().replace(Manifest().find(kSha), 64, std::string(62, 'a')), "",
       Verdict::BadManifest},
      {"repeated key", Manifest("0.4.0", "mac", "/downloads/T.dmg", "5", ",\"version\":\"0.4.0\""),
       "", Verdict::BadManifest},
      {"other keys allowed", Manifest("0.4.0", "mac", "/downloads/T.dmg", "5", ",\"x\":[{}]"), "",
       Verdict::Ok},
      {"trailing bytes", Manifest() + "x", "", Verdict::BadManifest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckSigned(c.manifest, c.accepted), c.verdict);
  }
}

// One line end, LF or CRLF, may follow the hex digits; a second one, a space or a reversed pair is
// refused. The last case is a well-formed signature from a listed key, but over a text that is one
// space longer.
TEST_F(ManifestTest, SignatureForms) {
  const std::string manifest = Manifest();
  const std::string hex = first_.Sign(manifest);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string signature;
    Verdict verdict;
  };
  const Case cases[] = {
      {hex, Verdict::Ok},
      {hex + "\n", Verdict::Ok},
      {hex + "\r\n", Verdict::Ok},
      {upper, Verdict::Ok},  // hex digits of either case decode
      {hex + "\n\r", Verdict::BadSignature},
      {hex + " ", Verdict::BadSignature},
      {hex + "\n\n", Verdict::BadSignature},
      {hex.substr(2), Verdict::BadSignature},
      {"", Verdict::BadSignature},
      {hex + std::string(200, ' '), Verdict::BadSignature},
      {second_.Sign(manifest + " "), Verdict::BadSignature},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    EXPECT_EQ(Check(manifest, c.signature), c.verdict);
  }
}

TEST_F(ManifestTest, AnyChangedByteIsABadSignature) {
  const std::string manifest = Manifest();
  const std::string signature = first_.Sign(manifest);
  for (size_t i = 0; i < manifest.size(); ++i) {
    std::string changed = manifest;
    // Flipping bit 0x20 gives a different byte each time and turns a letter into its other case,
    // so even a digest that would decode to the same value is caught. A space would become NUL and
    // is swapped for a tab instead.
    changed[i] = changed[i] == ' ' ? '\t' : static_cast<char>(changed[i] ^ 0x20);
    EXPECT_EQ(Check(changed, signature), Verdict::BadSignature) << "byte " << i;
  }
  // The final newline is signed too: dropping it or adding another breaks the signature.
  EXPECT_EQ(Check(manifest.substr(0, manifest.size() - 1), signature), Verdict::BadSignature);
  EXPECT_EQ(Check(manifest + "\n", signature), Verdict::BadSignature);
}

TEST_F(ManifestTest, SizeLimits) {
  const std::string base = Manifest("0.4.0", "mac", "/downloads/T.dmg", "5", ",\"pad\":\"\"");
  // The bytes still free once the empty pad value is in place; filling them brings the manifest to
  // exactly the limit.
  const size_t padding = UpdateManifest::kMaxManifestBytes - base.size();
  std::string at = base;
  // The searched text is 7 characters long, so the padding goes in right after the opening quote
  // of the value and the JSON stays valid.
  at.insert(at.find("\"pad\":\"") + 7, std::string(padding, 'p'));
  ASSERT_EQ(at.size(), 4096u);
  EXPECT_EQ(CheckSigned(at), Verdict::Ok);
  std::string over = at;
  over.insert(over.find("\"pad\":\"") + 7, "p");
  ASSERT_EQ(over.size(), 4097u);
  // The signature matches these 4097 bytes, yet the verdict is BadSignature and not BadManifest:
  // an oversized manifest is turned away under the same verdict as an unsigned one.
  EXPECT_EQ(CheckSigned(over), Verdict::BadSignature);
}

TEST_F(ManifestTest, NoKeysAcceptsNothing) {
  const std::string manifest = Manifest();
  UpdateManifest out;
  // A marker that shows whether a refused check has written to the output.
  out.version = "untouched";
  EXPECT_EQ(UpdateManifest::Check(manifest, first_.Sign(manifest), "mac", build_, "",
                                  UpdateManifest::Keys{}, out),
            Verdict::BadSignature);
  EXPECT_EQ(out.version, "untouched");
  // This build was configured without keys.
  EXPECT_EQ(Glasswing::TrustedUpdateKeys().count, 0u);
  EXPECT_EQ(UpdateManifest::Check(manifest, first_.Sign(manifest), "mac", build_, "",
                                  Glasswing::TrustedUpdateKeys(), out),
            Verdict::BadSignature);
  // A weak key in the table never verifies, even with a signature that fits it.
  const std::array<uint8_t, 32> identity{1};
  std::string forged(128, '0');
  // Makes the first byte 01, so R is the neutral point as well and S is 0. The equation S*B = R +
  // h*A then holds for every message, which means the refusal has to come from a check on the key
  // or the points, not from the equation.
  forged[1] = '1';
  EXPECT_EQ(UpdateManifest::Check(manifest, forged, "mac", build_, "",
                                  UpdateManifest::Keys{&identity, 1}, out),
            Verdict::BadSignature);
}

// The names are compared as exact text, and a value outside the enumeration gives "?" instead of a
// failure. The suffix must fit the platform, and a platform such as "linux" has no valid name at
// all.
TEST(ManifestNames, VerdictNamesAndFileNames) {
  EXPECT_STREQ(UpdateManifest::VerdictName(Verdict::Ok), "ok");
  EXPECT_STREQ(UpdateManifest::VerdictName(Verdict::BadSignature), "bad signature");
  EXPECT_STREQ(UpdateManifest::VerdictName(Verdict::BadManifest), "bad manifest");
  EXPECT_STREQ(UpdateManifest::VerdictName(Verdict::WrongPlatform), "wrong platform");
  EXPECT_STREQ(UpdateManifest::VerdictName(Verdict::NotNewer), "not newer");
  EXPECT_STREQ(UpdateManifest::VerdictName(Verdict::OlderThanAccepted),
               "older than one already accepted");
  EXPECT_STREQ(UpdateManifest::VerdictName(static_cast<Verdict>(9)), "?");
  EXPECT_TRUE(UpdateManifest::ValidFileName("Tidescope-0.4.0.dmg", "mac"));
  EXPECT_TRUE(UpdateManifest::ValidFileName("Tidescope_0.4.0.exe", "win"));
  EXPECT_FALSE(UpdateManifest::ValidFileName("Tidescope-0.4.0.dmg", "win"));
  EXPECT_FALSE(UpdateManifest::ValidFileName("Tidescope-0.4.0.dmg", "linux"));
  EXPECT_FALSE(UpdateManifest::ValidFileName("a b.dmg", "mac"));
  EXPECT_FALSE(UpdateManifest::ValidFileName("", "mac"));
}

// Random mutations of valid inputs: nothing crashes, and a mutated manifest is never accepted
// (any change breaks the signature). The manifest reader and the scanner also see the mutations
// without the signature in front, so that their deeper paths run.
TEST_F(ManifestTest, RandomMutationsNeverCrashOrAccept) {
  const std::string manifest =
      Manifest("0.4.0", "mac", "/downloads/T.dmg", "5", ",\"x\":[1,{\"y\":\"\\u00e9\"},null]");
  const std::string signature = first_.Sign(manifest) + "\n";
  std::mt19937 random(20240611);  // fixed seed: a failure is reproducible
  // The list ends in a NUL written out on purpose. The sizeof - 1 below drops only the terminator
  // the compiler adds, so that NUL can still be drawn.
  const char alphabet[] = "{}[]\":,\\u0123456789.eE+-tfn \t\r\n\x80\xff\x00";
  for (int round = 0; round < 4000; ++round) {
    std::string m = manifest;
    std::string s = signature;
    // Rounds 0, 5, 10 and so on edit the signature, the others the manifest; the untouched one
    // stays valid.
    std::string& target = round % 5 == 0 ? s : m;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // Repeated erasing could empty the text, and a remainder by zero must not happen.
      const size_t at = target.empty() ? 0 : random() % target.size();
      const char c = alphabet[random() % (sizeof alphabet - 1)];
      switch (random() % 3) {
        case 0:
          if (!target.empty()) target[at] = c;
          break;
        case 1:
          target.insert(target.begin() + static_cast<long>(at), c);
          break;
        default:
          // erase stops at the end of the text, so a count that reaches past it is fine.
          if (!target.empty()) target.erase(at, 1 + random() % 8);
          break;
      }
    }
    // An edit can change nothing, for example by replacing a byte with itself. With the manifest
    // intact, the round is skipped if the signature still decodes to the same 64 bytes, because Ok
    // would then be correct.
    if (m == manifest) {
      uint8_t got[64];
      uint8_t good[64];
      if (UpdateManifest::ParseSignature(s, got) &&
          UpdateManifest::ParseSignature(signature, good) && std::equal(got, got + 64, good)) {
        continue;  // the mutation left an accepted form (e.g. a hex digit's case)
      }
    }
    const Verdict verdict = Check(m, s);
    EXPECT_NE(verdict, Verdict::Ok) << "round " << round;
    UpdateManifest parsed;
    // The result is not checked, since an edited manifest may still be well formed; the call only
    // has to return.
    UpdateManifest::Parse(m, parsed);
    Glasswing::JsonScan scan(m);
    scan.Want("x");
    scan.Top();
  }
}

}  // namespace
