// A small program the foundation tests start in child processes, to see what a fresh process
// reads once: its host (from the name it runs under) and its debug-log set-up.
//
//   foundation_probe host [rename-to]   prints DetectedHost(); with rename-to, renames its own
//                                       executable there and prints DetectedHost() again
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "host") == 0) return Host(argc, argv);
  std::fprintf(stderr, "usage: %s host [rename-to]\n", argv[0]);
  return 64;
}
