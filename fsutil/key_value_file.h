// The package's key=value setting files: one `key=value` or `key="value"`
// per line, "#" comment lines and blank lines. Writes replace the file
// atomically, so a reader sees either the old or the new content.
#pragma once

#include <string>
#include <string_view>

// Returns 1 and sets *value when the key is present, 0 when absent (or the file missing), -1 when the file cannot be read.
[[nodiscard]] int KeyValueFileGet(const std::string& path, std::string_view key, std::string* value);

// Sets key to value (adding the line when absent), writing lines as "%s=\"%s\"\n", and replaces the file atomically (temporary file in the same folder, fsync, rename). Creates the file when missing. 0 or -1.
// Other lines are kept as they are; the key's first line is replaced and any
// later line of the same key dropped.
// A key that is empty or holds "=", "#", a blank, a line break or NUL, and a
// value with a line break or NUL, are refused (-1): they would change the
// file's other lines.
[[nodiscard]] int KeyValueFileSet(const std::string& path, std::string_view key, std::string_view value);

// The value of `key` in the file content `text`, by the rules of
// KeyValueFileGet. Returns 1 with *value set, or 0 when absent.
[[nodiscard]] int KeyValueTextGet(std::string_view text, std::string_view key, std::string* value);
