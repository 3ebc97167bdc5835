// The platform's indexer and file-change notifier. Each call appends one JSON
// line to PlatformPath("/var/log/orva-index.journal"), so what was announced
// can be read back:
//   {"call":"QLIBOrvaIndexAddEx","path":"/v/s/a.txt","kind":1,"flags":0}
//   {"call":"QLIBORVAtify","path":"/v/s/a.txt","kind":0,"flags":64}
// Every line is written with one append, so lines of concurrent callers never
// interleave.
#pragma once

#include <string>
#include <vector>

// Announces `path` to the indexer. `kind`: 1 a file was added, 2 an item
// failed or went away, 3 a folder was added. The other arguments are passed
// as 0 and are recorded in "flags" (their bitwise or). Returns 0 or -1.
int QLIBOrvaIndexAddEx(const char* path, int reserved, int kind, int option1, int option2);

// Notifies file-change watchers about `path` with `flags` (64 created or
// changed, 128 removed or failed). `reserved` is recorded as "kind". 0 or -1.
int QLIBORVAtify(const char* path, int reserved, int flags);

// One journal line, as parsed back by ReadIndexJournal.
struct IndexJournalEntry {
  std::string call;
  std::string path;
  int kind = 0;
  int flags = 0;
};

// Reads every line of the journal. Returns 0 (an absent journal reads as
// empty) or -1 when it cannot be read or a line is not a journal entry.
[[nodiscard]] int ReadIndexJournal(std::vector<IndexJournalEntry>* out);
