/*
 * Keeps one id and token pair in a small text file. Save and Load apply the same validity checks,
 * so a value that would break the line format is neither written nor accepted. Save writes and
 * syncs a temporary sibling, then renames it over the real file, so a reader finds either the old
 * pair or the new one.
 */
#include "phone/TokenStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace Glasswing::Phone {
namespace {

constexpr const char* kHeader = "glasswing-phone 1";

bool WriteAllAndSync(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write may take only part of the text or be interrupted by a signal; in both cases the loop
    // goes on from done.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0;
}

}  // namespace

bool IsValidPhoneId(const std::string& id) {
  if (id.empty() || id.size() > 64) return false;
  for (unsigned char c : id) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

bool IsValidSessionToken(const std::string& token) {
  if (token.size() != 64) return false;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<PhoneCredentials> TokenStore::Load() const {
  std::ifstream in(path_, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  if (text.size() > 4096) return std::nullopt;

  std::istringstream lines(text);
  std::string header, idLine, tokenLine, extra;
  // The comparison is exact: a file with CRLF line ends leaves a '\r' on the header and is
  // refused.
  if (!std::getline(lines, header) || header != kHeader) return std::nullopt;
  if (!std::getline(lines, idLine) || idLine.rfind("id ", 0) != 0) return std::nullopt;
  if (!std::getline(lines, tokenLine) || tokenLine.rfind("token ", 0) != 0) return std::nullopt;
  if (std::getline(lines, extra) && !extra.empty()) return std::nullopt;

  PhoneCredentials c{idLine.substr(3), tokenLine.substr(6)};
  if (!IsValidPhoneId(c.id) || !IsValidSessionToken(c.token)) return std::nullopt;
  return c;
}

bool TokenStore::Save(const PhoneCredentials& credentials) const {
  if (!IsValidPhoneId(credentials.id) || !IsValidSessionToken(credentials.token)) return false;
  const std::string text =
      std::string(kHeader) + "\nid " + credentials.id + "\ntoken " + credentials.token + "\n";

  std::error_code ec;
  // create_directories returns true only when it made a folder, so one that already existed keeps
  // its permissions.
  if (path_.has_parent_path() && std::filesystem::create_directories(path_.parent_path(), ec)) {
    // A folder made here holds only this secret: private to the user.
    std::filesystem::permissions(path_.parent_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  const std::filesystem::path tmp = path_.string() + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  // An existing ".tmp" keeps its old mode through O_CREAT; make it private before the secret lands.
  const bool ok = ::fchmod(fd, 0600) == 0 && WriteAllAndSync(fd, text);
  // close stands first so that it runs even after a failed write; its own error counts because
  // some file systems report write failures only there.
  if (::close(fd) != 0 || !ok) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (std::rename(tmp.c_str(), path_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool TokenStore::Forget() const {
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  // The file's absence is the answer, not the result of remove, so forgetting a token that was
  // never saved also succeeds.
  return !std::filesystem::exists(path_, ec);
}

}  // namespace Glasswing::Phone
