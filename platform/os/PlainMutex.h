#pragma once
// A plain lock (not recursive) that the thread-safety analysis follows, and
// the scoped hold of such locks.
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
  friend class Condition;  // waits on the mutex inside
  std::mutex mutex_;
};

// Held from construction to the end of the scope, on any lock with Lock and
// Unlock that the analysis knows as a capability.
template <class Lockable>
class SCOPED_CAPABILITY ScopedHold {
public:
  explicit ScopedHold(Lockable& lock) ACQUIRE(lock) : lock_(lock) { lock_.Lock(); }
  ~ScopedHold() RELEASE() {
    if (held_) lock_.Unlock();
  }
  ScopedHold(const ScopedHold&) = delete;
  ScopedHold& operator=(const ScopedHold&) = delete;

  // Lets go for a while within the scope, and takes it again.
  void Unlock() RELEASE() {
    lock_.Unlock();
    held_ = false;
  }
  void Lock() ACQUIRE() {
    lock_.Lock();
    held_ = true;
  }

private:
  Lockable& lock_;
  bool held_ = true;
};

using PlainMutexLock = ScopedHold<PlainMutex>;

} // namespace platform
