// Replacing a small file whole: the text goes to a temporary sibling that then replaces the file by
// rename, so that a reader in any process sees the old content or the new, never a mix.
//
// Every write makes a temporary of its own, named "<file name>.tmp-" and eight random letters and
// digits, created exclusively (O_CREAT | O_EXCL | O_NOFOLLOW) in the file's folder. So two
// processes that rewrite one file at once never write into each other's temporary (with one fixed
// ".tmp" name, each truncated the other's and a reader could see a splice of both), and a link that
// someone planted where a temporary would go is never followed: the name is refused and another
// one drawn. The permission bits are set on the open descriptor before any byte is written, so the
// content is never readable under looser bits, whatever the umask.
//
// Stateless; any thread, any number of processes. Callers that read, change and write (the stores)
// serialise their own cycles within the process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace Glasswing {
namespace FileReplace {

enum class Step : uint8_t { None, Open, Write, Rename };

struct Result {
  Step failed = Step::None;    // the step that failed; None on success
  std::filesystem::path temp;  // the temporary used (the last name tried when none could be made)
  int error = 0;               // errno of the failed step
  explicit operator bool() const { return failed == Step::None; }
};

// What the name of every temporary of file begins with: "<file name>.tmp-".
std::string TempPrefix(const std::filesystem::path& file);

// Writes text to a new temporary sibling of file with permission bits mode, then renames it over
// file. On any failure the temporary is removed and file keeps its old content.
Result Write(const std::filesystem::path& file, std::string_view text, mode_t mode);

}  // namespace FileReplace
}  // namespace Glasswing
