/*
 * Implements a reader/writer lock that is recursive per thread, plus a counted critical section
 * and a one-at-a-time gate. All SharedLock state changes only under section_, in TryTake and
 * Release. Acquire retries TryTake in back-off rounds and sleeps on freed_, which the last release
 * sets and every take resets. An exclusive waiter raises waitingWriters_ for its whole wait, so
 * other threads' new shared requests are refused meanwhile.
 */
#include "assetdb/SharedLock.h"

#include "platform/os/Thread.h"

#include "Vak/Bexlorn/PString.h"
#include "Vak/Bexlorn/PStringCache.h"
#include "Vak/Bexlorn/Thread.h"
#include "Vak/Bexlorn/Time.h"
#include "assetdb/BlockingScreen.h"
#include "assetdb/JobScheduler.h"
#include "content/AppGlobals.h"

namespace {

uint32_t CurrentThread() { return static_cast<uint32_t>(Vak::Thread::GetCurrentId()); }

} // namespace

std::atomic<SharedLock::DropUnusedResourcesHook> SharedLock::dropUnusedResources_{nullptr};

SharedLock::SharedLock() = default;
SharedLock::~SharedLock() = default;

void SharedLock::SetDropUnusedResourcesHook(DropUnusedResourcesHook hook) { dropUnusedResources_.store(hook); }

// The decision rests on the holder list. Another thread's request is granted only shared, with no
// exclusive hold and no waiting writer. The caller's own holds always admit one more shared hold,
// and an exclusive one only when it already holds exclusively and alone. A shared holder asking
// for exclusive gets kUpgrade.
SharedLock::Take SharedLock::TryTake(bool exclusive) {
  const uint32_t self = CurrentThread();
  Vak::SingleLock guard(&section_, true);
  bool granted;
  if (holdCount_ == 0) {
    granted = exclusive || waitingWriters_ == 0;
  } else {
    bool mine = false;
    bool onlyMine = true;
    for (uint32_t id : holders_) {
      if (id == self) {
        mine = true;
      } else {
        onlyMine = false;
      }
    }
    if (!mine) {
      granted = !exclusive && !exclusive_ && waitingWriters_ == 0;
    } else if (!exclusive) {
      granted = true;
    } else if (onlyMine && exclusive_) {
      granted = true;
    } else {
      return exclusive_ ? Take::kRefused : Take::kUpgrade;
    }
  }
  if (!granted) return Take::kRefused;
  ++holdCount_;
  if (exclusive) exclusive_ = true;
  holders_.Append(self);
  // Every take resets both events, so waiters sleeping on freed_ keep sleeping until the next last
  // release.
  event_.Reset();
  freed_.Reset();
  return Take::kTaken;
}

bool SharedLock::TryAcquire(bool exclusive) { return TryTake(exclusive) == Take::kTaken; }

bool SharedLock::Release() {
  const uint32_t self = CurrentThread();
  bool last;
  {
    Vak::SingleLock guard(&section_, true);
    if (!holders_.Remove(self)) return false;
    --holdCount_;
    last = holdCount_ == 0;
    if (last) exclusive_ = false;
  }
  // The events are set after section_ is left. freed_ is set only when the count reaches zero,
  // which ends a sleeping waiter's round early.
  event_.Set();
  if (last) freed_.Set();
  return last;
}

void SharedLock::MarkActions(bool firstMark) {
  if (firstMark) {
    BlockingScreen::Instance().Show();
  } else {
    BlockingScreen::Instance().Refresh();
  }
  DropUnusedCaches();
}

void SharedLock::DropUnusedCaches() {
  if (DropUnusedResourcesHook hook = dropUnusedResources_.load()) hook();
  Vak::PString::cache()->CollectGarbage();
}

bool SharedLock::Acquire(bool exclusive, long timeoutMs) {
  Take take = TryTake(exclusive);
  if (take == Take::kTaken) return true;
  if (timeoutMs == 0 || take == Take::kUpgrade) return false;

  const bool mainThread = IsMainThread();
  const unsigned long start = Vak::Time::Ms();
  // The time-out counts from the start; the marks from the previous mark.
  unsigned long markReference = start;
  bool screenShown = false;

  // The loop below only breaks, so the decrement after it runs on every way out of the wait.
  if (exclusive) {
    Vak::SingleLock guard(&section_, true);
    ++waitingWriters_;
  }
  bool taken = false;
  // Starting below zero makes BackOffMs yield through the early rounds, then sleep 1, 2 and so on
  // up to 20 ms a round.
  for (int round = kBackOffStart;; ++round) {
    take = TryTake(exclusive);
    if (take != Take::kRefused) {
      taken = take == Take::kTaken;
      break;
    }
    // The last release ends the round at once. Freed already set means the
    // lock went free and this thread was still refused (a writer is ahead):
    // then the round sleeps.
    if (const unsigned long ms = BackOffMs(round); ms == 0) {
      platform::YieldThread();
    } else if (freed_.Lock(0)) {
      Vak::Time::Delay(ms);
    } else {
      freed_.Lock(ms);
    }
    const unsigned long now = Vak::Time::Ms();
    // The unsigned difference of Ms() readings stays right across its wrap, and a negative timeout
    // never breaks the loop.
    if (timeoutMs > 0 && now - start > static_cast<unsigned long>(timeoutMs)) break;
    if (!mainThread) continue;
    if (now - markReference > kMainThreadMarkMs) {
      MarkActions(!screenShown);
      screenShown = true;
      markReference = now;
    }
    // Pending main-thread jobs run on every round, not only at the marks.
    JobScheduler::Instance().RunPending(JobScheduler::kNotInLockWait);
  }
  if (screenShown) BlockingScreen::Instance().Hide();
  if (exclusive) {
    Vak::SingleLock guard(&section_, true);
    --waitingWriters_;
  }
  return taken;
}

uint32_t SharedLock::HoldCount() {
  Vak::SingleLock guard(&section_, true);
  return holdCount_;
}

bool SharedLock::IsExclusive() {
  Vak::SingleLock guard(&section_, true);
  return exclusive_;
}

uint32_t SharedLock::WaitingWriters() {
  Vak::SingleLock guard(&section_, true);
  return waitingWriters_;
}

uint32_t SharedLock::ThreadHolds() {
  const uint32_t self = CurrentThread();
  Vak::SingleLock guard(&section_, true);
  uint32_t n = 0;
  for (uint32_t id : holders_)
    if (id == self) ++n;
  return n;
}

// ---- CountedLock

void CountedLock::Lock() {
  // owner_ and depth_ are written only once section_ is held, so Unlock compares against the
  // holding thread's id.
  section_.Lock();
  owner_.store(CurrentThread());
  ++depth_;
}

bool CountedLock::Unlock() {
  if (depth_.load() == 0 || owner_.load() != CurrentThread()) return false;
  if (--depth_ == 0) owner_.store(0);
  section_.Unlock();
  return true;
}

// ---- BusyGate

bool BusyGate::TryEnter() {
  Vak::SingleLock guard(&section_, true);
  if (busy_ != 0) return false;
  busy_ = 1;
  entered_ = true;
  event_.Reset();
  return true;
}

void BusyGate::Enter() {
  if (TryEnter()) return;
  {
    Vak::SingleLock guard(&section_, true);
    ++waiting_;
  }
  // After each wake-up the gate is tried again, since another waiter woken by the same Leave may
  // have entered first.
  do {
    event_.Lock();
  } while (!TryEnter());
  Vak::SingleLock guard(&section_, true);
  --waiting_;
}

void BusyGate::Leave() {
  Vak::SingleLock guard(&section_, true);
  busy_ = 0;
  entered_ = false;
  event_.Set();
}

bool BusyGate::IsBusy() {
  Vak::SingleLock guard(&section_, true);
  return busy_ != 0;
}

bool BusyGate::IsEntered() {
  Vak::SingleLock guard(&section_, true);
  return entered_;
}

int32_t BusyGate::WaitingCount() {
  Vak::SingleLock guard(&section_, true);
  return waiting_;
}
