#include "restore/download_folder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "common/testing/sandbox.h"
#include "restore/folder_handle.h"
#include "restore/outcome.h"

namespace restore {
namespace {

using testing_util::SandboxRoot;

class DownloadFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(Staging());
    ASSERT_EQ(0, DirFd::Open(m_root.Path("sync").c_str(), &m_sync));
  }
  std::string Staging() const { return m_root.Path("sync/@eaDir/@tmp"); }

  SandboxRoot m_root;
  DirFd m_sync;
};

// A process that holds the staging lock cannot keep a restore waiting past
// the limit; once it lets go, the next run gets through.
TEST_F(DownloadFolderTest, StagingLockWaitHasALimit) {
  {
    DownloadFolder first;
    ASSERT_EQ(0, first.Create(m_sync));  // makes the lock file
  }
  const int holder = open((Staging() + "/restore.lock").c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(0, flock(holder, LOCK_EX));
  DownloadFolder blocked;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(kFailed, blocked.Create(m_sync, std::chrono::milliseconds(300)));
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(10));
  close(holder);
  DownloadFolder next;
  EXPECT_EQ(0, next.Create(m_sync, std::chrono::milliseconds(300)));
}

// The staging root, or "@eaDir", as a link or as no folder stops the run
// before anything is made; what the link leads to is untouched.
TEST_F(DownloadFolderTest, StagingRootThatIsNoFolderFails) {
  const std::string outside = m_root.Path("outside");
  std::filesystem::create_directories(outside);
  ASSERT_EQ(0, chmod(outside.c_str(), 0755));
  struct Case { const char* name; const char* replaced; bool link; };
  const Case cases[] = {
      {"staging root is a link", "sync/@eaDir/@tmp", true},
      {"@eaDir is a link", "sync/@eaDir", true},
      {"staging root is a file", "sync/@eaDir/@tmp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(m_root.Path("sync/@eaDir"));
    std::filesystem::create_directories(m_root.Path("sync/@eaDir"));
    const std::string path = m_root.Path(c.replaced);
    std::filesystem::remove_all(path);
    if (c.link) {
      ASSERT_EQ(0, symlink(outside.c_str(), path.c_str()));
    } else {
      testing_util::WriteFile(path, "x");
    }
    DownloadFolder folder;
    EXPECT_EQ(kFailed, folder.Create(m_sync, std::chrono::milliseconds(100)));
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    struct stat st;
    ASSERT_EQ(0, stat(outside.c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
  }
}

// The folder goes with everything in it; links inside are removed, never
// followed.
TEST_F(DownloadFolderTest, RemovalNeverFollowsALink) {
  const std::string outside = m_root.Path("outside");
  std::filesystem::create_directories(outside + "/keep");
  testing_util::WriteFile(outside + "/keep/file", "outside");
  DownloadFolder folder;
  ASSERT_EQ(0, folder.Create(m_sync));
  const std::string inside = DescriptorPath(folder.folder());
  std::filesystem::create_directories(inside + "/a/b");
  testing_util::WriteFile(inside + "/a/b/f", "x");
  ASSERT_EQ(0, symlink(outside.c_str(), (inside + "/a/link").c_str()));
  ASSERT_EQ(0, symlink((outside + "/keep").c_str(), (inside + "/a/b/link2").c_str()));
  folder.Remove();
  EXPECT_EQ("outside", testing_util::ReadFile(outside + "/keep/file"));
  size_t left = 0;
  for (const auto& entry : std::filesystem::directory_iterator(Staging())) {
    if (entry.path().filename().string().rfind("Tessarine.", 0) == 0) ++left;
  }
  EXPECT_EQ(0u, left);
}

}  // namespace
}  // namespace restore
