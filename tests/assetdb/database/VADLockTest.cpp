/*
 * Tests VADLock, the lock over the shared asset index, with a fake load cycle and a real IPC
 * record opened over a test database. FakeLoadCycle counts reloads, notes any reload run without
 * this thread's exclusive hold, and runs refresh threads that take the lock exclusively. The
 * fixture installs the cycle and a callback that appends delivered change flags to Delivered().
 * OtherProcessWrites bumps the shared change counter so that the next acquire sees the index as
 * changed. TearDown joins any refresh thread, drops leftover holds, and flushes pending flags with
 * one exclusive hold before unregistering.
 */
#include "assetdb/VADLock.h"

#include "IPCTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "assetdb/PersistentRecordList.h"
#include "assetdb/SharedLock.h"
#include "assetdb/VADIPC.h"
#include "content/AppGlobals.h"
#include "Vak/Bexlorn/Thread.h"
#include "platform/os/PlainMutex.h"

namespace {

using ipctest::Database;
using ipctest::Peer;
using ipctest::Record;
using ipctest::RecordBytes;

// The load cycle as the lock sees it: the reload is counted, and the refresh
// thread takes and releases an exclusive lock as the real one does.
class FakeLoadCycle : public VADLoadCycle {
public:
  // Joins in the destructor so that no refresh thread still runs once the cycle is gone.
  ~FakeLoadCycle() override { JoinRefresh(); }

  bool IsDatabaseOpen() override { return open; }
  void Reload() override {
    SharedLock& lock = VADLock::IndexLock();
    // Counts a reload as wrong unless the index lock is exclusive and this thread holds it. Tests
    // expect this count to stay zero.
    if (!lock.IsExclusive() || lock.ThreadHolds() == 0) ++reloadsNotExclusive;
    ++reloads;
  }
  // Joins the previous refresh thread under threadLock_ before starting the next, so at most one
  // refresh thread is kept.
  void StartRefreshThread() override {
    ++refreshStarts;
    platform::PlainMutexLock guard(threadLock_);
    if (refresh_ && refresh_->joinable()) refresh_->join();
    refresh_ = std::make_unique<std::thread>([] {
      VADLock lock;
      lock.Acquire(true);
    });
  }
  void JoinRefresh() {
    platform::PlainMutexLock guard(threadLock_);
    if (refresh_ && refresh_->joinable()) refresh_->join();
  }

  // Tests set this false to make every Acquire take nothing.
  std::atomic<bool> open{true};
  std::atomic<int> reloads{0};
  std::atomic<int> reloadsNotExclusive{0};
  std::atomic<int> refreshStarts{0};

private:
  platform::PlainMutex threadLock_;
  std::unique_ptr<std::thread> refresh_ GUARDED_BY(threadLock_);
};

// A function-local store, because the change callback is a plain function with no test object to
// write into.
std::vector<int>& Delivered() {
  static std::vector<int> delivered;
  return delivered;
}
void Deliver(int flags) { Delivered().push_back(flags); }

class VADLockTest : public testing::Test {
protected:
  void SetUp() override {
    Delivered().clear();
    VADLock::SetLoadCycle(&cycle_);
    VADLock::SetChangeCallback(Deliver);
    VADLock::SetChangeNotified(false);
    ASSERT_TRUE(IPCOpen(db_.Index().c_str(), false));
  }
  void TearDown() override {
    cycle_.JoinRefresh();
    while (VADLock::IndexLock().ThreadHolds() > 0) VADLock::IndexLock().Release();
    VADLock::SetChangeCallback(nullptr);
    {
      // Delivering clears what a failed case left pending.
      VADLock lock;
      if (lock.Acquire(true).IsHeld()) VADLock::AddChangeFlags(0x01);
    }
    VADLock::SetLoadCycle(nullptr);
    IPCClose();
  }
  // The first lock after opening loads; later ones find the counters equal.
  void Load() {
    VADLock lock;
    ASSERT_TRUE(lock.Acquire(true).IsHeld());
    // Exactly one reload, because only the first acquire after IPCOpen finds the counters unequal.
    ASSERT_EQ(cycle_.reloads.load(), 1);
  }
  // As a write by another process.
  void OtherProcessWrites() {
    RecordBytes bytes(db_);
    // Bumps the change counter in the shared record, so IPCChangeCounterDiffers becomes true for
    // this process.
    bytes.Put32(ipc_record::kChangeCounter, bytes.Get32(ipc_record::kChangeCounter) + 1);
  }

  Database db_;
  FakeLoadCycle cycle_;
};

TEST_F(VADLockTest, WithoutAnOpenDatabaseNothingIsTaken) {
  cycle_.open = false;
  for (bool exclusive : {false, true}) {
    for (uint32_t flags : {0u, 1u, 2u, 4u, 5u}) {
      SCOPED_TRACE(testing::Message() << "exclusive " << exclusive << " flags " << flags);
      VADLock lock;
      lock.Acquire(exclusive, flags);
      EXPECT_EQ(lock.State(), 0);
      EXPECT_EQ(VADLock::IndexLock().HoldCount(), 0u);
      EXPECT_FALSE(IPCIsOwner());
      lock.Release();
      EXPECT_EQ(VADLock::IndexLock().HoldCount(), 0u);
    }
  }
  EXPECT_EQ(cycle_.reloads.load(), 0);
}

TEST_F(VADLockTest, ASharedLockThatFindsTheIndexChangedReloadsExclusively) {
  {
    VADLock lock;
    ASSERT_TRUE(lock.Acquire(false).IsHeld());
    EXPECT_TRUE(lock.IsExclusive());  // the first lock loads
    EXPECT_TRUE(IPCIsOwner());
  }
  {
    VADLock lock;
    ASSERT_TRUE(lock.Acquire(false).IsHeld());
    EXPECT_FALSE(lock.IsExclusive());
  }
  OtherProcessWrites();
  VADLock lock;
  ASSERT_TRUE(lock.Acquire(false).IsHeld());
  // The shared request was taken exclusively to reload, which makes the reload count 2.
  EXPECT_TRUE(lock.IsExclusive());
  EXPECT_TRUE(VADLock::IndexLock().IsExclusive());
  EXPECT_EQ(cycle_.reloads.load(), 2);
  EXPECT_EQ(cycle_.reloadsNotExclusive.load(), 0);
  EXPECT_FALSE(IPCChangeCounterDiffers());
  lock.Release();
  EXPECT_EQ(VADLock::IndexLock().HoldCount(), 0u);
}

TEST_F(VADLockTest, ALockThatMayNotWaitLeavesTheReloadToTheRefreshThread) {
  Load();
  for (uint32_t flags : {1u, 2u, 5u}) {
    SCOPED_TRACE(testing::Message() << "flags " << flags);
    const int reloads = cycle_.reloads.load();
    const int starts = cycle_.refreshStarts.load();
    OtherProcessWrites();
    VADLock lock;
    // With these flags the acquire fails instead of waiting, and the reload is handed to a newly
    // started refresh thread.
    EXPECT_FALSE(lock.Acquire(false, flags).IsHeld());
    EXPECT_EQ(VADLock::IndexLock().ThreadHolds(), 0u);  // the refresh thread may hold it already
    EXPECT_EQ(cycle_.refreshStarts.load(), starts + 1);
    cycle_.JoinRefresh();
    EXPECT_EQ(cycle_.reloads.load(), reloads + 1);
    EXPECT_EQ(cycle_.reloadsNotExclusive.load(), 0);
    // After the refresh thread's reload the counters match, so the same flags now succeed.
    EXPECT_TRUE(lock.Acquire(false, flags).IsHeld());
  }
}

TEST_F(VADLockTest, ANestedSharedLockThatFindsTheIndexChangedFails) {
  Load();
  VADLock outer;
  ASSERT_TRUE(outer.Acquire(false).IsHeld());
  OtherProcessWrites();
  VADLock inner;
  // The outer shared hold keeps this thread from reloading exclusively. The inner acquire fails
  // and starts the one refresh thread, since Load reloaded inline.
  EXPECT_FALSE(inner.Acquire(false).IsHeld());
  EXPECT_EQ(cycle_.refreshStarts.load(), 1);
  EXPECT_TRUE(outer.IsHeld());
  EXPECT_EQ(VADLock::IndexLock().ThreadHolds(), 1u);
  EXPECT_EQ(cycle_.reloads.load(), 1);  // the refresh thread waits for the outer hold
  outer.Release();
  cycle_.JoinRefresh();
  EXPECT_EQ(cycle_.reloads.load(), 2);
}

TEST_F(VADLockTest, NestedExclusiveHoldsDeliverOnceAtTheOuterRelease) {
  Load();
  Delivered().clear();
  VADLock::AddExtraChangeFlags(0x80);
  {
    VADLock outer;
    ASSERT_TRUE(outer.Acquire(true).IsHeld());
    VADLock::AddChangeFlags(0x01);
    {
      VADLock inner;
      ASSERT_TRUE(inner.Acquire(true).IsHeld());
      VADLock::AddChangeFlags(0x40);
      {
        VADLock reader;  // a shared hold inside delivers nothing
        ASSERT_TRUE(reader.Acquire(false).IsHeld());
      }
    }
    EXPECT_TRUE(Delivered().empty());
    // 0x01 | 0x40 is pending, while the extra 0x80 is kept apart until delivery.
    EXPECT_EQ(VADLock::PendingChangeFlags(), 0x41u);
    EXPECT_FALSE(VADLock::ChangeNotified());
  }
  // One call with 0x41 | 0x80 = 0xC1, after which both stores are cleared.
  EXPECT_EQ(Delivered(), std::vector<int>{0xC1});
  EXPECT_EQ(VADLock::PendingChangeFlags(), 0u);
  EXPECT_EQ(VADLock::ExtraChangeFlags(), 0u);
  EXPECT_TRUE(VADLock::ChangeNotified());
}

TEST_F(VADLockTest, HoldsThatChangeNothingCallNoCallback) {
  Load();
  Delivered().clear();
  VADLock::AddExtraChangeFlags(0x10);  // alone they are no reason to call
  {
    VADLock lock;
    ASSERT_TRUE(lock.Acquire(true).IsHeld());
  }
  EXPECT_TRUE(Delivered().empty());
  {
    VADLock lock;  // a shared hold leaves the changes to the next exclusive one
    ASSERT_TRUE(lock.Acquire(false).IsHeld());
    VADLock::AddChangeFlags(0x02);
  }
  EXPECT_TRUE(Delivered().empty());
  EXPECT_FALSE(VADLock::ChangeNotified());
  {
    VADLock lock;
    ASSERT_TRUE(lock.Acquire(true).IsHeld());
  }
  // The later exclusive hold delivers the shared hold's 0x02 together with the extra 0x10, giving
  // 0x12.
  EXPECT_EQ(Delivered(), std::vector<int>{0x12});
}

TEST_F(VADLockTest, TheMainThreadsWaitIsCounted) {
  Load();
  Delivered().clear();
  SetMainThread();
  std::atomic<bool> taken{false};
  std::thread writer([&] {
    VADLock lock;
    ASSERT_TRUE(lock.Acquire(true).IsHeld());
    taken = true;
    VADLock::AddChangeFlags(0x20);
    // The writer keeps its exclusive hold until the main thread's shared acquire is counted as
    // waiting.
    EXPECT_TRUE(WaitUntil([] { return VADLock::MainThreadWaits() == 1; }));
  });
  ASSERT_TRUE(WaitUntil([&] { return taken.load(); }));
  EXPECT_EQ(VADLock::MainThreadWaits(), 0);
  {
    VADLock lock;
    EXPECT_TRUE(lock.Acquire(false).IsHeld());
    // Back to zero once the main thread holds the lock.
    EXPECT_EQ(VADLock::MainThreadWaits(), 0);
  }
  writer.join();
  EXPECT_EQ(Delivered(), std::vector<int>{0x20});
}

TEST_F(VADLockTest, OwnershipHeldElsewhere) {
  Load();
  IPCReleaseOwnership();
  Peer owner(db_, "owner", {"open", "take", "await:" + db_.Scratch("go"), "release", "close"});
  ASSERT_TRUE(owner.Reaches("take 1"));

  VADLock lock;
  // With kTry | kNoRequest the acquire fails without asking the owner, so no requester is
  // recorded.
  EXPECT_FALSE(lock.Acquire(true, VADLock::kTry | VADLock::kNoRequest).IsHeld());
  EXPECT_EQ(Record().requester, -1);
  // With kTimed the acquire fails after recording this process's id as the requester.
  EXPECT_FALSE(lock.Acquire(false, VADLock::kTimed).IsHeld());
  EXPECT_EQ(Record().requester, static_cast<int32_t>(Vak::Thread::GetProcessId()));
  EXPECT_EQ(VADLock::IndexLock().HoldCount(), 0u);

  // Without flags the lock waits for the owner to let go.
  std::atomic<bool> held{false};
  std::thread waiter([&] {
    VADLock blocking;
    held = blocking.Acquire(true).IsHeld();
  });
  // Lets the peer release ownership, which ends the waiter's blocking acquire.
  db_.Signal("go");
  waiter.join();
  EXPECT_TRUE(held.load());
  EXPECT_TRUE(IPCIsOwner());
  EXPECT_TRUE(owner.Ends());
}

TEST_F(VADLockTest, TheRecordListLookUpTakesTheLockShared) {
  Load();
  OtherProcessWrites();
  PersistentRecordList list;
  // Contains takes the lock shared; the changed counter makes it reload once, and the hold is gone
  // when it returns.
  EXPECT_FALSE(list.Contains(KUID()));
  EXPECT_EQ(cycle_.reloads.load(), 2);
  EXPECT_EQ(VADLock::IndexLock().HoldCount(), 0u);
}

} // namespace
