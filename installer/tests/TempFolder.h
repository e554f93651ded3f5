// A private temporary folder for one test, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace Glasswing::Installer::Testing {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "gw-setup-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs a writable string; on failure it returns
    // null and path_ stays empty.
    char* made = ::mkdtemp(pattern.data());
    path_ = made != nullptr ? std::filesystem::path(made) : std::filesystem::path();
  }
  ~TempFolder() {
    std::error_code error;
    // An empty path_ means no folder was made. The error_code form keeps a failed removal from
    // throwing out of the destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, error);
  }
  // A copy would remove the folder while the other object still uses it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes text to path() / relative, making its folders.
  std::filesystem::path Write(const std::filesystem::path& relative,
                              const std::string& text) const {
    std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file;
  }

  // A file that cannot be opened reads as an empty string, without an exception.
  static std::string Read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::filesystem::path path_;
};

}  // namespace Glasswing::Installer::Testing
