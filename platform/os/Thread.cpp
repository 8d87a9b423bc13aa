#include "platform/os/Thread.h"

#include "platform/os/Signals.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <optional>
#include <signal.h>
#include <sys/syscall.h>
#include <system_error>
#include <unistd.h>

namespace platform {

namespace {
// Wakes suspended threads on Resume or destruction. Never destroyed: a
// thread of a static object may still start, and wake it, while the
// program's statics go at exit.
std::condition_variable& StartSignal() {
  static auto* signal = new std::condition_variable;
  return *signal;
}
} // namespace

Thread::Thread(Function function, void* context, bool start)
    : function_(function), context_(context), resumed_(start) {
  try {
    // Set before the thread exists, which then sees it.
    valid_ = true;
    thread_ = std::thread([this, launch = launch_] {
      {
        std::lock_guard<std::mutex> guard(SharedLock());
        // The object may be gone: only the shared part is looked at.
        if (launch->abandoned) return;
        launch->begun = true;
      }
      Run();
    });
  } catch (const std::system_error&) {
    valid_ = false;
  }
}

Thread::~Thread() {
  if (!valid_) return;
  bool abandoned;
  {
    std::lock_guard<std::mutex> guard(SharedLock());
    if (!resumed_) cancelled_ = true;
    abandoned = launch_->abandoned;
  }
  StartSignal().notify_all();
  if (abandoned) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

bool Thread::Abandon() {
  {
    std::lock_guard<std::mutex> guard(SharedLock());
    if (!valid_ || launch_->begun) return false;
    launch_->abandoned = true;
    done_ = true;
    WakeWaiters();
  }
  StartSignal().notify_all();
  return true;
}

void Thread::Run() {
  std::unique_lock<std::mutex> lock(SharedLock());
  id_ = CurrentThreadId();
  StartSignal().notify_all();
  StartSignal().wait(lock, [this] { return resumed_ || cancelled_; });
  if (!cancelled_) {
    lock.unlock();
    std::optional<AlternateSignalStack> faultStack;
    if (CrashHandlerInstalled()) faultStack.emplace();
    unsigned result = function_(context_);
    faultStack.reset();
    lock.lock();
    exitCode_ = result;
  }
  done_ = true;
  WakeWaiters();
}

bool Thread::Resume() {
  if (!valid_) return false;
  {
    std::lock_guard<std::mutex> guard(SharedLock());
    resumed_ = true;
  }
  StartSignal().notify_all();
  return true;
}

bool Thread::IsDone() const {
  std::lock_guard<std::mutex> guard(SharedLock());
  return done_;
}

unsigned Thread::ExitCode() const {
  std::lock_guard<std::mutex> guard(SharedLock());
  return exitCode_;
}

uint32_t Thread::Id() const {
  // Known from creation on, as the caller may log it before resuming: the
  // first to ask waits for the new thread to take it, not the creator.
  std::unique_lock<std::mutex> lock(SharedLock());
  if (valid_) StartSignal().wait(lock, [this] { return id_ != 0 || done_; });
  return id_;
}

bool Thread::SignalledFor(std::thread::id) const { return done_; }

uint32_t CurrentThreadId() {
  thread_local uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

bool IsProcessAlive(uint32_t processId) {
  if (processId == 0 || processId > 0x7FFFFFFFu) return false;
  return ::kill(static_cast<pid_t>(processId), 0) == 0 || errno == EPERM;
}

void SleepMilliseconds(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void YieldThread() { std::this_thread::yield(); }

} // namespace platform
