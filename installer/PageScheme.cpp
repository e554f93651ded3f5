/*
 * Answers the page's requests with files from one folder. Serve checks the scheme and host, cuts
 * off query and fragment, decodes the path and joins it to the root, then tests twice that the
 * result lies inside: once on the normalised text and once on the real path after symbolic links.
 * StartTask turns the Answer into a response or a failure. The two root paths are fixed in the
 * constructor, and Serve changes no state.
 */
#include "PageScheme.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace Glasswing::Installer {
namespace {

constexpr std::pair<const char*, const char*> kTypes[] = {
    {"html", "text/html"}, {"css", "text/css"},      {"js", "text/javascript"},
    {"png", "image/png"},  {"svg", "image/svg+xml"}, {"webp", "image/webp"},
};

// Returns -1 for a character that is not a hex digit, which PercentDecode takes as a bad escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The added slash keeps a sibling out: with folder "/a/ui", "/a/ui2/x" fails and "/a/ui/x" passes.
// The folder itself does not count as inside.
bool Inside(const std::string& path, const std::string& folder) {
  std::string prefix = folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// The whole of a regular file, or none.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  // The type is checked on the open descriptor, so the file tested is the file read, even if the
  // path changes meanwhile. Folders and devices are refused here.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string data;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      ::close(fd);
      // A read error drops what was gathered so far, so a caller never gets part of a file.
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace

// Trailing slashes are removed because Inside adds its own. The real path is worked out once here;
// if that fails, the normalised root stands in for it.
PageScheme::PageScheme(const std::filesystem::path& root) : root_(root.lexically_normal()) {
  std::string text = root_.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  root_ = text;
  std::error_code error;
  realRoot_ = std::filesystem::weakly_canonical(root_, error);
  if (error) realRoot_ = root_;
}

std::optional<std::string> PageScheme::PercentDecode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // The bounds tests make an escape cut off at the end, such as "%2", fail like one with bad
      // digits. "%2e" gives 2 * 16 + 14 = 46, a dot.
      int high = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // Tested after decoding, so "%00" is refused as well as a raw NUL, which would cut the path
    // short in open.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
  }
  return out;
}

std::string PageScheme::ContentType(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  // Drops the leading dot, so ".PNG" ends up as "png" and matches the table.
  if (!extension.empty()) extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [name, type] : kTypes) {
    if (extension == name) return type;
  }
  return "application/octet-stream";
}

PageScheme::Answer PageScheme::Serve(const std::string& url) const {
  Answer answer;
  const std::string prefix = std::string(kScheme) + "://";
  // The length is tested first because std::equal reads as many characters from url as the prefix
  // has.
  if (url.size() < prefix.size() ||
      !std::equal(prefix.begin(), prefix.end(), url.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
      })) {
    answer.error = WebKit::kUrlErrorBadUrl;
    return answer;
  }
  size_t authorityEnd = url.find_first_of("/?#", prefix.size());
  // Without a "/", "?" or "#" the end is npos, and substr then takes the rest of the text.
  std::string authority = url.substr(prefix.size(), authorityEnd - prefix.size());
  if (authority != "app") {  // no other host, no user, no port
    answer.error = WebKit::kUrlErrorBadUrl;
    return answer;
  }
  std::string rawPath;
  if (authorityEnd != std::string::npos && url[authorityEnd] == '/') {
    size_t pathEnd = url.find_first_of("?#", authorityEnd);
    rawPath = url.substr(authorityEnd, pathEnd - authorityEnd);
  }
  // Set ahead of the path checks, so each early return below reports a missing file and does not
  // tell the page which check failed.
  answer.error = WebKit::kUrlErrorFileDoesNotExist;
  std::optional<std::string> path = PercentDecode(rawPath);
  if (!path) return answer;
  // The path is appended as one component, so a leading "/" cannot replace the root.
  std::filesystem::path joined =
      std::filesystem::path(root_.string() + "/" + *path).lexically_normal();
  if (!Inside(joined.string(), root_.string())) return answer;
  std::error_code error;
  std::filesystem::path real = std::filesystem::canonical(joined, error);
  // Compared with realRoot_, since canonical has resolved links in the root as well. A link inside
  // the folder that points outside it stops here.
  if (error || !Inside(real.string(), realRoot_.string())) return answer;
  std::optional<std::string> data = ReadRegularFile(real);
  if (!data) return answer;
  answer.error = 0;
  // The type follows the requested name, not the name of a link's target.
  answer.contentType = ContentType(joined);
  answer.data = std::move(*data);
  return answer;
}

void PageScheme::StartTask(WebKit::IUrlSchemeTask& task) {
  Answer answer = Serve(task.Url());
  if (answer.error != 0) {
    task.Fail(answer.error);
    return;
  }
  WebKit::SchemeResponse response;
  response.status = 200;
  response.headers = {{"Content-Type", answer.contentType},
                      {"Content-Length", std::to_string(answer.data.size())}};
  response.body = std::move(answer.data);
  task.Respond(response);
}

}  // namespace Glasswing::Installer
