// A small program the foundation tests start in child processes, to see what a fresh process
// reads once: its host (from the name it runs under) and its debug-log set-up.
//
//   foundation_probe host [rename-to]   prints DetectedHost(); with rename-to, renames its own
//                                       executable there and prints DetectedHost() again
//   foundation_probe debuglog           runs DebugLog::Init, prints IsEnabled of topics 0-8 as
//                                       one line of 0/1, then writes the lines DebugLogTest expects
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "foundation/DebugLog.h"
#include "foundation/HostInfo.h"

namespace {

int Host(int argc, char** argv) {
  using Glasswing::HostInfo::DetectedHost;
  std::printf("%d\n", static_cast<int>(DetectedHost()));
  if (argc > 2) {
    std::error_code error;
    std::filesystem::rename(argv[0], argv[2], error);
    if (error) return 2;
    std::printf("%d\n", static_cast<int>(DetectedHost()));
  }
  return 0;
}

int DebugLogScript() {
  using Glasswing::DebugTopic;
  namespace DebugLog = Glasswing::DebugLog;
  DebugLog::Init();
  DebugLog::Init();
  for (int topic = 0; topic <= 8; ++topic) {
    std::printf("%d", DebugLog::IsEnabled(static_cast<DebugTopic>(topic)) ? 1 : 0);
  }
  std::printf("\n");
  std::fflush(stdout);
  const char* names[] = {"transitions", "controller", "encoder", "telemetry",
                         "fps",         "owd",        "ui_sync"};
  for (int topic = 0; topic < 7; ++topic) {
    DebugLog::WriteFmt(static_cast<DebugTopic>(topic), "hello %s", names[topic]);
  }
  DebugLog::Write(DebugTopic::Encoder, std::string(2000, 'x').c_str());
  DebugLog::WriteFmt(DebugTopic::Encoder, "%s", std::string(2000, 'y').c_str());
  DebugLog::Write(DebugTopic::Encoder, nullptr);
  DebugLog::WriteFmt(DebugTopic::Encoder, nullptr);
  DebugLog::Write(DebugTopic::None, "nowhere");
  DebugLog::WriteFmt(DebugTopic::None, "nowhere %d", 1);
  DebugLog::Write(static_cast<DebugTopic>(9), "nowhere");
  // Four writers on one topic and one on another at the same time.
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([w] {
      for (int i = 0; i < 250; ++i)
        DebugLog::WriteFmt(DebugTopic::Encoder, "writer %d line %d", w, i);
    });
  }
  writers.emplace_back([] {
    for (int i = 0; i < 250; ++i) DebugLog::WriteFmt(DebugTopic::Fps, "writer 9 line %d", i);
  });
  for (auto& writer : writers) writer.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "host") == 0) return Host(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "debuglog") == 0) return DebugLogScript();
  std::fprintf(stderr, "usage: %s host [rename-to] | debuglog\n", argv[0]);
  return 64;
}
