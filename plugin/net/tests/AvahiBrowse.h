// The loopback-only avahi-daemon as the DNS-SD tests see it from the outside: whether it runs with
// our test configuration (scripts/start-test-services.sh), and what avahi-browse resolves of the
// "_glasswing._tcp" services. Names are unique per process and test, because other checkouts may
// run these tests against the same daemon at the same time. Usable from a network namespace too
// (the daemon is reached over the system bus).
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/tests/FileText.h"

namespace Glasswing::Testing {

constexpr const char* kTestConfig = "/run/glasswing-test/avahi-daemon.conf";
constexpr auto kBrowseDeadline = std::chrono::seconds(15);

// Empty when our loopback-only daemon is up, else why not.
inline std::string WhyNoTestDaemon() {
  std::string pid = ReadFile("/run/avahi-daemon/pid");
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
  if (pid.empty()) return "avahi-daemon is not running (scripts/start-test-services.sh starts it)";
  std::string cmdline = ReadFile("/proc/" + pid + "/cmdline");
  if (cmdline.find("avahi-daemon") == std::string::npos) {
    return "avahi-daemon is not running (stale pid file; scripts/start-test-services.sh starts it)";
  }
  if (cmdline.find(kTestConfig) == std::string::npos) {
    return "avahi-daemon (pid " + pid +
           ") does not run with the loopback-only test configuration; refusing to publish";
  }
  if (system("command -v avahi-browse >/dev/null 2>&1") != 0)
    return "avahi-browse is not installed";
  return {};
}

// avahi-browse writes names and TXT strings with "\DDD" (decimal byte) and "\c" escapes.
inline std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
    } else if (i + 3 < s.size() && isdigit(static_cast<unsigned char>(s[i + 1])) &&
               isdigit(static_cast<unsigned char>(s[i + 2])) &&
               isdigit(static_cast<unsigned char>(s[i + 3]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 3)));
      i += 3;
    } else {
      out += s[++i];
    }
  }
  return out;
}

// The quoted strings of avahi-browse's TXT column: "a=1" "b=2".
inline std::multiset<std::string> ParseTxtColumn(const std::string& column) {
  std::multiset<std::string> out;
  size_t i = 0;
  while ((i = column.find('"', i)) != std::string::npos) {
    std::string raw;
    for (++i; i < column.size() && column[i] != '"'; ++i) {
      raw += column[i];
      if (column[i] == '\\' && i + 1 < column.size()) raw += column[++i];
    }
    ++i;
    out.insert(Unescape(raw));
  }
  return out;
}

struct Resolved {
  std::string interface;
  std::string protocol;
  std::string name;
  std::string address;
  int port = 0;
  std::multiset<std::string> txt;
};

// One avahi-browse pass (about a second): every resolved "_glasswing._tcp" service. Now and then
// avahi-browse never sees the end of its first answers and waits for ever; such a pass is cut off
// after 10 s with what it printed, and the caller's next pass starts afresh.
inline std::vector<Resolved> Browse() {
  std::vector<Resolved> found;
  FILE* pipe = popen(
      "timeout -k 2 10 avahi-browse --resolve --parsable --terminate _glasswing._tcp 2>/dev/null",
      "r");
  if (pipe == nullptr) return found;
  std::string text;
  char buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) text.append(buffer, n);
  pclose(pipe);

  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // =;iface;proto;name;type;domain;host;address;port;txt
    std::vector<std::string> fields;
    size_t start = 0;
    while (fields.size() < 9) {
      const size_t semi = line.find(';', start);
      if (semi == std::string::npos) break;
      fields.push_back(line.substr(start, semi - start));
      start = semi + 1;
    }
    if (fields.size() != 9 || fields[0] != "=") continue;
    Resolved r;
    r.interface = fields[1];
    r.protocol = fields[2];
    r.name = Unescape(fields[3]);
    r.address = fields[7];
    r.port = std::atoi(fields[8].c_str());
    r.txt = ParseTxtColumn(line.substr(start));
    found.push_back(r);
  }
  return found;
}

// Browses until a pass shows a service named name for which accept holds. False at the deadline;
// last holds the last match seen.
template <typename Accept>
inline bool BrowseUntil(const std::string& name, Accept accept, Resolved& last) {
  const auto deadline = std::chrono::steady_clock::now() + kBrowseDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const Resolved& r : Browse()) {
      if (r.name != name) continue;
      last = r;
      if (accept(r)) return true;
    }
  }
  return false;
}

inline bool BrowseUntilGone(const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + kBrowseDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    bool seen = false;
    for (const Resolved& r : Browse()) seen = seen || r.name == name;
    if (!seen) return true;
  }
  return false;
}

inline std::string UniqueName(const char* what) {
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  return std::string("gw-") + what + "-" + std::to_string(getpid()) + "-" +
         std::to_string(now % 1000000007);
}

}  // namespace Glasswing::Testing
