/*
 * Builds a one-line progress summary from item and byte counts, then keeps redrawing it in place
 * on a terminal descriptor. FormatProgress puts together the verb, counts from GroupDigits and
 * FormatBytes, a rate, and a time left from FormatDuration. ProgressLine::Draw trims that text to
 * the terminal width and writes it after a carriage return, followed by an erase-to-end sequence.
 * Update limits redraws to one per 250 ms through m_last_draw. m_drawn records whether the cursor
 * sits on a drawn line; Finish, Clear and Print reset it, and the destructor uses it. Every public
 * method does nothing when the descriptor was not a terminal at construction.
 */
#include "tools/progress_line.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace terminal {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    // A short write advances past the bytes written and retries with the rest. A zero or failed
    // write, EINTR included, drops what is left.
    const ssize_t n = write(fd, p, left);
    if (n <= 0) return;  // a terminal that went away loses its progress, nothing more
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Width of the terminal; a line longer than that would wrap and defeat the
// redraw in place.
size_t Columns(int fd) {
  winsize size{};
  // One column is kept free of the reported width. When ioctl fails, or reports 0 or 1 columns, 79
  // is used.
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1;
  return 79;
}

}  // namespace

std::string GroupDigits(uint64_t n) {
  std::string digits = std::to_string(n);
  // Commas go in from the right every three digits: "1234567" gets one at index 4, giving
  // "1234,567", then at 1, giving "1,234,567". Four digits or fewer take at most one comma.
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

std::string FormatBytes(double bytes) {
  static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
  int unit = 0;
  // Divides by 1000 until below 1000, but stops at PB. So 12345 gives "12.3 KB", 999 gives "999
  // B", and values past PB stay in PB.
  while (bytes >= 1000 && unit < 5) {
    bytes /= 1000;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, kUnits[unit]);
  return text;
}

std::string FormatDuration(double seconds) {
  // Negative input counts as 0, and input is rounded to the nearest second. 59.6 gives "1:00";
  // 3725 gives "1:02:05".
  const auto total = static_cast<uint64_t>(std::llround(std::max(0.0, seconds)));
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(total / 3600),
                  static_cast<unsigned long long>(total / 60 % 60), static_cast<unsigned long long>(total % 60));
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(total / 60),
                  static_cast<unsigned long long>(total % 60));
  }
  return text;
}

std::string FormatProgress(const std::string& verb, const ProgressFigures& f, double elapsed) {
  std::string text = verb;
  // The item part appears only if either item figure is nonzero, and " / total" only when the
  // total is known.
  if (f.items_total > 0 || f.items_done > 0) {
    text += " " + GroupDigits(f.items_done);
    if (f.items_total > 0) text += " / " + GroupDigits(f.items_total);
    // Singular only for a total of 1 with at most one done; "0 items" otherwise.
    text += f.items_total == 1 && f.items_done <= 1 ? " item" : " items";
  }
  const bool by_bytes = f.bytes_total > 0 || f.bytes_done > 0;
  if (by_bytes) {
    // The bytes part is joined with ", " when items were written before it, otherwise with a
    // space.
    text += (text.size() > verb.size() ? ", " : " ") + FormatBytes(static_cast<double>(f.bytes_done));
    if (f.bytes_total > 0) text += " / " + FormatBytes(static_cast<double>(f.bytes_total));
  }
  if (elapsed < 0.5) return text;  // too early for a rate that means anything
  // The rate and time left follow bytes whenever any byte figure is set, else items.
  const double done = static_cast<double>(by_bytes ? f.bytes_done : f.items_done);
  const double total = static_cast<double>(by_bytes ? f.bytes_total : f.items_total);
  const double rate = done / elapsed;
  text += ", " + (by_bytes ? FormatBytes(rate) : GroupDigits(static_cast<uint64_t>(rate)) + " items") + "/s";
  // Nothing is shown without a known total above done. For example, 50 MB of 200 MB after 10 s
  // gives a rate of 5 MB/s and 150/5, so "0:30 left".
  if (rate > 0 && total > done) text += ", " + FormatDuration((total - done) / rate) + " left";
  return text;
}

ProgressLine::ProgressLine(std::string verb, int fd)
    : m_verb(std::move(verb)), m_fd(fd), m_active(isatty(fd) == 1), m_start(std::chrono::steady_clock::now()) {}

ProgressLine::~ProgressLine() {
  if (m_drawn) WriteAll(m_fd, "\n");  // a line left half-way keeps the prompt off it
}

void ProgressLine::Draw(const ProgressFigures& figures) {
  const auto now = std::chrono::steady_clock::now();
  const double elapsed = std::chrono::duration<double>(now - m_start).count();
  std::string text = FormatProgress(m_verb, figures, elapsed);
  const size_t columns = Columns(m_fd);
  // Trimming happens before the escape sequence is appended, so the sequence is never cut off.
  if (text.size() > columns) text.resize(columns);
  // The carriage return goes back to column 0, and "\033[K" erases what a longer earlier line left
  // beyond the new text.
  WriteAll(m_fd, "\r" + text + "\033[K");
  m_drawn = true;
  m_last_draw = now;
}

void ProgressLine::Update(const ProgressFigures& figures) {
  if (!m_active) return;
  // While m_drawn is false the throttle is skipped, so the first Update, or the first after Clear
  // or Finish, draws at once.
  if (m_drawn && std::chrono::steady_clock::now() - m_last_draw < kRedrawInterval) return;
  Draw(figures);
}

void ProgressLine::Finish(const ProgressFigures& figures) {
  if (!m_active) return;
  Draw(figures);
  WriteAll(m_fd, "\n");
  // Resetting m_drawn keeps the destructor from adding a blank line after the one Finish already
  // ended.
  m_drawn = false;
}

void ProgressLine::Clear() {
  if (!m_active || !m_drawn) return;
  WriteAll(m_fd, "\r\033[K");
  m_drawn = false;
}

void ProgressLine::Print(const std::string& line) {
  if (!m_active) return;
  // After Clear, m_drawn is false, so the message starts at column 0 and the next Update redraws
  // below it without waiting.
  Clear();
  WriteAll(m_fd, line + "\n");
}

}  // namespace terminal
