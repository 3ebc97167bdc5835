// vesk repo: builds and inspects a version repository from real files, the
// way the sync server would have stored them.
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/platform_path.h"
#include "fsutil/fs_stdio.h"
#include "fsutil/make_dirs.h"
#include "platform/key_value.h"
#include "repo/repo_commit.h"
#include "platform/version_db/version_db.h"
#include "service/database_service.h"
#include "tools/progress_line.h"
#include "tools/vesk_command.h"
#include "userdb/user_manager.h"

namespace {

// Builds and inspects a version repository from local files. RunRepo runs init on its own; every
// other command first needs StartDatabases, and StopDatabases runs after it whatever its result.
// Each command hands argv shifted by one, so argv[0] is the command's own name. Results are
// printed as single-line JSON through PrintJson. Commit and Verify show progress on a ProgressLine
// through ShowOn, which keeps the last figures so the line can finish with them.
constexpr char kUsage[] =
    "usage: vesk repo COMMAND ...\n"
    "\n"
    "  init --volume DIR          make DIR the repository volume (db-vol) and create\n"
    "                             DIR/@tessarine/@sync with the user database and repository\n"
    "  add-user NAME              register account NAME and create its view\n"
    "  add-share NAME             register share NAME and create its view\n"
    "  commit OWNER LOCAL VIEWPATH [--mac-attr APPLEDOUBLE] [--acl TEXT]\n"
    "                             store a new version of every changed node of LOCAL\n"
    "                             (a file, or a folder with its tree) at VIEWPATH\n"
    "  delete OWNER VIEWPATH      store a deletion of the node and every live node below\n"
    "  log OWNER [VIEWPATH]       list nodes and versions as JSON lines\n"
    "  verify OWNER               rebuild every stored version and check its digest\n"
    "\n"
    "OWNER is an account name, or \"@\" followed by a share name. Paths of the\n"
    "package (db-path.conf, the task records, ...) are taken below TESSARINE_ROOT\n"
    "when it is set. add-share and everything on an encrypted share go through\n"
    "the cache daemon: cloud-cached must be running. When standard error is a\n"
    "terminal, commit and verify show their progress there; standard output\n"
    "keeps its JSON lines.\n";

void PrintJson(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  std::printf("%s\n", Json::writeString(writer, value).c_str());
}

int Fail(const std::string& message) {
  std::fprintf(stderr, "vesk repo: %s\n", message.c_str());
  return 1;
}

// Field order follows ProgressFigures: items done, items total, bytes done, bytes total.
terminal::ProgressFigures FiguresOf(const repo::Progress& p) {
  return {p.items_done, p.items_total, p.bytes_done, p.bytes_total};
}

// Progress of a repository command on the terminal; nothing when standard
// error is not one.
repo::ProgressFn ShowOn(terminal::ProgressLine& line, repo::Progress* last) {
  // When the line is inactive an empty function is returned, so the repository code gets no
  // callback and *last keeps its default figures.
  if (!line.active()) return {};
  // The function keeps a reference to line and a pointer to last, so both must outlive every call;
  // Commit and Verify keep them on their stack for the whole operation.
  return [&line, last](const repo::Progress& p) {
    *last = p;
    line.Update(FiguresOf(p));
  };
}

// Why the user database could not be created, with the file concerned.
std::string UserDatabaseError(const std::string& database, int err) {
  // The lock file's folder is the path up to its last '/'.
  const std::string lock = UserManager::LockFilePath();
  const std::string lock_folder = lock.substr(0, lock.rfind('/'));
  struct stat st;
  // A missing lock folder gets its own message, since errno alone would not name it.
  if (stat(lock_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return "cannot create the user database " + database + ": the folder " + lock_folder + " of its lock file " +
           lock + " is missing";
  }
  return "cannot create the user database " + database + " (lock file " + lock + "): " + std::strerror(err);
}

int Init(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--volume") != 0) return Fail("init needs --volume DIR");
  std::error_code error;
  // The path is made absolute and normalised so that db-vol stores a full path even for a relative
  // argument.
  const std::string volume = std::filesystem::absolute(argv[2], error).lexically_normal().string();
  if (error || !std::filesystem::is_directory(volume)) return Fail(std::string("no folder ") + argv[2]);
  const std::string package = PlatformPath("/var/packages/Tessarine");
  (void)fs_make_dirs(package + "/etc", 0755);  // a failure shows in the settings' write below
  const std::string sync = volume + "/@tessarine/@sync";
  if (fs_make_dirs(sync, 0755) != 0) return Fail("cannot create " + sync + ": " + std::strerror(errno));
  // db-path.conf records the volume, and enable_status marks the package enabled.
  if (QLIBCFileSetKeyValue((package + "/etc/db-path.conf").c_str(), "db-vol", volume.c_str()) < 0 ||
      QLIBCFileSetKeyValue((package + "/etc/enable_status").c_str(), "status", "enabled") < 0) {
    return Fail("cannot write the package settings under " + package);
  }
  int marker_fd = -1;
  // Opening in append mode creates the marker without truncating one already present; a failure to
  // create it is ignored.
  if (FILE* marker = fs_fopen((package + "/enabled").c_str(), "a", &marker_fd)) std::fclose(marker);
  // errno is read right after Initialize fails, so the message reports the failing call's reason.
  // The database is then closed at once, since init does nothing more with it.
  if (UserManager::Initialize(sync + "/user-db.sqlite") < 0) {
    return Fail(UserDatabaseError(sync + "/user-db.sqlite", errno));
  }
  UserManager::Finalize();
  // The repository is created only when repo.sqlite is absent, so running init again keeps an
  // existing repository.
  if (!std::filesystem::exists(sync + "/repo.sqlite") && db::Manager::Create(sync) < 0) {
    return Fail("cannot create the repository in " + sync);
  }
  Json::Value out;
  out["volume"] = volume;
  out["sync_folder"] = sync;
  PrintJson(out);
  return 0;
}

int AddOwner(int argc, char** argv, bool is_share) {
  // argv[0] is the command name, so the message says add-user or add-share.
  if (argc != 2) return Fail(std::string(argv[0]) + " needs NAME");
  const std::string name = argv[1];
  const int added = is_share ? UserManager::AddShareUser(name) : UserManager::AddUser(name, UserManager::kLocalUser, 0);
  if (added < 0) return Fail("cannot register " + name + " (is it known to the platform?)");
  UserInfo user;
  const int rc = is_share ? UserManager::GetShareUser(name, &user) : UserManager::GetUser(name, &user);
  // A view id of 0 is treated as a failed read back, since no view can be created for it.
  if (rc < 0 || user.view_id == 0) return Fail("cannot read back " + name);
  if (db::Manager::CreateView(user.view_id) < 0) return Fail("cannot create the view of " + name);
  Json::Value out;
  out["name"] = name;
  out["view_id"] = Json::UInt64(user.view_id);
  PrintJson(out);
  return 0;
}

int Commit(int argc, char** argv) {
  if (argc < 4) return Fail("commit needs OWNER LOCAL VIEWPATH");
  repo::CommitOptions options;
  // Options follow the three positional arguments; an option missing its value falls through to
  // "unknown option".
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mac-attr") == 0 && i + 1 < argc) {
      options.apple_double = argv[++i];
    } else if (std::strcmp(argv[i], "--acl") == 0 && i + 1 < argc) {
      options.acl = argv[++i];
      options.has_acl = true;
    } else {
      return Fail(std::string("unknown option ") + argv[i]);
    }
  }
  terminal::ProgressLine line("committing");
  repo::Progress last;
  // Only when progress and the JSON lines share a terminal must the progress line be cleared
  // before each record.
  const bool shared_terminal = line.active() && isatty(STDOUT_FILENO) == 1;
  const repo::RecordFn print = [&](const repo::CommitRecord& r) {
    if (shared_terminal) line.Clear();  // the JSON line goes on a line of its own
    PrintJson(repo::ToJson(r));
    // Each record is flushed at once so it appears between progress updates rather than at exit.
    std::fflush(stdout);
  };
  std::string error;
  if (repo::CommitTree(argv[1], argv[2], argv[3], options, print, ShowOn(line, &last), &error) < 0) {
    // The progress line is cleared before the error message so the two do not share a line.
    line.Clear();
    return Fail(error);
  }
  line.Finish(FiguresOf(last));
  return 0;
}

int Delete(int argc, char** argv) {
  if (argc != 3) return Fail("delete needs OWNER VIEWPATH");
  std::vector<repo::CommitRecord> records;
  std::string error;
  // Records of the nodes deleted before any failure are still printed, followed by the error.
  const int rc = repo::DeleteTree(argv[1], argv[2], &records, &error);
  for (const repo::CommitRecord& r : records) PrintJson(repo::ToJson(r));
  return rc < 0 ? Fail(error) : 0;
}

int Log(int argc, char** argv) {
  if (argc != 2 && argc != 3) return Fail("log needs OWNER [VIEWPATH]");
  std::vector<Json::Value> lines;
  std::string error;
  // Without VIEWPATH the whole view, "/", is listed.
  if (repo::ListHistory(argv[1], argc == 3 ? argv[2] : "/", &lines, &error) < 0) return Fail(error);
  for (const Json::Value& line : lines) PrintJson(line);
  return 0;
}

int Verify(int argc, char** argv) {
  if (argc != 2) return Fail("verify needs OWNER");
  repo::VerifySummary summary;
  std::string error;
  terminal::ProgressLine line("verifying");
  repo::Progress last;
  if (repo::VerifyOwner(argv[1], ShowOn(line, &last), &summary, &error) < 0) {
    line.Clear();
    return Fail(error);
  }
  line.Finish(FiguresOf(last));
  Json::Value out;
  out["versions"] = Json::UInt64(summary.checked);
  out["matched"] = Json::UInt64(summary.matched);
  // failed is derived from the counts: 10 checked and 8 matched print failed 2, and the command
  // exits with 1.
  out["failed"] = Json::UInt64(summary.checked - summary.matched);
  PrintJson(out);
  // Mismatches go to standard error after the summary line, one line each.
  for (const std::string& bad : summary.failures) std::fprintf(stderr, "vesk repo: mismatch: %s\n", bad.c_str());
  return summary.matched == summary.checked ? 0 : 1;
}

int RunRepo(int argc, char** argv) {
  // With no arguments the usage goes to standard error with status 2; asking for help prints it on
  // standard output with status 0.
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs(kUsage, argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string command = argv[1];
  if (command == "init") return Init(argc - 1, argv + 1);
  // Every command except init needs the databases running.
  if (StartDatabases() < 0) return Fail("the repository is not set up (run 'vesk repo init --volume DIR')");
  int rc;
  if (command == "add-user") {
    rc = AddOwner(argc - 1, argv + 1, false);
  } else if (command == "add-share") {
    rc = AddOwner(argc - 1, argv + 1, true);
  } else if (command == "commit") {
    rc = Commit(argc - 1, argv + 1);
  } else if (command == "delete") {
    rc = Delete(argc - 1, argv + 1);
  } else if (command == "log") {
    rc = Log(argc - 1, argv + 1);
  } else if (command == "verify") {
    rc = Verify(argc - 1, argv + 1);
  } else {
    rc = Fail("unknown command " + command);
  }
  (void)StopDatabases();
  return rc;
}

}  // namespace

VESK_COMMAND("repo", "build and inspect a version repository from real files", RunRepo);
