#include "platform/zmx_task.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "fsutil/dir_fd.h"
#include "fsutil/fs_fault.h"
#include "fsutil/testing/fault_loop.h"

namespace {

using fsutil_testing::FaultRun;
using fsutil_testing::RunFaultLoop;
using testing_util::Exists;
using testing_util::SandboxRoot;

Json::Value Data(int n) {
  Json::Value data(Json::objectValue);
  data["current"] = n;
  data["fill"] = std::string(static_cast<size_t>(1000 + (n % 7) * 3000), static_cast<char>('a' + n % 26));
  return data;
}

TEST(ZmxTaskTest, MissingRecordHasNoPropertiesAndTakesNoWrites) {
  SandboxRoot root;
  ZMX::Task task("admin", "vesk_restore_progress");
  EXPECT_TRUE(task.isValid());
  EXPECT_FALSE(task.hasProperty("data"));
  EXPECT_TRUE(task.getProperty("data").isNull());
  EXPECT_FALSE(task.setProperty("error", Json::Value("x")));
  task.beginUpdate();
  EXPECT_TRUE(task.setCreatePid(getpid()));  // staged only
  EXPECT_FALSE(task.endUpdate());
  EXPECT_FALSE(Exists(root.Path("run/zmx-task/admin/vesk_restore_progress.json")));
}

TEST(ZmxTaskTest, PropertiesAreStoredAndKept) {
  SandboxRoot root;
  Json::Value initial(Json::objectValue);
  initial["data"]["mine"] = "kept";
  ASSERT_EQ(0, ZMX::Task::Create("admin", "job", initial));
  ZMX::Task task("admin", "job");
  ASSERT_TRUE(task.hasProperty("data"));
  Json::Value data = task.getProperty("data");
  data["total"] = 4u;
  task.beginUpdate();
  EXPECT_TRUE(task.setCreatePid(1234));
  EXPECT_TRUE(task.setProperty("data", data));
  EXPECT_EQ(4u, task.getProperty("data")["total"].asUInt());  // staged changes are visible
  ZMX::Task other("admin", "job");
  EXPECT_FALSE(other.getProperty("data").isMember("total"));  // not stored yet
  EXPECT_TRUE(task.endUpdate());
  EXPECT_EQ(1234, other.getProperty("create_pid").asInt());
  EXPECT_EQ("kept", other.getProperty("data")["mine"].asString());
  // A second writer's property is not lost by the first one's store.
  EXPECT_TRUE(other.setProperty("error", Json::Value("err_sys")));
  EXPECT_TRUE(task.setProperty("data", Data(2)));
  const Json::Value all = ZMX::Task("admin", "job").getProperties();
  EXPECT_EQ("err_sys", all["error"].asString());
  EXPECT_EQ(2, all["data"]["current"].asInt());
  ASSERT_EQ(0, ZMX::Task::Remove("admin", "job"));
  EXPECT_FALSE(task.hasProperty("data"));
  EXPECT_EQ(-1, ZMX::Task::Remove("admin", "job"));
}

// A writer keeps the record it stored; whatever another writer did to the
// record since (replaced it whole, removed it, made it anew in a new folder)
// is what the writer reads and builds on next.
TEST(ZmxTaskTest, WriterFollowsWhatOthersDidToTheRecord) {
  SandboxRoot root;
  Json::Value initial(Json::objectValue);
  initial["data"] = Data(1);
  ASSERT_EQ(0, ZMX::Task::Create("admin", "job", initial));
  ZMX::Task task("admin", "job");
  ASSERT_TRUE(task.setProperty("mine", 1));
  initial["data"] = Data(5);
  ASSERT_EQ(0, ZMX::Task::Create("admin", "job", initial));  // a new run starts
  EXPECT_FALSE(task.hasProperty("mine"));
  ASSERT_TRUE(task.setProperty("mine", 2));
  Json::Value stored;
  ASSERT_EQ(0, ZMX::ParseTaskRecord(testing_util::ReadFile(root.Path("run/zmx-task/admin/job.json")), &stored));
  EXPECT_EQ(Data(5), stored["data"]);
  EXPECT_EQ(2, stored["mine"].asInt());

  ASSERT_EQ(0, ZMX::Task::Remove("admin", "job"));
  EXPECT_FALSE(task.hasProperty("data"));
  EXPECT_FALSE(task.setProperty("mine", 3));
  EXPECT_FALSE(Exists(root.Path("run/zmx-task/admin/job.json")));
  ASSERT_EQ(0, rmdir(root.Path("run/zmx-task/admin").c_str()));
  ASSERT_EQ(0, ZMX::Task::Create("admin", "job", initial));  // in a folder made anew
  ASSERT_TRUE(task.setProperty("mine", 4));
  EXPECT_EQ(4, ZMX::Task("admin", "job").getProperty("mine").asInt());
  EXPECT_EQ(Data(5), ZMX::Task("admin", "job").getProperty("data"));
}

// A record file keeps the owner and mode of the one it replaces, at a
// writer's first store and at later ones over its own files.
TEST(ZmxTaskTest, StoresKeepTheRecordsOwnerAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
  struct Case {
    const char* name;
    uid_t uid;
    mode_t mode;
  };
  for (const Case& c : {Case{"as created", 0, 0}, Case{"given away", 65534, 0600}}) {
    SCOPED_TRACE(c.name);
    SandboxRoot root;
    ASSERT_EQ(0, ZMX::Task::Create("admin", "job", Json::Value(Json::objectValue)));
    const std::string path = root.Path("run/zmx-task/admin/job.json");
    if (c.mode != 0) {
      ASSERT_EQ(0, chown(path.c_str(), c.uid, c.uid));
      ASSERT_EQ(0, chmod(path.c_str(), c.mode));
    }
    struct stat want;
    ASSERT_EQ(0, stat(path.c_str(), &want));
    ZMX::Task task("admin", "job");
    for (int n = 1; n <= 3; ++n) {
      ASSERT_TRUE(task.setProperty("n", n));
      struct stat got;
      ASSERT_EQ(0, stat(path.c_str(), &got));
      EXPECT_NE(want.st_ino, got.st_ino) << "a fresh file, not the old one changed";
      EXPECT_EQ(want.st_uid, got.st_uid);
      EXPECT_EQ(want.st_gid, got.st_gid);
      EXPECT_EQ(want.st_mode, got.st_mode);
      want.st_ino = got.st_ino;
    }
  }
}

TEST(ZmxTaskTest, OwnersAndIdsAreSinglePathComponents) {
  SandboxRoot root;
  const char* bad[] = {"..", ".", "", "a/b", "../admin"};
  for (const char* name : bad) {
    SCOPED_TRACE(name);
    EXPECT_EQ(-1, ZMX::Task::Create(name, "job", Json::Value(Json::objectValue)));
    EXPECT_EQ(-1, ZMX::Task::Create("admin", name, Json::Value(Json::objectValue)));
    EXPECT_FALSE(ZMX::Task(name, "job").isValid());
    EXPECT_FALSE(ZMX::Task("admin", name).isValid());
  }
  EXPECT_EQ(-1, ZMX::Task::Create("admin", "job", Json::Value(3)));
}

TEST(ZmxTaskTest, DeeplyNestedRecordIsRejectedNotThrown) {
  Json::Value out;
  EXPECT_EQ(-1, ZMX::ParseTaskRecord("{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}", &out));
  EXPECT_EQ(-1, ZMX::ParseTaskRecord("[1]", &out));
  EXPECT_EQ(0, ZMX::ParseTaskRecord("{\"a\":[[[1]]]}", &out));
}

TEST(ZmxTaskTest, MalformedRecordReadsAsEmpty) {
  SandboxRoot root;
  ASSERT_EQ(0, ZMX::Task::Create("admin", "job", Json::Value(Json::objectValue)));
  testing_util::WriteFile(root.Path("run/zmx-task/admin/job.json"), "{\"data\": ");
  ZMX::Task task("admin", "job");
  EXPECT_FALSE(task.hasProperty("data"));
  EXPECT_TRUE(task.setProperty("data", Data(1)));  // the record is rewritten whole
  EXPECT_EQ(1, task.getProperty("data")["current"].asInt());
}

// One process rewrites the record while this one reads it: every read sees a
// whole record, never a torn or empty one.
TEST(ZmxTaskTest, ReaderNeverSeesHalfARecord) {
  SandboxRoot root;
  Json::Value initial(Json::objectValue);
  initial["data"] = Data(0);
  ASSERT_EQ(0, ZMX::Task::Create("admin", "race", initial));
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ZMX::Task task("admin", "race");
    for (int n = 1; n <= 400; ++n) {
      if (!task.setProperty("data", Data(n))) _exit(1);
    }
    _exit(0);
  }
  const std::string path = root.Path("run/zmx-task/admin/race.json");
  int reads = 0;
  int bad = 0;
  for (;;) {
    const std::string text = testing_util::ReadFile(path);
    Json::Value record;
    ++reads;
    if (ZMX::ParseTaskRecord(text, &record) != 0) {
      ++bad;
    } else {
      const Json::Value data = record["data"];
      const int n = data["current"].asInt();
      if (data != Data(n)) ++bad;
    }
    int status = 0;
    const pid_t done = waitpid(writer, &status, WNOHANG);
    if (done == writer) {
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(0, WEXITSTATUS(status));
      break;
    }
  }
  EXPECT_EQ(0, bad) << "of " << reads << " reads";
  EXPECT_EQ(400, ZMX::Task("admin", "race").getProperty("data")["current"].asInt());
}

// The names in the record folder other than the record "job.json".
std::vector<std::string> Strays(const std::string& folder) {
  DirFd dir;
  std::vector<std::string> names;
  EXPECT_EQ(0, DirFd::Open(folder.c_str(), &dir));
  EXPECT_EQ(0, dir.List(&names));
  std::erase(names, "job.json");
  return names;
}

// Each file call of a store fails in turn, for an object's first store (it
// reads the record and sweeps the folder) and for a later one (it writes over
// its own last store, unread): the store fails with the old record intact, or
// succeeds with the new one, and the writer's view of the record is what the
// file holds. Only a failed removal of the replaced record may leave a file
// behind, and the writer's next store removes it.
TEST(ZmxTaskTest, FaultAtEachCallOfAStoreKeepsTheOldRecord) {
  SandboxRoot root;
  ASSERT_EQ(0, ZMX::Task::Create("admin", "job", Data(0)));
  const std::string folder = root.Path("run/zmx-task/admin");
  struct Case {
    const char* name;
    bool stored_before;  // the writer has stored once already
  };
  for (const Case& c : {Case{"first store", false}, Case{"later store", true}}) {
    for (const int err : {ENOSPC, EIO}) {
      SCOPED_TRACE(c.name);
      std::unique_ptr<ZMX::Task> task;
      int value = ZMX::Task("admin", "job").getProperty("value").asInt();
      bool stored = false;
      bool left_one = false;
      const int64_t points = RunFaultLoop(
          FsCall::kAny, err,
          [&] {
            task = std::make_unique<ZMX::Task>("admin", "job");
            if (c.stored_before) {
              ASSERT_TRUE(task->setProperty("value", value));
            }
          },
          [&] { stored = task->setProperty("value", value + 1); },
          [&](const FaultRun& run) {
            if (stored) ++value;
            EXPECT_EQ(value, ZMX::Task("admin", "job").getProperty("value").asInt());
            EXPECT_EQ(Data(0)["fill"], ZMX::Task("admin", "job").getProperty("fill"));
            EXPECT_EQ(value, task->getProperty("value").asInt());
            if (!Strays(folder).empty()) {
              EXPECT_TRUE(stored);
              EXPECT_EQ(FsCall::kUnlink, run.fired_kind);
              left_one = true;
              EXPECT_TRUE(task->setProperty("value", value));
              EXPECT_EQ(0u, Strays(folder).size()) << "the next store removes what the failed removal left";
            }
          });
      EXPECT_TRUE(left_one);
      std::printf("task record store fault points, %s (errno %d): %lld\n", c.name, err,
                  static_cast<long long>(points));
    }
  }
  // What a writer that died left beside the record goes with the next
  // writer's first store.
  testing_util::WriteFile(folder + "/job.json.tmp.abcdefgh", "{}");
  ZMX::Task task("admin", "job");
  ASSERT_TRUE(task.setProperty("value", 0));
  ASSERT_TRUE(task.setProperty("value", 1));
  EXPECT_EQ(0u, Strays(folder).size());
}

}  // namespace
