// Every file call of FSCopyWithEA and FSRenameWithEA fails in turn, first for
// lack of space and then with an IO error, until a run passes without the
// fault firing; each run's outcome is checked exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "fsutil/dir_fd.h"
#include "fsutil/file_op.h"
#include "fsutil/fs_fault.h"
#include "macattr/side_files.h"
#include "macattr/store_file_util.h"
#include "macattr/testing/test_support.h"

namespace {

using testing_util::Exists;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

// What an item holds: its bytes and its two side files ("" for absent).
struct ItemState {
  std::string content, ea, rfork;
  bool operator==(const ItemState&) const = default;
};

ItemState Read(const std::string& item) {
  const SideFiles files = SideFilesOf(item);
  auto read = [](const std::string& p) { return Exists(p) ? ReadFile(p) : std::string(); };
  return {read(item), read(files.ea_stream), read(files.resource_fork)};
}

void Write(const std::string& item, const ItemState& state) {
  const SideFiles files = SideFilesOf(item);
  (void)FSRemove(files.ea_dir);
  (void)unlink(item.c_str());
  if (!state.content.empty()) WriteFile(item, state.content);
  if (state.ea.empty() && state.rfork.empty()) return;
  ASSERT_EQ(0, FSMKDir(files.ea_dir, true));
  if (!state.ea.empty()) WriteFile(files.ea_stream, state.ea);
  if (!state.rfork.empty()) WriteFile(files.resource_fork, state.rfork);
}

// Names in `folder` and its EA directory that are neither `allowed` nor the
// EA directory itself: temporary files left behind.
std::vector<std::string> Strays(const std::string& folder, const std::vector<std::string>& allowed) {
  std::vector<std::string> strays;
  for (const std::string& dir : {folder, SideFilesOf(folder + "/x").ea_dir}) {
    DirFd handle;
    std::vector<std::string> names;
    if (DirFd::Open(dir.c_str(), &handle) != 0 || handle.List(&names) != 0) continue;
    for (const std::string& name : names) {
      const std::string path = dir + "/" + name;
      bool ok = path == SideFilesOf(folder + "/x").ea_dir;
      for (const std::string& a : allowed) ok = ok || a == path;
      if (!ok) strays.push_back(path);
    }
  }
  return strays;
}

class StoreFileUtilFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, mkdir(root.Path("src").c_str(), 0755));
    ASSERT_EQ(0, mkdir(root.Path("dst").c_str(), 0755));
  }
  std::vector<std::string> AllowedPaths(const std::string& a, const std::string& b) const {
    std::vector<std::string> out;
    for (const std::string& item : {a, b}) {
      const SideFiles f = SideFilesOf(item);
      out.insert(out.end(), {item, f.ea_stream, f.resource_fork});
    }
    return out;
  }

  SandboxRoot root;
  macattr_test::LogCapture log{root, Logger::kError};
};

const ItemState kSourceStates[] = {{"new content", "new ea", "new fork"}, {"new content", "", ""}};
const ItemState kOldStates[] = {{"old content", "old ea", "old fork"}, {}};

TEST_F(StoreFileUtilFaultTest, CopyWithEA) {
  const std::string source = root.Path("src/item"), destination = root.Path("dst/item");
  for (const ItemState& from : kSourceStates) {
    for (const ItemState& old : kOldStates) {
      for (const int err : {ENOSPC, EIO}) {
        int points = 0;
        for (int64_t n = 1;; ++n) {
          SCOPED_TRACE(testing::Message() << "source ea '" << from.ea << "' old '" << old.content << "' errno " << err
                                          << " call " << n);
          Write(source, from);
          Write(destination, old);
          int result = 99, rc;
          bool fired;
          {
            ScopedFsFault fault(FsCall::kAny, n, err);
            rc = FSCopyWithEA(&result, source, destination);
            fired = fault.fired();
          }
          const ItemState now = Read(destination);
          EXPECT_EQ(from, Read(source));
          if (rc == 0) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(from, now);
          } else {
            EXPECT_EQ(err == ENOSPC ? kStoreResultNoSpace : -1, result);
            EXPECT_EQ(old, now);
          }
          // Only a fault in the removal of a replaced file may leave it behind.
          const auto strays = Strays(root.Path("dst"), AllowedPaths(source, destination));
          if (!strays.empty()) {
            EXPECT_EQ(0, rc);
            for (const std::string& p : strays) EXPECT_NE(std::string::npos, p.find(".tmp.")) << p;
          }
          for (const std::string& p : strays) ASSERT_EQ(0, unlink(p.c_str()));
          if (!fired) break;
          ++points;
        }
        std::printf("FSCopyWithEA fault points (source %s side files, destination %s, errno %d): %d\n",
                    from.ea.empty() ? "without" : "with", old.content.empty() ? "new" : "replaced", err, points);
      }
    }
  }
}

TEST_F(StoreFileUtilFaultTest, RenameWithEA) {
  const std::string source = root.Path("src/item"), destination = root.Path("dst/item");
  for (const ItemState& from : kSourceStates) {
    for (const ItemState& old : kOldStates) {
      for (const int err : {ENOSPC, EIO}) {
        int points = 0;
        for (int64_t n = 1;; ++n) {
          SCOPED_TRACE(testing::Message() << "source ea '" << from.ea << "' old '" << old.content << "' errno " << err
                                          << " call " << n);
          Write(source, from);
          Write(destination, old);
          int result = 99, rc;
          bool fired;
          {
            ScopedFsFault fault(FsCall::kAny, n, err);
            rc = FSRenameWithEA(&result, source, destination, false);
            fired = fault.fired();
          }
          const ItemState now = Read(destination), left = Read(source);
          if (rc == 0) {
            EXPECT_EQ(0, result);
            EXPECT_EQ(from, now);
            EXPECT_EQ(ItemState{}, left);
          } else if (!left.content.empty()) {
            // The item itself did not move: nothing did.
            EXPECT_EQ(-1, result);
            EXPECT_EQ(from, left);
            EXPECT_EQ(old, now);
          } else {
            // The item moved; side files move in turn (attributes, then the
            // fork) and those moved stay moved. The first one not handled
            // stays at the source, and the old one at the destination.
            EXPECT_EQ(-1, result);
            EXPECT_EQ(from.content, now.content);
            const bool ea_done = now.ea == from.ea && left.ea.empty();
            if (ea_done) {
              EXPECT_EQ(old.rfork, now.rfork);
              EXPECT_EQ(from.rfork, left.rfork);
            } else {
              EXPECT_EQ(old.ea, now.ea);
              EXPECT_EQ(from.ea, left.ea);
              EXPECT_EQ(old.rfork, now.rfork);
              EXPECT_EQ(from.rfork, left.rfork);
            }
          }
          EXPECT_TRUE(Strays(root.Path("dst"), AllowedPaths(source, destination)).empty());
          if (!fired) break;
          ++points;
        }
        std::printf("FSRenameWithEA fault points (source %s side files, destination %s, errno %d): %d\n",
                    from.ea.empty() ? "without" : "with", old.content.empty() ? "new" : "replaced", err, points);
      }
    }
  }
}

}  // namespace
