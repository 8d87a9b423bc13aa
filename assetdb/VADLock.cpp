/*
 * Keeps the process-wide state behind every VADLock: the installed load cycle, the change flags
 * awaiting delivery, the change callback and a count of main-thread waits, all atomics that any
 * thread may read or set. Acquire takes the process-local index lock, then cross-process
 * ownership, and reloads the index when another process's change counter differs. Release hands
 * the gathered flags to the callback only at the outermost release of an exclusive hold.
 */
#include "assetdb/VADLock.h"

#include <atomic>

#include "Vak/Bexlorn/Time.h"
#include "assetdb/SharedLock.h"
#include "assetdb/VADIPC.h"
#include "content/AppGlobals.h"

namespace {

// While this is null, DatabaseOpen is false and every Acquire returns without holding anything.
std::atomic<VADLoadCycle*> gLoadCycle{nullptr};
std::atomic<uint32_t> gPendingFlags{0};
std::atomic<uint32_t> gExtraFlags{0};
std::atomic<VADLock::ChangeCallback> gChangeCallback{nullptr};
std::atomic<bool> gChangeNotified{false};
// Counted up around each wait the main thread makes; a release that delivers flags sleeps
// kReleaseDelayMs while this is nonzero.
std::atomic<int32_t> gMainThreadWaits{0};

bool DatabaseOpen() {
  VADLoadCycle* cycle = gLoadCycle.load();
  return cycle != nullptr && cycle->IsDatabaseOpen();
}

} // namespace

void VADLock::SetLoadCycle(VADLoadCycle* cycle) { gLoadCycle.store(cycle); }

SharedLock& VADLock::IndexLock() {
  static SharedLock* const lock = new SharedLock;  // threads may still release it at exit
  return *lock;
}

void VADLock::AddChangeFlags(uint32_t bits) { gPendingFlags.fetch_or(bits); }
void VADLock::AddExtraChangeFlags(uint32_t bits) { gExtraFlags.fetch_or(bits); }
uint32_t VADLock::PendingChangeFlags() { return gPendingFlags.load(); }
uint32_t VADLock::ExtraChangeFlags() { return gExtraFlags.load(); }
void VADLock::SetChangeCallback(ChangeCallback callback) { gChangeCallback.store(callback); }
VADLock::ChangeCallback VADLock::GetChangeCallback() { return gChangeCallback.load(); }
bool VADLock::ChangeNotified() { return gChangeNotified.load(); }
void VADLock::SetChangeNotified(bool notified) { gChangeNotified.store(notified); }
int32_t VADLock::MainThreadWaits() { return gMainThreadWaits.load(); }

// The lock's own steps take and drop IndexLock() in the mode chosen at run
// time; the analysis checks their callers against the annotations instead.
void VADLock::Drop() NO_THREAD_SAFETY_ANALYSIS {
  state_ &= static_cast<uint8_t>(~kHeld);
  IndexLock().Release();
}

VADLock& VADLock::Acquire(bool exclusive, uint32_t flags) NO_THREAD_SAFETY_ANALYSIS {
  if (!DatabaseOpen()) {
    // With no open database, state_ stays 0, so IsHeld is false and Release does nothing.
    state_ = 0;
    return *this;
  }
  state_ = exclusive ? kExclusive : 0;
  SharedLock& lock = IndexLock();
  const bool mainThread = IsMainThread();
  if (mainThread) ++gMainThreadWaits;
  bool taken;
  if (flags & kTry) {
    taken = lock.TryAcquire(exclusive);
  } else {
    taken = lock.Acquire(exclusive, (flags & kTimed) ? kTimedWaitMs : -1);
  }
  if (mainThread) --gMainThreadWaits;
  if (!taken) return *this;
  state_ |= kHeld;

  // A try or timed lock never blocks on ownership or a reload; it drops the hold and reports
  // failure instead.
  const bool mayNotWait = (flags & (kTry | kTimed)) != 0;
  if (!IPCIsOwner() && !IPCTryTakeOwnership((flags & kNoRequest) == 0)) {
    if (mayNotWait) {
      Drop();
      return *this;
    }
    IPCWaitForOwnership();
  }
  if (!IPCChangeCounterDiffers()) return *this;

  // Another process wrote the index.
  if (mayNotWait) {
    Drop();
    // The hold is given up, so IsHeld reports failure while the refresh thread reloads.
    gLoadCycle.load()->StartRefreshThread();
    return *this;
  }
  if (!IsExclusive()) {
    Drop();
    // A thread that still holds the lock shared (a nested hold) cannot make
    // it exclusive; the refresh thread reloads once every hold is gone.
    if (!lock.Acquire(true, -1)) {
      gLoadCycle.load()->StartRefreshThread();
      return *this;
    }
    state_ |= kHeld | kExclusive;
  }
  // Read again once exclusive, because a shared hold was dropped and retaken on the way; the index
  // reloads only if the counter still differs.
  if (IPCChangeCounterDiffers()) {
    IPCTakeChangeCounter();
    gLoadCycle.load()->Reload();
  }
  return *this;
}

void VADLock::Release() NO_THREAD_SAFETY_ANALYSIS {
  if (!IsHeld()) return;
  // Only an exclusive hold takes the pending flags. For example, flags 0x5 taken by a nested
  // release are put back, and the outermost release delivers 0x5 together with any extra flags.
  const uint32_t taken = IsExclusive() ? gPendingFlags.exchange(0) : 0;
  const bool last = IndexLock().Release();
  state_ &= static_cast<uint8_t>(~kHeld);
  if (taken == 0) return;
  if (!last) {
    // The outermost release delivers them.
    gPendingFlags.fetch_or(taken);
    return;
  }
  gChangeNotified.store(true);
  const uint32_t delivered = taken | gExtraFlags.exchange(0);
  if (ChangeCallback callback = gChangeCallback.load()) callback(static_cast<int>(delivered));
  if (gMainThreadWaits.load() != 0) Vak::Time::Delay(kReleaseDelayMs);
}
