// `vesk task`: create, show and remove background-task records, the side of
// the web interface that starts a restore and polls its progress.
#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/zmx_task.h"
#include "tools/vesk_command.h"

namespace {

// Printed on standard output with status 0 by `--help`. Argument errors go through Usage instead,
// which prints one line on standard error.
constexpr char kUsage[] =
    "usage: vesk task create OWNER ID [--data JSON]\n"
    "       vesk task show OWNER ID\n"
    "       vesk task remove OWNER ID\n"
    "\n"
    "create  writes a new record (replacing one of the same owner and id);\n"
    "        --data sets its \"data\" property to the JSON value given\n"
    "show    prints every property of the record as one JSON object\n"
    "remove  deletes the record\n"
    "OWNER and ID are single names: no \"/\", not \".\" or \"..\".\n";

// Status 2 marks a malformed command line. Status 1 is kept for a well-formed request that fails,
// so callers can tell the two apart.
int Usage(const char* problem) {
  std::fprintf(stderr, "vesk task: %s\n", problem);
  return 2;
}

int Create(int argc, char** argv) {
  // Names are checked before any JSON is parsed, so a bad OWNER or ID is reported first. With
  // fewer than four arguments the check is skipped and the count check below reports the problem.
  if (argc >= 4 && !ZMX::Task(argv[2], argv[3]).isValid()) return Usage("OWNER and ID must be single names");
  Json::Value record(Json::objectValue);
  // Only exactly six arguments with `--data` in the fifth place reach this branch. Any other count
  // but four, such as five arguments or six with another flag, falls to the usage error.
  if (argc == 6 && std::strcmp(argv[4], "--data") == 0) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    const char* text = argv[5];
    bool parsed = false;
    try {
      // The parsed value goes straight into record["data"], so the record has a "data" key only
      // when `--data` is given. Without it the record is an empty object.
      parsed = reader->parse(text, text + std::strlen(text), &record["data"], &errors);
    } catch (const std::exception&) {
      parsed = false;  // nesting deeper than the reader's stack limit
    }
    if (!parsed) {
      std::fprintf(stderr, "vesk task: --data is not valid JSON\n");
      return 2;
    }
  } else if (argc != 4) {
    return Usage("create takes OWNER ID [--data JSON]");
  }
  if (ZMX::Task::Create(argv[2], argv[3], record) != 0) {
    // errno is copied at once, because constructing the Task for its path and calling fprintf may
    // overwrite it.
    const int err = errno;
    std::fprintf(stderr, "vesk task: cannot create record '%s' of '%s' in %s: %s\n", argv[3], argv[2],
                 ZMX::Task(argv[2], argv[3]).RecordPath().c_str(), std::strerror(err));
    return 1;
  }
  return 0;
}

int Show(int argc, char** argv) {
  if (argc != 4) return Usage("show takes OWNER ID");
  ZMX::Task task(argv[2], argv[3]);
  if (!task.isValid()) return Usage("OWNER and ID must be single names");
  // A missing record is status 1, not 2, because the arguments themselves were well formed.
  if (!task.exists()) {
    std::fprintf(stderr, "vesk task: no record '%s' of '%s'\n", argv[3], argv[2]);
    return 1;
  }
  Json::StreamWriterBuilder builder;
  // Empty indentation writes the object on a single line, so each show prints exactly one line.
  builder["indentation"] = "";
  builder["emitUTF8"] = true;  // bytes as they are: names and paths need not be valid UTF-8
  std::printf("%s\n", Json::writeString(builder, task.getProperties()).c_str());
  return 0;
}

int Remove(int argc, char** argv) {
  if (argc != 4) return Usage("remove takes OWNER ID");
  if (!ZMX::Task(argv[2], argv[3]).isValid()) return Usage("OWNER and ID must be single names");
  // Names were validated just above, so Remove only sees single names.
  if (ZMX::Task::Remove(argv[2], argv[3]) != 0) {
    const int err = errno;
    std::fprintf(stderr, "vesk task: cannot remove record '%s' of '%s' (%s): %s\n", argv[3], argv[2],
                 ZMX::Task(argv[2], argv[3]).RecordPath().c_str(), std::strerror(err));
    return 1;
  }
  return 0;
}

int RunTask(int argc, char** argv) {
  // Help is recognised only as the first word after the command, before any action is dispatched.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc < 2) return Usage("missing action (create, show or remove); see 'vesk task --help'");
  // argv[1] is the action, argv[2] the OWNER and argv[3] the ID; every action reads them at these
  // indices.
  const std::string action = argv[1];
  if (action == "create") return Create(argc, argv);
  if (action == "show") return Show(argc, argv);
  if (action == "remove") return Remove(argc, argv);
  return Usage("unknown action; see 'vesk task --help'");
}

}  // namespace

VESK_COMMAND("task", "create, show and remove background-task records", RunTask);
