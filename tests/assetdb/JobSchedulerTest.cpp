/*
 * Exercises JobScheduler's rules for where a posted job runs, given the posting thread and the
 * flags. It also covers the cap on concurrent workers, the single wake message sent to the
 * main-thread queue, how RunPending picks jobs under a mask, and what a throwing job logs and
 * returns. The remaining tests cover cancelling queued jobs when the scheduler is destroyed, idle
 * workers ending on a test clock, and a main thread that runs a worker's job while it waits for a
 * shared lock. The fixture marks the test thread as the main thread, resets the live-callback
 * count and drains the main-thread queue before each test. After each test it checks that every
 * TrackedCallback was deleted.
 */
#include "assetdb/JobScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Vak/Bexlorn/Thread.h"
#include "Vak/Bexlorn/Exception.h"
#include "assetdb/SharedLock.h"
#include "content/AppGlobals.h"
#include "tests/assetdb/TestSupport.h"
#include "tests/content/LogCapture.h"

namespace {

// Ids are narrowed to uint32_t, the type every test below stores and compares them in.
uint32_t CurrentThread() { return static_cast<uint32_t>(Vak::Thread::GetCurrentId()); }

// Reads with a zero timeout until Get finds nothing, discarding each message, so a wake message
// left by one test cannot reach the next.
void DrainMainThreadQueue() {
  MainThreadQueue::Message message;
  while (MainThreadQueue::Instance().Get(&message, 0)) {
  }
}

// Counts live callbacks, so tests see that the scheduler deletes each one.
std::atomic<int> gLiveCallbacks{0};

// Invoke ignores its argument and returns 1, so a waiting post with a result pointer would receive
// 1 when the body returns normally.
class TrackedCallback : public CXCallbackBase {
public:
  explicit TrackedCallback(std::function<void()> body) : body_(std::move(body)) { ++gLiveCallbacks; }
  ~TrackedCallback() override { --gLiveCallbacks; }
  intptr_t Invoke(uintptr_t) override {
    body_();
    return 1;
  }

private:
  std::function<void()> body_;
};

class JobSchedulerTest : public ::testing::Test {
protected:
  // The scheduler's idea of the main thread must be this thread, because each case below compares
  // run threads with it.
  void SetUp() override {
    SetMainThread();
    gLiveCallbacks = 0;
    DrainMainThreadQueue();
  }
  // A positive count means some callback was never deleted; a negative one means more deletions
  // than constructions.
  void TearDown() override { EXPECT_EQ(gLiveCallbacks, 0) << "every callback is deleted"; }
};

// Where a waiting post runs its job, by poster and flags.
TEST_F(JobSchedulerTest, WaitingPostRunsWhereTheFlagsAllow) {
  enum Where { kInline, kWorker, kMainThread };
  struct Case {
    const char* name;
    bool fromMain;
    uint32_t flags;
    Where where;
  };
  // From the main thread a waiting post runs inline unless kNotOnMainThread sends it to a worker.
  // From another thread it runs inline unless kMainThreadOnly queues it, and then the poster
  // blocks until the main thread runs it.
  const std::vector<Case> cases = {
      {"main, no flags", true, 0, kInline},
      {"main, main-thread only", true, JobScheduler::kMainThreadOnly, kInline},
      {"main, not on main", true, JobScheduler::kNotOnMainThread, kWorker},
      {"main, not on main nor in lock waits", true, JobScheduler::kNotOnMainThread | JobScheduler::kNotInLockWait,
       kWorker},
      {"other, no flags", false, 0, kInline},
      {"other, not on main", false, JobScheduler::kNotOnMainThread, kInline},
      {"other, main-thread only", false, JobScheduler::kMainThreadOnly, kMainThread},
  };
  const uint32_t mainId = CurrentThread();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh scheduler per case, so WorkersStarted counts only this case's single post.
    JobScheduler scheduler;
    std::atomic<uint32_t> ranOn{0};
    std::atomic<uint32_t> posterId{0};
    // Stays -1 while Post has not returned, which lets the main-thread case prove the poster is
    // still blocked.
    std::atomic<int> result{-1};
    auto post = [&] {
      posterId = CurrentThread();
      result = scheduler.Post(new TrackedCallback([&] { ranOn = CurrentThread(); }), c.flags, 7) ? 1 : 0;
    };
    if (c.fromMain) {
      post();
    } else {
      std::thread poster(post);
      // The main thread waits until the job is queued, confirms the poster has no answer yet, then
      // runs it; with nothing left queued afterwards, RunPending returns 0.
      if (c.where == kMainThread) {
        ASSERT_TRUE(WaitUntil([&] { return scheduler.QueuedCount() == 1; }));
        EXPECT_EQ(result, -1) << "the poster waits";
        EXPECT_EQ(scheduler.RunPending(0), 0);
      }
      poster.join();
    }
    // Every case, inline, worker or main thread, reports success to the poster.
    EXPECT_EQ(result, 1);
    switch (c.where) {
    case kInline: EXPECT_EQ(ranOn, posterId); break;
    case kWorker:
      EXPECT_NE(ranOn, mainId);
      EXPECT_NE(ranOn, 0u);
      // One post needs exactly one worker.
      EXPECT_EQ(scheduler.WorkersStarted(), 1u);
      break;
    case kMainThread: EXPECT_EQ(ranOn, mainId); break;
    }
    // Running inline never starts a worker.
    if (c.where == kInline) {
      EXPECT_EQ(scheduler.WorkersStarted(), 0u);
    }
  }
}

// seen is read right after Post returns, so the check also shows that a waiting worker post
// returns only after its job has run.
TEST_F(JobSchedulerTest, ArgumentReachesTheCallback) {
  JobScheduler scheduler;
  std::atomic<uintptr_t> seen{0};
  ASSERT_TRUE(scheduler.Post(MakeCallback([&](uintptr_t argument) { seen = argument; }),
                             JobScheduler::kNotOnMainThread, 0xC0FFEE));
  EXPECT_EQ(seen, 0xC0FFEEu);
}

// Ten kNoWait jobs each block until go is set, so every Post returns at once and the jobs pile up.
// The scheduler then has to hold the surplus in its queue instead of starting more workers.
TEST_F(JobSchedulerTest, AtMostFourWorkersAtATime) {
  JobScheduler scheduler;
  std::atomic<bool> go{false};
  std::atomic<int> running{0};
  std::atomic<int> peak{0};
  std::atomic<int> finished{0};
  constexpr int kJobs = 10;
  for (int i = 0; i < kJobs; ++i) {
    ASSERT_TRUE(scheduler.Post(new TrackedCallback([&] {
                                 int now = ++running;
                                 // Raises peak to now unless another job already set it higher. On
                                 // failure compare_exchange_weak reloads seen, so the loop ends
                                 // once peak is at least now.
                                 for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
                                 }
                                 WaitUntil([&] { return go.load(); });
                                 --running;
                                 ++finished;
                               }),
                               JobScheduler::kNotOnMainThread | JobScheduler::kNoWait));
    // Checked after every post, not just at the end, so no intermediate burst can exceed the cap
    // unnoticed.
    EXPECT_LE(scheduler.LiveWorkers(), JobScheduler::kMaxWorkers);
  }
  // With every job blocked, running settles at four, leaving 10 - 4 = 6 jobs queued.
  ASSERT_TRUE(WaitUntil([&] { return running.load() == 4; }));
  EXPECT_EQ(scheduler.RunningCount(), 4u);
  EXPECT_EQ(scheduler.QueuedCount(), static_cast<size_t>(kJobs - 4));
  EXPECT_EQ(scheduler.WorkersStarted(), 4u);
  go = true;
  ASSERT_TRUE(WaitUntil([&] { return finished.load() == kJobs; }));
  EXPECT_EQ(peak, 4);
  // Together with the equal check above, the six queued jobs ran on the same four workers and no
  // fifth was started.
  EXPECT_LE(scheduler.WorkersStarted(), 4u);
}

// Three posters in turn each queue a kMainThreadOnly job and block until the main thread runs it.
// The queue should then hold exactly one message, with the values checked at the end, although
// three jobs passed through.
TEST_F(JobSchedulerTest, WakeMessageIsPostedOnceInTheSchedulersLife) {
  JobScheduler scheduler;
  std::atomic<int> ran{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> posters;
  for (int i = 0; i < 3; ++i) {
    posters.emplace_back([&] {
      if (scheduler.Post(new TrackedCallback([&] { ++ran; }), JobScheduler::kMainThreadOnly)) ++answered;
    });
    // Waiting for a count of one keeps the jobs one at a time, so each RunPending runs the only
    // queued job and returns 0.
    ASSERT_TRUE(WaitUntil([&] { return scheduler.QueuedCount() == 1; }));
    EXPECT_EQ(scheduler.RunPending(0), 0);
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(answered, 3);
  // Main-thread jobs never start workers.
  EXPECT_EQ(scheduler.WorkersStarted(), 0u);

  MainThreadQueue::Message message;
  // SetUp drained the queue, so this message came from the scheduler; the second Get finding
  // nothing shows it was posted only once.
  ASSERT_TRUE(MainThreadQueue::Instance().Get(&message, 0));
  EXPECT_EQ(message.message, 3524u);
  EXPECT_EQ(message.wParam, 0u);
  EXPECT_EQ(message.lParam, 0);
  EXPECT_FALSE(MainThreadQueue::Instance().Get(&message, 0));
}

// Traced: jobs 1, 2, 3 are queued, and job 1 also carries kNotInLockWait. Under that mask the
// first call skips job 1, runs 2 and returns the 2 jobs still queued. The second runs 3 and
// returns 1. The third finds no eligible job, runs nothing and returns 0. A zero mask then runs
// job 1.
TEST_F(JobSchedulerTest, RunPendingTakesTheFirstEligibleJobAndCountsTheRest) {
  JobScheduler scheduler;
  std::vector<int> order;
  auto job = [&](int id) { return new TrackedCallback([&order, id] { order.push_back(id); }); };
  // kNoWait makes these main-thread posts queue instead of running inline, as a waiting post from
  // the main thread does.
  const uint32_t queued = JobScheduler::kMainThreadOnly | JobScheduler::kNoWait;
  ASSERT_TRUE(scheduler.Post(job(1), queued | JobScheduler::kNotInLockWait));
  ASSERT_TRUE(scheduler.Post(job(2), queued));
  ASSERT_TRUE(scheduler.Post(job(3), queued));
  ASSERT_EQ(scheduler.QueuedCount(), 3u);

  // The lock wait's mask passes over job 1.
  EXPECT_EQ(scheduler.RunPending(JobScheduler::kNotInLockWait), 2);
  EXPECT_EQ(scheduler.RunPending(JobScheduler::kNotInLockWait), 1);
  EXPECT_EQ(scheduler.RunPending(JobScheduler::kNotInLockWait), 0);
  EXPECT_EQ(order, (std::vector<int>{2, 3}));
  EXPECT_EQ(scheduler.RunPending(0), 0);
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1}));
  EXPECT_EQ(scheduler.RunPending(0), 0) << "nothing left";
  EXPECT_EQ(scheduler.QueuedCount(), 0u);
  // The queued jobs sent a wake message that must not outlive this test.
  DrainMainThreadQueue();
}

// A job that throws still completes and its poster sees success, but the
// failure is not lost: it is logged with the place of the post, and the
// poster's result word is 0. A job that returns passes its result on.
TEST_F(JobSchedulerTest, ThrowingJobStillCompletesLogsWhereItWasPostedAndResultsInZero) {
  enum Where { kInline, kWorker, kMainThread };
  struct Case {
    const char* name;
    Where where;
    std::function<intptr_t()> body;
    const char* logged;  // null: nothing logged
    intptr_t result;
  };
  // Covers a standard exception, a Vak::Exception and a thrown int; a non-exception value is
  // logged as "unknown type". Jobs that return pass their value to the poster unchanged.
  const std::vector<Case> cases = {
      {"standard exception, inline", kInline, [] () -> intptr_t { throw std::runtime_error("disk gone"); }, "disk gone", 0},
      {"engine exception, on a worker", kWorker,
       [] () -> intptr_t { throw Vak::Exception(__FILE__, __LINE__, "engine reason"); }, "engine reason", 0},
      {"other value, on the main thread", kMainThread, [] () -> intptr_t { throw 17; }, "unknown type", 0},
      {"no exception, on a worker", kWorker, [] () -> intptr_t { return 42; }, nullptr, 42},
      {"no exception, on the main thread", kMainThread, [] () -> intptr_t { return 7; }, nullptr, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    content::test::LogCapture log;
    JobScheduler scheduler;
    // kInline posts from the main thread with no flags; kWorker and kMainThread use the flags
    // that, per the first test, send the job to a worker or to the main thread.
    const uint32_t flags = c.where == kInline   ? 0
                           : c.where == kWorker ? JobScheduler::kNotOnMainThread
                                                : JobScheduler::kMainThreadOnly;
    bool posted = false;
    intptr_t result = -1;
    unsigned line = 0;
    auto post = [&] {
      // Records the number of the next line, where Post is called, because the log must name the
      // post's place as "file:line)".
      line = __LINE__ + 1;
      // The last argument receives the job's return word, or 0 when the job threw; posted is true
      // either way.
      posted = scheduler.Post(MakeCallback([&c](uintptr_t) { return c.body(); }), flags, 0, nullptr, &result);
    };
    // A main-thread job must be posted from another thread, because a waiting post from the main
    // thread runs inline.
    if (c.where == kMainThread) {
      std::thread poster(post);
      ASSERT_TRUE(WaitUntil([&] { return scheduler.QueuedCount() == 1; }));
      scheduler.RunPending(0);
      poster.join();
    } else {
      post();
    }
    EXPECT_TRUE(posted);
    EXPECT_EQ(result, c.result);
    const std::string text = log.Text();
    if (c.logged) {
      EXPECT_NE(text.find(c.logged), std::string::npos) << text;
      EXPECT_NE(text.find(std::string(__FILE__) + ":" + std::to_string(line) + ")"), std::string::npos) << text;
      EXPECT_NE(text.find("JobScheduler"), std::string::npos) << text;
    } else {
      // A job that returns normally must leave the log completely empty.
      EXPECT_EQ(text, "");
    }
  }
  DrainMainThreadQueue();
}

// Two main-thread jobs are queued. One is a waiting post from another thread that carries a gate
// the test has entered; the other is a kNoWait post from the main thread. Destroying the scheduler
// has to cancel both.
TEST_F(JobSchedulerTest, JobsQueuedAtTheEndAreCancelled) {
  auto scheduler = std::make_unique<JobScheduler>();
  BusyGate gate;
  ASSERT_TRUE(gate.TryEnter());
  std::atomic<int> ran{0};
  std::atomic<int> answer{-1};
  std::thread poster([&] {
    answer = scheduler->Post(new TrackedCallback([&] { ++ran; }), JobScheduler::kMainThreadOnly, 0, &gate) ? 1 : 0;
  });
  ASSERT_TRUE(scheduler->Post(new TrackedCallback([&] { ++ran; }),
                              JobScheduler::kMainThreadOnly | JobScheduler::kNoWait));
  ASSERT_TRUE(WaitUntil([&] { return scheduler->QueuedCount() == 2; }));
  // Destroys the scheduler while both jobs are queued and one poster is still blocked in Post. The
  // poster must be released with false, and TearDown then checks that both callbacks were deleted.
  scheduler.reset();
  poster.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(ran, 0);
  EXPECT_FALSE(gate.IsBusy()) << "a cancelled job leaves its gate";
  DrainMainThreadQueue();
}

// TestClock takes the place of the clock the workers read. Advancing it one second per poll lets
// idle workers reach their idle limit without the test waiting in real time.
TEST_F(JobSchedulerTest, WorkersEndAfterFiveIdleSecondsOnTheClock) {
  TestClock clock;
  JobScheduler scheduler;
  std::atomic<int> ran{0};
  ASSERT_TRUE(scheduler.Post(new TrackedCallback([&] { ++ran; }), JobScheduler::kNotOnMainThread));
  ASSERT_TRUE(scheduler.Post(new TrackedCallback([&] { ++ran; }), JobScheduler::kNotOnMainThread));
  // Both waiting posts have run by the time they return.
  EXPECT_EQ(ran, 2);
  EXPECT_GE(scheduler.LiveWorkers(), 1u);
  // A worker may start its idle wait only after a move, so keep moving.
  EXPECT_TRUE(WaitUntil([&] {
    TestClock::Advance(1000);
    return scheduler.LiveWorkers() == 0;
  }));

  // Later work starts a worker again.
  const unsigned started = scheduler.WorkersStarted();
  ASSERT_TRUE(scheduler.Post(new TrackedCallback([&] { ++ran; }), JobScheduler::kNotOnMainThread));
  EXPECT_EQ(ran, 3);
  // Once every worker has ended, a new post has to start exactly one more.
  EXPECT_EQ(scheduler.WorkersStarted(), started + 1);
}

// A holder thread takes the lock with Acquire(true, -1) and, while holding it, makes a waiting
// kMainThreadOnly post. The main thread meanwhile blocks in Acquire(false, -1). The job can run,
// and the holder reach Release, only if that lock wait runs pending main-thread jobs, so the job
// is expected to run on the main thread.
TEST_F(JobSchedulerTest, MainThreadWaitingForASharedLockRunsAWorkersJob) {
  SharedLock lock;
  std::atomic<bool> posted{false};
  std::atomic<uint32_t> ranOn{0};
  std::atomic<bool> held{false};
  std::thread holder([&] {
    held = lock.Acquire(true, -1);
    // Holding the lock, the worker needs the main thread for a while.
    posted = JobScheduler::Instance().Post(new TrackedCallback([&] { ranOn = CurrentThread(); }),
                                           JobScheduler::kMainThreadOnly);
    lock.Release();
  });
  ASSERT_TRUE(WaitUntil([&] { return held.load(); }));
  // Succeeds only after the holder releases, which it can do only once the main thread has run its
  // job during this wait.
  EXPECT_TRUE(lock.Acquire(false, -1));
  holder.join();
  EXPECT_TRUE(posted);
  EXPECT_EQ(ranOn, CurrentThread());
  lock.Release();
  DrainMainThreadQueue();
}

} // namespace
