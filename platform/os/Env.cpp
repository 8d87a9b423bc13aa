/*
 * Supplies the real environment: each RealEnv method forwards to the matching platform function.
 * Env::current_ starts out pointing at that single static instance.
 */
#include "platform/os/Env.h"

#include "platform/os/CrashFile.h"
#include "platform/os/ExchangePaths.h"
#include "platform/os/FileSystem.h"
#include "platform/os/Thread.h"
#include "platform/os/Waitable.h"

namespace platform {

namespace {

class RealEnv final : public Env {
public:
  Error Rename(const char* from, const char* to) override { return platform::Rename(from, to); }
  Error ExchangePaths(const char* first, const char* second, bool& supported) override {
    return platform::ExchangePaths(first, second, supported);
  }
  // Runs the caller's remover on the path and returns its answer; nothing else is done here.
  bool DeleteFolder(const char* path, bool (*remove)(const char* path)) override { return remove(path); }
  Error FreeDiskSpace(const char* path, uint64_t& bytes) override { return platform::FreeDiskSpace(path, bytes); }
  int64_t WallClockSeconds() override { return platform::WallClockSeconds(); }
  void SleepMilliseconds(uint32_t milliseconds) override { platform::SleepMilliseconds(milliseconds); }
  bool WaitOne(Waitable& object, uint32_t timeoutMs) override { return object.WaitOne(timeoutMs); }
};

// Constant-initialised, so clients in other translation units' static
// initialisers already find it.
constinit RealEnv gReal;

} // namespace

// Points at the real environment from before any dynamic initialisation.
constinit std::atomic<Env*> Env::current_{&gReal};

// Returns the real environment whatever current_ holds at the time.
Env& Env::Default() { return gReal; }

} // namespace platform
