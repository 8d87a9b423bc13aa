/*
 * Tests the asset task machinery through fakes: a disk-space environment, counting threads and
 * tasks, a polled update download, and a texture service whose behaviour is chosen by the
 * description's name. Thread tests hand a thread to a task with SetThread, then Resume it and Lock
 * it before reading counters. Chain tests Post calls with flags, Start, and WaitIdle. Conversion
 * tests write descriptions into the IndexFixture folder, run VADConvertTextures, and compare log
 * lines, save counts, live resources and the files left behind. ConvertTest installs the fake
 * texture service after the fixture is set up and removes it, with the archive cache, before the
 * fixture is torn down.
 */
#include "assetdb/VADTask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "assetdb/AssetArchiveCache.h"
#include "assetdb/JobScheduler.h"
#include "assetdb/VADServices.h"
#include "platform/os/PlainMutex.h"
#include "programs/VelmarResourceDatabaseServices.h"
#include "content/AppGlobals.h"
#include "platform/os/Env.h"
#include "tests/assetdb/database/IndexFixture.h"

namespace {

using Vak::PString;

// Copies each log line's text, giving "" for an empty text instead of converting it.
std::vector<std::string> Texts(ResultsLog& log) {
  std::vector<std::string> texts;
  // The lines are read under the log's lock so they cannot change while being copied.
  log.Lock();
  for (const ResultsLog::Line& line : log.GetLines()) texts.push_back(line.text.Size() ? static_cast<const char*>(line.text) : "");
  log.Unlock();
  return texts;
}

// ---- tasks and their threads

// A disk with `bytes` free, or none that answers.
class DiskEnv : public platform::EnvWrapper {
public:
  DiskEnv() : EnvWrapper(platform::Env::Current()) {}
  // Fills in `bytes` even when the answer is an error, so the unknown case shows that the error
  // wins over an ample amount.
  platform::Error FreeDiskSpace(const char*, uint64_t& free) override {
    free = bytes;
    return known ? platform::Error::None : platform::Error::Other;
  }
  uint64_t bytes = 0;
  bool known = true;
};

TEST(VADTaskThreadTest, DiskSpaceNeedsOneHundredMebibytes) {
  DiskEnv env;
  // Kept for the whole test so every HasDiskSpace call below sees env's answers.
  platform::ScopedEnv useEnv(env);
  struct Case {
    uint64_t bytes;
    bool known;
    bool enough;
  };
  // 0x6400000 is 100 × 1048576 bytes, so one byte less fails and exactly that passes. 0x100000000
  // checks an amount above 32 bits, and the last case has enough bytes but no answer.
  const Case cases[] = {
      {0x6400000 - 1, true, false}, {0x6400000, true, true},  {0, true, false},
      {0x100000000ull, true, true}, {0x6400000, false, false},
  };
  VADTaskThread thread;
  for (const Case& c : cases) {
    env.bytes = c.bytes;
    env.known = c.known;
    EXPECT_EQ(thread.HasDiskSpace("/"), c.enough) << c.bytes << " known " << c.known;
  }
}

class CountingThread : public VADTaskThread {
public:
  void Run() override {
    // Taken during Run; after the thread ends, RunningThreadId is expected to read 0 again.
    seenId = RunningThreadId();
    runs.fetch_add(1);
  }
  std::atomic<int> runs{0};
  unsigned long seenId = 0;
};

class EndingTask : public VADTask {
public:
  void OnThreadEnded() override { ended.fetch_add(1); }
  std::atomic<int> ended{0};
};

TEST(VADTaskTest, TheThreadRunsOnceAndTellsItsTask) {
  auto task = std::make_unique<EndingTask>();
  auto* thread = new CountingThread;
  task->SetThread(thread);
  // Set before Resume so the thread's end clearing it to 0 can be seen.
  task->running.store(1);
  ASSERT_TRUE(thread->Resume());
  // The checks below read the counters right after Lock, so they rely on Lock returning only once
  // Run and the end report are done.
  ASSERT_TRUE(thread->Lock());
  EXPECT_EQ(thread->runs.load(), 1);
  EXPECT_NE(thread->seenId, 0u);
  EXPECT_EQ(thread->RunningThreadId(), 0u);
  EXPECT_EQ(task->running.load(), 0);
  EXPECT_EQ(task->ended.load(), 1);
  task.reset();  // frees the thread
}

// Counts its runs and its end in counters that outlive it.
class WatchedThread : public VADTaskThread {
public:
  // The counters belong to the test, so they can still be read after the thread is deleted.
  WatchedThread(std::atomic<int>& runs, std::atomic<int>& freed) : runs_(runs), freed_(freed) {}
  ~WatchedThread() override { freed_.fetch_add(1); }
  void Run() override { runs_.fetch_add(1); }

private:
  std::atomic<int>& runs_;
  std::atomic<int>& freed_;
};

TEST(VADTaskTest, ATaskWhoseThreadNeverStartedEndsWithoutRunningIt) {
  // The thread reports its end to a task that outlives its owner, so a body
  // run while the owner or the thread is torn down still shows.
  EndingTask watcher;
  watcher.running.store(1);
  std::atomic<int> runs{0};
  std::atomic<int> freed{0};
  {
    EndingTask owner;
    owner.SetThread(new WatchedThread(runs, freed));
    // The thread now reports to watcher, which outlives owner, so any late report would show on
    // watcher.
    owner.Thread()->task = &watcher;
  }
  // Destroying owner deleted the thread without running it, and no end was reported: running keeps
  // its 1.
  EXPECT_EQ(freed.load(), 1);
  EXPECT_EQ(runs.load(), 0);
  EXPECT_EQ(watcher.ended.load(), 0);
  EXPECT_EQ(watcher.running.load(), 1);
}

// A download that is done (or failed) after a number of polls.
class FakeDownload : public VADUpdateDownload {
public:
  FakeDownload(int polls, int32_t finalState, bool error) : polls_(polls), final_(finalState), error_(error) {}
  // With polls 2, the first call returns 1 and the second returns the final state.
  int32_t GetState() override { return --polls_ <= 0 ? final_ : 1; }
  // A download that ends in kDone stays active after its polls; any other ending goes inactive
  // when the polls run out.
  bool IsActive() override { return polls_ > 0 || final_ == kDone; }
  bool HasError() override { return error_; }

private:
  int polls_;
  int32_t final_;
  bool error_;
};

class FakeSource : public VADUpdateSource {
public:
  VADUpdateDownload* Request(const char* url, int32_t mode, uint32_t limit) override {
    // Joins url, mode and limit with spaces, so the test compares against kUpdatePage followed by
    // " 2 0".
    asked = std::string(url) + " " + std::to_string(mode) + " " + std::to_string(limit);
    return refuse ? nullptr : new FakeDownload(polls, finalState, error);
  }
  std::string asked;
  bool refuse = false;
  int polls = 2;
  int32_t finalState = VADUpdateDownload::kDone;
  bool error = false;
};

TEST(VADUpdateCheckTest, ReportsOnlyAPageThatCame) {
  struct Case {
    const char* name;
    bool refuse;
    int32_t finalState;
    bool error;
    bool reported;
  };
  const Case cases[] = {
      {"done", false, VADUpdateDownload::kDone, false, true},
      {"failed", false, VADUpdateDownload::kFailed, false, false},
      {"error", false, VADUpdateDownload::kDone, true, false},
      {"refused", true, VADUpdateDownload::kDone, false, false},
  };
  for (const Case& c : cases) {
    FakeSource source;
    source.refuse = c.refuse;
    source.finalState = c.finalState;
    source.error = c.error;
    float progress = 0;
    // The callback stores the last progress value; it is expected to be 1.0 only for a finished
    // download without an error.
    auto* thread = new VADUpdateCheckThread(source, [&](float value) { progress = value; });
    {
      VADTask task;
      task.SetThread(thread);
      ASSERT_TRUE(thread->Resume());
      ASSERT_TRUE(thread->Lock());
    }
    EXPECT_EQ(progress, c.reported ? 1.0f : 0.0f) << c.name;
    EXPECT_EQ(source.asked, std::string(VADUpdateCheckThread::kUpdatePage) + " 2 0") << c.name;
  }
}

// ---- call chains

class ChainTest : public ::testing::Test {
protected:
  // Marks the test's thread as main, which the IsMainThread checks in the chain calls depend on.
  void SetUp() override { SetMainThread(); }
};

TEST_F(ChainTest, CallsRunInOrderWhereTheirFlagsPutThem) {
  platform::PlainMutex mutex;
  std::vector<std::string> order;
  std::atomic<bool> mainOk{true}, workerOk{true};
  auto note = [&](const char* name) {
    platform::PlainMutexLock guard(mutex);
    order.push_back(name);
  };
  // Whatever flags 11, 24 and 9 mean, the test expects the first and last calls on the main
  // thread, the middle one elsewhere, and all three in posting order.
  VelmarWorkerCallChain chain(JobScheduler::Instance());
  chain.Post([&] { note("load"); if (!IsMainThread()) mainOk = false; }, 11);
  chain.Post([&] { note("write"); if (IsMainThread()) workerOk = false; }, 24);
  chain.Post([&] { note("release"); if (!IsMainThread()) mainOk = false; }, 9);
  chain.Start();
  chain.WaitIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"load", "write", "release"}));
  EXPECT_TRUE(mainOk);
  EXPECT_TRUE(workerOk);
  EXPECT_FALSE(chain.Failed());
  EXPECT_FALSE(chain.IsBusy());
}

TEST_F(ChainTest, AThrowingCallMarksTheChainFailed) {
  VelmarWorkerCallChain chain(JobScheduler::Instance());
  // The exception must not escape; the chain turns it into Failed.
  chain.Post([] { throw std::runtime_error("broken"); }, 9);
  chain.Start();
  chain.WaitIdle();
  EXPECT_TRUE(chain.Failed());
  // An empty chain starts nothing and waits for nothing.
  VelmarWorkerCallChain empty(JobScheduler::Instance());
  empty.Start();
  empty.WaitIdle();
  EXPECT_FALSE(empty.Failed());
}

TEST_F(ChainTest, CallsDroppedByTheSchedulerEndTheChain) {
  // A scheduler of the test's own, so destroying it cancels only this chain's queued calls.
  auto scheduler = std::make_unique<JobScheduler>();
  VelmarWorkerCallChain chain(*scheduler);
  bool ran = false;
  // Both calls are main-thread only, and nothing here runs main-thread work before the reset, so
  // they are still queued when the scheduler goes.
  chain.Post([&] { ran = true; }, JobScheduler::kMainThreadOnly);
  chain.Post([&] { ran = true; }, JobScheduler::kMainThreadOnly);
  chain.Start();
  EXPECT_TRUE(chain.IsBusy());
  scheduler.reset();  // cancels what is queued
  EXPECT_FALSE(chain.IsBusy());
  EXPECT_TRUE(chain.Failed());
  EXPECT_FALSE(ran);
  // Once the chain has failed, WaitIdle is expected to return at once.
  chain.WaitIdle();
}

// ---- texture conversion

// Behaviour by the description's name: "badload", "badlock", "badsave",
// "throw", "wrongtype"; anything else converts.
class FakeTexture : public VADTextureResource {
public:
  FakeTexture(std::string name, std::atomic<int>& live, std::atomic<int>& saves)
      : name_(std::move(name)), live_(live), saves_(saves) {
    // live counts open resources; it returns to 0 only if each one opened is Released.
    live_.fetch_add(1);
  }
  bool IsCompressible() override { return !Has("wrongtype"); }
  void SetOptions(const Vak::Options&) override { optionsSet_ = true; }
  bool Load() override {
    if (Has("throw")) throw std::runtime_error("bad texture");
    // Load fails unless SetOptions came first, so a converter that skips SetOptions shows up as a
    // load failure.
    return optionsSet_ && !Has("badload");
  }
  bool Lock() override { return !Has("badlock"); }
  void Unlock() override {}
  bool CompressAndSave(const char* outputPath) override {
    // Counted before the badsave check, so a failed save still counts as an attempt.
    saves_.fetch_add(1);
    if (Has("badsave")) return false;
    std::ofstream(outputPath) << "compressed " << name_;
    return true;
  }
  // Deletes itself, so nothing may touch the resource after Release.
  void Release() override {
    live_.fetch_sub(1);
    delete this;
  }

private:
  bool Has(const char* word) const { return name_.find(word) != std::string::npos; }
  std::string name_;
  std::atomic<int>& live_;
  std::atomic<int>& saves_;
  bool optionsSet_ = false;
};

class FakeTextureService : public VADTextureService {
public:
  VADTextureResource* Open(Vak::ResourceDatabase* database, const PString& fileSet, const char* name) override {
    // A null database or file set, or "noopen" in the name, gives no resource.
    if (!database || fileSet.IsNull()) return nullptr;
    if (std::string(name).find("noopen") != std::string::npos) return nullptr;
    return new FakeTexture(name, live, saves);
  }
  std::atomic<int> live{0};
  std::atomic<int> saves{0};
};

class ConvertTest : public IndexFixture {
protected:
  void SetUp() override {
    IndexFixture::SetUp();
    SetMainThread();
    VADSetTextureService(&textures_);
  }
  void TearDown() override {
    VADSetTextureService(nullptr);
    AssetArchiveCache::Purge();
    IndexFixture::TearDown();
  }
  int Convert(const std::string& folder) { return VADConvertTextures(PString(), Root(folder).c_str(), log_); }
  // Every description under the folder, relative to it; working names too.
  std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root(folder)))
      if (entry.is_regular_file()) names.push_back(std::filesystem::relative(entry.path(), Root(folder)));
    std::sort(names.begin(), names.end());
    return names;
  }

  VelmarResourceDatabaseServices services_;
  FakeTextureService textures_;
  ResultsLog log_;
};

TEST_F(ConvertTest, AFolderWithoutDescriptionsConvertsNothing) {
  root_.WriteFile("local/a/mesh.im", "m");
  root_.WriteFile("local/a/sub/notes.txt", "n");
  EXPECT_EQ(Convert("local/a"), 2);
  EXPECT_EQ(textures_.saves.load(), 0);
  EXPECT_TRUE(Texts(log_).empty());
  EXPECT_EQ(Convert("local/missing"), 0);
  EXPECT_EQ(Texts(log_), std::vector<std::string>{"Unable to search path: '" + Root("local/missing") + "'"});
}

TEST_F(ConvertTest, EveryDescriptionGetsItsCompiledTextureBesideIt) {
  root_.WriteFile("local/a/wall.texture.txt", "d");
  // A stale compiled texture must be replaced, not kept.
  root_.WriteFile("local/a/wall.texture", "stale");
  root_.WriteFile("local/a/sub/roof.texture.txt", "d");
  EXPECT_EQ(Convert("local/a"), 2);
  // The saved text holds the name the service opened: the working name, relative to "local".
  EXPECT_EQ(root_.ReadFile("local/a/wall.texture"), "compressed a/wall.texture.convert-tex.txt");
  EXPECT_TRUE(root_.Has("local/a/sub/roof.texture"));
  EXPECT_EQ(Files("local/a"), (std::vector<std::string>{"sub/roof.texture", "sub/roof.texture.txt", "wall.texture",
                                                         "wall.texture.txt"}));
  EXPECT_EQ(textures_.live.load(), 0);
  EXPECT_TRUE(Texts(log_).empty());

  // Removes the compiled textures and keeps the descriptions; a folder that is missing gives
  // false.
  EXPECT_TRUE(VADDeleteCompiledTextures(PString(), Root("local/a").c_str()));
  EXPECT_EQ(Files("local/a"), (std::vector<std::string>{"sub/roof.texture.txt", "wall.texture.txt"}));
  EXPECT_FALSE(VADDeleteCompiledTextures(PString(), Root("local/none").c_str()));
}

// One failure among several: every record is waited for and freed, one
// message says so, and every description has its own name again.
TEST_F(ConvertTest, OneFailureWaitsForAllAndReportsOnce) {
  struct Case {
    const char* bad;
    const char* message;
    int saves;  // of the three
  };
  // Only badsave reaches CompressAndSave for the bad record, so three saves are made. Every other
  // failure stops before saving, leaving the two good records' saves.
  const Case cases[] = {
      {"badload", "Unable to load source texture '$(FILE_NAME)' in subst '$(ARCHIVE)'", 2},
      {"badlock", "Lock failed for source texture '$(FILE_NAME)' in subst '$(ARCHIVE)'", 2},
      {"wrongtype", "Incorrect resource type for source texture '$(FILE_NAME)' in subst '$(ARCHIVE)'", 2},
      {"noopen", "Unable to open source texture '$(FILE_NAME)' in subst '$(ARCHIVE)'", 2},
      {"throw", "Exception '$(ERROR)' thrown while processing '$(FILE_NAME)'", 2},
      {"badsave", "Unable to write output file '$(FILE_NAME)'", 3},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(Root("local"));
    ResultsLog log;
    root_.WriteFile("local/a/a1.texture.txt", "d");
    // a1 and z9 sort on either side of each bad name, so a failure sits between two good records.
    root_.WriteFile(std::string("local/a/") + c.bad + ".texture.txt", "d");
    root_.WriteFile("local/a/z9.texture.txt", "d");
    // textures_ lives for the whole test, so its count is reset for each case.
    textures_.saves = 0;
    EXPECT_EQ(VADConvertTextures(PString(), Root("local/a").c_str(), log), 1) << c.bad;
    Vak::AnsiString message(c.message);
    const std::string description = Root(std::string("local/a/") + c.bad + ".texture.txt");
    // For badsave the message names the output file: the description's path without its final
    // ".txt", e.g. ".../badsave.texture.txt" becomes ".../badsave.texture".
    ResultsLog::ExpandMacro(c.saves == 3 ? description.substr(0, description.size() - 4).c_str() : description.c_str(),
                            message, "FILE_NAME");
    ResultsLog::ExpandMacro("local", message, "ARCHIVE");
    ResultsLog::ExpandMacro("bad texture", message, "ERROR");
    // Exactly two lines are expected: the expanded message and the summary key.
    EXPECT_EQ(Texts(log), (std::vector<std::string>{static_cast<const char*>(message), "$vad_texture_compress_err"}));
    EXPECT_EQ(textures_.saves.load(), c.saves) << c.bad << ": no save without a good load";
    EXPECT_EQ(textures_.live.load(), 0) << c.bad;
    // The bad description is back under its own name without a compiled texture; the good ones
    // have theirs.
    std::vector<std::string> expected{std::string(c.bad) + ".texture.txt", "a1.texture", "a1.texture.txt",
                                      "z9.texture", "z9.texture.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files("local/a"), expected) << c.bad;
  }
}

TEST_F(ConvertTest, ARecordThatCannotBePreparedCountsAsFailed) {
  // A folder outside the fixture root has no relative path, so the record fails before any work
  // and the description is left in place.
  platform::test::TempFolder outside;
  outside.WriteFile("wall.texture.txt", "d");
  EXPECT_EQ(VADConvertTextures(PString(), outside.Path().c_str(), log_), 1);
  EXPECT_EQ(Texts(log_), (std::vector<std::string>{"Unable to determine relative path for '" +
                                                        (outside / "wall.texture.txt") + "'",
                                                    "$vad_texture_compress_err"}));
  EXPECT_TRUE(outside.Has("wall.texture.txt"));
}

TEST_F(ConvertTest, StagesTheSchedulerDropsStillGiveTheNameBack) {
  root_.WriteFile("local/a/wall.texture.txt", "d");
  auto scheduler = std::make_unique<JobScheduler>();
  ResultsLog log;
  auto record = std::make_unique<VADTextureConvertFileRPC>(PString(), Root("local/a/wall.texture.txt").c_str(), log,
                                                           *scheduler);
  ASSERT_TRUE(record->Start());
  // After Start, the description has been moved to a working name.
  EXPECT_FALSE(root_.Has("local/a/wall.texture.txt")) << "under its working name meanwhile";
  // Destroying the scheduler drops the queued stages, and the record is expected to end up Failed.
  scheduler.reset();
  EXPECT_TRUE(record->Failed());
  record.reset();
  // The original name is back once the record is destroyed, and nothing was saved.
  EXPECT_EQ(Files("local/a"), std::vector<std::string>{"wall.texture.txt"});
  EXPECT_EQ(textures_.saves.load(), 0);
}

} // namespace
