/*
 * Asks for self-tests by marker and finds their results in a log file. A caller expands its spec
 * into ids, takes LogSizeNow, sends a BuildSelfTestMarker message for each id, then gives that
 * size to ReadSelfTestResults and pairs the outcome with MatchSelfTestResults. Taking the size
 * before sending keeps results of earlier runs out.
 */
#include "phone/SelfTestResults.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>

namespace Glasswing::Phone {
namespace {

constexpr char kMarkerPrefix[] = "SELFTEST ";
constexpr char kResultPrefix[] = "[FIXTEST ";
constexpr char kPass[] = "] PASS — ";
constexpr char kFail[] = "] FAIL — ";

}  // namespace

const std::vector<std::string>& KnownSelfTestIds() {
  static const std::vector<std::string> ids = {"P0.1", "P0.3", "P0.4",  "P2.1", "NH.1",
                                               "TC.1", "P6.1", "VPN.1", "P3",   "P1.1"};
  return ids;
}

std::vector<std::string> ExpandSelfTestIds(const std::string& spec) {
  if (spec == "all") return KnownSelfTestIds();
  return {spec};
}

std::optional<Bytes> BuildSelfTestMarker(const std::string& id) {
  if (id.empty()) return std::nullopt;
  for (char c : id) {
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second.
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  return BuildTestMarker(kMarkerPrefix + id);
}

std::optional<SelfTestResult> ParseSelfTestLine(const std::string& line) {
  const size_t start = line.find(kResultPrefix);
  if (start == std::string::npos) return std::nullopt;
  const size_t idStart = start + sizeof(kResultPrefix) - 1;
  // The id ends at the first verdict after it (an id may hold a blank).
  const size_t pass = line.find(kPass, idStart);
  const size_t fail = line.find(kFail, idStart);
  // npos is the largest size_t, so min picks whichever verdict was found, or the earlier of two.
  // In "[FIXTEST P3] PASS — ok" the id starts at 9 and end is 11, which gives "P3".
  const size_t end = std::min(pass, fail);
  if (end == std::string::npos) return std::nullopt;
  SelfTestResult r;
  r.id = line.substr(idStart, end - idStart);
  r.passed = end == pass;
  // kPass and kFail are equally long, so one length skips either; changing just one of them would
  // cut the report in the wrong place.
  r.report = line.substr(end + sizeof(kPass) - 1);
  return r;
}

std::vector<SelfTestResult> ReadSelfTestResults(const std::string& path, uint64_t offset) {
  std::vector<SelfTestResult> results;
  std::ifstream in(path, std::ios::binary);
  if (!in) return results;
  in.seekg(static_cast<std::streamoff>(offset));
  std::string line;
  while (std::getline(in, line)) {
    // A line still being written has no end yet; it is read on the next pass.
    if (in.eof()) break;
    if (auto r = ParseSelfTestLine(line)) results.push_back(std::move(*r));
  }
  return results;
}

uint64_t LogSizeNow(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::vector<std::optional<SelfTestResult>> MatchSelfTestResults(
    const std::vector<std::string>& ids, const std::vector<SelfTestResult>& results) {
  std::vector<std::optional<SelfTestResult>> matched(ids.size());
  // A result is handed out once: with P3 asked for twice and two P3 results logged, the first
  // request gets the first and the second gets the second.
  std::vector<bool> used(results.size(), false);
  for (size_t i = 0; i < ids.size(); ++i) {
    for (size_t j = 0; j < results.size(); ++j) {
      if (!used[j] && results[j].id == ids[i]) {
        used[j] = true;
        matched[i] = results[j];
        break;
      }
    }
  }
  return matched;
}

std::string FormatSelfTestResult(const std::string& id,
                                 const std::optional<SelfTestResult>& result) {
  if (!result) return "selftest " + id + ": no result in the computer's log";
  return "selftest " + id + ": " + (result->passed ? "PASS" : "FAIL") + " — " + result->report;
}

}  // namespace Glasswing::Phone
