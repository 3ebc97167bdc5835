#include "restore/content_prefetch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "platform/version_db/version_db.h"

namespace restore {
namespace {

using testing_util::SandboxRoot;

class ContentPrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string folder = root.Path("sync");
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    ASSERT_EQ(0, db::Manager::Create(folder));
    ASSERT_EQ(0, db::Manager::Initialize(folder));
    ASSERT_EQ(0, db::Manager::CreateView(7));
    ASSERT_EQ(0, db::Manager::GetViewDB(7, view));
    ASSERT_EQ(0, db::Manager::GetFileDB(view.StoreUuid(), store, false, ""));
  }
  void TearDown() override { db::Manager::Destroy(true); }

  // A file version whose content is a basis holding `text`.
  db::Version Content(const std::string& text) {
    uint64_t file = 0;
    db::Version version;
    EXPECT_EQ(0, store.NewFile(&file));
    EXPECT_EQ(0, store.AddContent(file, "", &version.content_id));
    testing_util::WriteFile(store.BasisPath(file), text);
    version.store_uuid = view.StoreUuid();
    return version;
  }

  // What the open basis of `found` holds.
  static std::string BasisText(const StoredContent& found) {
    std::string text(64, '\0');
    const ssize_t n = pread(found.basis_file.get(), text.data(), text.size(), 0);
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
  }

  SandboxRoot root;
  db::ViewDBInterface view;
  db::FileDBInterface store;
};

// More contents than the thread reads ahead: its places are taken and used
// again, and every content comes with its basis open.
TEST_F(ContentPrefetchTest, WalkTakesWhatTheThreadFoundInTheListsOrder) {
  std::vector<db::Version> versions;
  ContentList list;
  for (int i = 0; i < 150; ++i) {
    versions.push_back(Content("content " + std::to_string(i)));
    list.Add(versions.back());
  }
  ContentPrefetch prefetch(std::move(list));
  for (size_t i = 0; i < versions.size(); ++i) {
    SCOPED_TRACE(i);
    StoredContent found;
    ASSERT_TRUE(prefetch.Take(versions[i], &found));
    std::string basis;
    std::vector<std::string> patches;
    ASSERT_EQ(0, store.GetPatchFiles(versions[i].content_id, &basis, &patches));
    EXPECT_EQ(basis, found.basis);
    EXPECT_TRUE(found.patches.empty());
    EXPECT_EQ("content " + std::to_string(i), BasisText(found));
  }
}

// What the thread could not find, a content out of the list's order and
// one past its end are the walk's to look up; the contents after them are
// still handed over.
TEST_F(ContentPrefetchTest, WhatTheThreadCannotVouchForIsLeftToTheWalk) {
  const db::Version first = Content("first");
  db::Version missing = Content("missing");
  missing.content_id = 9999;
  const db::Version third = Content("third");
  const db::Version fourth = Content("fourth");
  ContentList list;
  for (const db::Version& v : {first, missing, third, fourth}) list.Add(v);
  ContentPrefetch prefetch(std::move(list));
  StoredContent found;
  EXPECT_TRUE(prefetch.Take(first, &found));
  EXPECT_FALSE(prefetch.Take(missing, &found)) << "not in the store";
  EXPECT_FALSE(prefetch.Take(fourth, &found)) << "the walk took another content than the list's next";
  EXPECT_TRUE(prefetch.Take(fourth, &found));
  EXPECT_EQ("fourth", BasisText(found));
  EXPECT_FALSE(prefetch.Take(first, &found)) << "past the end of the list";

  ContentList single;
  single.Add(first);
  ContentPrefetch no_thread(std::move(single));
  EXPECT_FALSE(no_thread.Take(first, &found)) << "one content is read as it comes";
}

}  // namespace
}  // namespace restore
