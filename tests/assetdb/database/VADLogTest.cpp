/*
 * Drives VADLog through its two entry lists, its stored block and its trim thread. Entries begun
 * with BeginEntry sit in the active list inside their parent's subtree and move to the finished
 * list through EndEntry, while Snapshot and Total read both lists under LockLog. Stored blocks are
 * built by hand with Header and PutEntry, read with ReadBlock and written back with WriteBlock.
 * FakeWaitEnv sends each timed wait of the trim thread to FakeWait, which parks the thread until
 * the test calls Release, so the test decides when a trim may run. TearDown releases every wait
 * before the log is destroyed.
 */
#include "assetdb/VADLog.h"

#include "BlockBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Vak/Bexlorn/ByteOrder.h"
#include "content/DynamicBuffer.h"
#include "content/ResultsLog.h"
#include "content/TStream.h"
#include "content/VelmarProperty.h"
#include "platform/os/Env.h"
#include "platform/os/Condition.h"
#include "platform/os/PlainMutex.h"
#include "platform/os/Waitable.h"

namespace {

using Entry = VADLog::Entry;
using blocktest::Bytes;
using blocktest::ReadBlock;
using blocktest::WriteBlock;

// One entry as seen from outside: text, state, depth and the active flag.
struct Seen {
  std::string text;
  int32_t state;
  int depth;
  bool active;
  bool operator==(const Seen& o) const {
    return text == o.text && state == o.state && depth == o.depth && active == o.active;
  }
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.text << " state " << s.state << " depth " << s.depth << (s.active ? " open}" : "}");
}

// Copies each entry of one list while holding the log's lock, so the returned vector holds its own
// strings that later changes to the log cannot alter. The active byte becomes a bool through != 0.
std::vector<Seen> Snapshot(VADLog& log, bool finished) {
  std::vector<Seen> out;
  log.LockLog();
  for (Entry* e : finished ? log.FinishedList() : log.ActiveList())
    out.push_back({static_cast<const char*>(e->text), e->state, e->depth, e->active != 0});
  log.UnlockLog();
  return out;
}

// Counts both lists under a single lock, giving the total that the trim tests compare with 1000.
uint64_t Total(VADLog& log) {
  log.LockLog();
  const uint64_t n = log.ActiveList().Count() + log.FinishedList().Count();
  log.UnlockLog();
  return n;
}

// Holds the trim thread in its wait until the test lets it go, and records
// the milliseconds it asked for.
struct FakeWait {
  platform::PlainMutex m;
  platform::Condition cv;
  std::vector<unsigned long> asked GUARDED_BY(m);
  std::vector<bool> signalled GUARDED_BY(m);  // the event was set when the wait began
  // Number of waits allowed to end. The k-th wait to begin returns once released reaches k, so
  // Release() frees waits one at a time in the order they began.
  size_t released GUARDED_BY(m) = 0;

  // The instance the trim thread reports to. Wait dereferences it, so it must be set whenever a
  // log's trim thread can wait. Tests that build their own log point it at a local FakeWait and
  // restore fake_ afterwards.
  static FakeWait*& Current() {
    static FakeWait* current = nullptr;
    return current;
  }
  // Notes whether the event was already set, using a zero-timeout check, and the milliseconds
  // asked for. It then wakes any AwaitAsks caller and blocks until Release has let this many waits
  // go. It returns false every time, so the trim thread never sees the event as signalled.
  static bool Wait(platform::Waitable& event, unsigned long ms) {
    FakeWait& self = *Current();
    platform::PlainMutexLock lock(self.m);
    self.signalled.push_back(event.WaitOne(0));
    self.asked.push_back(ms);
    const size_t mine = self.asked.size();
    self.cv.NotifyAll();
    while (self.released < mine) self.cv.Wait(self.m);
    return false;
  }
  // A bound against a hung test, never a measure of speed.
  bool AwaitAsks(size_t n) {
    platform::PlainMutexLock lock(m);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (asked.size() < n)
      if (!cv.WaitUntil(m, deadline)) return asked.size() >= n;
    return true;
  }
  std::vector<unsigned long> Asked() {
    platform::PlainMutexLock lock(m);
    return asked;
  }
  std::vector<bool> Signalled() {
    platform::PlainMutexLock lock(m);
    return signalled;
  }
  // Adds to the release count. A huge value such as 1u << 30 lets every wait, present and future,
  // end at once.
  void Release(size_t all = 1) {
    platform::PlainMutexLock lock(m);
    released += all;
    cv.NotifyAll();
  }
};

// Polls TrimThreadRunning every millisecond for up to 20 seconds. A false result means the thread
// never went idle.
bool AwaitTrimThreadIdle(VADLog& log) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (log.TrimThreadRunning()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The trim thread's waits go to FakeWait::Current().
class FakeWaitEnv : public platform::EnvWrapper {
public:
  FakeWaitEnv() : EnvWrapper(platform::Env::Current()) {}
  // Each WaitOne made through the environment goes to FakeWait with its own timeout. Other calls
  // go to the environment that was current when this wrapper was built.
  bool WaitOne(platform::Waitable& object, uint32_t timeoutMs) override { return FakeWait::Wait(object, timeoutMs); }
};

// Each test gets its own log whose trim thread waits through FakeWait.
class VADLogTest : public ::testing::Test {
protected:
  // Current must point at fake_ before the log exists, because its trim thread can wait as soon as
  // it starts. The environment swap is already in place through useEnv_, a member built before
  // SetUp runs.
  void SetUp() override {
    FakeWait::Current() = &fake_;
    log_ = std::make_unique<VADLog>();
  }
  // Releases every wait first, so a trim thread parked in FakeWait can leave its wait while the
  // log is destroyed.
  void TearDown() override {
    fake_.Release(1u << 30);
    log_.reset();
    FakeWait::Current() = nullptr;
  }

  // Lets every wait, now and later, end at once: for tests whose own logs
  // must be able to stop their trim threads.
  void FreeRun() { fake_.Release(1u << 30); }

  // Declared before fake_ and log_, so the swapped environment covers the whole test. Because
  // members are destroyed in reverse order, fake_ outlives the log that calls into it.
  FakeWaitEnv env_;
  platform::ScopedEnv useEnv_{env_};
  FakeWait fake_;
  std::unique_ptr<VADLog> log_;
};

// ---- stored block helpers

void PutEntry(Bytes& b, uint8_t state, const KUID* kuid, const std::string& text, uint8_t depth, uint32_t seq) {
  // Appends fields in the order the block stores them: state byte, KUID flag byte, the content
  // word and packed word as little-endian 32-bit values when a KUID is given, the text length as
  // LE32, the text, a depth byte and an LE32 sequence.
  b.push_back(state);
  b.push_back(kuid ? 1 : 0);
  if (kuid) {
    uint32_t packed, content;
    kuid->Pack(packed, content);
    Vak::AppendLE32(b, content);
    Vak::AppendLE32(b, packed);
  }
  Vak::AppendLE32(b, static_cast<uint32_t>(text.size()));
  b.insert(b.end(), text.begin(), text.end());
  b.push_back(depth);
  Vak::AppendLE32(b, seq);
}

// Builds the 10-byte header: a 16-bit version, a 32-bit counter and a 32-bit entry count, all
// little-endian. The count therefore starts at offset 6 and the first entry at offset 10.
Bytes Header(int16_t version, uint32_t counter, uint32_t n) {
  Bytes b;
  Vak::AppendLE16(b, static_cast<uint16_t>(version));
  Vak::AppendLE32(b, counter);
  Vak::AppendLE32(b, n);
  return b;
}

// Turns each byte into two hex digits and a space, so a failed comparison prints a readable dump.
// The 4-byte buffer holds the digits, the space and the terminator.
std::string Hex(const Bytes& bytes) {
  std::string out;
  char two[4];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X ", b);
    out += two;
  }
  return out;
}

// n top-level finished entries "f0", "f1", ...
Bytes FlatBlock(uint32_t n, uint32_t counter) {
  // Each entry has state 0, depth 0 and sequence i + 1, so f0 is the oldest.
  Bytes b = Header(0, counter, n);
  for (uint32_t i = 0; i < n; ++i) PutEntry(b, 0, nullptr, "f" + std::to_string(i), 0, i + 1);
  return b;
}

// ---- entries and lists

TEST_F(VADLogTest, ChildrenFollowTheirParentsSubtreeInTheActiveList) {
  VADLog& log = *log_;
  Entry* a = log.BeginEntry(nullptr, "a", nullptr, 0);
  Entry* b = log.BeginEntry(nullptr, "b", nullptr, 0);
  Entry* a1 = log.BeginEntry(a, "a1", nullptr, 1);
  Entry* a11 = log.BeginEntry(a1, "a11", nullptr, 2);
  // The fourth argument is the state, and depth is the parent's plus one, so a11 is at depth 2.
  // a2, begun after a11, is placed after all of a's subtree and before b.
  Entry* a2 = log.BeginEntry(a, "a2", nullptr, 0);
  Entry* b1 = log.BeginEntry(b, "b1", nullptr, 0);
  ASSERT_TRUE(a && b && a1 && a11 && a2 && b1);
  EXPECT_EQ(Snapshot(log, false), (std::vector<Seen>{{"a", 0, 0, true},
                                                      {"a1", 1, 1, true},
                                                      {"a11", 2, 2, true},
                                                      {"a2", 0, 1, true},
                                                      {"b", 0, 0, true},
                                                      {"b1", 0, 1, true}}));
  // A parent that is not in the active list refuses the child.
  Entry stranger;
  EXPECT_EQ(log.BeginEntry(&stranger, "x", nullptr, 0), nullptr);
  // The refused begin does not advance the sequence. Six accepted entries leave it at 6, and a2,
  // the fifth, holds 5.
  EXPECT_EQ(log.Sequence(), 6u);
  EXPECT_EQ(a2->sequence, 5u);
}

TEST_F(VADLogTest, EndEntryMovesASubtreeOnceNoneOfItIsOpen) {
  VADLog& log = *log_;
  Entry* a = log.BeginEntry(nullptr, "a", nullptr, 0);
  Entry* a1 = log.BeginEntry(a, "a1", nullptr, 0);
  Entry* a11 = log.BeginEntry(a1, "a11", nullptr, 0);
  Entry* a2 = log.BeginEntry(a, "a2", nullptr, 0);
  Entry* b = log.BeginEntry(nullptr, "b", nullptr, 0);

  // An ancestor of an open entry stays where it is, only marked ended.
  log.EndEntry(a1);
  // EndEntry takes the pointer by reference and clears it, even when the entry itself stays in the
  // active list.
  EXPECT_EQ(a1, nullptr);
  EXPECT_EQ(Snapshot(log, false).size(), 5u);
  EXPECT_TRUE(Snapshot(log, true).empty());

  log.EndEntry(a11);  // a11 alone: its ended parent does not follow it
  EXPECT_EQ(Snapshot(log, true), (std::vector<Seen>{{"a11", 0, 2, false}}));

  log.EndEntry(a);
  EXPECT_EQ(Snapshot(log, false), (std::vector<Seen>{{"a", 0, 0, false},
                                                      {"a1", 0, 1, false},
                                                      {"a2", 0, 1, true},
                                                      {"b", 0, 0, true}}));
  log.EndEntry(a2);
  EXPECT_EQ(Snapshot(log, false).size(), 3u) << "a2 has no descendants to take along";
  // The first active entry is a again, now already ended. Ending it a second time moves a and a1
  // together, behind a11 and a2 in the finished list.
  Entry* again = *log.ActiveList().Begin();
  log.EndEntry(again);  // ending an ended entry moves its subtree
  EXPECT_EQ(Snapshot(log, false), (std::vector<Seen>{{"b", 0, 0, true}}));
  EXPECT_EQ(Snapshot(log, true), (std::vector<Seen>{{"a11", 0, 2, false},
                                                     {"a2", 0, 1, false},
                                                     {"a", 0, 0, false},
                                                     {"a1", 0, 1, false}}));
  log.EndEntry(b);
  EXPECT_TRUE(Snapshot(log, false).empty());
}

TEST_F(VADLogTest, UpdateEntryChangesOnlyWhatIsGiven) {
  const KUID k1(1, 2, 3), k2(4, 5, 6);
  struct Case {
    const char* name;
    int32_t state;
    const char* text;
    const KUID* kuid;
    int32_t wantState;
    const char* wantText;
    const KUID* wantKuid;
  } cases[] = {
      {"state", 2, nullptr, nullptr, 2, "t", &k1},
      {"keep state", 3, "new", nullptr, 1, "new", &k1},
      {"kuid", 0, nullptr, &k2, 0, "t", &k2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts a fresh entry with text t, KUID k1 and state 1. A null text or KUID keeps
    // the old one. A state of 3 is not taken, so the second case keeps state 1 while its text
    // changes. Every accepted update advances the sequence by one.
    Entry* e = log_->BeginEntry(nullptr, "t", &k1, 1);
    const uint32_t before = log_->Sequence();
    log_->UpdateEntry(e, c.state, c.text, c.kuid);
    EXPECT_EQ(e->state, c.wantState);
    EXPECT_STREQ(static_cast<const char*>(e->text), c.wantText);
    ASSERT_TRUE(e->kuid);
    EXPECT_EQ(*e->kuid, *c.wantKuid);
    EXPECT_EQ(e->sequence, before + 1);
  }
  // Not in the active list: untouched.
  Entry* e = log_->BeginEntry(nullptr, "done", nullptr, 0);
  // EndEntry clears e, so the entry is reached through a copy of the pointer. It now sits in the
  // finished list, where UpdateEntry leaves it untouched.
  Entry* kept = e;
  log_->EndEntry(e);
  log_->UpdateEntry(kept, 2, "changed");
  EXPECT_EQ(kept->state, 0);
  EXPECT_STREQ(static_cast<const char*>(kept->text), "done");
}

TEST_F(VADLogTest, AddEntryFinishesAtOnce) {
  VADLog& log = *log_;
  const KUID k(7, 8, 0);
  log.AddEntry(&k, nullptr, "top", 2);
  Entry* task = log.BeginEntry(nullptr, "task", nullptr, 0);
  // With no parent an entry goes straight to the finished list. With an open parent it stays in
  // the active list at depth 1, already ended, until the parent ends and takes it along, which
  // makes 3 finished entries.
  log.AddEntry(nullptr, task, "line", 1);
  EXPECT_EQ(Snapshot(log, true), (std::vector<Seen>{{"top", 2, 0, false}}));
  EXPECT_EQ(*log.FinishedList().Begin().item[0]->kuid, k);
  EXPECT_EQ(Snapshot(log, false), (std::vector<Seen>{{"task", 0, 0, true}, {"line", 1, 1, false}}));
  log.EndEntry(task);
  EXPECT_EQ(Snapshot(log, true).size(), 3u);
}

TEST_F(VADLogTest, CloseEndsEverythingAndFreezesTheLog) {
  VADLog& log = *log_;
  Entry* a = log.BeginEntry(nullptr, "a", nullptr, 0);
  Entry* a1 = log.BeginEntry(a, "a1", nullptr, 1);
  log.AddEntry(nullptr, nullptr, "f", 0);
  FreeRun();  // Close waits for the trim thread to end
  // Close moves every active entry, ended or not, behind the existing finished ones and keeps each
  // one's depth and state.
  log.Close();
  EXPECT_TRUE(log.IsClosed());
  EXPECT_TRUE(Snapshot(log, false).empty());
  EXPECT_EQ(Snapshot(log, true), (std::vector<Seen>{{"f", 0, 0, false}, {"a", 0, 0, false}, {"a1", 1, 1, false}}));

  // After Close, each call that would change the log is ignored and the sequence stays where it
  // was.
  const uint32_t sequence = log.Sequence();
  EXPECT_EQ(log.BeginEntry(nullptr, "late", nullptr, 0), nullptr);
  log.AddEntry(nullptr, nullptr, "late", 0);
  log.UpdateEntry(a, 2, "late");
  log.EndEntry(a1);
  EXPECT_EQ(log.Sequence(), sequence);
  EXPECT_EQ(Snapshot(log, true).size(), 3u);
  EXPECT_EQ(a->state, 0);
}

TEST(VADLogInstanceTest, PostDataOpensATopLevelEntryToUpdateLater) {
  // A database shut down by an earlier test closed the process's log.
  VADLog::Instance().Reopen();
  // PostData uses the shared instance, which must be open. It begins a top-level entry with state
  // 0 and no KUID.
  Entry* e = VADLog::PostData("repairing");
  ASSERT_NE(e, nullptr);
  VADLog& log = VADLog::Instance();
  EXPECT_EQ(&log, &VADLog::Instance());
  EXPECT_EQ(e->state, 0);
  EXPECT_EQ(e->depth, 0);
  EXPECT_TRUE(e->active);
  EXPECT_FALSE(e->kuid);
  log.UpdateEntry(e, 1, "repaired");
  EXPECT_STREQ(static_cast<const char*>(e->text), "repaired");
  log.EndEntry(e);
}

// ---- the stored block

TEST_F(VADLogTest, BlockLayoutIsPinned) {
  const KUID k(5, 7, 2);
  log_->AddEntry(&k, nullptr, "ab", 2);
  Entry* t = log_->BeginEntry(nullptr, "t", nullptr, 0);
  log_->AddEntry(nullptr, t, "", 1);
  log_->EndEntry(t);
  const Bytes want = {
      0x00, 0x00,              // version 0
      0x06, 0x00, 0x00, 0x00,  // counter
      0x03, 0x00, 0x00, 0x00,  // finished entries
      0x02, 0x01,              // state 2, has KUID
      0x07, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x04,  // content id, packed word
      0x02, 0x00, 0x00, 0x00, 'a', 'b',                // text
      0x00,                                            // depth
      0x01, 0x00, 0x00, 0x00,                          // sequence
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 't', 0x00, 0x05, 0x00, 0x00, 0x00,  // the task
      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x06, 0x00, 0x00, 0x00,       // its line
  };
  // Only finished entries are stored. Comparing hex text makes a mismatch show the exact bytes.
  EXPECT_EQ(Hex(WriteBlock(*log_)), Hex(want));
}

TEST_F(VADLogTest, BlockRoundTrips) {
  const KUID k(-3, 99, 127);
  log_->AddEntry(&k, nullptr, "with kuid", 2);
  Entry* t = log_->BeginEntry(nullptr, "task", nullptr, 0);
  log_->AddEntry(nullptr, t, "child", 1);
  log_->EndEntry(t);
  log_->BeginEntry(nullptr, "open, not stored", nullptr, 0);
  // The entry that is still open is left out of the block.
  const Bytes bytes = WriteBlock(*log_);

  VADLog copy;
  ASSERT_TRUE(ReadBlock(copy, bytes));
  EXPECT_EQ(Snapshot(copy, true), Snapshot(*log_, true));
  EXPECT_TRUE(Snapshot(copy, false).empty());
  EXPECT_EQ(copy.Sequence(), log_->Sequence());
  EXPECT_EQ(*copy.FinishedList().Begin().item[0]->kuid, k);
  // Writing the copy again gives identical bytes, so reading keeps everything the writer stores.
  EXPECT_EQ(WriteBlock(copy), bytes);

  // No entries: the stored counter stays.
  ASSERT_TRUE(ReadBlock(copy, Header(0, 77, 0)));
  EXPECT_TRUE(Snapshot(copy, true).empty());
  // A block with no entries still sets the sequence to its stored counter, 77 here.
  EXPECT_EQ(copy.Sequence(), 77u);
}

TEST_F(VADLogTest, MalformedBlocksFailAndLeaveTheLogEmpty) {
  const KUID k(1, 2, 3);
  // A valid block holding one entry with a KUID and one without. It is read before each bad case,
  // so the test also shows that a failed read clears what was loaded before.
  Bytes good = Header(0, 9, 2);
  PutEntry(good, 1, &k, "one", 0, 1);
  PutEntry(good, 0, nullptr, "two", 1, 2);

  struct Case {
    const char* name;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"version 1", Header(1, 9, 0)},
      {"version -1", Header(-1, 9, 0)},
      {"count past the data", Header(0, 9, 0x7FFFFFFF)},
      {"count one too many", [&] { Bytes b = good; b[6] = 3; return b; }()},
  };
  // Every truncation of a good block.
  for (size_t n = 1; n < good.size(); ++n)
    cases.push_back({"truncated", Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n))});
  {
    // The header is 10 bytes, so in an entry without a KUID the state is at offset 10, the KUID
    // flag at 11 and the text length at 12. The cases below change exactly those fields.
    Bytes b = Header(0, 9, 1);
    PutEntry(b, 3, nullptr, "x", 0, 1);
    cases.push_back({"state 3", b});
  }
  {
    Bytes b = Header(0, 9, 1);
    PutEntry(b, 0, nullptr, "x", 0, 1);
    b[11] = 2;
    cases.push_back({"KUID flag 2", b});
  }
  {
    Bytes b = Header(0, 9, 1);
    PutEntry(b, 0, nullptr, "x", 0, 1);
    Vak::PutLE32(&b[12], 0xFFFFFFF0u);
    cases.push_back({"text length past the data", b});
  }
  {
    Bytes b = Header(0, 9, 1);
    PutEntry(b, 0, nullptr, std::string(0x10000, 'x'), 0, 1);
    cases.push_back({"text of 0x10000 bytes", b});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (" + std::to_string(c.bytes.size()) + " bytes)");
    VADLog log;
    ASSERT_TRUE(ReadBlock(log, good));
    // Each failure must leave the finished list empty and the sequence at 0, not at the values
    // read from good.
    EXPECT_FALSE(ReadBlock(log, c.bytes));
    EXPECT_TRUE(Snapshot(log, true).empty());
    EXPECT_EQ(log.Sequence(), 0u);
  }
}

// ---- watching tasks

// A property whose text is not a KUID.
class TextProperty : public VelmarPropertyRefCounted {
public:
  // Its value text is not a KUID, so a line that carries it gets no KUID in the log.
  TextProperty() : VelmarPropertyRefCounted(Vak::PString("name")) {}
  void GetValueText(Vak::PString& out) const override { out = Vak::PString("kuid but not one"); }
};

TEST_F(VADLogTest, WatchedTaskLinesBecomeChildEntries) {
  VADLog& log = *log_;
  auto task = std::make_unique<ResultsLog>();
  task->AddMessage(ResultsLog::kNote, nullptr, "before the watch");

  // WatchTask begins a top-level entry and copies the task's earlier lines under it as ended
  // children. Later AddMessage calls reach the log at once, which AllLinesSeen confirms.
  Entry* top = log.WatchTask("task", *task);
  ASSERT_NE(top, nullptr);
  EXPECT_TRUE(task->AllLinesSeen());

  auto* asset = new VelmarPropertyAssetID(Vak::PString("asset"), 12, 34, 5);
  auto* text = new TextProperty;
  task->AddMessage(ResultsLog::kWarning, text, "a warning");
  task->AddMessage(ResultsLog::kError, asset, "an error");
  asset->ReleaseReference();
  text->ReleaseReference();
  EXPECT_TRUE(task->AllLinesSeen());

  EXPECT_EQ(Snapshot(log, false), (std::vector<Seen>{{"task", 0, 0, true},
                                                      {"before the watch", 0, 1, false},
                                                      {"a warning", 1, 1, false},
                                                      {"an error", 2, 1, false}}));
  // Walks the active list by hand to check the KUIDs, which Snapshot leaves out.
  log.LockLog();
  auto it = log.ActiveList().Begin();
  it.Next();
  EXPECT_FALSE((*it)->kuid);
  it.Next();
  EXPECT_FALSE((*it)->kuid) << "a property that is not a KUID stores none";
  it.Next();
  ASSERT_TRUE((*it)->kuid);
  EXPECT_EQ(*(*it)->kuid, KUID(12, 34, 5));
  log.UnlockLog();

  // Destroying the task ends its top entry with its worst line state, 2 from the error, and moves
  // the whole subtree to the finished list.
  task.reset();
  EXPECT_TRUE(Snapshot(log, false).empty());
  EXPECT_EQ(Snapshot(log, true), (std::vector<Seen>{{"task", 2, 0, false},
                                                     {"before the watch", 0, 1, false},
                                                     {"a warning", 1, 1, false},
                                                     {"an error", 2, 1, false}}));
}

TEST_F(VADLogTest, AFinishedTaskEndsWithItsWorstState) {
  struct Case {
    const char* name;
    std::vector<int32_t> severities;
    int32_t want;
  } cases[] = {
      {"notes", {ResultsLog::kNote, ResultsLog::kResult}, 0},
      {"warning", {ResultsLog::kNote, ResultsLog::kWarning}, 1},
      {"error then warning", {ResultsLog::kError, ResultsLog::kWarning}, 2},
  };
  // Each case builds its own log, and that log's trim thread must be able to stop when the log is
  // destroyed.
  FreeRun();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VADLog log;
    {
      // The task ends at the close of this scope, which ends the watched entry.
      ResultsLog task;
      log.WatchTask("task", task);
      for (int32_t s : c.severities) task.AddMessage(s, nullptr, "line");
    }
    auto finished = Snapshot(log, true);
    ASSERT_EQ(finished.size(), c.severities.size() + 1);
    // Only notes and results give 0, a warning gives 1, and an error gives 2. The top entry takes
    // the highest line, so an error followed by a warning still gives 2.
    EXPECT_EQ(finished[0].state, c.want);
  }
}

TEST_F(VADLogTest, DestroyingTheLogClosesItsLinks) {
  FreeRun();
  ResultsLog task;
  {
    VADLog log;
    log.WatchTask("task", task);
    EXPECT_NE(task.FirstPipe(), nullptr);
  }
  // The log's destructor removes its link from the task, so the message that follows has no pipe
  // to reach.
  EXPECT_EQ(task.FirstPipe(), nullptr);
  task.AddMessage(ResultsLog::kError, nullptr, "nobody listens");
}

// ---- trimming

TEST_F(VADLogTest, TrimTakesTheOldestFinishedLeavesFirst) {
  VADLog& log = *log_;
  // p (with child c) is older than every flat entry: c goes first, which
  // leaves p a leaf, and p goes next.
  Bytes b = Header(0, 5000, 1003);
  PutEntry(b, 0, nullptr, "p", 0, 1);
  PutEntry(b, 0, nullptr, "c", 1, 2);
  for (uint32_t i = 0; i < 1001; ++i) PutEntry(b, 0, nullptr, "f" + std::to_string(i), 0, i + 3);
  ASSERT_TRUE(ReadBlock(log, b));
  Entry* open = log.BeginEntry(nullptr, "open", nullptr, 0);  // counts, never trimmed
  ASSERT_TRUE(fake_.AwaitAsks(1));                            // the trim thread holds still
  // The 1003 finished entries plus the open one make 1004. Trim removes 4 to reach 1000: first c,
  // then p, which is now a leaf, then f0 and f1, which leaves f2 at the front.
  log.Trim();
  auto finished = Snapshot(log, true);
  ASSERT_EQ(finished.size(), 999u);
  EXPECT_EQ(finished.front().text, "f2");
  EXPECT_EQ(finished.back().text, "f1000");
  EXPECT_EQ(Snapshot(log, false).size(), 1u);
  log.EndEntry(open);
}

TEST_F(VADLogTest, TrimTakesEndedActiveLeavesUntilAnOpenOne) {
  struct Case {
    const char* name;
    bool firstLeafOpen;
    uint64_t wantTotal;
  } cases[] = {{"ended leaf goes", false, 1000}, {"open leaf stops", true, 1002}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWait fake;
    // A log of its own needs its own FakeWait, installed before the log starts its thread and
    // replaced by fake_ once that log is gone.
    FakeWait::Current() = &fake;
    {
      VADLog log;
      Entry* top = log.BeginEntry(nullptr, "top", nullptr, 0);
      ASSERT_TRUE(fake.AwaitAsks(1));
      if (c.firstLeafOpen) {
        log.BeginEntry(top, "open", nullptr, 0);
      } else {
        log.AddEntry(nullptr, top, "ended", 0);
      }
      // top, its first child and 1000 later lines make 1002. An ended first leaf is trimmed along
      // with one later line to reach 1000. An open first leaf stops the trim and leaves all 1002.
      for (int i = 0; i < 1000; ++i) log.AddEntry(nullptr, top, "later", 0);
      log.Trim();
      EXPECT_EQ(Total(log), c.wantTotal);
      EXPECT_EQ(Snapshot(log, false).front().text, "top");
      EXPECT_EQ(Snapshot(log, false)[1].text, c.firstLeafOpen ? "open" : "later");
      // Released before the log is destroyed, so its trim thread can leave the wait.
      fake.Release(1u << 30);
    }
    FakeWait::Current() = &fake_;
  }
}

TEST_F(VADLogTest, TrimRuns2000MsAfterTheLastChange) {
  VADLog& log = *log_;
  ASSERT_TRUE(ReadBlock(log, FlatBlock(1000, 1000)));
  // 1000 finished entries from the block plus this one make 1001, one over the limit.
  log.AddEntry(nullptr, nullptr, "new 1", 0);
  ASSERT_TRUE(fake_.AwaitAsks(1));
  EXPECT_EQ(fake_.Asked(), (std::vector<unsigned long>{2000}));
  EXPECT_FALSE(fake_.Signalled().front()) << "a new thread's first wait must last, not end on an old set";

  // A change during the wait starts another full wait.
  log.AddEntry(nullptr, nullptr, "new 2", 0);
  // The change made during the first wait makes the thread wait a full 2000 ms again instead of
  // trimming.
  fake_.Release();
  ASSERT_TRUE(fake_.AwaitAsks(2));
  EXPECT_EQ(fake_.Asked(), (std::vector<unsigned long>{2000, 2000}));
  EXPECT_EQ(Total(log), 1002u) << "nothing trimmed before the wait is over";

  fake_.Release();
  ASSERT_TRUE(AwaitTrimThreadIdle(log));
  // After the second wait the two oldest, f0 and f1, are trimmed, which leaves 1000 entries with
  // f2 first. No third wait begins.
  EXPECT_EQ(Total(log), 1000u);
  EXPECT_EQ(Snapshot(log, true).front().text, "f2");
  EXPECT_EQ(fake_.Asked().size(), 2u);
}

TEST_F(VADLogTest, TrimRunsAtOnceWhenForcedOrPastAHundredChanges) {
  struct Case {
    const char* name;
    int changes;   // after the first one
    bool close;
  } cases[] = {{"101 changes", 100, false}, {"close", 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWait fake;
    FakeWait::Current() = &fake;
    {
      VADLog log;
      ASSERT_TRUE(ReadBlock(log, FlatBlock(1000, 1000)));
      log.AddEntry(nullptr, nullptr, "first", 0);
      ASSERT_TRUE(fake.AwaitAsks(1));
      // In the first case, "first" plus 100 more makes 101 changes during one wait, so the thread
      // trims as soon as it is released. In the close case, Close forces the trim.
      for (int i = 0; i < c.changes; ++i) log.AddEntry(nullptr, nullptr, "more", 0);
      // Close returns once the thread has ended: it waits beside the release.
      std::thread closing;
      // Close blocks until the trim thread ends, and that thread is parked in FakeWait. Close
      // therefore runs on its own thread while this one releases the wait.
      if (c.close) closing = std::thread([&] { log.Close(); });
      fake.Release();
      if (closing.joinable()) closing.join();
      ASSERT_TRUE(AwaitTrimThreadIdle(log));
      EXPECT_EQ(Total(log), 1000u);
      EXPECT_EQ(fake.Asked().size(), 1u) << "no second wait";
      fake.Release(1u << 30);
    }
    FakeWait::Current() = &fake_;
  }
}

TEST(VADLogThreadTest, ATaskAddsLinesWhileAnotherThreadTrims) {
  // The real wait: changes come in bursts of more than 100, so trims run at
  // once, and destruction wakes the thread.
  VADLog log;
  auto task = std::make_unique<ResultsLog>();
  Entry* top = log.WatchTask("task", *task);
  ASSERT_NE(top, nullptr);
  // 3000 lines, alternating notes and warnings, are written while another thread trims, adds
  // entries and writes blocks, all using the real wait.
  constexpr int kLines = 3000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kLines; ++i) task->AddMessage(i % 2 ? ResultsLog::kWarning : ResultsLog::kNote, nullptr, "line");
    done = true;
  });
  std::thread trimmer([&] {
    while (!done) {
      log.Trim();
      log.AddEntry(nullptr, nullptr, "other", 0);
      (void)WriteBlock(log);
    }
  });
  writer.join();
  trimmer.join();
  task.reset();
  // The final Trim brings the total to 1000 or fewer. If the task's top entry survives, it ends
  // with state 1 because its worst line was a warning.
  log.Trim();
  EXPECT_LE(Total(log), 1000u);
  EXPECT_TRUE(Snapshot(log, false).empty());
  for (const Seen& s : Snapshot(log, true)) {
    if (s.text == "task") {
      EXPECT_EQ(s.state, 1);
    }
  }
}

} // namespace
