/*
 * Tests Vak::Thread's life cycle: starting at once or suspended until Resume, waiting for the end
 * with Lock or Wait, exit codes, and the end event that the destructor, Signal and Terminate set
 * and a thread function can wait on. Each thread function gets a Context through its void*
 * argument to report what it saw; its atomics are written on the new thread and read by the test.
 * Further tests cover exceptions escaping a thread function under a replaced fatal-error answer,
 * and two death tests run in a child process: an accepted fatal error and a processor fault
 * writing ERRORLOG.TXT. Process ids, Time::Delay and DynamicLibrary lookups in the running program
 * are checked too.
 */
#include "Vak/Bexlorn/Thread.h"

#include "Vak/Bexlorn/CrashReport.h"
#include "Vak/Bexlorn/DynamicLibrary.h"
#include "Vak/Bexlorn/Exception.h"
#include "Vak/Bexlorn/FatalError.h"
#include "Vak/Bexlorn/Time.h"

#include "tests/platform/os/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace Vak {
namespace {

// What a test's thread function saw and did.
struct Context {
  // Set by the test after the Thread exists, so the function can wait on its own object's end
  // event.
  Thread* self = nullptr;
  std::atomic<bool> ran{false};
  std::atomic<bool> stopAsked{false};
  // Holds the id seen inside the thread, so the test can tell it apart from the main thread's id.
  std::atomic<unsigned long> id{0};
  // Not atomic: it is set before the thread is created and only read by the function.
  unsigned result = 0;
};

unsigned Record(void* context) {
  auto* c = static_cast<Context*>(context);
  c->id = Thread::GetCurrentId();
  c->ran = true;
  return c->result;
}

// Whether the thread's end event is set, seen through the thread's own object.
bool StopAsked(Thread* self, unsigned long timeout) {
  // A MultiLock over the single Thread object; a timeout of 0 only polls, and kInfinite blocks
  // until the event is set.
  SyncObject* objects[] = {self};
  MultiLock lock(objects, 1);
  return lock.Lock(timeout) == MultiLock::kWaitObject0;
}

unsigned NoteStopRequest(void* context) {
  auto* c = static_cast<Context*>(context);
  c->ran = true;
  // Polls only; a thread that was never resumed runs only once the destructor asks it to stop, so
  // the test expects true here.
  c->stopAsked = StopAsked(c->self, 0);
  return 5;
}

unsigned WaitForStopRequest(void* context) {
  auto* c = static_cast<Context*>(context);
  c->ran = true;
  // Blocks until a stop is asked; the 7 it returns is what tests check as the exit code.
  c->stopAsked = StopAsked(c->self, SyncObject::kInfinite);
  return 7;
}

TEST(ThreadTest, RunsAtOnceAndEndsWithTheFunctionsResult) {
  Context c;
  c.result = 42;
  // The third argument true starts the thread at once.
  Thread thread(Record, &c, true);
  // The test expects true whether or not the short function has already ended.
  EXPECT_TRUE(thread.SetPriority(Thread::PriorityAboveNormal));
  // Lock with no timeout waits for the thread to end.
  EXPECT_TRUE(thread.Lock());
  EXPECT_TRUE(thread.IsDone());
  EXPECT_EQ(thread.GetExitCode(), 42u);
  EXPECT_TRUE(thread.Wait(-1));  // stays signalled once ended
  // Once ended, Lock(0) succeeds without waiting.
  EXPECT_TRUE(thread.Lock(0));
  EXPECT_NE(c.id, 0u);
  EXPECT_NE(c.id, Thread::GetCurrentId());
}

TEST(ThreadTest, SuspendedThreadStartsAtResume) {
  Context c;
  c.result = 3;
  // false creates the thread suspended: Record does not run until Resume.
  Thread thread(Record, &c, false);
  // A 2 ms wait times out, and the exit code reads 0 before the thread ends.
  EXPECT_FALSE(thread.Lock(2));
  EXPECT_FALSE(thread.IsDone());
  EXPECT_EQ(thread.GetExitCode(), 0u);
  EXPECT_FALSE(c.ran);
  EXPECT_TRUE(thread.Resume());
  EXPECT_TRUE(thread.Lock());
  EXPECT_TRUE(c.ran);
  EXPECT_EQ(thread.GetExitCode(), 3u);
  EXPECT_TRUE(thread.Resume());  // already ended: still true
}

TEST(ThreadTest, DestructorAsksToStopAndWaitsForTheFunction) {
  struct Case {
    const char* name;
    Thread::Function function;
    bool resume;
  };
  const Case cases[] = {
      {"never resumed: runs once the stop is asked", NoteStopRequest, false},
      {"running, waiting for the stop request", WaitForStopRequest, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Context c;
    {
      // Held on the heap so that leaving the inner block runs the destructor, and so that c.self
      // can point at the object.
      auto thread = std::make_unique<Thread>(test.function, &c, false);
      c.self = thread.get();
      if (test.resume) {
        thread->Resume();
        while (!c.ran) Time::Delay(0);
      }
    }
    // Checked after the destructor returned: it waited for the function, which saw the stop
    // request.
    EXPECT_TRUE(c.ran);
    EXPECT_TRUE(c.stopAsked);
  }
}

TEST(ThreadTest, SignalSetsTheEndEventTheFunctionWaitsOn) {
  Context c;
  Thread thread(WaitForStopRequest, &c, false);
  c.self = &thread;
  ASSERT_TRUE(thread.Resume());
  // The function is blocked on its end event, so a 2 ms wait fails until Signal sets that event.
  EXPECT_FALSE(thread.Lock(2));
  EXPECT_TRUE(thread.Signal());
  EXPECT_TRUE(thread.Lock());
  EXPECT_TRUE(c.stopAsked);
  EXPECT_EQ(thread.GetExitCode(), 7u);
}

TEST(ThreadTest, TerminateEndsAThreadThatHasNotStarted) {
  // Abandon ends it alike, and may let the object go without waiting for the
  // system to begin the thread.
  for (bool (Thread::*end)() : {&Thread::Terminate, &Thread::Abandon}) {
    Context suspended;
    {
      Thread never(Record, &suspended, false);
      // Ends a thread that was never resumed; the function never runs, not even after a later
      // Resume or after destruction.
      EXPECT_TRUE((never.*end)());
      EXPECT_TRUE(never.Lock());
      EXPECT_TRUE(never.IsDone());
      EXPECT_FALSE(suspended.ran);
      // Resume on an ended thread still reports true but starts nothing.
      EXPECT_TRUE(never.Resume());
      EXPECT_FALSE(suspended.ran);
    }
    EXPECT_FALSE(suspended.ran);
  }

  // A running one is not abandoned; it is asked to stop and ends by itself.
  Context running;
  Thread thread(WaitForStopRequest, &running, false);
  running.self = &thread;
  thread.Resume();
  while (!running.ran) Time::Delay(0);
  // Abandon refuses a thread that is running and returns false, and the thread keeps waiting, as
  // Lock(0) shows.
  EXPECT_FALSE(thread.Abandon());
  EXPECT_FALSE(thread.Lock(0));
  // Terminate on a running thread sets its end event; exit code 7 shows the function returned by
  // itself.
  thread.Terminate();
  EXPECT_TRUE(thread.Lock());
  EXPECT_TRUE(running.stopAsked);
  EXPECT_EQ(thread.GetExitCode(), 7u);
}

// Escaped exceptions. The window's answer is "continue" here, so the process
// goes on starting threads.
std::atomic<int> gWindows{0};
std::string gShownReason;

// Installed as the fatal-error answer: it counts windows, keeps the shown reason and answers 0 so
// the process goes on.
int Continue(const Exception& e, const char*) {
  ++gWindows;
  gShownReason = e.Reason();
  return 0;
}

TEST(ThreadTest, EscapedExceptionsEndTheThreadWithZero) {
  struct Case {
    const char* name;
    Thread::Function function;
    int windows;
    const char* reason;
  };
  // Only Exception and types derived from it show a window with their reason; a std::exception or
  // any other thrown value ends the thread with 0 and shows nothing.
  const Case cases[] = {
      {"engine exception", [](void*) -> unsigned { throw Exception(__FILE__, __LINE__, "engine failure"); }, 1,
       "engine failure"},
      {"derived engine exception", [](void*) -> unsigned { throw FileEx(nullptr, 0, "file failure"); }, 1,
       "file failure"},
      {"standard exception", [](void*) -> unsigned { throw std::runtime_error("dropped"); }, 0, ""},
      {"any other value", [](void*) -> unsigned { throw 17; }, 0, ""},
  };
  // The previous answer is kept and put back at the end, so later tests see the default again.
  FatalErrorAnswer previous = SetFatalErrorAnswer(Continue);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gWindows = 0;
    gShownReason.clear();
    Thread thread(c.function, nullptr, true);
    ASSERT_TRUE(thread.Lock());
    EXPECT_EQ(thread.GetExitCode(), 0u);
    EXPECT_EQ(gWindows, c.windows);
    EXPECT_EQ(gShownReason, c.reason);
  }
  // Because the answer was to continue, no fatal error counts as accepted.
  EXPECT_FALSE(FatalErrorAccepted());
  SetFatalErrorAnswer(previous);
}

using ThreadDeathTest = ::testing::Test;

TEST_F(ThreadDeathTest, AcceptedFatalErrorStopsNewThreadFunctions) {
  // The threadsafe style reruns the test binary for the child. The child exits 1 if the failing
  // thread did not end with 0 or the fatal error was not accepted, 2 if the later function ran, 3
  // if it did not run and the exit code is 0, and 4 otherwise. Only 3 passes, and stderr must
  // match the File, Line, Class and Reason lines.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The default answer ends; the process then starts no thread function.
  EXPECT_EXIT(
      {
        Thread failing([](void*) -> unsigned { throw Exception("Game.cpp", 12, "boom"); }, nullptr, true);
        failing.Lock();
        if (failing.GetExitCode() != 0 || !FatalErrorAccepted()) std::_Exit(1);
        Context c;
        c.result = 9;
        Thread later(Record, &c, true);
        later.Lock();
        std::_Exit(c.ran ? 2 : later.GetExitCode() == 0 ? 3 : 4);
      },
      ::testing::ExitedWithCode(3), "File: Game.cpp\nLine: 12\nClass: .*\nReason: boom\n");
}

// Kept volatile so the write through it in the thread function is really made.
volatile uintptr_t gBadAddress = 0x10;

TEST_F(ThreadDeathTest, ProcessorFaultProducesTheCrashReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The report goes to the temporary folder, which the child (this test run
  // again from the top in a new process) inherits from here.
  const char kChildMark[] = "VAK_THREAD_TEST_CRASH_CHILD";
  // Only the parent, without kChildMark set, makes the folder; the rerun child finds the mark and
  // writes into the TMPDIR it inherited.
  std::optional<platform::test::TempFolder> folder;
  std::string previous;
  // The caller's TMPDIR is saved so it can be put back, or unset if it was absent.
  const char* saved = std::getenv("TMPDIR");
  if (std::getenv(kChildMark) == nullptr) {
    folder.emplace();
    if (saved != nullptr) previous = saved;
    ::setenv("TMPDIR", folder->Path().c_str(), 1);
    ::setenv(kChildMark, "1", 1);
  }
  // The child must die from SIGSEGV raised on the thread; its stderr is not checked.
  EXPECT_EXIT(
      {
        Thread faulting(
            [](void*) -> unsigned {
              *reinterpret_cast<volatile int*>(gBadAddress) = 1;
              return 1;
            },
            nullptr, true);
        faulting.Lock();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  ::unsetenv(kChildMark);
  // Restores the environment before the report is read from the folder.
  if (saved != nullptr)
    ::setenv("TMPDIR", previous.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
  std::string report = folder->ReadFile("ERRORLOG.TXT");
  // The report must name the fault and end with its closing line, showing it was written in full.
  EXPECT_NE(report.find("caused an Access Violation (0xc0000005)"), std::string::npos) << report;
  EXPECT_NE(report.find("===== [end of ERRORLOG.TXT] ====="), std::string::npos);
}

TEST(ThreadTest, RunningProcessIsAlive) {
  unsigned long self = Thread::GetProcessId();
  EXPECT_NE(self, 0u);
  EXPECT_TRUE(Thread::IsProcessAlive(self));
  // Id 0 never counts as a live process.
  EXPECT_FALSE(Thread::IsProcessAlive(0));
  EXPECT_FALSE(Thread::IsProcessAlive(0x100000000ul + self));  // not cut to 32 bits
}

// Delay sleeps at least as long as asked, on the monotonic clock; 0 only
// gives the processor away.
TEST(ThreadTest, DelaySleepsAtLeastAsLongAsAsked) {
  // 0 only yields, so it is checked against a zero lower bound.
  for (unsigned long ms : {0ul, 1ul, 5ul}) {
    SCOPED_TRACE(ms);
    const auto start = std::chrono::steady_clock::now();
    Time::Delay(ms);
    // Measured on steady_clock, so changes to the wall clock cannot shorten the measured time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
  }
}

TEST(DynamicLibraryTest, RunningProgramAndMissingLibraries) {
  DynamicLibrary library;
  // Starts non-null so the test can see a failed Symbol set the output to nullptr.
  void* address = &address;
  EXPECT_FALSE(library.Symbol("getenv", &address));  // nothing loaded
  EXPECT_EQ(address, nullptr);

  // "*" opens the running program itself, so getenv resolves to the same address as std::getenv.
  ASSERT_TRUE(library.Load("*"));
  ASSERT_TRUE(library.Symbol("getenv", &address));
  EXPECT_EQ(address, reinterpret_cast<void*>(&std::getenv));
  EXPECT_FALSE(library.Symbol("no_such_symbol_in_any_module", &address));
  EXPECT_EQ(address, nullptr);

  // A failed load still frees what was held.
  EXPECT_FALSE(library.Load("/no/such/folder/library.so"));
  // The failed load above freed the program handle, so lookups fail until a load succeeds again.
  EXPECT_FALSE(library.Symbol("getenv", &address));
  EXPECT_FALSE(library.Load("no_such_library_anywhere.so"));

  // Load(nullptr) succeeds; after Free, lookups fail again.
  ASSERT_TRUE(library.Load(nullptr));
  library.Free();
  EXPECT_FALSE(library.Symbol("getenv", &address));
}

} // namespace
} // namespace Vak
