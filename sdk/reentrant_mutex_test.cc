#include "sdk/reentrant_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// `m` is held once by the caller: another thread that asks for it must still
// wait a moment later, and gets it once the caller's unlock releases it.
void ExpectWaiterGetsItOnlyAfterLastUnlock(SDK::ReentrantMutex& m) {
  std::atomic<bool> other_got{false};
  std::thread waiter([&] {
    m.lock();
    other_got = true;
    m.unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(other_got);
  m.unlock();
  waiter.join();
  EXPECT_TRUE(other_got);
}

TEST(ReentrantMutexTest, NestedLockHoldsUntilOutermostUnlock) {
  SDK::ReentrantMutex m;
  m.lock();
  m.lock();
  m.lock();
  EXPECT_EQ(3, m.HeldByCaller());
  m.unlock();
  m.unlock();
  EXPECT_EQ(1, m.HeldByCaller());
  ExpectWaiterGetsItOnlyAfterLastUnlock(m);  // still held once
  EXPECT_EQ(0, m.HeldByCaller());
}

TEST(ReentrantMutexTest, UnlockByAnotherThreadDoesNothing) {
  SDK::ReentrantMutex m;
  m.lock();
  std::thread intruder([&] { m.unlock(); });
  intruder.join();
  EXPECT_EQ(1, m.HeldByCaller());
  ExpectWaiterGetsItOnlyAfterLastUnlock(m);
}

TEST(ReentrantMutexTest, ProcessWideInstanceIsReentrant) {
  SDK::SdkLock outer;
  {
    SDK::SdkLock inner;  // a wrapper calling another wrapper
    EXPECT_EQ(2, SDK::sdk_mutex().HeldByCaller());
  }
  EXPECT_EQ(1, SDK::sdk_mutex().HeldByCaller());
}

}  // namespace
