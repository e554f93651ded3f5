// Holds back lines that a library writes to standard error while a piece of our own program runs
// (a library's start-up line, say): while the filter lives, file descriptor 2 points to a
// temporary file; when it ends, descriptor 2 is restored and every line written meanwhile is
// passed on in order, except those equal to one of the dropped lines.
//
// Nothing written in the meantime is lost, from any thread; it only comes out when the filter
// ends. Keep the span short, and never hold two filters at once.
#pragma once

#include <string>
#include <vector>

namespace Glasswing::Cli {

class StderrFilter {
 public:
  explicit StderrFilter(std::vector<std::string> droppedLines);
  ~StderrFilter();
  StderrFilter(const StderrFilter&) = delete;
  StderrFilter& operator=(const StderrFilter&) = delete;

 private:
  std::vector<std::string> dropped_;
  int saved_ = -1;    // the real standard error, while the filter holds descriptor 2
  int capture_ = -1;  // the temporary file
};

}  // namespace Glasswing::Cli
