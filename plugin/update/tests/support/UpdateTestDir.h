// A fresh folder under the system temp folder, removed with everything in it on destruction.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace Glasswing::Testing {

class UpdateTestDir {
 public:
  UpdateTestDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gw-update-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~UpdateTestDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  UpdateTestDir(const UpdateTestDir&) = delete;
  UpdateTestDir& operator=(const UpdateTestDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace Glasswing::Testing
