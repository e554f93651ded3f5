// Programs a test runs as a user would, each in a child process. One fresh folder holds their
// home (home/, their HOME), their temporary files (copies/, their TMPDIR) and, for each run NAME,
// its standard output and error (NAME.out, NAME.log). The folder goes with the object.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/tests/ChildProcess.h"
#include "foundation/tests/TempDir.h"

namespace Glasswing::Testing {

class ProgramRun {
 public:
  // pattern: the folder's path, ending in XXXXXX.
  explicit ProgramRun(const std::string& pattern) : dir_(pattern) {
    if (Ok()) {
      for (const char* sub : {"home", "copies"}) std::filesystem::create_directories(Dir() / sub);
    }
  }

  bool Ok() const { return !dir_.Path().empty(); }
  const std::filesystem::path& Dir() const { return dir_.Path(); }

  // Starts program with args, its log on standard error (GW_LOG_OUTPUT=stderr); env comes after
  // that and may change it. Returns the child's id, or -1.
  pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
              const std::string& name, const ChildEnv& env = {}) const {
    const std::string home = (Dir() / "home").string();
    const std::string copies = (Dir() / "copies").string();
    ChildEnv all = {
        {"HOME", home.c_str()}, {"TMPDIR", copies.c_str()}, {"GW_LOG_OUTPUT", "stderr"}};
    all.insert(all.end(), env.begin(), env.end());
    return SpawnChild(program, args, all, (Dir() / (name + ".out")).string(),
                      (Dir() / (name + ".log")).string());
  }

 private:
  TempDir dir_;
};

}  // namespace Glasswing::Testing
