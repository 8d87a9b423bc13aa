#include "platform/os/Condition.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Two threads take turns through one counter: each waits, under the mutex,
// for the count that is its turn. A wake-up lost or a hold not taken again
// after the wait stalls or tears the count.
TEST(Condition, WaitersWakeToTheStateTheyWaitFor) {
  platform::PlainMutex mutex;
  platform::Condition turned;
  constexpr int kRounds = 2000;
  int count = 0;
  auto takeTurns = [&](int parity) {
    for (int i = 0; i < kRounds; ++i) {
      platform::PlainMutexLock hold(mutex);
      while (count % 2 != parity) turned.Wait(mutex);
      ++count;
      turned.NotifyAll();
    }
  };
  std::thread odd(takeTurns, 1);
  takeTurns(0);
  odd.join();
  EXPECT_EQ(count, 2 * kRounds);
}

TEST(Condition, AWaitPastItsDeadlineReturnsFalseStillHolding) {
  platform::PlainMutex mutex;
  platform::Condition never;
  platform::PlainMutexLock hold(mutex);
  EXPECT_FALSE(never.WaitUntil(mutex, std::chrono::steady_clock::now() - std::chrono::seconds(1)));
  EXPECT_FALSE(never.WaitFor(mutex, std::chrono::steady_clock::duration::zero()));
  // Held again: another thread does not get in until this scope ends.
  bool entered = false;
  std::thread other([&] {
    platform::PlainMutexLock inner(mutex);
    entered = true;
  });
  EXPECT_FALSE(entered);
  hold.Unlock();
  other.join();
  EXPECT_TRUE(entered);
}

} // namespace
