/*
 * Checks that Env::Current() starts as Env::Default() and that each ScopedEnv makes a given Env
 * current until it leaves scope, then restores the one before it. It also checks that an
 * EnvWrapper built on another Env answers only the calls it overrides and passes every other call
 * down the chain. The tests build their wrappers on the stack and wrap a wrapper inside another.
 */
#include "platform/os/Env.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/os/Waitable.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using platform::Env;
using platform::EnvWrapper;
using platform::Error;
using platform::ScopedEnv;

// Overrides only WallClockSeconds() and returns the fixed value it was given, so time-based checks
// are predictable.
class FixedClock : public EnvWrapper {
public:
  FixedClock(Env& target, int64_t now) : EnvWrapper(target), now_(now) {}
  int64_t WallClockSeconds() override { return now_; }

private:
  int64_t now_;
};

// Reports zero free bytes and success for any path, without looking at the disk.
class FullDisk : public EnvWrapper {
public:
  explicit FullDisk(Env& target) : EnvWrapper(target) {}
  Error FreeDiskSpace(const char*, uint64_t& bytes) override {
    bytes = 0;
    return Error::None;
  }
};

// Each ScopedEnv saves the env it replaces. Inner scopes must end before outer ones, so the checks
// at each level see the env set up one level out.
TEST(EnvTest, ScopedEnvsNestAndEachPutsBackTheOneItReplaced) {
  Env& before = Env::Current();
  EXPECT_EQ(&before, &Env::Default());
  FixedClock outer(before, 1);
  {
    ScopedEnv useOuter(outer);
    EXPECT_EQ(&Env::Current(), &outer);
    FixedClock inner(outer, 2);
    {
      ScopedEnv useInner(inner);
      EXPECT_EQ(Env::Current().WallClockSeconds(), 2);
    }
    // Once the inner scope ends, the outer wrapper is current again and its clock reads 1, not 2.
    EXPECT_EQ(&Env::Current(), &outer);
    EXPECT_EQ(Env::Current().WallClockSeconds(), 1);
  }
  EXPECT_EQ(&Env::Current(), &before);
}

// A wrapper changes only what it overrides: the rest reaches the env it
// wraps, down to the real file system and clock.
TEST(EnvTest, AWrapperForwardsWhatItDoesNotOverride) {
  platform::test::TempFolder dir;
  dir.WriteFile("a", "x");
  FullDisk disk(Env::Default());
  // The chain is clock, then disk, then the default env, so each call reaches the first wrapper
  // that overrides it.
  FixedClock clock(disk, 1800000000);
  Env& env = clock;

  EXPECT_EQ(env.WallClockSeconds(), 1800000000);
  uint64_t bytes = 1;
  EXPECT_EQ(env.FreeDiskSpace(dir.Path().c_str(), bytes), Error::None);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(env.Rename((dir / "a").c_str(), (dir / "b").c_str()), Error::None);
  EXPECT_EQ(dir.ReadFile("b"), "x");
  EXPECT_EQ(env.Rename((dir / "a").c_str(), (dir / "c").c_str()), Error::NotFound);
  platform::Event event(false, true);
  // The event as built here starts signalled. A wait with a zero timeout that succeeds takes the
  // signal, so the second wait fails.
  EXPECT_TRUE(env.WaitOne(event, 0));
  EXPECT_FALSE(env.WaitOne(event, 0)) << "taken by the first wait";

  // FullDisk does not override the clock, so its reading must fall between two readings of the
  // real clock taken around it.
  const int64_t before = Env::Default().WallClockSeconds();
  const int64_t real = disk.WallClockSeconds();
  EXPECT_GE(real, before);
  EXPECT_LE(real, Env::Default().WallClockSeconds());
}

// The real env deletes a folder the caller's way and says what that said.
TEST(EnvTest, TheRealEnvDeletesAFolderTheCallersWay) {
  // Static, because only captureless lambdas convert to a plain function pointer, and this gives
  // them somewhere to record the path they were handed.
  static std::string asked;
  for (bool gone : {true, false}) {
    asked.clear();
    // The unary plus turns each lambda into a function pointer, so both arms of the conditional
    // have the same type.
    bool (*remove)(const char*) = gone ? +[](const char* path) { return asked = path, true; }
                                       : +[](const char* path) { return asked = path, false; };
    EXPECT_EQ(Env::Default().DeleteFolder("/some/folder", remove), gone);
    EXPECT_EQ(asked, "/some/folder");
  }
}

} // namespace
