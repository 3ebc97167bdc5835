#include "fsutil/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <sstream>

#include "common/testing/sandbox.h"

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

}  // namespace
