#pragma once
// A condition variable over a PlainMutex that the thread-safety analysis
// follows: Wait needs the mutex held, lets go of it while it sleeps and holds
// it again when it returns. The caller tests what it waits for in a loop
// under the mutex, where the analysis sees the reads (a predicate lambda
// would be a function of its own, outside the hold).
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/os/PlainMutex.h"

namespace platform {

class Condition {
public:
  Condition() = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;

  // May return without a notify; the caller's loop tests again.
  void Wait(PlainMutex& mutex) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
    wake_.wait(held);
    held.release();  // still held: the caller's hold lets go of it
  }
  // False once the deadline has passed.
  bool WaitUntil(PlainMutex& mutex, std::chrono::steady_clock::time_point deadline) REQUIRES(mutex) {
    std::unique_lock<std::mutex> held(mutex.mutex_, std::adopt_lock);
    const bool woken = wake_.wait_until(held, deadline) == std::cv_status::no_timeout;
    held.release();
    return woken;
  }
  bool WaitFor(PlainMutex& mutex, std::chrono::steady_clock::duration time) REQUIRES(mutex) {
    return WaitUntil(mutex, std::chrono::steady_clock::now() + time);
  }

  void NotifyOne() { wake_.notify_one(); }
  void NotifyAll() { wake_.notify_all(); }

private:
  std::condition_variable wake_;
};

} // namespace platform
