// The plug-in's self-tests as the test phone asks for them: a "SELFTEST <id>" test marker per
// test, and the result lines the plug-in logs for them ("[FIXTEST <id>] PASS — <report>"), read
// back from the plug-in's log when the phone runs on the same machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "phone/PhoneMessages.h"

namespace Glasswing::Phone {

// The ids "all" stands for, in the order they are sent.
const std::vector<std::string>& KnownSelfTestIds();

// "all" is every known id; any other text is the one id it names.
std::vector<std::string> ExpandSelfTestIds(const std::string& spec);

// The test marker that asks for one self-test; nullopt for an id that cannot travel (empty, longer
// than the marker's text allows, or with bytes outside printable ASCII).
std::optional<Bytes> BuildSelfTestMarker(const std::string& id);

struct SelfTestResult {
  std::string id;
  bool passed = false;
  std::string report;
};

// The result in one line of the plug-in's log (the line may carry the log's own prefix).
std::optional<SelfTestResult> ParseSelfTestLine(const std::string& line);

// Every result logged in the file from byte `offset` on, in order; empty when it cannot be read.
std::vector<SelfTestResult> ReadSelfTestResults(const std::string& path, uint64_t offset);

// The file's size now (0 when it does not exist): where the results of markers sent now begin.
uint64_t LogSizeNow(const std::string& path);

// For each id in order, the first result for it not already given to an earlier equal id.
std::vector<std::optional<SelfTestResult>> MatchSelfTestResults(
    const std::vector<std::string>& ids, const std::vector<SelfTestResult>& results);

// "selftest <id>: PASS — <report>", or "selftest <id>: no result in the computer's log".
std::string FormatSelfTestResult(const std::string& id,
                                 const std::optional<SelfTestResult>& result);

}  // namespace Glasswing::Phone
