// Registers argv[1], prints "ready", prints "activated" on each activation and exits when its
// standard input closes.
#include <unistd.h>

#include <cstdio>

#include "runningapp/RunningApp.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto registration = RunningApp::Register(argv[1], [] {
    std::fputs("activated\n", stdout);
    std::fflush(stdout);
  });
  if (!registration) return 1;
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  char c;
  while (read(STDIN_FILENO, &c, 1) > 0) {
  }
  return 0;
}
