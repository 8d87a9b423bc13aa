/*
 * Keeps the process-wide values in one ApplicationGlobals, made on the first call to G() and never
 * freed. Plain fields are read and written only while lock is held, and each getter returns a copy
 * taken under it, so no caller keeps a reference past the lock. The main-thread id and the two
 * readiness flags are atomics instead, each flag paired with an event that waiters block on.
 * SetProgramName must run on the thread that is to count as main, since it records the caller.
 */
#include "content/AppGlobals.h"

#include <atomic>
#include <utility>

#include "Vak/Bexlorn/Rand.h"
#include "Vak/Bexlorn/Sync.h"
#include "Vak/Bexlorn/Thread.h"

namespace {

// The application's process-wide values, each behind its functions in the
// header.
struct ApplicationGlobals {
  Vak::CriticalSection lock{"AppGlobals"};
  Vak::String programName GUARDED_BY(lock);
  // Stays 0 until SetMainThread or SetProgramName stores the caller's id. It is atomic so
  // IsMainThread can compare from any thread without the lock.
  std::atomic<uint32_t> mainThread{0};
  uint32_t buildNumber GUARDED_BY(lock) = 0;
  Vak::WEvent startupEvent{true, false};
  // Mirrors startupEvent so callers can poll the state without waiting on the event.
  std::atomic<bool> startupSignalled{false};
  // These are const and sit in a never-destroyed object, so the references EmptyPString and
  // EmptyString return stay valid until the process ends.
  const Vak::PString emptyPString{};
  const Vak::String emptyString{};
  Vak::Rand rand GUARDED_BY(lock);
  Vak::File::Path databaseRoot GUARDED_BY(lock);
  int64_t serverTime GUARDED_BY(lock) = 0;
  ServerTimeHandler serverTimeHandler GUARDED_BY(lock) = nullptr;
  TimeMarkerHandler timeMarkerHandler GUARDED_BY(lock) = nullptr;
  bool timeMarkerPending GUARDED_BY(lock) = false;
  LatestBuildHandler latestBuildHandler GUARDED_BY(lock) = nullptr;
  FileUrlResolver fileUrlResolver GUARDED_BY(lock) = nullptr;
  float appClock GUARDED_BY(lock) = 0;
  Vak::String loginUserName GUARDED_BY(lock);
  Vak::String loginPassword GUARDED_BY(lock);
  int32_t screenWidth GUARDED_BY(lock) = 0;
  uint8_t betaPatch GUARDED_BY(lock) = 0;
  Vak::WEvent loginReadyEvent{true, false};
  std::atomic<bool> loginReady{false};
};

// Never destroyed: objects destroyed at exit in an order no one controls may
// still reach for these.
ApplicationGlobals& G() {
  static ApplicationGlobals* const globals = new ApplicationGlobals;
  return *globals;
}

// The stored id and every comparison go through this same narrowing, so the same thread compares
// equal to itself.
uint32_t CurrentThread() { return static_cast<uint32_t>(Vak::Thread::GetCurrentId()); }

} // namespace

void SetProgramName(const char* name) {
  ApplicationGlobals& g = G();
  {
    // The lock is released before SetMainThread, which needs none because mainThread is atomic.
    Vak::SectionHold guard(g.lock);
    g.programName = name;
  }
  SetMainThread();
}

Vak::String GetProgramName() {
  ApplicationGlobals& g = G();
  Vak::SectionHold guard(g.lock);
  return g.programName;
}

void SetMainThread() { G().mainThread.store(CurrentThread()); }

bool IsMainThread() { return G().mainThread.load() == CurrentThread(); }

uint32_t GetMainThreadId() { return G().mainThread.load(); }

Vak::CriticalSection& AppGlobalsLock() { return G().lock; }

uint32_t GetBuildNumber() {
  ApplicationGlobals& g = G();
  Vak::SectionHold guard(g.lock);
  return g.buildNumber;
}

void SetBuildNumber(uint32_t build) {
  ApplicationGlobals& g = G();
  Vak::SectionHold guard(g.lock);
  g.buildNumber = build;
}

namespace {

// A field named by its member pointer, which the analysis does not follow:
// these two are its only users.
template <typename T> T LockedGet(T ApplicationGlobals::*field) {
  ApplicationGlobals& g = G();
  Vak::SectionHold guard(g.lock);
  // The copy is made while the lock is held, and the guard is released only after the return value
  // is built.
  return g.*field;
}

template <typename T> void LockedSet(T ApplicationGlobals::*field, T value) {
  ApplicationGlobals& g = G();
  Vak::SectionHold guard(g.lock);
  // value arrives by value and is moved in, so a string is copied once, outside the lock.
  g.*field = std::move(value);
}

} // namespace

int64_t GetServerTime() { return LockedGet(&ApplicationGlobals::serverTime); }
void SetServerTime(int64_t time) { LockedSet(&ApplicationGlobals::serverTime, time); }
ServerTimeHandler GetServerTimeHandler() { return LockedGet(&ApplicationGlobals::serverTimeHandler); }
void SetServerTimeHandler(ServerTimeHandler handler) { LockedSet(&ApplicationGlobals::serverTimeHandler, handler); }
TimeMarkerHandler GetTimeMarkerHandler() { return LockedGet(&ApplicationGlobals::timeMarkerHandler); }
void SetTimeMarkerHandler(TimeMarkerHandler handler) { LockedSet(&ApplicationGlobals::timeMarkerHandler, handler); }
bool IsTimeMarkerPending() { return LockedGet(&ApplicationGlobals::timeMarkerPending); }
void SetTimeMarkerPending(bool pending) { LockedSet(&ApplicationGlobals::timeMarkerPending, pending); }

LatestBuildHandler GetLatestBuildHandler() { return LockedGet(&ApplicationGlobals::latestBuildHandler); }
void SetLatestBuildHandler(LatestBuildHandler handler) { LockedSet(&ApplicationGlobals::latestBuildHandler, handler); }
FileUrlResolver GetFileUrlResolver() { return LockedGet(&ApplicationGlobals::fileUrlResolver); }
void SetFileUrlResolver(FileUrlResolver resolver) { LockedSet(&ApplicationGlobals::fileUrlResolver, resolver); }
float GetAppClock() { return LockedGet(&ApplicationGlobals::appClock); }
void SetAppClock(float seconds) { LockedSet(&ApplicationGlobals::appClock, seconds); }
Vak::String GetLoginUserName() { return LockedGet(&ApplicationGlobals::loginUserName); }
void SetLoginUserName(const char* name) { LockedSet(&ApplicationGlobals::loginUserName, Vak::String(name ? name : "")); }
Vak::String GetLoginPassword() { return LockedGet(&ApplicationGlobals::loginPassword); }
void SetLoginPassword(const char* password) { LockedSet(&ApplicationGlobals::loginPassword, Vak::String(password ? password : "")); }
int32_t GetScreenWidth() { return LockedGet(&ApplicationGlobals::screenWidth); }
void SetScreenWidth(int32_t width) { LockedSet(&ApplicationGlobals::screenWidth, width); }
uint8_t GetBetaPatch() { return LockedGet(&ApplicationGlobals::betaPatch); }
void SetBetaPatch(uint8_t beta) { LockedSet(&ApplicationGlobals::betaPatch, beta); }

void SignalLoginReady() {
  ApplicationGlobals& g = G();
  // The flag is stored before the event is set, so a thread woken by the event already sees
  // IsLoginReady true.
  g.loginReady.store(true);
  g.loginReadyEvent.Set();
}

void ClearLoginReady() {
  ApplicationGlobals& g = G();
  // This is the reverse order of SignalLoginReady: the event is reset first, so a waiter that gets
  // past it while it is still set also sees the flag still true.
  g.loginReadyEvent.Reset();
  g.loginReady.store(false);
}

bool IsLoginReady() { return G().loginReady.load(); }

Vak::WEvent& LoginReadyEvent() { return G().loginReadyEvent; }

void SignalStartupEvent() {
  ApplicationGlobals& g = G();
  // Same order as SignalLoginReady, flag first and then the event, so a woken waiter sees
  // IsStartupSignalled true.
  g.startupSignalled.store(true);
  g.startupEvent.Set();
}

bool IsStartupSignalled() { return G().startupSignalled.load(); }

Vak::WEvent& StartupEvent() { return G().startupEvent; }

const Vak::PString& EmptyPString() { return G().emptyPString; }

const Vak::String& EmptyString() { return G().emptyString; }

int SharedRandNextInt() {
  ApplicationGlobals& g = G();
  Vak::SectionHold guard(g.lock);
  return g.rand.NextInt();
}

int SharedRandNextInt(int lo, int hi) {
  ApplicationGlobals& g = G();
  Vak::SectionHold guard(g.lock);
  return g.rand.NextInt(lo, hi);
}

Vak::File::Path GetDatabaseRootPath() {
  ApplicationGlobals& g = G();
  Vak::SectionHold guard(g.lock);
  return g.databaseRoot;
}

bool SetDatabaseRootPath(const char* path) {
  Vak::File::Path root;
  // Parsing happens on a local before the lock is taken, so a path that does not fit leaves the
  // stored root as it was.
  if (!root.Set(path)) return false;
  // "/" alone stays: without it the root would become the empty (unset) path.
  if (root.Length() > 1) root.DelSlash();
  ApplicationGlobals& g = G();
  Vak::SectionHold guard(g.lock);
  // Only the copy happens under the lock; for example, "/db/" (length 4) arrives here already
  // trimmed to "/db".
  g.databaseRoot = root;
  return true;
}

Vak::File::Path InDatabaseRoot(const char* relative) {
  // The root is copied under the lock and joined outside it, so a concurrent SetDatabaseRootPath
  // affects either the whole result or none of it.
  Vak::File::Path path = GetDatabaseRootPath();
  // An unset root gives an empty path rather than `relative` on its own, and a join that does not
  // fit gives an empty path too.
  if (path.Length() == 0 || !path.AddPath(relative)) return Vak::File::Path();
  return path;
}
