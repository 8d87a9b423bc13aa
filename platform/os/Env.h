#pragma once
// The one seam through which tests play faults and time: the renames and
// swaps that put a rewritten folder in place, folder deletion, free disk
// space, the wall clock, pauses and timed waits. Code that a test must be able to fail or
// hurry asks Env::Current(); the real thing is the default. A test derives
// from EnvWrapper, overrides what it plays, and installs it with ScopedEnv.
#include <atomic>
#include <cstdint>

#include "platform/os/Error.h"

namespace platform {

class Waitable;

class Env {
public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env() = default;

  // The environment in force: Default() unless a ScopedEnv installed another.
  static Env& Current() { return *current_.load(std::memory_order_acquire); }
  // The real file system and clock.
  static Env& Default();

  virtual Error Rename(const char* from, const char* to) = 0;
  // As platform::ExchangePaths.
  virtual Error ExchangePaths(const char* first, const char* second, bool& supported) = 0;
  // Removes a folder the caller's way (`remove` says whether it went, and
  // the real env just calls it): the caller's deletion knows more than the
  // port layer (where a folder may go, and through which trash), yet a test
  // must be able to play a folder that will not go.
  virtual bool DeleteFolder(const char* path, bool (*remove)(const char* path)) = 0;
  virtual Error FreeDiskSpace(const char* path, uint64_t& bytes) = 0;
  // Seconds since 1970-01-01 00:00 UTC.
  virtual int64_t WallClockSeconds() = 0;
  virtual void SleepMilliseconds(uint32_t milliseconds) = 0;
  // As object.WaitOne: true when it was signalled within `timeoutMs`.
  virtual bool WaitOne(Waitable& object, uint32_t timeoutMs) = 0;

private:
  friend class ScopedEnv;
  static std::atomic<Env*> current_;
};

// Forwards every call to another env; a test overrides only what it plays.
class EnvWrapper : public Env {
public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() const { return target_; }

  Error Rename(const char* from, const char* to) override { return target_.Rename(from, to); }
  Error ExchangePaths(const char* first, const char* second, bool& supported) override {
    return target_.ExchangePaths(first, second, supported);
  }
  bool DeleteFolder(const char* path, bool (*remove)(const char* path)) override {
    return target_.DeleteFolder(path, remove);
  }
  Error FreeDiskSpace(const char* path, uint64_t& bytes) override { return target_.FreeDiskSpace(path, bytes); }
  int64_t WallClockSeconds() override { return target_.WallClockSeconds(); }
  void SleepMilliseconds(uint32_t milliseconds) override { target_.SleepMilliseconds(milliseconds); }
  bool WaitOne(Waitable& object, uint32_t timeoutMs) override { return target_.WaitOne(object, timeoutMs); }

private:
  Env& target_;
};

// Installs an env for its lifetime and puts back the one it replaced. The
// env must outlive it; install before the threads that use it start, or
// keep it until they have stopped.
class ScopedEnv {
public:
  explicit ScopedEnv(Env& env) : previous_(Env::current_.exchange(&env, std::memory_order_acq_rel)) {}
  ~ScopedEnv() { Env::current_.store(previous_, std::memory_order_release); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  Env* previous_;
};

} // namespace platform
