#include "fsutil/logger.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "common/testing/sandbox.h"
#include "fsutil/fs_fault.h"

namespace {

using testing_util::Exists;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

class LoggerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    Logger::SetInterProcessSafe(false);
    Logger::log_level.clear();
    ASSERT_EQ(0, Logger::Initialize(Logger::kStderr, "", "", 50));
  }
  SandboxRoot root;
};

TEST_F(LoggerTest, ThresholdsPerComponent) {
  const std::string levels = root.Path("levels.conf");
  WriteFile(levels, "# levels\n  file_op_debug = 7\nchannel_debug=\"3\" # errors only\n");
  const std::string log = root.Path("log");
  ASSERT_EQ(0, Logger::Initialize(Logger::kFile, log, levels, 3));
  struct Case { int level; const char* component; bool written; };
  const Case cases[] = {
      {3, "unconfigured", true},  {4, "unconfigured", true},  {6, "unconfigured", false},
      {7, "unconfigured", false}, {7, "file_op_debug", true}, {4, "channel_debug", false},
      {3, "channel_debug", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    Logger::Log(c.level, c.component, "line %d %s\n", n++, c.component);
  }
  const std::string text = ReadFile(log);
  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n);
    const std::string line = "line " + std::to_string(n++) + " " + c.component + "\n";
    EXPECT_EQ(c.written, text.find(line) != std::string::npos);
  }
}

TEST_F(LoggerTest, MalformedLevelFileCountsAsEmpty) {
  const std::string levels = root.Path("levels.conf");
  WriteFile(levels, "file_op_debug = 7\nthis line has no separator\n");
  const std::string log = root.Path("log");
  ASSERT_EQ(0, Logger::Initialize(Logger::kFile, log, levels, 3));
  Logger::Log(7, "file_op_debug", "debug line\n");
  Logger::Log(4, "file_op_debug", "warning line\n");
  const std::string text = ReadFile(log);
  EXPECT_EQ(std::string::npos, text.find("debug line"));
  EXPECT_NE(std::string::npos, text.find("warning line"));
}

TEST_F(LoggerTest, MessagesCarryTimestampAndSourceLine) {
  const std::string log = root.Path("log");
  ASSERT_EQ(0, Logger::Initialize(Logger::kFile, log, "", 3));
  TESS_ERROR("file_op_debug", "[ERROR] file-op(%d): hello %s\n", "there");
  const std::string text = ReadFile(log);
  const int line = __LINE__ - 2;
  // "Mon DD HH:MM:SS " then the message.
  ASSERT_GE(text.size(), 16u);
  EXPECT_EQ(' ', text[15]);
  EXPECT_EQ("[ERROR] file-op(" + std::to_string(line) + "): hello there\n", text.substr(16));
}

TEST_F(LoggerTest, LoggingLeavesErrnoAsItWas) {
  // Callers log a failure first and then read errno to tell its reason; a
  // message that cannot be written (standard error closed here) must not
  // change it.
  ASSERT_EQ(0, Logger::Initialize(Logger::kStderr, "", "", 3));
  const int saved = dup(2);
  ASSERT_GE(saved, 0);
  close(2);
  errno = ENOSPC;
  TESS_ERROR("file_op_debug", "[ERROR] file-op(%d): write failed\n");
  const int after = errno;
  dup2(saved, 2);
  close(saved);
  EXPECT_EQ(ENOSPC, after);
}

TEST_F(LoggerTest, FileDestinationNeedsAPath) {
  EXPECT_EQ(-1, Logger::Initialize(Logger::kFile, "", "", 3));
  EXPECT_EQ(-1, Logger::Initialize(Logger::kFile, root.Path("missing/dir/log"), "", 3));
}

TEST_F(LoggerTest, RotationKeepsRotateCountFiles) {
  const std::string log = root.Path("log");
  WriteFile(log + "_0", "old zero\n");
  WriteFile(log + "_1", "old one\n");
  ASSERT_EQ(0, Logger::Initialize(Logger::kFile, log, "", 3));
  const std::string filler(1000, 'x');
  int n = 0;
  // About 1050 bytes per line: the 1000th line passes 1 MiB.
  while (!Exists(log) || ReadFile(log).find("after") == std::string::npos) {
    if (Exists(log + "_1") && ReadFile(log + "_1") == "old zero\n") {
      Logger::Log(3, "c", "after\n");
      break;
    }
    Logger::Log(3, "c", "%06d %s\n", n++, filler.c_str());
    ASSERT_LT(n, 2000);
  }
  EXPECT_EQ("old zero\n", ReadFile(log + "_1"));  // _0 shifted to _1, old _1 removed
  EXPECT_FALSE(Exists(log + "_2"));
  const std::string rotated = ReadFile(log + "_0");
  EXPECT_GT(rotated.size(), 1048576u);
  EXPECT_NE(std::string::npos, rotated.find("000000 "));
  EXPECT_EQ(std::string::npos, rotated.find("after"));
  EXPECT_NE(std::string::npos, ReadFile(log).find("after\n"));
}

TEST_F(LoggerTest, TwoProcessesShareOneFileWithoutLosingLines) {
  // The lock file lives in the sandbox's /tmp; without it nothing is locked.
  ASSERT_EQ(0, mkdir(root.Path("tmp").c_str(), 0755));
  const std::string log = root.Path("log");
  ASSERT_EQ(0, Logger::Initialize(Logger::kFile, log, "", 50));
  Logger::SetInterProcessSafe(true);
  const int kLines = 3000;
  const std::string filler(600, 'y');
  pid_t child = fork();
  ASSERT_GE(child, 0);
  const char* who = child == 0 ? "child" : "parent";
  if (child == 0) Logger::ReopenLockFile();
  for (int i = 0; i < kLines; ++i) Logger::Log(3, "c", "%s %d %s\n", who, i, filler.c_str());
  if (child == 0) _exit(0);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));

  std::string all;
  for (int i = 10; i >= 0; --i) {
    const std::string name = log + "_" + std::to_string(i);
    if (Exists(name)) all += ReadFile(name);
  }
  all += ReadFile(log);
  EXPECT_TRUE(Exists(log + "_0"));  // 3.6 MB were written: rotation happened
  std::set<std::string> seen;
  std::istringstream lines(all);
  std::string line;
  while (std::getline(lines, line)) {
    ASSERT_GT(line.size(), 16u);
    std::istringstream fields(line.substr(16));
    std::string name, number, body;
    fields >> name >> number >> body;
    ASSERT_EQ(filler, body) << "interleaved line: " << line.substr(0, 60);
    seen.insert(name + number);
  }
  EXPECT_EQ(2u * kLines, seen.size());
}

// Runs child processes: `RunWriterProcess` starts this test program afresh
// as the writer of RotationIsSeenByASeparatelyStartedProcess, which is told
// what to do through the environment (log path and two pipe descriptors).
constexpr char kWriterVariable[] = "TESS_LOGGER_TEST_WRITER";

pid_t RunWriterProcess(const std::string& log, int go_fd, int ready_fd) {
  const std::string spec = std::to_string(go_fd) + " " + std::to_string(ready_fd) + " " + log;
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv(kWriterVariable, spec.c_str(), 1);
  execl("/proc/self/exe", "logger_test", "--gtest_filter=LoggerWriterProcess.WritesBeforeAndAfterARotation",
        static_cast<char*>(nullptr));
  _exit(127);
}

// Only as the writer process: logs a line, says so, waits until the test has
// rotated the log, logs another line.
TEST(LoggerWriterProcess, WritesBeforeAndAfterARotation) {
  const char* spec = std::getenv(kWriterVariable);
  if (spec == nullptr) GTEST_SKIP() << "runs as the writer process of a rotation test";
  std::istringstream fields(spec);
  int go_fd = -1, ready_fd = -1;
  std::string log;
  fields >> go_fd >> ready_fd >> log;
  Logger::SetInterProcessSafe(true);
  ASSERT_EQ(0, Logger::Initialize(Logger::kFile, log, "", 3));
  Logger::Log(3, "c", "writer before\n");
  char byte = 'r';
  ASSERT_EQ(1, write(ready_fd, &byte, 1));
  ASSERT_EQ(1, read(go_fd, &byte, 1));
  Logger::Log(3, "c", "writer after\n");
}

// A process started on its own shares no rotation counter with the one that
// rotates; it still follows the log into the new file.
TEST_F(LoggerTest, RotationIsSeenByASeparatelyStartedProcess) {
  ASSERT_EQ(0, mkdir(root.Path("tmp").c_str(), 0755));
  const std::string log = root.Path("log");
  Logger::SetInterProcessSafe(true);
  ASSERT_EQ(0, Logger::Initialize(Logger::kFile, log, "", 3));
  int go[2], ready[2];
  ASSERT_EQ(0, pipe(go));
  ASSERT_EQ(0, pipe(ready));
  const pid_t writer = RunWriterProcess(log, go[0], ready[1]);
  ASSERT_GT(writer, 0);
  char byte = 0;
  ASSERT_EQ(1, read(ready[0], &byte, 1));

  const std::string filler(1000, 'x');
  for (int n = 0; !Exists(log + "_0"); ++n) {
    ASSERT_LT(n, 2000);
    Logger::Log(3, "c", "%06d %s\n", n, filler.c_str());
  }
  byte = 'g';
  ASSERT_EQ(1, write(go[1], &byte, 1));
  int status = 0;
  ASSERT_EQ(writer, waitpid(writer, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {go[0], go[1], ready[0], ready[1]}) close(fd);

  const std::string rotated = ReadFile(log + "_0");
  const std::string live = ReadFile(log);
  EXPECT_NE(std::string::npos, rotated.find("writer before\n"));
  EXPECT_EQ(std::string::npos, rotated.find("writer after"));
  EXPECT_NE(std::string::npos, live.find("writer after\n"));
}

// The lock file is kept only when it is what the logger makes: a regular
// file of root's (or ours), writable by no one else. Anything else at its
// path is replaced by a fresh file of mode 0600, whatever the umask.
TEST_F(LoggerTest, LockFileIsUsedOnlyWhenItIsOurs) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant files of another account";
  ASSERT_EQ(0, mkdir(root.Path("tmp").c_str(), 01777));
  ASSERT_EQ(0, chmod(root.Path("tmp").c_str(), 01777));
  const std::string lock = root.Path("tmp/tessarine_logger_flock");
  const std::string target = root.Path("target");
  struct Case {
    const char* name;
    std::function<void()> plant;  // nothing planted when empty
    bool kept;
  };
  auto plain = [&](mode_t mode, uid_t owner) {
    return [&, mode, owner] {
      WriteFile(lock, "planted");
      ASSERT_EQ(0, chmod(lock.c_str(), mode));
      ASSERT_EQ(0, chown(lock.c_str(), owner, owner));
    };
  };
  const Case cases[] = {
      {"none there", nullptr, false},
      {"ours, 0600", plain(0600, 0), true},
      {"ours, 0644", plain(0644, 0), true},
      {"ours, writable by the group", plain(0660, 0), false},
      {"ours, writable by all", plain(0666, 0), false},
      {"another account's", plain(0600, 65534), false},
      {"a link", [&] { ASSERT_EQ(0, symlink(target.c_str(), lock.c_str())); }, false},
      {"a second name", [&] { ASSERT_EQ(0, link(target.c_str(), lock.c_str())); }, false},
      {"a fifo", [&] { ASSERT_EQ(0, mkfifo(lock.c_str(), 0600)); }, false},
  };
  ASSERT_EQ(0, Logger::Initialize(Logger::kFile, root.Path("log"), "", 3));
  const mode_t old_umask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)unlink(lock.c_str());
    WriteFile(target, "keep");
    ASSERT_EQ(0, chmod(target.c_str(), 0600));
    if (c.plant) c.plant();
    Logger::SetInterProcessSafe(true);
    Logger::Log(3, "c", "line\n");
    struct stat now{};
    ASSERT_EQ(0, lstat(lock.c_str(), &now));
    EXPECT_TRUE(S_ISREG(now.st_mode));
    EXPECT_EQ(1u, now.st_nlink);
    EXPECT_EQ(0u, now.st_uid);
    EXPECT_EQ(0, now.st_mode & (S_IWGRP | S_IWOTH));
    if (c.kept) {
      EXPECT_EQ("planted", ReadFile(lock));
    } else {
      EXPECT_EQ(0, now.st_size);  // made afresh
      EXPECT_EQ(0600u, now.st_mode & 07777);
    }
    EXPECT_EQ("keep", ReadFile(target));
    Logger::SetInterProcessSafe(false);
  }
  umask(old_umask);
}

// A process that found the lock file untrustworthy replaces it; a lock on
// the file the path no longer names would keep no one out, so the logger
// moves to the current file.
TEST_F(LoggerTest, LockFollowsAReplacedLockFile) {
  ASSERT_EQ(0, mkdir(root.Path("tmp").c_str(), 0755));
  const std::string lock = root.Path("tmp/tessarine_logger_flock");
  ASSERT_EQ(0, Logger::Initialize(Logger::kFile, root.Path("log"), "", 3));
  Logger::SetInterProcessSafe(true);
  Logger::Log(3, "c", "first\n");
  // Made under another name first, so that it cannot reuse the old inode.
  const std::string fresh = root.Path("tmp/fresh");
  WriteFile(fresh, "");
  ASSERT_EQ(0, chmod(fresh.c_str(), 0600));
  ASSERT_EQ(0, rename(fresh.c_str(), lock.c_str()));
  Logger::Log(3, "c", "second\n");
  struct stat by_path, held;
  ASSERT_EQ(0, stat(lock.c_str(), &by_path));
  ASSERT_EQ(0, fstat(Logger::log_flock, &held));
  EXPECT_EQ(by_path.st_ino, held.st_ino);
  EXPECT_NE(std::string::npos, ReadFile(root.Path("log")).find("second\n"));
}

// Another account that plants the lock file and holds it locked must not
// stall the package's logging.
TEST_F(LoggerTest, PlantedAndHeldLockFileDoesNotStallLogging) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  ASSERT_EQ(0, chmod(root.root().c_str(), 0755));  // the other account reaches tmp/ as it does /tmp
  ASSERT_EQ(0, mkdir(root.Path("tmp").c_str(), 01777));
  ASSERT_EQ(0, chmod(root.Path("tmp").c_str(), 01777));
  const std::string lock = root.Path("tmp/tessarine_logger_flock");
  int held[2];
  ASSERT_EQ(0, pipe(held));
  const pid_t squatter = fork();
  ASSERT_GE(squatter, 0);
  if (squatter == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(1);
    const int fd = open(lock.c_str(), O_RDONLY | O_CREAT, 0644);
    if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(2);
    char byte = 'h';
    if (write(held[1], &byte, 1) != 1) _exit(3);
    pause();
    _exit(0);
  }
  close(held[1]);
  char byte = 0;
  ASSERT_EQ(1, read(held[0], &byte, 1));
  close(held[0]);

  const std::string log = root.Path("log");
  ASSERT_EQ(0, Logger::Initialize(Logger::kFile, log, "", 3));
  std::atomic<bool> done{false};
  std::thread logging([&] {
    Logger::SetInterProcessSafe(true);
    Logger::Log(3, "c", "not stalled\n");
    done = true;
  });
  const auto start = std::chrono::steady_clock::now();
  while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool stalled = !done;
  kill(squatter, SIGKILL);  // lets a stalled logger go on, so that the test ends either way
  logging.join();
  int status = 0;
  ASSERT_EQ(squatter, waitpid(squatter, &status, 0));
  EXPECT_FALSE(stalled);
  EXPECT_NE(std::string::npos, ReadFile(log).find("not stalled\n"));
}

// A test that arms the file layer's fault seam aims it at an operation; the
// logger's own file calls never count towards it or take it.
TEST_F(LoggerTest, OwnFileCallsAreNotCountedByTheFaultSeam) {
  ASSERT_EQ(0, mkdir(root.Path("tmp").c_str(), 0755));
  const std::string log = root.Path("log");
  WriteFile(root.Path("levels.conf"), "c = 3\n");
  ScopedFsFault fault(FsCall::kAny, 1, EIO, FsFaultMode::kFromNthOn);
  Logger::SetInterProcessSafe(true);
  ASSERT_EQ(0, Logger::Initialize(Logger::kFile, log, root.Path("levels.conf"), 2));
  const std::string filler(1000, 'z');
  for (int n = 0; !Exists(log + "_0"); ++n) {
    ASSERT_LT(n, 2000);
    Logger::Log(3, "c", "%06d %s\n", n, filler.c_str());
  }
  Logger::Log(3, "c", "after the rotation\n");
  EXPECT_EQ(0, fault.calls());
  EXPECT_FALSE(fault.fired());
  EXPECT_NE(std::string::npos, ReadFile(log).find("after the rotation\n"));
}

}  // namespace
