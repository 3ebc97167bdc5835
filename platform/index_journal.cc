/*
 * Records indexer and file-change announcements as one-line JSON objects appended to the journal,
 * and parses them back. Both public calls funnel into Append. Append checks the path, serialises
 * one compact object, opens the journal for appending, creates the parent folders and retries once
 * if the first open finds them missing, and writes the line with a single write. ReadIndexJournal
 * reads the whole file and turns each line into an IndexJournalEntry. It fails the whole read on
 * the first line that does not match. Failures return -1 with the reason set through QLIBCErrSet.
 */
#include "platform/index_journal.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "common/platform_path.h"
#include "fsutil/fs_calls.h"
#include "fsutil/make_dirs.h"
#include "platform/platform_error.h"

namespace {

constexpr char kJournal[] = "/var/log/orva-index.journal";

// mkdir -p of the folder holding `path`.
void MakeParents(const std::string& path) {
  (void)fs_make_dirs(path.substr(0, path.rfind('/')), 0755);  // open reports a failure
}

int Append(const char* call, const char* path, int kind, int flags) {
  if (path == nullptr || path[0] == '\0') {
    QLIBCErrSet(kPlatformErrBadParameter);
    return -1;
  }
  Json::Value entry(Json::objectValue);
  entry["call"] = call;
  entry["path"] = path;
  entry["kind"] = kind;
  entry["flags"] = flags;
  Json::StreamWriterBuilder builder;
  // Empty indentation makes the writer emit the whole object on one line, so each entry stays
  // exactly one journal line; a newline inside the path is escaped rather than written raw.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;  // bytes as they are: names and paths need not be valid UTF-8
  const std::string line = Json::writeString(builder, entry) + "\n";

  const std::string journal = PlatformPath(kJournal);
  int fd = fs_open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  // Only ENOENT leads to the retry, since that is the case of missing parent folders; any other
  // open failure goes straight to kPlatformErrIo.
  if (fd < 0 && errno == ENOENT) {
    MakeParents(journal);
    fd = fs_open(journal.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  }
  if (fd < 0) {
    QLIBCErrSet(kPlatformErrIo);
    return -1;
  }
  const ssize_t n = fs_write(fd, line.data(), line.size());
  // A short write counts as a failure, but the descriptor is still closed before the error is
  // reported.
  const bool ok = n == static_cast<ssize_t>(line.size());
  if (close(fd) != 0 || !ok) {
    QLIBCErrSet(kPlatformErrIo);
    return -1;
  }
  return 0;
}

}  // namespace

int QLIBOrvaIndexAddEx(const char* path, int reserved, int kind, int option1, int option2) {
  // With the usual zero arguments the recorded flags are 0|0|0 = 0; a non-zero reserved or option
  // value is folded into the same field and cannot be told apart when read back.
  return Append("QLIBOrvaIndexAddEx", path, kind, reserved | option1 | option2);
}

int QLIBORVAtify(const char* path, int reserved, int flags) { return Append("QLIBORVAtify", path, reserved, flags); }

int ReadIndexJournal(std::vector<IndexJournalEntry>* out) {
  std::string text;
  std::vector<IndexJournalEntry> entries;
  // A missing journal reads as no entries and clears `*out`; any other read failure is an I/O
  // error.
  if (fs_read_file(PlatformPath(kJournal).c_str(), &text) != 0) {
    if (errno != ENOENT) {
      QLIBCErrSet(kPlatformErrIo);
      return -1;
    }
    out->clear();
    return 0;
  }
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Json::Value v;
    std::string errors;
    bool parsed = false;
    try {
      parsed = reader->parse(line.data(), line.data() + line.size(), &v, &errors);
    } catch (const std::exception&) {
      parsed = false;  // the reader throws when nesting passes its stack limit
    }
    // One bad line fails the whole read with kPlatformErrCorrupt, and `*out` keeps its old
    // contents because `entries` is moved into it only after every line parsed.
    if (!parsed || !v.isObject() || !v["call"].isString() || !v["path"].isString() || !v["kind"].isInt() ||
        !v["flags"].isInt()) {
      QLIBCErrSet(kPlatformErrCorrupt);
      return -1;
    }
    entries.push_back({v["call"].asString(), v["path"].asString(), v["kind"].asInt(), v["flags"].asInt()});
  }
  *out = std::move(entries);
  return 0;
}
