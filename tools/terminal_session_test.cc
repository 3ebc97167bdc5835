// The tools in front of a person: run with standard error on a
// pseudo-terminal they show usage, failures and progress there; run with
// standard error on a pipe they print what they always printed. Standard
// output keeps its JSON lines either way.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

#include "tools/progress_line.h"
#include "tools/testing/restore_test_env.h"

namespace restore_test {
namespace {

using testing_util::RandomBytes;
using testing_util::WriteFile;

struct Session {
  int status = -1;
  std::string err;  // what reached standard error (the terminal or the pipe)
  std::string out;  // standard output, always a pipe
};

// Reads both descriptors until both are closed (a terminal reports EIO once
// the last holder of its other side is gone).
void Drain(int a, int b, std::string* to_a, std::string* to_b) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  std::string* sinks[2] = {to_a, to_b};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, 30000) <= 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Runs `command` through /bin/sh with standard output on a pipe and standard
// error on a pseudo-terminal (`on_terminal`) or on a second pipe.
Session RunSession(const std::string& command, bool on_terminal) {
  Session s;
  int out_pipe[2], err_pipe[2] = {-1, -1};
  EXPECT_EQ(0, pipe2(out_pipe, O_CLOEXEC));
  int master = -1;
  std::string slave;
  if (on_terminal) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master, 0);
    EXPECT_EQ(0, grantpt(master));
    EXPECT_EQ(0, unlockpt(master));
    slave = ptsname(master);
    winsize size{};
    size.ws_col = 200;
    size.ws_row = 50;
    EXPECT_EQ(0, ioctl(master, TIOCSWINSZ, &size));
  } else {
    EXPECT_EQ(0, pipe2(err_pipe, O_CLOEXEC));
  }
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    int err_fd = err_pipe[1];
    if (on_terminal) err_fd = open(slave.c_str(), O_RDWR);
    const int null_fd = open("/dev/null", O_RDONLY);
    if (err_fd < 0 || null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_fd, 2) < 0) _exit(126);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out_pipe[1]);
  const int err_read = on_terminal ? master : err_pipe[0];
  if (!on_terminal) close(err_pipe[1]);
  Drain(out_pipe[0], err_read, &s.out, &s.err);
  close(out_pipe[0]);
  close(err_read);
  int wstatus = 0;
  EXPECT_EQ(child, waitpid(child, &wstatus, 0));
  s.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return s;
}

std::string Bin(const char* name) { return std::string(TESSARINE_BIN_DIR) + "/" + name; }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class TerminalSessionTest : public ::testing::Test {
 protected:
  // A committed folder of `files` small files; returns its request text.
  std::string CommittedFolder(int files) {
    const std::string dir = env.root().Path("src/docs");
    std::filesystem::create_directories(dir);
    for (int i = 0; i < files; ++i) WriteFile(dir + "/f" + std::to_string(i), RandomBytes(100 + i, i));
    const auto lines = env.Commit(dir, "/docs");
    EXPECT_EQ(static_cast<size_t>(files) + 1, lines.size());
    return Quote("(" + lines.at(0)["view_id"].asString() + ", " + lines.at(0)["node_id"].asString() + ", 0)");
  }
  RestoreEnv env;
};

TEST_F(TerminalSessionTest, RestoreShowsUsageFailureAndProgressOnlyOnATerminal) {
  const std::string request = CommittedFolder(12);
  struct Case {
    const char* name;
    std::string args;
    int status;
    std::vector<std::string> on_terminal;  // each appears on the terminal; none in a pipe
  };
  const Case cases[] = {
      {"no arguments", "", 255, {"usage: vesk-restore \"(VIEW_ID, NODE_ID, SYNC_ID)\"", "Wrong input",
                                 "the restore failed (exit status 255)"}},
      {"help", "--help", 255, {"usage: vesk-restore", "the restore failed (exit status 255)"}},
      {"three arguments", request + " bob extra", 255, {"usage: vesk-restore"}},
      {"a folder of twelve files", request, 0, {"\rrestoring 0 / 13 items", "restoring 13 / 13 items"}},
      // The folder restored above now stands in the way.
      {"a conflict", request, 253, {"Restore a dir but local syncfolder has same file name", "(exit status 253)",
                                    "something in the sync folder is in the way"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string command = Bin("vesk-restore") + " " + c.args;
    const Session tty = RunSession(command, true);
    EXPECT_EQ(c.status, tty.status);
    for (const std::string& part : c.on_terminal) EXPECT_TRUE(Has(tty.err, part)) << part << " in:\n" << tty.err;
    EXPECT_EQ("", tty.out);
    if (c.status == 0) {
      // The restore reached the folder; remove it for the conflict case to
      // find something in the way again only because it was restored anew.
      ASSERT_TRUE(std::filesystem::is_directory(env.home() + "/docs"));
      std::filesystem::remove_all(env.home() + "/docs");
    }
    const Session pipe = RunSession(command, false);
    EXPECT_EQ(c.status, pipe.status);
    EXPECT_EQ("", pipe.err) << "a pipe gets what it always got";
    EXPECT_EQ("", pipe.out);
  }
  // The task record ends as a run without a terminal leaves it.
  EXPECT_EQ(13u, env.Task()["data"]["current"].asUInt());
}

TEST_F(TerminalSessionTest, RepoCommitAndVerifyShowProgressAndKeepTheirJsonLines) {
  const std::string dir = env.root().Path("src/tree");
  for (int i = 0; i < 30; ++i) {
    std::filesystem::create_directories(dir + "/d" + std::to_string(i % 3));
    WriteFile(dir + "/d" + std::to_string(i % 3) + "/f" + std::to_string(i), RandomBytes(1000, i));
  }
  const Session tty = RunSession(Bin("vesk") + " repo commit alice " + Quote(dir) + " /tree", true);
  ASSERT_EQ(0, tty.status) << tty.err;
  EXPECT_TRUE(Has(tty.err, "\rcommitting ")) << tty.err;
  EXPECT_TRUE(Has(tty.err, "committing 34 / 34 items, 30.0 KB / 30.0 KB")) << tty.err;
  EXPECT_EQ(34, std::count(tty.out.begin(), tty.out.end(), '\n')) << "one JSON line per version";
  EXPECT_EQ('{', tty.out.at(0));
  EXPECT_FALSE(Has(tty.out, "committing"));

  // A second commit into another path gives the same lines through a pipe,
  // and nothing on standard error.
  const Session pipe = RunSession(Bin("vesk") + " repo commit alice " + Quote(dir) + " /copy", false);
  ASSERT_EQ(0, pipe.status);
  EXPECT_EQ("", pipe.err);
  EXPECT_EQ(34, std::count(pipe.out.begin(), pipe.out.end(), '\n'));

  const Session verify_tty = RunSession(Bin("vesk") + " repo verify alice", true);
  EXPECT_EQ(0, verify_tty.status);
  EXPECT_TRUE(Has(verify_tty.err, "verifying 60 / 60 items")) << verify_tty.err;
  const Session verify_pipe = RunSession(Bin("vesk") + " repo verify alice", false);
  EXPECT_EQ("", verify_pipe.err);
  EXPECT_EQ(verify_tty.out, verify_pipe.out);
  EXPECT_EQ("{\"failed\":0,\"matched\":60,\"versions\":60}\n", verify_pipe.out);
}

TEST_F(TerminalSessionTest, DeltaShowsProgressOnLargeInputs) {
  const std::string basis = env.root().Path("big.bin");
  WriteFile(basis, RandomBytes(12 << 20, 3));
  const std::string sig = env.root().Path("big.sig");
  const Session tty = RunSession(Bin("vesk") + " delta signature " + Quote(basis) + " " + Quote(sig), true);
  ASSERT_EQ(0, tty.status) << tty.err;
  EXPECT_TRUE(Has(tty.err, "signature 12.6 MB / 12.6 MB")) << tty.err;
  const Session pipe = RunSession(Bin("vesk") + " delta signature " + Quote(basis) + " " + Quote(sig), false);
  EXPECT_EQ(0, pipe.status);
  EXPECT_EQ("", pipe.err);
  // A small input shows nothing, even on a terminal.
  WriteFile(basis, "small");
  EXPECT_EQ("", RunSession(Bin("vesk") + " delta signature " + Quote(basis) + " " + Quote(sig), true).err);
}

TEST(ProgressFormatTest, FiguresReadAsAPersonWritesThem) {
  struct Case {
    const char* name;
    terminal::ProgressFigures figures;
    double elapsed;
    const char* want;
  };
  const Case cases[] = {
      {"items only, at the start", {0, 10000, 0, 0}, 0.1, "restoring 0 / 10,000 items"},
      {"items only, with a rate", {1234, 10000, 0, 0}, 2.0, "restoring 1,234 / 10,000 items, 617 items/s, 0:14 left"},
      {"bytes rule the rate", {50, 100, 2000000, 4000000}, 2.0,
       "restoring 50 / 100 items, 2.0 MB / 4.0 MB, 1.0 MB/s, 0:02 left"},
      {"done: no time left", {3, 3, 0, 0}, 1.0, "restoring 3 / 3 items, 3 items/s"},
      {"bytes without items", {0, 0, 1500, 3000000000}, 1.0, "restoring 1.5 KB / 3.0 GB, 1.5 KB/s, 555:33:19 left"},
      {"one item", {1, 1, 0, 0}, 0.0, "restoring 1 / 1 item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.want, terminal::FormatProgress("restoring", c.figures, c.elapsed));
  }
  EXPECT_EQ("999", terminal::GroupDigits(999));
  EXPECT_EQ("1,000,000", terminal::GroupDigits(1000000));
  EXPECT_EQ("1:02:03", terminal::FormatDuration(3723));
}

}  // namespace
}  // namespace restore_test
