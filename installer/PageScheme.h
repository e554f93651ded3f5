// Serves the installer's page from the "ui" folder of the bundle's resources under the private
// scheme "setup" (host "app"). Every request stays inside that folder: the path is percent-decoded
// before it is joined to the folder and normalised, NUL bytes and bad escapes are refused, and the
// file reached (after symbolic links) must lie inside the folder's real path. Nothing is cached;
// each request reads its file again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "webkit/WebView.h"

namespace Glasswing::Installer {

class PageScheme final : public WebKit::IUrlSchemeHandler {
 public:
  static constexpr const char* kScheme = "setup";
  static constexpr const char* kStart = "setup://app/index.html";

  struct Answer {
    int error = 0;  // 0, or a WebKit::UrlError
    std::string contentType;
    std::string data;
  };

  explicit PageScheme(const std::filesystem::path& root);

  const std::filesystem::path& Root() const { return root_; }
  Answer Serve(const std::string& url) const;
  void StartTask(WebKit::IUrlSchemeTask& task) override;

  // By lower-case extension; "application/octet-stream" for any other.
  static std::string ContentType(const std::filesystem::path& file);
  // The decoded path, or none for a bad escape or a NUL byte.
  static std::optional<std::string> PercentDecode(const std::string& text);

 private:
  std::filesystem::path root_;      // normalised, as given
  std::filesystem::path realRoot_;  // with symbolic links resolved
};

}  // namespace Glasswing::Installer
