/*
 * Starts the outputs the environment asks for and implements the snapshot folder. A change marks
 * its window dirty and queues one flush on the main queue; the flush renders each dirty, visible
 * window and replaces its picture and text files. The names in use are kept per window, so that
 * later flushes overwrite the same files and hiding or destroying the window can remove them.
 */
#include "appkit/Outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "appkit/ContentWindow.h"
#include "mainqueue/MainQueue.h"

namespace AppKit {
namespace {

// Works byte by byte: "Main Window" becomes "Main_Window", and each byte of a non-ASCII character
// becomes its own underscore. An empty name becomes "window" and ".x" becomes "window.x", so no
// file is hidden.
std::string FileName(const ContentWindow& window) {
  std::string name = !window.Identifier().empty() ? window.Identifier() : window.Title();
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-' || c == '_';
    if (!plain) c = '_';
  }
  if (name.empty() || name[0] == '.') name = "window" + name;
  return name;
}

// Replaces path with bytes: a new temporary sibling (created exclusively, so never an existing
// file or a link), then a rename over the old one.
bool ReplaceFile(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  // mkostemp fills in the X's in place. A sibling lies in the same folder, so the rename can
  // replace the old file in one step.
  std::string temp = path.string() + ".tmp-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes; the loop goes on from where it stopped.
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  const bool written = done == bytes.size() && close(fd) == 0;
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// Cairo calls this repeatedly with pieces of the PNG, which are appended in order.
cairo_status_t AppendPng(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<unsigned char>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

ScreenOutput* gScreen = nullptr;

}  // namespace

ScreenOutput* ScreenOutput::Current() { return gScreen; }

void StartOutputs() {
  static bool started = false;
  if (started) return;
  // Set before any work, so a nested call returns at once.
  started = true;
  WindowServer& server = WindowServer::Shared();
  // Both live as long as the process: windows may come and go until the end.
  if (const char* folder = std::getenv("GW_WINDOW_SNAPSHOTS"); folder != nullptr && *folder) {
    server.AddObserver(new SnapshotOutput(folder));
  }
  const char* display = std::getenv("DISPLAY");
  const char* output = std::getenv("GW_WINDOW_OUTPUT");
  const bool offscreenOnly = output != nullptr && std::strcmp(output, "offscreen") == 0;
  if (display != nullptr && *display && !offscreenOnly) {
    if (std::unique_ptr<ScreenOutput> screen = ScreenOutput::Start()) {
      gScreen = screen.release();
      server.AddObserver(gScreen);
    }
  }
}

SnapshotOutput::SnapshotOutput(std::filesystem::path folder) : folder_(std::move(folder)) {}

SnapshotOutput::~SnapshotOutput() = default;

void SnapshotOutput::Schedule(ContentWindow& window) {
  if (!window.IsVisible()) return;
  dirty_[&window] = true;
  // Further changes before the flush only add to dirty_, so a burst of them costs one rendering.
  if (flushQueued_) return;
  flushQueued_ = true;
  MainQueue::Main().Post([this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    flushQueued_ = false;
    Flush();
  });
}

void SnapshotOutput::Flush() {
  // Taking the marks out first leaves a change made during the flush for the next one.
  const std::map<const ContentWindow*, bool> dirty = std::move(dirty_);
  dirty_.clear();
  std::set<std::string> taken;
  for (const auto& [w, name] : written_) taken.insert(name);
  // Walks the server's windows and uses dirty only for lookup, so a pointer kept there is never
  // followed.
  for (ContentWindow* window : WindowServer::Shared().Windows()) {
    if (!window->IsVisible() || dirty.find(window) == dirty.end()) continue;
    // A window keeps its first name even if its title changes. Two new windows both called "Setup"
    // get "Setup" and "Setup-2".
    std::string name = written_.count(window) ? written_[window] : FileName(*window);
    if (!written_.count(window)) {
      const std::string base = name;
      for (int n = 2; taken.count(name); ++n) name = base + "-" + std::to_string(n);
      taken.insert(name);
    }
    Image image = window->Render();
    const std::string text = window->ScreenReaderText();
    std::vector<unsigned char> png;
    cairo_surface_write_to_png_stream(image.Surface(), &AppendPng, &png);
    ReplaceFile(folder_ / (name + ".png"), png);
    ReplaceFile(folder_ / (name + ".txt"), std::vector<unsigned char>(text.begin(), text.end()));
    written_[window] = name;
  }
}

void SnapshotOutput::WindowHidden(ContentWindow& window) { Remove(window); }

void SnapshotOutput::WindowDestroyed(ContentWindow& window) { Remove(window); }

void SnapshotOutput::Remove(const ContentWindow& window) {
  dirty_.erase(&window);
  auto it = written_.find(&window);
  if (it == written_.end()) return;
  // Removal is best effort: an error, such as a file already gone, is dropped. Erasing the entry
  // frees the name for another window.
  std::error_code ignored;
  std::filesystem::remove(folder_ / (it->second + ".png"), ignored);
  std::filesystem::remove(folder_ / (it->second + ".txt"), ignored);
  written_.erase(it);
}

}  // namespace AppKit
