/*
 * Tests the session store and the login throttle against a fake clock that each test moves by
 * hand, so expiry and ordering are checked without waiting. The session tests cover token shape,
 * idle expiry and its restart on use, ending, malformed tokens, removal when the store or one
 * account is full, and the constant-time comparison. The throttle tests cover per-account and
 * per-address waits, forgetting old records, and attempts still running.
 */
#include "web/session_store.h"

#include <gtest/gtest.h>

#include "web/login_throttle.h"

namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;

// The closure from fn captures this, so a FakeClock must outlive every store or throttle built
// with it; each change to now is seen at once.
struct FakeClock {
  steady_clock::time_point now{};
  web::Clock fn() {
    return [this] { return now; };
  }
};

TEST(SessionStoreTest, SessionsExpireAfterTheIdleLimitAndUseRestartsIt) {
  FakeClock clock;
  // A capacity of 16 with a single session keeps removal for lack of room out of this test.
  web::SessionStore store(seconds(30), 16, clock.fn());
  std::string csrf;
  const std::string token = store.Create("alice", &csrf);
  ASSERT_EQ(64u, token.size());
  ASSERT_EQ(64u, csrf.size());
  EXPECT_NE(token, csrf);

  web::Session session;
  clock.now += seconds(29);
  // At 29 s idle the session is under the 30 s limit, so it holds and its idle time restarts.
  ASSERT_TRUE(store.Use(token, &session));
  EXPECT_EQ("alice", session.user);
  EXPECT_EQ(csrf, session.csrf);
  clock.now += seconds(29);  // 58 s after log-in, 29 s after the last use
  EXPECT_TRUE(store.Use(token, &session));
  clock.now += seconds(30);
  // The last use was at 58 s, so at 88 s the session has been idle for 30 s and reaches the limit;
  // Use fails and removes the entry.
  EXPECT_FALSE(store.Use(token, &session));
  clock.now = {};
  // Rewinding to the clock's zero would make a still-stored entry look fresh, so failing here
  // shows that Use removed it.
  EXPECT_FALSE(store.Use(token, &session));  // expired sessions are gone for good
}

TEST(SessionStoreTest, EndAndUnknownTokens) {
  web::SessionStore store(seconds(60));
  std::string csrf;
  const std::string a = store.Create("alice", &csrf);
  const std::string b = store.Create("alice", &csrf);
  EXPECT_NE(a, b);
  web::Session session;
  store.End(a);
  EXPECT_FALSE(store.Use(a, &session));
  EXPECT_TRUE(store.Use(b, &session));
  EXPECT_FALSE(store.Use("", &session));
  // A token one hex digit short finds nothing, because the lookup needs the exact key.
  EXPECT_FALSE(store.Use(b.substr(0, 63), &session));
}

TEST(SessionStoreTest, AFullStoreDropsTheLeastRecentlyUsedSession) {
  FakeClock clock;
  web::SessionStore store(seconds(600), 2, clock.fn());
  std::string csrf;
  const std::string first = store.Create("a", &csrf);
  clock.now += seconds(1);
  const std::string second = store.Create("b", &csrf);
  clock.now += seconds(1);
  web::Session session;
  // Using first at t=2 makes second, last used at t=1, the oldest entry, so creating third in the
  // store of capacity 2 removes second.
  ASSERT_TRUE(store.Use(first, &session));
  clock.now += seconds(1);
  const std::string third = store.Create("c", &csrf);
  EXPECT_TRUE(store.Use(first, &session));
  EXPECT_FALSE(store.Use(second, &session));
  EXPECT_TRUE(store.Use(third, &session));
}

TEST(SessionStoreTest, OneAccountCannotCrowdOutTheOthers) {
  FakeClock clock;
  web::SessionStore store(seconds(600), 32, clock.fn());
  std::string csrf;
  const std::string bob = store.Create("bob", &csrf);
  clock.now += seconds(1);
  const std::string first = store.Create("alice", &csrf);
  std::string last;
  // Forty more sessions for alice against a cap of 16 per account keep removing alice's oldest
  // one. The store holds at most 17 entries, well under 32, so bob's session is never the one
  // removed.
  for (int i = 0; i < 40; ++i) {
    clock.now += seconds(1);
    last = store.Create("alice", &csrf);
  }
  web::Session session;
  EXPECT_TRUE(store.Use(bob, &session));
  EXPECT_TRUE(store.Use(last, &session));
  EXPECT_FALSE(store.Use(first, &session));  // alice's oldest gave way
}

TEST(SessionStoreTest, SameSecretNeedsEqualNonEmptyStrings) {
  EXPECT_TRUE(web::SameSecret("abc", "abc"));
  EXPECT_FALSE(web::SameSecret("abc", "abd"));
  EXPECT_FALSE(web::SameSecret("abc", "ab"));
  EXPECT_FALSE(web::SameSecret("", ""));
}

TEST(LoginThrottleTest, FailuresPerAccountDoubleTheWaitUpToTheCeiling) {
  FakeClock clock;
  web::ThrottlePolicy policy;
  policy.free_account_failures = 3;
  policy.free_address_failures = 100;
  policy.max_wait = seconds(8);
  web::LoginThrottle throttle(policy, clock.fn());
  // The expected waits show the third failure already costs 1 s; each later failure doubles the
  // wait until it stops at the 8 s ceiling.
  const long want[] = {0, 0, 1, 2, 4, 8, 8};  // wait after 1, 2, ... failures
  for (long expected : want) {
    throttle.RecordFailure("alice", "10.0.0.1");
    // Asking from another address keeps the per-address count out of this check.
    EXPECT_EQ(expected, throttle.WaitSeconds("alice", "10.0.0.2"));
  }
  EXPECT_EQ(0, throttle.WaitSeconds("bob", "10.0.0.1"));  // the address is still under its limit
  clock.now += seconds(7);
  // Seven seconds into the 8 s wait, 1 s remains; one more second ends it.
  EXPECT_EQ(1, throttle.WaitSeconds("alice", "10.0.0.2"));
  clock.now += seconds(1);
  EXPECT_EQ(0, throttle.WaitSeconds("alice", "10.0.0.2"));
  throttle.RecordFailure("alice", "10.0.0.1");
  // The wait has run out but the failure count was kept, so one more failure goes straight back to
  // the ceiling.
  EXPECT_EQ(8, throttle.WaitSeconds("alice", "10.0.0.2"));
  throttle.RecordSuccess("alice", "10.0.0.1");
  EXPECT_EQ(0, throttle.WaitSeconds("alice", "10.0.0.2"));
}

TEST(LoginThrottleTest, FailuresFromOneAddressSlowEveryAccountTriedFromIt) {
  FakeClock clock;
  web::ThrottlePolicy policy;
  policy.free_account_failures = 100;
  policy.free_address_failures = 3;
  web::LoginThrottle throttle(policy, clock.fn());
  throttle.RecordFailure("a", "10.0.0.9");
  throttle.RecordFailure("b", "10.0.0.9");
  throttle.RecordFailure("c", "10.0.0.9");
  // Three failures from one address, each on a different account, already give a fourth account a
  // 1 s wait from that address, while another address waits 0.
  EXPECT_EQ(1, throttle.WaitSeconds("d", "10.0.0.9"));
  EXPECT_EQ(0, throttle.WaitSeconds("d", "10.0.0.8"));
  // Moving on by forget_after and recording an unrelated failure is what clears the old record of
  // 10.0.0.9.
  clock.now += policy.forget_after;
  throttle.RecordFailure("e", "10.0.0.7");  // old records are dropped on the way
  EXPECT_EQ(0, throttle.WaitSeconds("d", "10.0.0.9"));
}

TEST(LoginThrottleTest, AttemptsStillRunningCountAsFailures) {
  FakeClock clock;
  web::ThrottlePolicy policy;
  policy.free_account_failures = 3;
  web::LoginThrottle throttle(policy, clock.fn());
  // Three attempts begun in parallel, none answered yet: a fourth waits.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(0, throttle.BeginAttempt("alice", "10.0.0.1"));
  // The three unanswered attempts count like three failures, so the fourth is told to wait 1 s
  // even from a new address.
  EXPECT_EQ(1, throttle.BeginAttempt("alice", "10.0.0.2"));
  EXPECT_EQ(1, throttle.WaitSeconds("alice", "10.0.0.3"));  // a refused attempt adds nothing
  throttle.RecordSuccess("alice", "10.0.0.1");
  // After a success, a new attempt for alice starts with no wait.
  EXPECT_EQ(0, throttle.BeginAttempt("alice", "10.0.0.1"));
}

}  // namespace
