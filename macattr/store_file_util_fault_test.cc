// Every file call of FSCopyWithEA and FSRenameWithEA fails in turn, first for
// lack of space and then with an IO error, until a run passes without the
// fault firing; each run's outcome is checked exactly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "fsutil/dir_fd.h"
#include "fsutil/file_op.h"
#include "fsutil/fs_fault.h"
#include "fsutil/testing/fault_loop.h"
#include "macattr/side_files.h"
#include "macattr/store_file_util.h"
#include "macattr/testing/test_support.h"

namespace {

using fsutil_testing::FaultRun;
using fsutil_testing::RunFaultLoop;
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

  // Names in the destination folder and its EA directory beyond the two
  // items and their side files.
  std::vector<std::string> StraysAtDestination() const {
    std::vector<std::string> allowed;
    for (const std::string& item : {source, destination}) {
      const SideFiles f = SideFilesOf(item);
      allowed.insert(allowed.end(), {item, f.ea_stream, f.resource_fork});
    }
    return Strays(root.Path("dst"), allowed);
  }

  // For every source (with and without side files), every destination (an
  // old item with side files, none) and both errnos, runs the fault loop
  // over `op` (its result; it sets the result code) and checks each run:
  // a failure gives `no_space_result` for lack of space and -1 otherwise,
  // then `check(rc, source state, old state)` looks at the items.
  void LoopOverCases(const char* name, int no_space_result, const std::function<int(int*)>& op,
                     const std::function<void(int, const ItemState&, const ItemState&)>& check) {
    const ItemState sources[] = {{"new content", "new ea", "new fork"}, {"new content", "", ""}};
    const ItemState olds[] = {{"old content", "old ea", "old fork"}, {}};
    for (const ItemState& from : sources) {
      for (const ItemState& old : olds) {
        for (const int err : {ENOSPC, EIO}) {
          SCOPED_TRACE(testing::Message() << "source ea '" << from.ea << "', old '" << old.content << "'");
          int rc = 0, result = 99;
          const int64_t points = RunFaultLoop(
              FsCall::kAny, err,
              [&] {
                Write(source, from);
                Write(destination, old);
              },
              [&] {
                result = 99;
                rc = op(&result);
              },
              [&](const FaultRun& run) {
                EXPECT_EQ(rc == 0 ? 0 : run.err == ENOSPC ? no_space_result : -1, result);
                check(rc, from, old);
              });
          std::printf("%s fault points (source %s side files, destination %s, errno %d): %lld\n", name,
                      from.ea.empty() ? "without" : "with", old.content.empty() ? "new" : "replaced", err,
                      static_cast<long long>(points));
        }
      }
    }
  }

  SandboxRoot root;
  macattr_test::LogCapture log{root, Logger::kError};
  const std::string source = root.Path("src/item");
  const std::string destination = root.Path("dst/item");
};

TEST_F(StoreFileUtilFaultTest, CopyWithEA) {
  LoopOverCases(
      "FSCopyWithEA", kStoreResultNoSpace, [&](int* result) { return FSCopyWithEA(result, source, destination); },
      [&](int rc, const ItemState& from, const ItemState& old) {
        EXPECT_EQ(from, Read(source));
        EXPECT_EQ(rc == 0 ? from : old, Read(destination));
        // Only a fault in the removal of a replaced file may leave it behind.
        const auto strays = StraysAtDestination();
        for (const std::string& p : strays) {
          EXPECT_EQ(0, rc) << p;
          EXPECT_NE(std::string::npos, p.find(".tmp.")) << p;
          ASSERT_EQ(0, unlink(p.c_str()));
        }
      });
}

TEST_F(StoreFileUtilFaultTest, RenameWithEA) {
  LoopOverCases(
      "FSRenameWithEA", -1, [&](int* result) { return FSRenameWithEA(result, source, destination, false); },
      [&](int rc, const ItemState& from, const ItemState& old) {
        const ItemState now = Read(destination), left = Read(source);
        if (rc == 0) {
          EXPECT_EQ(from, now);
          EXPECT_EQ(ItemState{}, left);
        } else if (!left.content.empty()) {
          // The item itself did not move: nothing did.
          EXPECT_EQ(from, left);
          EXPECT_EQ(old, now);
        } else {
          // The item moved; side files move in turn (attributes, then the
          // fork) and those moved stay moved. The first one not handled
          // stays at the source, and the old one at the destination.
          EXPECT_EQ(from.content, now.content);
          const bool ea_done = now.ea == from.ea && left.ea.empty();
          if (!ea_done) {
            EXPECT_EQ(old.ea, now.ea);
            EXPECT_EQ(from.ea, left.ea);
          }
          EXPECT_EQ(old.rfork, now.rfork);
          EXPECT_EQ(from.rfork, left.rfork);
        }
        EXPECT_TRUE(StraysAtDestination().empty());
      });
}

}  // namespace
