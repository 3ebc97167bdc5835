/*
 * Tests TempFile's shared lifetime, its keep flag, Remove, assignment and default folder, and
 * tests SFFile. SetUp raises utility_debug to level 7 and sends the log to a file in the sandbox.
 * Removals then counts the "removing TempFile" debug lines that Remove writes, and that Release
 * writes through Remove. TearDown returns logging to stderr.
 */
#include "fsutil/temp_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "common/testing/sandbox.h"
#include "fsutil/logger.h"
#include "fsutil/sf_file.h"

namespace {

using testing_util::Exists;
using testing_util::ReadFile;
using testing_util::SandboxRoot;
using testing_util::WriteFile;

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // The search restarts one character past each match, so overlapping occurrences are counted too.
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) ++n;
  return n;
}

// Counts every entry of the folder, ignoring its type.
size_t FilesIn(const std::string& folder) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    (void)entry;
    ++n;
  }
  return n;
}

// Temporary files go to `files`; debug lines of the module go to `log`.
class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(root.Path("levels"), "utility_debug = 7\n");
    ASSERT_EQ(0, Logger::Initialize(Logger::kFile, root.Path("log"), root.Path("levels"), 3));
    ASSERT_EQ(0, mkdir(files.c_str(), 0755));
  }
  void TearDown() override {
    // Clears the levels read from the file so they do not carry over into the next test.
    Logger::log_level.clear();
    ASSERT_EQ(0, Logger::Initialize(Logger::kStderr, "", "", 50));
  }
  size_t Removals(const std::string& path) const {
    return CountOf(ReadFile(root.Path("log")), "removing TempFile '" + path + "'");
  }
  SandboxRoot root;
  const std::string files = root.Path("files");
};

TEST_F(TempFileTest, CopiedTwiceTheFileGoesOnceWithTheLastHolder) {
  std::string path;
  {
    TempFile first(files);
    ASSERT_EQ(0, first.Create());
    path = first.path();
    {
      TempFile second(first);
      TempFile third(files);
      // third holds no file, so the assignment releases nothing and joins the count, which reaches
      // 3.
      third = second;
      EXPECT_EQ(path, second.path());
      EXPECT_EQ(path, third.path());
    }
    // second and third have gone, taking the count from 3 down to 1, so the file is still there.
    EXPECT_TRUE(Exists(path));
  }
  EXPECT_FALSE(Exists(path));
  // One removal line only: the count made a single holder remove the file.
  EXPECT_EQ(1u, Removals(path));
}

TEST_F(TempFileTest, KeptFileStays) {
  std::string path;
  {
    TempFile holder(files);
    ASSERT_EQ(0, holder.Create());
    holder.Keep();
    path = holder.path();
    // When copy goes the count falls to 2 and then 1; holder then sees the keep flag and does not
    // remove the file.
    TempFile copy(holder);  // the copy takes the keep flag along
  }
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(0u, Removals(path));
}

TEST_F(TempFileTest, CreateOnAHolderWithAFileFails) {
  TempFile holder(files);
  ASSERT_EQ(0, holder.Create());
  const std::string path = holder.path();
  EXPECT_EQ(-1, holder.Create());
  TempFile copy(holder);
  EXPECT_EQ(-1, copy.Create());
  EXPECT_EQ(path, holder.path());
  // Only the first Create made a file.
  EXPECT_EQ(1u, FilesIn(files));
}

TEST_F(TempFileTest, AssignmentLetsGoOfTheOldFile) {
  TempFile a(files), b(files), empty(files);
  ASSERT_EQ(0, a.Create());
  ASSERT_EQ(0, b.Create());
  const std::string a_path = a.path();
  const std::string b_path = b.path();
  // a was the only holder of a_path, so the assignment removes that file before a shares b's file.
  a = b;
  EXPECT_FALSE(Exists(a_path));
  EXPECT_EQ(b_path, a.path());
  b = empty;  // b was one of two holders: the file stays with a
  EXPECT_EQ("", b.path());
  EXPECT_TRUE(Exists(b_path));
  EXPECT_EQ(0, b.Create());
  // a is now the only holder of b_path, so that file goes.
  a = empty;
  EXPECT_FALSE(Exists(b_path));
  EXPECT_EQ(0, a.Create());
  EXPECT_EQ(2u, FilesIn(files));  // a's and b's new files
}

TEST_F(TempFileTest, AssigningOverAKeptFileLeavesIt) {
  TempFile kept(files), other(files);
  ASSERT_EQ(0, kept.Create());
  kept.Keep();
  const std::string path = kept.path();
  // The Release inside the assignment sees a count of 1 and the keep flag, so it leaves the file.
  kept = other;
  EXPECT_TRUE(Exists(path));
}

TEST_F(TempFileTest, RemoveByOneHolderEndsTheFileForAll) {
  std::string path;
  {
    TempFile a(files);
    ASSERT_EQ(0, a.Create());
    path = a.path();
    TempFile b(a);
    ASSERT_EQ(0, a.Remove());
    EXPECT_FALSE(Exists(path));
    EXPECT_EQ(0, b.Create());  // b's shared file is gone, so it may start anew
    EXPECT_NE(path, b.path());
  }
  // b's new file goes with b; a's count was 0, so a removes nothing.
  EXPECT_EQ(0u, FilesIn(files));
}

TEST_F(TempFileTest, DefaultPrefixAndCreationFailure) {
  TempFile::SetDefaultPrefix(files);
  SFFile::SetDefaultPrefix(files);
  TempFile t;
  SFFile s;
  // The prefix is read when a holder is built, so restoring it leaves t and s in files.
  TempFile::SetDefaultPrefix("/tmp");
  SFFile::SetDefaultPrefix("/tmp");
  EXPECT_EQ(files, t.folder());
  EXPECT_EQ(files, s.folder());
  EXPECT_EQ("/tmp", TempFile().folder());

  // The folder does not exist, so FSMktemp fails and Create logs.
  TempFile missing(root.Path("missing"));
  EXPECT_EQ(-1, missing.Create());
  EXPECT_EQ("", missing.path());
  EXPECT_NE(std::string::npos, ReadFile(root.Path("log")).find("failed to create TempFile"));
}

TEST_F(TempFileTest, SFFileCreatesOnceAndLeavesItsFileAtDestruction) {
  std::string path;
  {
    SFFile file(files);
    EXPECT_EQ(0, file.GetSize());
    ASSERT_EQ(0, file.Create());
    path = file.path();
    ASSERT_EQ(0, file.Create());  // uses the existing file
    EXPECT_EQ(path, file.path());
    WriteFile(path, "12345");
    EXPECT_EQ(5, file.GetSize());
    SFFile copy(file);
    EXPECT_EQ(path, copy.path());
  }
  EXPECT_TRUE(Exists(path));
  // SetPath gives a holder an existing file, so this Remove deletes the file the first SFFile left
  // behind.
  SFFile adopted(files);
  adopted.SetPath(path);
  ASSERT_EQ(0, adopted.Remove());
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ("", adopted.path());
  EXPECT_EQ(0, adopted.GetSize());
  SFFile missing(root.Path("missing"));
  EXPECT_EQ(-1, missing.Create());
}

}  // namespace
