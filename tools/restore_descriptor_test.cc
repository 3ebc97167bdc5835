// vesk-restore under valgrind: whether it succeeds or fails, it closes
// every descriptor it opened and loses no memory.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "tools/testing/restore_fault_fixture.h"

namespace restore_test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The descriptors valgrind found open at exit that the program itself
// opened (the inherited one is valgrind's own log), one line each.
std::string DescriptorsLeftOpen(const std::string& report) {
  // Valgrind prints each "Open file descriptor N: ..." line followed by a line saying where it was
  // opened, or "<inherited from parent>" for one the program did not open, so each descriptor line
  // is held as pending until the next line decides whether to keep it.
  std::istringstream in(report);
  std::string line, left, pending;
  bool found_summary = false;
  while (std::getline(in, line)) {
    if (line.find("FILE DESCRIPTORS:") != std::string::npos) found_summary = true;
    // For example, "Open file descriptor 3: /x" followed by an "at ...: open" line is kept, while
    // one followed by "<inherited from parent>" is dropped.
    if (!pending.empty() && line.find("<inherited from parent>") == std::string::npos) left += pending + "\n";
    pending.clear();
    if (const size_t at = line.find("Open file descriptor "); at != std::string::npos) pending = line.substr(at);
  }
  // A descriptor line at the very end of the report has no following line, so it is kept.
  if (!pending.empty()) left += pending + "\n";
  // Without the summary, valgrind did not track descriptors, and this non-empty text makes the
  // empty-string check fail instead of passing silently.
  return found_summary ? left : "no descriptor summary";
}

class RestoreDescriptorTest : public RestoreFaultFixture {
 protected:
  // Runs vesk-restore REQUEST under valgrind with nothing open but the
  // three standard descriptors; its exit status and valgrind's report.
  int RestoreUnderValgrind(const std::string& request, std::string* report) {
    const std::string log = env.root().Path("valgrind.log");
    const std::string program = std::string(TESSARINE_BIN_DIR) + "/vesk-restore";
    const std::string log_option = "--log-file=" + log;
    // "--error-exitcode=99" turns a definite leak into exit status 99, so the status check catches
    // lost memory as well as a wrong result.
    const char* argv[] = {"valgrind", "--track-fds=yes", "--leak-check=full", "--errors-for-leak-kinds=definite",
                          "--error-exitcode=99", log_option.c_str(), program.c_str(), request.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reopening 0 to 2 onto /dev/null and closing everything from 3 upward keeps any descriptor
    // the test process holds out of valgrind's report.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "valgrind", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Returns -1 when valgrind could not be spawned; no case expects that status.
    if (rc != 0) return -1;
    const int status = WaitFor(pid);
    *report = testing_util::ReadFile(log);
    return status;
  }
};

TEST_F(RestoreDescriptorTest, EveryDescriptorIsClosedAtExit) {
  if (kSanitized) GTEST_SKIP() << "valgrind cannot run a sanitized vesk-restore";
  if (testing_util::RunCommand("valgrind --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "valgrind is not installed";
  const std::string local = MakeFile("v/file.bin", testing_util::RandomBytes(50000, 71));
  EXPECT_EQ(0, env.Vesk("macattr to-side " + Quote(MacFixture("samba_osx_adouble_w_xattr.bin")) + " " + Quote(local) +
                        " >/dev/null"));
  // tree[0] is the folder and tree[1] the file, as the cases use them.
  const auto tree = env.Commit(env.root().Path("src/v"), "/v");
  ASSERT_EQ(2u, tree.size());
  // A second commit with new content and a new time makes tree[1] an older version of the file.
  MakeFile("v/file.bin", testing_util::RandomBytes(50000, 72), 1600000100);
  env.Commit(local, "/v/file.bin");

  struct Case {
    const char* name;
    std::function<void()> before;
    std::string request;
    int status;
  };
  // The cases run in order on one home, so each case's before-step works on what the earlier
  // restores left.
  const Case cases[] = {
      {"folder restored", [] {}, Bare(tree[0]), 0},
      {"older file version restored", [] {}, Bare(tree[1]), 0},
      {"stored patch missing",
       [&] {
         // Removes the earlier restore's folder before the stored patches are deleted; the restore
         // is then expected to end with 255.
         std::filesystem::remove_all(env.home() + "/v");
         for (const std::string& patch : StoredFiles("patch")) ASSERT_EQ(0, unlink(patch.c_str()));
       },
       Bare(tree[1]), 255},
      {"folder in the way", [&] { std::filesystem::create_directories(env.home() + "/v/file.bin"); }, Bare(tree[1]),
       253},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    std::string report;
    EXPECT_EQ(c.status, RestoreUnderValgrind(c.request, &report)) << report;
    // Empty means vesk-restore left none of its own descriptors open, in both the successful and
    // the failed runs.
    EXPECT_EQ("", DescriptorsLeftOpen(report)) << report;
  }
}

}  // namespace
}  // namespace restore_test
