/*
 * Does the installer's work on the machine by running child processes and reading preference
 * files. FindHosts runs the enable script to list the hosts and asks IsOn about each; Enable runs
 * the same script for the chosen ids; InstallPlugins runs kRootScript, through the administrator
 * runner when one is set. All three end in RunProgram, which merges the child's output streams,
 * kills its process group at the deadline and returns a status with valid UTF-8 text. Locations
 * arrive in MacPaths, and outcomes go to the log as well as to the caller.
 */
#include "Mac.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "appkit_gtk/Trash.h"

extern char** environ;

namespace Glasswing::Installer::Mac {
namespace {

// The lead byte carries the length in its top bits and each further byte six bits of the value:
// U+00E9 becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9. The range is not checked here, so callers
// pass valid code points.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes UTF-8 into code points; an invalid sequence yields U+FFFD for its first byte.
std::vector<char32_t> CodePoints(const std::string& text) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // The top bits of the first byte give the sequence length; 0 means the byte cannot start a
    // character.
    int length = b < 0x80           ? 1
                 : (b >> 5) == 0x6  ? 2
                 : (b >> 4) == 0xE  ? 3
                 : (b >> 3) == 0x1E ? 4
                                    : 0;
    char32_t cp = length == 1   ? b
                  : length == 2 ? (b & 0x1F)
                  : length == 3 ? (b & 0x0F)
                                : (b & 0x07);
    bool ok = length > 0 && i + static_cast<size_t>(length) <= text.size();
    for (int k = 1; ok && k < length; ++k) {
      unsigned char c = static_cast<unsigned char>(text[i + static_cast<size_t>(k)]);
      if ((c >> 6) != 0x2) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past U+10FFFF: 0xC0 0xAF decodes to 0x2F,
    // below the two-byte minimum 0x80.
    if (ok && (cp < kMin[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      out.push_back(0xFFFD);
      // Moving on by one byte, not by the expected length, keeps a valid character that follows a
      // broken lead byte.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += static_cast<size_t>(length);
  }
  return out;
}

std::string ValidUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char32_t cp : CodePoints(bytes)) AppendUtf8(out, cp);
  return out;
}

// "a||b" gives "a", "", "b" with keepEmpty and "a", "b" without. Empty text gives one empty part
// or no parts.
std::vector<std::string> Split(const std::string& text, char separator, bool keepEmpty) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(separator, start);
    std::string part = text.substr(start, end == std::string::npos ? end : end - start);
    if (keepEmpty || !part.empty()) parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return parts;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

size_t SkipSpace(const std::string& text, size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

std::string Trim(const std::string& text) {
  size_t start = 0;
  size_t end = text.size();
  while (start < end && IsSpace(text[start])) ++start;
  while (end > start && IsSpace(text[end - 1])) --end;
  return text.substr(start, end - start);
}

}  // namespace

RunResult Run(const std::filesystem::path& script, const std::vector<std::string>& arguments,
              std::chrono::milliseconds timeout, const Environment& extra) {
  std::vector<std::string> argv = {"/bin/bash", script.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(argv, timeout, extra);
}

Environment ScriptEnvironment(const MacPaths& paths) {
  return {{"GW_SETUP_ROOT", paths.root.string()}, {"HOME", paths.home.string()}};
}

RunResult RunProgram(std::vector<std::string> argv, std::chrono::milliseconds timeout,
                     const Environment& extra) {
  RunResult result;
  if (argv.empty()) {
    result.status = -1;
    result.output = "no program";
    return result;
  }
  int pipeFds[2];
  // O_CLOEXEC closes the original ends in the child at exec; only the copies made by dup2 on 1 and
  // 2 stay open there.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.status = -1;
    result.output = std::strerror(errno);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A program that reads its input gets end of file at once instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);  // its own group, so a time-out stops all of it
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);

  std::vector<char*> raw;
  // The pointers refer to the strings inside argv, which must stay unchanged until the spawn.
  for (std::string& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  // This process's environment, with the extra variables in place of any of the same name.
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    bool replaced = false;
    // The "=" belongs to the match, so replacing HOME leaves a variable named HOMEPAGE alone.
    for (const auto& [name, value] : extra) replaced = replaced || text.rfind(name + "=", 0) == 0;
    if (!replaced) environment.push_back(text);
  }
  for (const auto& [name, value] : extra) environment.push_back(name + "=" + value);
  // Pointers are taken only once the list is complete, since a growing vector would move the
  // strings and leave them dangling.
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t pid = -1;
  int spawnError =
      posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, raw.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeFds[1]);
  if (spawnError != 0) {
    ::close(pipeFds[0]);
    result.status = -1;
    result.output = std::strerror(spawnError);
    return result;
  }

  std::string bytes;
  bool timedOut = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Tested on every round, so a child that writes without pause still meets the deadline.
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fd{pipeFds[0], POLLIN, 0};
    // The cap of 1000 ms keeps the value within poll's int; the time left is worked out anew on
    // the next round.
    int ready = ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[8192];
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file. It comes when the child and whatever inherited its output have closed
    // the pipe, and it can come only because this process closed its own write end after the
    // spawn.
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  // The negative pid addresses the group, whose id equals the child's pid. The signal goes out
  // before waitpid, while the pid cannot yet have been reused.
  if (timedOut) ::kill(-pid, SIGKILL);
  int wait = 0;
  while (::waitpid(pid, &wait, 0) < 0 && errno == EINTR) {
  }
  // Converted as a whole after the loop, because one read may end in the middle of a multi-byte
  // character.
  result.output = ValidUtf8(bytes);
  if (timedOut) {
    result.status = -1;
    // When called through Run, argv[1] is the script, so the message names it rather than bash.
    result.output +=
        "\n" + std::filesystem::path(argv.size() > 1 ? argv[1] : argv[0]).filename().string() +
        " did not finish in " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
        " s and was stopped";
  } else if (WIFEXITED(wait)) {
    result.status = WEXITSTATUS(wait);
  } else {
    // A child ended by a signal reports the signal's number, for example 9 for SIGKILL, which
    // callers treat as a failure like any other status but 0.
    result.status = WIFSIGNALED(wait) ? WTERMSIG(wait) : -1;
  }
  return result;
}

std::vector<AdobeHost> ParseHostList(const std::string& output) {
  std::vector<AdobeHost> hosts;
  for (const std::string& line : Split(output, '\n', false)) {
    std::vector<std::string> fields = Split(line, '|', true);
    // Empty fields are kept, so "id||ready" still counts as three. Other output of the script,
    // such as messages, is dropped here.
    if (fields.size() != 3 || !IsHostId(fields[0])) continue;
    // The name becomes a path under the applications folder: one with a "/" could point anywhere.
    if (fields[1].find('/') != std::string::npos) continue;
    // With an accepted id, "pr:25.0|Adobe Premiere Pro 2025|ready" becomes a ready host; any third
    // field but "ready" means not ready. The last member, enabled, is filled in by FindHosts.
    hosts.push_back(AdobeHost{fields[0], fields[1], fields[2] == "ready", false});
  }
  return hosts;
}

std::vector<AdobeHost> FindHosts(const MacPaths& paths, LogFile& log) {
  RunResult run = Run(paths.enableScript, {"--list"}, kScriptTimeout, ScriptEnvironment(paths));
  // A failed scan is only logged: the host lines printed before the failure are still used.
  if (run.status != 0) {
    log.Write("host scan exited " + std::to_string(run.status) + ": " + run.output);
  }
  std::vector<AdobeHost> hosts = ParseHostList(run.output);
  for (AdobeHost& host : hosts) host.enabled = IsOn(paths, host.id);
  return hosts;
}

std::optional<std::string> ReadPrefs(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  // An empty file is not an error and gives an empty string.
  if (in.bad()) return std::nullopt;
  std::string out;
  // Each byte is its own code point, so no input is invalid and the ASCII tags searched for later
  // stay as they are.
  for (char c : buffer.str()) AppendUtf8(out, static_cast<unsigned char>(c));
  return out;
}

std::optional<std::string> ActivePluginList(const std::string& text) {
  static const std::string kKey = "<key>ActivePluginIDs</key>";
  static const std::string kList = "<prop.list";
  static const std::string kClose = "</prop.list>";
  // The first place where the key is followed by one of the two list forms counts.
  for (size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at + 1)) {
    size_t p = SkipSpace(text, at + kKey.size());
    // A key followed by something else is passed over, and the search goes on to its next
    // occurrence.
    if (text.compare(p, kList.size(), kList) != 0) continue;
    p += kList.size();
    if (p < text.size() && text[p] == '>') {
      size_t end = text.find(kClose, p + 1);
      if (end == std::string::npos) continue;
      // For "<prop.list><ustring>a</ustring></prop.list>" after the key, this is
      // "<ustring>a</ustring>".
      return text.substr(p + 1, end - p - 1);
    }
    size_t q = SkipSpace(text, p);
    if (text.compare(q, 2, "/>") == 0) return std::nullopt;  // the empty list
  }
  return std::nullopt;
}

bool IsOn(const MacPaths& paths, const std::string& id) {
  // An id is a three-character prefix and a version: "pr:25.0" gives "25.0". Shorter text would
  // make substr throw.
  if (id.size() < 3) return false;
  const std::string version = id.substr(3);
  const std::filesystem::path prefs = paths.home / "Library" / "Preferences" / "Adobe";
  if (id.rfind("pr:", 0) == 0) {
    std::optional<std::string> text = ReadPrefs(prefs / "Premiere Pro" / version /
                                                "ControlSurface" / "ControlSurfaceSettings.xml");
    if (!text) return false;
    std::optional<std::string> list = ActivePluginList(*text);
    // The whole element is compared, so a longer identifier that merely contains this one does not
    // match.
    return list && list->find(std::string("<ustring>") + MacPaths::kControlSurfaceId +
                              "</ustring>") != std::string::npos;
  }
  // Ids without the "pr:" prefix are all looked up as After Effects versions.
  std::optional<std::string> text = ReadPrefs(prefs / "After Effects" / version /
                                              ("Adobe After Effects " + version + " MC Prefs"));
  if (!text) return false;
  const std::string key = "TransmitSerializedData" + PrefsKey(paths.bundlePath) + "0EnabledVideo";
  // Both must be true: the general transmit switch and the entry for the plug-in at this bundle
  // path.
  return text->find("<TransmitEnabledKey>true</TransmitEnabledKey>") != std::string::npos &&
         text->find("<" + key + ">true</" + key + ">") != std::string::npos;
}

// "/Plug-ins/7.0" becomes "_47_Plug_45_ins_47_7.0". An underscore is itself written as "_95_", so
// different valid texts give different keys.
std::string PrefsKey(const std::string& text) {
  std::string out;
  for (char32_t cp : CodePoints(text)) {
    bool keep = (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') ||
                cp == '.';
    if (keep) {
      out.push_back(static_cast<char>(cp));
    } else {
      out += "_" + std::to_string(static_cast<unsigned long>(cp)) + "_";
    }
  }
  return out;
}

EnableResult Enable(const MacPaths& paths, const std::vector<std::string>& ids, LogFile& log) {
  std::string targets;
  for (const std::string& id : ids) {
    // Ids that fail the check never reach the script's comma-separated argument; if none is left,
    // the script is not started.
    if (!IsHostId(id)) continue;
    if (!targets.empty()) targets += ",";
    targets += id;
  }
  if (targets.empty()) return EnableResult{1, "No Adobe app was selected."};
  RunResult run = Run(paths.enableScript, {"--targets", targets, "--bundle-path", paths.bundlePath},
                      kScriptTimeout, ScriptEnvironment(paths));
  log.Write("enable " + targets + ": exit " + std::to_string(run.status) + "\n" + run.output);
  std::string summary;
  for (const std::string& line : Split(run.output, '\n', false)) {
    // Lines indented by two spaces are left out of the user's summary; the log has the full
    // output.
    if (line.rfind("  ", 0) == 0) continue;
    if (!summary.empty()) summary += "\n";
    summary += line;
  }
  return EnableResult{run.status, Trim(summary)};
}

std::string SignatureRequirement(const std::string& team) {
  // The root script passes this text to the checker. The clauses are joined by "and", so each of
  // them must hold.
  return "identifier \"com.glasswing.setup\" and anchor apple generic and "
         "certificate 1[field.1.2.840.113635.100.6.2.6] exists and "
         "certificate leaf[field.1.2.840.113635.100.6.1.13] exists and "
         "certificate leaf[subject.OU] = \"" +
         team + "\"";
}

// Copies the installer to a private folder, checks the copy's signature and runs the install
// script from the copy, never from the bundle the user started.
const char* const kRootScript = R"SCRIPT(set -eu
bundle="$1" requirement="$2" root="$3" checker="$4" anchors="$5"
work="$(/usr/bin/mktemp -d /tmp/tidescope-setup.XXXXXX)"
trap '/bin/rm -rf "$work"' EXIT
/bin/cp -a -- "$bundle" "$work/Setup.app"
check=("$checker" check --requirement "$requirement" --flags 25)
if [ -n "$anchors" ]; then check+=(--anchors "$anchors"); fi
if ! "${check[@]}" "$work/Setup.app" 2>&1; then
  echo "The installer is damaged or was changed after it was signed. Download Tidescope again." >&2
  exit 3
fi
/bin/bash "$work/Setup.app/Contents/Resources/install-plugins.sh" "$work/Setup.app/Contents/Resources/plugins" "$root"
)SCRIPT";

InstallResult InstallPlugins(const MacPaths& paths, LogFile& log) {
  std::vector<std::string> argv;
  // With a runner, bash and its arguments become the runner's arguments; without one, bash is
  // itself the program started.
  if (!paths.adminRunner.empty()) argv.push_back(paths.adminRunner);
  // After "-c" and the script, bash takes the next argument as $0. "tidescope-setup" fills that
  // place, so the installer path is $1 and the anchors, even when empty, are $5.
  argv.insert(argv.end(), {"/bin/bash", "-c", kRootScript, "tidescope-setup",
                           paths.installer.string(), SignatureRequirement(paths.team),
                           paths.root.string(), paths.codesignTool, paths.anchors});
  RunResult run = RunProgram(argv, kInstallTimeout);
  std::string output = run.output;
  // Turns carriage returns into line breaks, so progress-style output reads as separate lines in
  // the log.
  std::replace(output.begin(), output.end(), '\r', '\n');
  if (run.status == 0) {
    log.Write("install-plugins.sh:\n" + output);
    return InstallResult{0, ""};
  }
  InstallResult result;
  // pkexec answers 126 when the user dismissed its prompt.
  const bool dismissed = !paths.adminRunner.empty() && run.status == 126;
  // Without a runner, 126 is bash's own status for a command it cannot execute and stays an
  // ordinary failure.
  result.code = dismissed ? kInstallCancelled : run.status;
  result.detail = dismissed ? "the administrator prompt was dismissed"
                            : (Trim(output).empty() ? "unknown error" : Trim(output));
  log.Write("install-plugins.sh: error " + std::to_string(result.code) + ": " + result.detail);
  return result;
}

void TrashUserCopies(const MacPaths& paths, LogFile& log) {
  const std::filesystem::path base =
      paths.home / "Library" / "Application Support" / "Adobe" / "Common" / "Plug-ins";
  for (const char* relative : kUserCopies) {
    const std::filesystem::path item = base / relative;
    std::error_code error;
    // symlink_status looks at the link itself, so a link whose target is gone is still found and
    // moved. If the lookup fails, the item is skipped.
    if (!std::filesystem::exists(std::filesystem::symlink_status(item, error))) continue;
    std::string reason;
    // A failed move is logged and the loop goes on, so one stuck copy does not keep the others in
    // place.
    if (std::optional<std::filesystem::path> moved =
            AppKitGtk::MoveToTrash(item, paths.dataHome, reason)) {
      log.Write("moved the per-user copy " + item.string() + " to " + moved->string());
    } else {
      log.Write("could not move the per-user copy " + item.string() + " to the Trash: " + reason);
    }
  }
}

std::filesystem::path AppPath(const MacPaths& paths, const AdobeHost& host) {
  // The name serves as folder and as application: "/Applications/Adobe Premiere Pro 2025/Adobe
  // Premiere Pro 2025.app".
  return paths.applications / host.name / (host.name + ".app");
}

}  // namespace Glasswing::Installer::Mac
