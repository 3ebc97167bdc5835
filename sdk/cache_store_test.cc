// Expiry of the daemon's account cache with an injected clock.
#include "sdk/cache_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "common/testing/sandbox.h"
#include "fsutil/testing/unreadable_file.h"
#include "sdk/testing/cache_testing.h"

namespace ZMXCache {
namespace {

constexpr int64_t kStart = 1700000000;

TEST(UserGroupCacheTest, StaleAfter43200SecondsOrWhenExpired) {
  testing_util::SandboxRoot root;
  testing_util::WritePlatformFiles(root);
  int64_t now = kStart;
  LocalCache cache([&now] { return now; });
  SDK::CacheUserRecord alice;
  SDK::CacheUserRecord bob;
  ASSERT_EQ(0, cache.GetUser("alice", &alice));
  ASSERT_EQ(0, cache.GetUser("bob", &bob));
  EXPECT_EQ(kStart, alice.cache_time);
  EXPECT_TRUE(bob.expired);

  testing_util::WriteFile(root.Path("/etc/passwd"),
                          "alice:x:1001:100:Alice:/home/alice2:/bin/sh\n"
                          "bob:x:1002:100:Bob:/home/bob2:/bin/sh\n");
  struct Step {
    int64_t elapsed;
    const char* alice_home;
    int64_t alice_cache_time;
  };
  const Step steps[] = {
      {43199, "/home/alice", kStart},           // answered from the cache
      {43200, "/home/alice", kStart},           // not yet older than the limit
      {43201, "/home/alice2", kStart + 43201},  // loaded again
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.elapsed);
    now = kStart + step.elapsed;
    ASSERT_EQ(0, cache.GetUser("alice", &alice));
    EXPECT_EQ(step.alice_home, alice.home);
    EXPECT_EQ(step.alice_cache_time, alice.cache_time);
  }
  // An expired account is loaded again at every lookup.
  now = kStart + 1;
  ASSERT_EQ(0, cache.GetUser("bob", &bob));
  EXPECT_EQ("/home/bob2", bob.home);
  EXPECT_EQ(kStart + 1, bob.cache_time);

  // Removed from the platform: the stale entry is not served.
  testing_util::WriteFile(root.Path("/etc/passwd"), "bob:x:1002:100:Bob:/home/bob2:/bin/sh\n");
  now = kStart + 2 * 43201;
  EXPECT_EQ(-1, cache.GetUser("alice", &alice));
}

TEST(UserGroupCacheTest, GroupsExpireAfter43200Seconds) {
  testing_util::SandboxRoot root;
  testing_util::WritePlatformFiles(root);
  int64_t now = kStart;
  LocalCache cache([&now] { return now; });
  GroupRecord group;
  ASSERT_EQ(0, cache.GetGroup("administrators", &group));
  EXPECT_EQ(std::vector<std::string>{"alice"}, group.members);
  testing_util::WriteFile(root.Path("/etc/group"), "users:x:100:\nadministrators:x:101:alice,bob\n");
  now = kStart + 43200;
  ASSERT_EQ(0, cache.GetGroup("administrators", &group));
  EXPECT_EQ(1u, group.members.size());
  now = kStart + 43201;
  ASSERT_EQ(0, cache.GetGroup("administrators", &group));
  EXPECT_EQ(2u, group.members.size());
}

// A shares.conf that cannot be read lists no share at all: a list cut short
// by a failing read would drop the shares after it from the cache.
TEST(ShareAgentTest, AnUnreadableShareConfListsNothing) {
  testing_util::SandboxRoot root;
  ASSERT_EQ(0, mkdir(root.Path("etc").c_str(), 0755));
  ASSERT_EQ(0, mkdir(root.Path("etc/orva").c_str(), 0755));
  testing_util::WriteFile(root.Path("etc/orva/shares.conf"), "[photo]\npath=/volume1/photo\n");
  ShareAgent agent;
  std::vector<std::string> names;
  ASSERT_EQ(0, agent.ListShares(&names));
  EXPECT_EQ(std::vector<std::string>{"photo"}, names);
  fsutil_testing::ForEachUnreadableFile(root.Path("etc/orva/shares.conf"), [&] {
    std::vector<std::string> none;
    EXPECT_EQ(-1, agent.ListShares(&none));
    EXPECT_TRUE(none.empty());
  });
}

}  // namespace
}  // namespace ZMXCache
