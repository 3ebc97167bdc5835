/*
 * Builds a sandboxed root for the restore tests and wraps the command-line tools in helpers. The
 * root holds passwd, group, shadow and share configuration files, a volume with an initialised
 * repository, and alice's sync folder with its staging root. Setting up also creates her view and
 * a task record. The helpers commit folders, run restores, read the task record and the log
 * database, and describe folders as text. Commands run through a shell, so arguments built from
 * paths go through Quote first. The destructor stops a cache daemon that a test started.
 */
#include "tools/testing/restore_test_env.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace restore_test {
namespace {

using testing_util::ReadFile;
using testing_util::RunCommand;
using testing_util::WriteFile;

std::string Bin(const char* name) { return std::string(TESSARINE_BIN_DIR) + "/" + name; }

// Returns the digest as lowercase hex, two characters per byte, which is 64 characters for
// SHA-256.
std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char buf[3];
  for (unsigned i = 0; i < length; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", digest[i]);
    hex += buf;
  }
  return hex;
}

// Adds one line per entry below base plus relative, depth first with sorted names, each folder's
// line before its children's; a folder that cannot be opened adds nothing.
void SnapshotInto(const std::string& base, const std::string& relative, std::vector<std::string>* lines) {
  const std::string path = base + relative;
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string child = relative + "/" + name;
    struct stat st;
    // An entry that vanished between listing and lstat is skipped.
    if (lstat((base + child).c_str(), &st) != 0) continue;
    std::ostringstream line;
    // Paths are relative with a leading slash, such as "/a/b", so snapshots of folders at
    // different places can be compared.
    line << child << " mode=" << std::oct << st.st_mode << std::dec << " uid=" << st.st_uid << " gid=" << st.st_gid;
    if (S_ISREG(st.st_mode)) line << " size=" << st.st_size << " sha=" << Sha256Hex(ReadFile(base + child));
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = readlink((base + child).c_str(), target, sizeof target);
      // A failed readlink shows an empty target.
      line << " -> " << std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    lines->push_back(line.str());
    // lstat means links are recorded as links and never descended into.
    if (S_ISDIR(st.st_mode)) SnapshotInto(base, child, lines);
  }
}

}  // namespace

// A parse failure becomes an expectation failure that shows the text, and the test goes on with
// whatever was parsed.
Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::istringstream in(text);
  std::string errors;
  EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << text;
  return value;
}

// Quotes for /bin/sh by replacing each ' with '\'' (close the quote, escaped quote, reopen), so
// it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

RestoreEnv::RestoreEnv() : m_volume(m_root.Path("volume")), m_home(m_root.Path("home/alice/Tessarine")) {
  std::filesystem::create_directories(m_root.Path("etc/orva/share-keys"));
  std::filesystem::create_directories(m_root.Path("tmp"));
  std::filesystem::create_directories(m_root.Path("var/log"));
  std::filesystem::create_directories(m_root.Path("var/run"));
  std::filesystem::create_directories(m_volume);
  std::filesystem::create_directories(m_home + "/@eaDir/@tmp");
  // alice and bob get uids 1001 and 1002, with homes inside the sandbox.
  WriteFile(m_root.Path("etc/passwd"), "alice:x:1001:1001:Alice:" + m_root.Path("home/alice") + ":/bin/sh\n" +
                                           "bob:x:1002:1002:Bob:" + m_root.Path("home/bob") + ":/bin/sh\n");
  WriteFile(m_root.Path("etc/group"), "administrators:x:101:\nalice:x:1001:\nbob:x:1002:\n");
  WriteFile(m_root.Path("etc/shadow"), "alice:*:19000:0:99999:7:::\nbob:*:19000:0:99999:7:::\n");
  WriteFile(m_root.Path("etc/orva/shares.conf"), "");
  EXPECT_EQ(0, Vesk("repo init --volume " + Quote(m_volume)));
  std::string out;
  EXPECT_EQ(0, Vesk("repo add-user alice", &out));
  // alice's view id, read from the JSON line that add-user prints.
  m_view_id = ParseJson(out)["view_id"].asUInt64();
  EXPECT_EQ(0, Vesk("task create admin vesk_restore_progress --data '{\"keep\": \"me\"}'"));
}

RestoreEnv::~RestoreEnv() { StopCacheDaemon(); }

int RestoreEnv::Vesk(const std::string& args, std::string* out) const {
  return RunCommand(Bin("vesk") + " " + args, out);
}

std::vector<Json::Value> RestoreEnv::Commit(const std::string& local, const std::string& view_path,
                                            const std::string& extra, const std::string& owner) const {
  std::string out;
  // extra is appended unquoted, so it can carry several options.
  EXPECT_EQ(0, Vesk("repo commit " + Quote(owner) + " " + Quote(local) + " " + Quote(view_path) + " " + extra, &out));
  std::vector<Json::Value> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(ParseJson(line));
  return lines;
}

int RestoreEnv::Restore(const std::string& args) const {
  // Standard error is discarded; only the exit status is returned.
  return RunCommand(Bin("vesk-restore") + " " + args + " 2>/dev/null");
}

Json::Value RestoreEnv::Task() const {
  std::string out;
  EXPECT_EQ(0, Vesk("task show admin vesk_restore_progress", &out));
  return ParseJson(out);
}

std::vector<std::string> RestoreEnv::LogRows() const {
  std::string out;
  RunCommand("sqlite3 " + Quote(m_volume + "/@tessarine/@sync/log.sqlite") +
                 " 'SELECT event_type, uid, username, view_id, owner_name, owner_type, paths, vals FROM log'",
             &out);
  std::vector<std::string> rows;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) rows.push_back(line);
  return rows;
}

std::string RestoreEnv::Snapshot(const std::string& folder) const {
  std::vector<std::string> lines;
  SnapshotInto(folder, "", &lines);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

void RestoreEnv::AddShare(const std::string& name, bool encrypted) {
  const std::string path = m_root.Path("shares/" + name);
  std::filesystem::create_directories(path + "/@eaDir");
  std::string conf = ReadFile(m_root.Path("etc/orva/shares.conf"));
  // Each share appends one section, and mounted is always yes.
  conf += "[" + name + "]\npath=" + path + "\nencryption=" + (encrypted ? "yes" : "no") + "\nmounted=yes\n";
  WriteFile(m_root.Path("etc/orva/shares.conf"), conf);
  if (encrypted) {
    const std::string key_file = m_root.Path("etc/orva/share-keys/" + name + ".key");
    // A 64-byte key file that only its owner may read.
    WriteFile(key_file, testing_util::RandomBytes(64, 77));
    chmod(key_file.c_str(), 0600);
  }
}

void RestoreEnv::StartCacheDaemon() {
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string daemon = Bin("cloud-cached");
    // Runs in the foreground, so the forked pid is the daemon's own and StopCacheDaemon can signal
    // and reap it.
    execl(daemon.c_str(), daemon.c_str(), "--foreground", static_cast<char*>(nullptr));
    _exit(127);
  }
  m_daemon = pid;
  // The pid file appears once the daemon listens.
  const std::string pid_file = m_root.Path("var/run/cloud-cached.pid");
  // Polls every 20 ms, up to 200 times, which is about 4 s.
  for (int i = 0; i < 200 && !testing_util::Exists(pid_file); ++i) usleep(20000);
  ASSERT_TRUE(testing_util::Exists(pid_file)) << "cloud-cached did not start";
}

void RestoreEnv::StopCacheDaemon() {
  // A value of zero or below means no daemon was started or it was already stopped, so a second
  // call, such as the destructor's after an explicit stop, does nothing.
  if (m_daemon <= 0) return;
  kill(m_daemon, SIGTERM);
  int status = 0;
  waitpid(m_daemon, &status, 0);
  m_daemon = -1;
}

}  // namespace restore_test
