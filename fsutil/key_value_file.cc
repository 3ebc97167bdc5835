/*
 * Reads and rewrites small settings files of key=value lines. ParseLine turns one line into a key
 * and value, and ForEachLine walks text line by line. KeyValueTextGet and KeyValueFileSet both
 * combine the two, so reading and writing agree on which lines hold a key. KeyValueFileGet reads
 * the whole file first and then parses the text. KeyValueFileSet checks its input before touching
 * the disk, rebuilds the full text in memory and hands it to fs_replace_file.
 */
#include "fsutil/key_value_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fsutil/file_replacement.h"
#include "fsutil/fs_calls.h"
#include "fsutil/logger.h"

namespace {

// Component name passed to TESS_ERROR; the logger looks up its threshold in its level table.
constexpr char kComponent[] = "key_value_file_debug";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Splits one line into key and value. Returns false for comments, blank
// lines and lines without "=".
bool ParseLine(std::string_view line, std::string_view* key, std::string_view* value) {
  // Only one trailing '\r' is dropped, and before trimming, so CRLF lines parse like LF ones.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = Trim(line);
  if (line.empty() || line.front() == '#') return false;
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *key = Trim(line.substr(0, eq));
  std::string_view v = Trim(line.substr(eq + 1));
  // One surrounding quote pair is stripped and inner quotes are kept: "say "hi"" yields say "hi".
  // A lone " of size 1 stays as it is.
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  *value = v;
  // A line such as "=x" has an empty key and counts as no setting.
  return !key->empty();
}

// Calls `fn(line)` for every line of `text`, the last one without its "\n".
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    // Text "a\nb\n" yields only "a" and "b": after the last newline the view is empty and the loop
    // ends, so no empty final line is reported. Empty text yields nothing.
    const size_t nl = text.find('\n');
    fn(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

bool IsValidKey(std::string_view key) {
  if (key.empty() || key.front() == '#') return false;
  for (char c : key) {
    if (c == '=' || c == '\n' || c == '\r' || c == '\0' || IsBlank(c)) return false;
  }
  return true;
}

bool IsValidValue(std::string_view value) {
  // The explicit length 3 keeps the NUL in the set; a plain literal would end at it.
  return value.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

// Reads the whole file. Returns 1 with `*text` filled, 0 when the file does
// not exist, -1 when it cannot be read.
int ReadWholeFile(const std::string& path, std::string* text) {
  const int fd = fs_open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    TESS_ERROR(kComponent, "[ERROR] key-value-file(%d): open(%s): %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  std::string result;
  char buf[8192];
  // rc stays 1 through end of file (n == 0). A failed read sets -1, and the partial text is then
  // discarded.
  int rc = 1;
  while (rc == 1) {
    const ssize_t n = fs_read(fd, buf, sizeof buf);
    if (n < 0) rc = -1;
    if (n <= 0) break;
    result.append(buf, static_cast<size_t>(n));
  }
  if (rc < 0) TESS_ERROR(kComponent, "[ERROR] key-value-file(%d): read(%s): %s\n", path.c_str(), strerror(errno));
  close(fd);
  if (rc == 1) *text = std::move(result);
  return rc;
}

// Writes `text` beside `path` and renames it over `path`, durably. An
// existing file keeps its owner, mode and attributes; a new one gets 0644.
int ReplaceFile(const std::string& path, std::string_view text) {
  if (fs_replace_file(path, text, 0644, Durability::kSynced) != 0) {
    TESS_ERROR(kComponent, "[ERROR] key-value-file(%d): cannot replace '%s': %s\n", path.c_str(), strerror(errno));
    return -1;
  }
  return 0;
}

}  // namespace

int KeyValueTextGet(std::string_view text, std::string_view key, std::string* value) {
  bool found = false;
  std::string_view last;
  // Every matching line overwrites `last`, so the last occurrence wins, as with `twice` in the
  // tests.
  ForEachLine(text, [&](std::string_view line) {
    std::string_view k, v;
    if (ParseLine(line, &k, &v) && k == key) {
      found = true;
      last = v;
    }
  });
  if (!found) return 0;
  *value = std::string(last);
  return 1;
}

int KeyValueFileGet(const std::string& path, std::string_view key, std::string* value) {
  std::string text;
  const int rc = ReadWholeFile(path, &text);
  if (rc <= 0) return rc;
  return KeyValueTextGet(text, key, value);
}

int KeyValueFileSet(const std::string& path, std::string_view key, std::string_view value) {
  if (!IsValidKey(key) || !IsValidValue(value)) {
    TESS_ERROR(kComponent, "[ERROR] key-value-file(%d): refusing a key or value with line breaks or separators for '%s'\n",
               path.c_str());
    return -1;
  }
  std::string old_text;
  const int rc = ReadWholeFile(path, &old_text);
  if (rc < 0) return -1;
  std::string entry;
  // The value is always quoted, so its leading or trailing blanks survive the Trim on read.
  entry.append(key).append("=\"").append(value).append("\"\n");
  std::string text;
  bool written = false;
  ForEachLine(old_text, [&](std::string_view line) {
    std::string_view k, v;
    if (ParseLine(line, &k, &v) && k == key) {
      if (!written) text += entry;
      written = true;
      return;
    }
    // Each kept line gets "\n" back, so a last line without one gains it, and a kept "\r" stays
    // before it.
    text.append(line).append("\n");
  });
  if (!written) text += entry;
  return ReplaceFile(path, text);
}
