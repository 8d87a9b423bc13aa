// Compiled by clang with the thread-safety analysis as errors
// (tests/assetdb/CMakeLists.txt): as it stands it must pass, and with
// PROBE_FAULT=n the n-th fault must be refused. So the annotations of the
// lock types reach the analysis, and a rule broken is a build broken.
#include <utility>

#include "assetdb/SharedLock.h"
#include "assetdb/GWSpecRegistry.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADDependencyTable.h"
#include "assetdb/VADLock.h"
#include "platform/os/Condition.h"
#include "platform/os/PlainMutex.h"
#include "platform/os/ThreadSafety.h"

class Probe {
public:
  void Sound() {
    {
      platform::PlainMutexLock hold(mutex_);
      ++count_;
    }
    settingsLock_.Lock();
    ++depth_;
    settingsLock_.Unlock();
  }
  // The index through VADLock: shared to read, exclusive to change.
  KUID Reads(const KUID& kuid) {
    VADLock lock;
    lock.AcquireShared();
    return std::as_const(gVadAssetIndex).TableA().Resolve(kuid);
  }
  void Changes(const KUID& from, const KUID& to) {
    VADLock lock;
    lock.AcquireExclusive();
    gVadAssetIndex.TableB().Insert(from, to);
    Refreshes();
  }
  void Refreshes() REQUIRES(VADLock::IndexLock()) { gVadAssetIndex.SortByName(); }
  // The index's stored values and the tables beside it, the same way.
  uint32_t Values(const KUID& kuid, KUIDList& list) {
    VADLock lock;
    lock.AcquireShared();
    VADDependencyTable::Instance().GetDependencies(kuid, list);
    return gVadAssetIndex.latestBuild;
  }
  void SetsValues(const KUID& kuid) {
    VADLock lock;
    lock.AcquireExclusive();
    gVadAssetIndex.latestBuild = 1;
    VADDependencyTable::Instance().SetDependencies(kuid, KUIDList());
    GWSpecRegistry::Refresh(kuid);
  }
  void Held() REQUIRES(mutex_) { ++count_; }
  void CallsHeld() {
    platform::PlainMutexLock hold(mutex_);
    Held();
  }
  void Waits() {
    platform::PlainMutexLock hold(mutex_);
    while (count_ == 0) counted_.Wait(mutex_);
  }

#if PROBE_FAULT == 1
  void Fault() { ++count_; }  // without its mutex
#elif PROBE_FAULT == 2
  int Fault() { return depth_; }  // without the counted lock
#elif PROBE_FAULT == 3
  void Fault() { Held(); }  // a function that needs the mutex, called without it
#elif PROBE_FAULT == 4
  void Fault() { settingsLock_.Lock(); }  // taken and kept at the end
#elif PROBE_FAULT == 5
  // An index table reached without VADLock.
  KUID Fault(const KUID& kuid) { return std::as_const(gVadAssetIndex).TableA().Resolve(kuid); }
#elif PROBE_FAULT == 6
  void Fault(const KUID& from, const KUID& to) {  // a change under a shared hold
    VADLock lock;
    lock.AcquireShared();
    gVadAssetIndex.TableB().Insert(from, to);
  }
#elif PROBE_FAULT == 7
  void Fault() { Refreshes(); }  // an entry point that needs the lock, called without it
#elif PROBE_FAULT == 9
  void Fault() { gVadAssetIndex.latestBuild = 1; }  // a stored value written without the lock
#elif PROBE_FAULT == 10
  void Fault() {  // a stored value written under a shared hold
    VADLock lock;
    lock.AcquireShared();
    gVadAssetIndex.globalData = ACSChunkPtr();
  }
#elif PROBE_FAULT == 11
  void Fault(const KUID& kuid, KUIDList& list) {  // the dependency table asked without the lock
    VADDependencyTable::Instance().GetDependencies(kuid, list);
  }
#elif PROBE_FAULT == 12
  void Fault(const KUID& kuid) {  // a spec refreshed under a shared hold
    VADLock lock;
    lock.AcquireShared();
    GWSpecRegistry::Refresh(kuid);
  }
#elif PROBE_FAULT == 8
  void Fault() { counted_.Wait(mutex_); }  // a wait outside the mutex it waits on
#endif

private:
  platform::PlainMutex mutex_;
  int count_ GUARDED_BY(mutex_) = 0;
  platform::Condition counted_;
  CountedLock settingsLock_;
  int depth_ GUARDED_BY(settingsLock_) = 0;
};
