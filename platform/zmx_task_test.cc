#include "platform/zmx_task.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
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
  // Another writer changes the record in place, to a record of the same
  // length: the file is the same, only its bytes tell.
  ASSERT_TRUE(ZMX::Task("admin", "job").setProperty("mine", 7));
  EXPECT_EQ(7, task.getProperty("mine").asInt());
  ASSERT_TRUE(ZMX::Task("admin", "job").setProperty("mine", 8));
  ASSERT_TRUE(task.setProperty("theirs", 1));
  EXPECT_EQ(8, ZMX::Task("admin", "job").getProperty("mine").asInt()) << "the other writer's store is kept";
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

// A record file keeps the owner and mode it has, at a writer's first store
// and at later ones, whether they write over the file or, for a record that
// grows, put a fresh file in its place.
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
    // Grows (a fresh file), keeps its length (in place), grows, shrinks, grows
    // past a page (a fresh file), keeps that length (a fresh file again).
    for (const size_t length : {10, 10, 300, 20, 5000, 5000}) {
      SCOPED_TRACE(length);
      ASSERT_TRUE(task.setProperty("n", std::string(length, 'x')));
      struct stat got;
      ASSERT_EQ(0, stat(path.c_str(), &got));
      EXPECT_EQ(want.st_uid, got.st_uid);
      EXPECT_EQ(want.st_gid, got.st_gid);
      EXPECT_EQ(want.st_mode, got.st_mode);
      EXPECT_EQ(std::string(length, 'x'), ZMX::Task("admin", "job").getProperty("n").asString());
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

// The record of the race below at step `n`: most of a page long (records
// of one page are rewritten in place), its bytes all changed at every step,
// its length alternating between two stores in place and one that grows.
constexpr int kRaceSteps = 2000;

Json::Value RaceData(int n) {
  Json::Value data(Json::objectValue);
  data["current"] = n;
  data["fill"] = std::string(static_cast<size_t>(3000 - (n % 3) * 100), static_cast<char>('a' + n % 26));
  return data;
}

// One process rewrites the record while this one reads it as every reader
// does, through a task object: every read sees a whole record, never a torn
// or empty one.
TEST(ZmxTaskTest, ReaderNeverSeesHalfARecord) {
  SandboxRoot root;
  Json::Value initial(Json::objectValue);
  initial["data"] = RaceData(0);
  ASSERT_EQ(0, ZMX::Task::Create("admin", "race", initial));
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    ZMX::Task task("admin", "race");
    for (int n = 1; n <= kRaceSteps; ++n) {
      if (!task.setProperty("data", RaceData(n))) _exit(1);
    }
    _exit(0);
  }
  ZMX::Task reader("admin", "race");  // keeps the record it read between reads
  int reads = 0;
  int bad = 0;
  for (;;) {
    // Every other read by a fresh object, which opens and parses the file.
    const Json::Value data =
        reads % 2 == 0 ? reader.getProperty("data") : ZMX::Task("admin", "race").getProperty("data");
    ++reads;
    if (data != RaceData(data["current"].asInt())) ++bad;
    int status = 0;
    const pid_t done = waitpid(writer, &status, WNOHANG);
    if (done == writer) {
      ASSERT_TRUE(WIFEXITED(status));
      ASSERT_EQ(0, WEXITSTATUS(status));
      break;
    }
  }
  EXPECT_EQ(0, bad) << "of " << reads << " reads";
  EXPECT_EQ(kRaceSteps, reader.getProperty("data")["current"].asInt());
  // What stays on disk is the last record, a single line of JSON.
  const std::string text = testing_util::ReadFile(root.Path("run/zmx-task/admin/race.json"));
  Json::Value stored;
  ASSERT_EQ(0, ZMX::ParseTaskRecord(text, &stored));
  EXPECT_EQ(RaceData(kRaceSteps), stored["data"]);
  EXPECT_EQ(text.find('\n'), text.size() - 1);
}

// A store rewrites the file under the folder's exclusive lock; a reader that
// comes meanwhile waits for it and then reads the new record, never the
// half-written file, also when it holds the old record from an earlier read.
TEST(ZmxTaskTest, ReaderWaitsForAStoreInProgress) {
  SandboxRoot root;
  Json::Value initial(Json::objectValue);
  initial["data"] = Data(1);
  ASSERT_EQ(0, ZMX::Task::Create("admin", "job", initial));
  const std::string folder = root.Path("run/zmx-task/admin");
  const std::string path = folder + "/job.json";
  ZMX::Task reader("admin", "job");
  ASSERT_EQ(Data(1), reader.getProperty("data"));
  Json::Value next(Json::objectValue);
  next["data"] = Data(2);
  const std::string next_text = Json::FastWriter().write(next);
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    // A writer halfway through a store in place.
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    const int file = open(path.c_str(), O_WRONLY);
    if (dir < 0 || file < 0 || flock(dir, LOCK_EX) != 0) _exit(1);
    if (pwrite(file, next_text.data(), next_text.size() / 2, 0) < 0 || write(ready[1], "x", 1) != 1) _exit(1);
    usleep(200 * 1000);
    if (pwrite(file, next_text.data(), next_text.size(), 0) < 0 ||
        ftruncate(file, static_cast<off_t>(next_text.size())) != 0) {
      _exit(1);
    }
    _exit(flock(dir, LOCK_UN) == 0 ? 0 : 1);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(1, read(ready[0], &byte, 1));
  close(ready[0]);
  EXPECT_EQ(Data(2), reader.getProperty("data"));
  int status = 0;
  ASSERT_EQ(writer, waitpid(writer, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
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
// reads the record and sweeps the folder), a later one that writes over the
// file and a later one whose record grows (a fresh file put in place): the
// store fails with the old record intact, or succeeds with the new one, and
// the writer's view of the record is what the file holds. Only a failed
// removal of a replaced file may leave a file behind, and the writer's next
// store removes it.
TEST(ZmxTaskTest, FaultAtEachCallOfAStoreKeepsTheOldRecord) {
  SandboxRoot root;
  Json::Value initial = Data(0);
  initial["value"] = 100;  // three digits all along: its stores keep the length
  ASSERT_EQ(0, ZMX::Task::Create("admin", "job", initial));
  const std::string folder = root.Path("run/zmx-task/admin");
  struct Case {
    const char* name;
    bool stored_before;  // the writer has stored once already
    bool grows;          // the store lengthens the record
  };
  for (const Case& c : {Case{"first store", false, true}, Case{"later store in place", true, false},
                        Case{"later store that grows", true, true}}) {
    for (const int err : {ENOSPC, EIO}) {
      SCOPED_TRACE(c.name);
      std::unique_ptr<ZMX::Task> task;
      int value = ZMX::Task("admin", "job").getProperty("value").asInt();
      // The store: the next value, and with a growing record a longer tail.
      const auto store = [&](int v) {
        task->beginUpdate();
        (void)task->setProperty("value", v);
        if (c.grows) (void)task->setProperty("tail", std::string(static_cast<size_t>(v), '+'));
        return task->endUpdate();
      };
      bool stored = false;
      bool left_one = false;
      const int64_t points = RunFaultLoop(
          FsCall::kAny, err,
          [&] {
            task = std::make_unique<ZMX::Task>("admin", "job");
            if (c.stored_before) {
              ASSERT_TRUE(store(value));
            }
          },
          [&] { stored = store(value + 1); },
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
      EXPECT_EQ(c.grows, left_one);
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
