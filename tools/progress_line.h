// Progress of a long command for a person at a terminal: one line on
// standard error, redrawn in place a few times a second. When standard
// error is not a terminal nothing is drawn, so scripts and the web
// interface see exactly what they saw before.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace terminal {

// "1,234,567".
std::string GroupDigits(uint64_t n);
// "512 B", "12.3 KB", "395.0 MB", ... (powers of 1000).
std::string FormatBytes(double bytes);
// "0:42", "12:05", "1:02:03".
std::string FormatDuration(double seconds);

// What a progress line shows: `verb`, then items and bytes done out of
// their totals (a total of 0 is unknown and leaves its part out, as do
// bytes when there are none), the rate and the time left.
struct ProgressFigures {
  uint64_t items_done = 0;
  uint64_t items_total = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
};
std::string FormatProgress(const std::string& verb, const ProgressFigures& figures, double elapsed_seconds);

class ProgressLine {
 public:
  // Draws on `fd` only when it is a terminal.
  explicit ProgressLine(std::string verb, int fd = 2);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  bool active() const { return m_active; }
  // Redraws with `figures` when the last drawing is older than a quarter of
  // a second (the first one is drawn at once).
  void Update(const ProgressFigures& figures);
  // Draws `figures` and ends the line, so that it stays on the screen.
  void Finish(const ProgressFigures& figures);
  // Erases the line, for a message that follows on its own line; the next
  // Update draws again.
  void Clear();
  // Writes `line` (a newline is added) on its own line below the progress.
  void Print(const std::string& line);

 private:
  void Draw(const ProgressFigures& figures);
  std::string m_verb;
  int m_fd;
  bool m_active;
  bool m_drawn = false;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_last_draw;
};

}  // namespace terminal
