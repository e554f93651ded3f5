// A fresh folder under the system temp folder, removed with everything in it on destruction; and
// what a folder holds.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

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

// The names of a folder's entries, sorted; none for a folder that cannot be read.
inline std::vector<std::string> Names(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace Glasswing::Testing
