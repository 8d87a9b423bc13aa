#pragma once
// A plain lock (not recursive) that the thread-safety analysis follows, and
// its scoped hold.
#include <mutex>

#include "platform/os/ThreadSafety.h"

namespace platform {

class CAPABILITY("mutex") PlainMutex {
public:
  PlainMutex() = default;
  PlainMutex(const PlainMutex&) = delete;
  PlainMutex& operator=(const PlainMutex&) = delete;

  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

private:
  std::mutex mutex_;
};

class SCOPED_CAPABILITY PlainMutexLock {
public:
  explicit PlainMutexLock(PlainMutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~PlainMutexLock() RELEASE() { mutex_.Unlock(); }
  PlainMutexLock(const PlainMutexLock&) = delete;
  PlainMutexLock& operator=(const PlainMutexLock&) = delete;

private:
  PlainMutex& mutex_;
};

} // namespace platform
