// Fault loops over the stored-file pipeline: every file call of PatchFile,
// MergeDeltas and DecryptFile fails in turn, first for lack of space and then
// with an IO error. Lack of space gives kFileOpNoSpace wherever the operation
// fails, any other fault kFileOpFailed; a success is a correct result; no
// temporary file is left unless the fault hit a clean-up's own unlink.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "delta/patch_merger.h"
#include "fsutil/fs_fault.h"
#include "fsutil/testing/fault_loop.h"
#include "store/decrypt_file.h"
#include "store/merge_deltas.h"
#include "store/patch_file.h"
#include "store/testing/store_test_util.h"

namespace {

using fsutil_testing::FaultRun;
using fsutil_testing::RunFaultLoop;
using store_test::ListNames;
using store_test::ShareKey;
using testing_util::ReadFile;
using testing_util::RunCommand;
using testing_util::SandboxRoot;

// Three small versions and the two rdiff patches between them, stored plain
// and as containers; small, so that a loop stays short.
class StoreFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    versions = store_test::MakeVersionChain(
        root, {.size = 40000, .versions = 3, .step = 5000, .cut = 300, .insert = 500, .tail = 77, .head_cut = 0});
  }

  std::string Path(const std::string& name) const { return root.Path(name); }

  // Runs the loop for both errnos: `op` returns its result and status and
  // puts the path of what it made into `*made`; `expected` is its content.
  // Prints and returns the fault points of the ENOSPC loop.
  int64_t Loop(const char* name, const std::function<int(FileOpStatus*, std::string*)>& op,
               const std::string& expected) {
    int64_t points = 0;
    for (const int err : {ENOSPC, EIO}) {
      FileOpStatus status;
      std::string made;
      int rc = 0;
      points = RunFaultLoop(
          FsCall::kAny, err, [] {},
          [&] {
            made.clear();
            rc = op(&status, &made);
          },
          [&](const FaultRun& run) {
            std::vector<std::string> left = ListNames(Path("tmp"));
            if (rc == 0) {
              EXPECT_EQ(kFileOpOk, status.error);
              EXPECT_TRUE(expected == ReadFile(made)) << "wrong content";
              std::erase(left, made.substr(Path("tmp/").size()));
            } else {
              EXPECT_EQ(run.err == ENOSPC ? kFileOpNoSpace : kFileOpFailed, status.error);
            }
            // Only a fault in a clean-up's own unlink leaves a file; the
            // caller's sweep of its temporary folder takes it.
            if (!left.empty()) {
              EXPECT_EQ(FsCall::kUnlink, run.fired_kind) << left.front();
            }
            ASSERT_EQ(0, RunCommand("rm -f " + Path("tmp") + "/*"));
          });
      std::printf("%s fault points (errno %d): %lld\n", name, err, static_cast<long long>(points));
      RecordProperty(std::string(name) + (err == ENOSPC ? " ENOSPC" : " EIO"), static_cast<int>(points));
    }
    return points;
  }

  SandboxRoot root;
  store_test::CapturedLog log{root.Path("store.log"), root.Path("levels.conf")};
  std::vector<std::string> versions;
};

TEST_F(StoreFaultTest, PatchFile) {
  struct Case {
    const char* name;
    const char* folder;
    int newest;  // -1: no patches
    bool digest;
  };
  const Case cases[] = {
      {"PatchFile, no patches", "plain", -1, false},
      {"PatchFile, no patches, with digest", "plain", -1, true},
      {"PatchFile, two patches", "plain", 1, false},
      {"PatchFile, encrypted, no patches", "enc", -1, false},
      {"PatchFile, encrypted, two patches", "enc", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = c.folder;
    const std::string key = folder == "enc" ? ShareKey() : "";
    std::vector<std::string> chain;
    for (int p = c.newest; p >= 0; --p) chain.push_back(Path(folder + "/P" + std::to_string(p)));
    const int64_t points = Loop(
        c.name,
        [&](FileOpStatus* status, std::string* made) {
          std::string md4;
          return PatchFile(status, Path(folder + "/basis"), chain, key, Path("tmp"), made, c.digest ? &md4 : nullptr);
        },
        versions[c.newest + 1]);
    EXPECT_GT(points, 3);
  }
}

TEST_F(StoreFaultTest, MergeDeltas) {
  for (const char* folder : {"plain", "enc"}) {
    const std::string key = std::string(folder) == "enc" ? ShareKey() : "";
    const std::vector<std::string> chain = {Path(std::string(folder) + "/P0"), Path(std::string(folder) + "/P1")};
    // The merged patch of a run without faults is the expected content.
    FileOpStatus status;
    std::string merged;
    ASSERT_EQ(0, MergeDeltas(&status, chain, key, Path("tmp"), &merged));
    const std::string expected = ReadFile(merged);
    ASSERT_EQ(0, unlink(merged.c_str()));
    Loop(key.empty() ? "MergeDeltas" : "MergeDeltas, encrypted",
         [&](FileOpStatus* s, std::string* made) { return MergeDeltas(s, chain, key, Path("tmp"), made); }, expected);
  }
}

TEST_F(StoreFaultTest, DecryptFile) {
  for (const bool encrypt : {false, true}) {
    const std::string source = encrypt ? Path("v0") : Path("enc/basis");
    FileOpStatus status;
    ASSERT_EQ(0, DecryptFile(&status, source, Path("expected"), ShareKey(), encrypt));
    const std::string expected = ReadFile(Path("expected"));
    Loop(encrypt ? "DecryptFile, encrypting" : "DecryptFile",
         [&](FileOpStatus* s, std::string* made) {
           *made = Path("tmp/out");
           return DecryptFile(s, source, *made, ShareKey(), encrypt);
         },
         expected);
  }
}

}  // namespace
