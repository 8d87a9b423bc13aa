/*
 * Tests the station's stored block and its worker thread. The block is a version, the last
 * received file as length-prefixed text, the last search time as two 32-bit little-endian words
 * (low first), a URL count, and each URL as text with a trailing zero counted in its length.
 * ReadBlock and WriteBlock take a block through the station and back; a refused block empties the
 * queue but keeps the other fields. Worker tests use a 60-second pause, so only a stop that cuts
 * the pause short ends them within the 20-second bound.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "content/TStream.h"
#include "net/VADDownloadStation.h"
#include "tests/content/LogCapture.h"
#include "tests/net/TestBytes.h"

namespace {

using blocktest::ReadBlock;
using blocktest::WriteBlock;
using content::test::LogCapture;
using nettest::Bytes;
using nettest::PText;
using nettest::Text;

constexpr uint64_t kPastTime = 1700000000;  // November 2023
// A plain URL, checked below through the hand-written byte layout.
const char* const kListA = "http://files.example.com/lists/a.txt.gz";
// Carries a user, a password, a port and a query, so parsing and Format must keep every part for
// the block to rewrite unchanged.
const char* const kListB = "https://joe:pw@example.com:8443/list.php?id=2";

// Text writes a length then the bytes with no terminator, so "0" becomes 1,0,0,0,'0'.
Bytes Header(uint32_t version, const std::string& lastFile, uint64_t time, uint32_t count) {
  Bytes b;
  Vak::AppendLE32(b, version);
  Text(b, lastFile);
  Vak::AppendLE32(b, static_cast<uint32_t>(time));
  Vak::AppendLE32(b, static_cast<uint32_t>(time >> 32));
  Vak::AppendLE32(b, count);
  return b;
}

// Version 1, last file "0", a time, two URLs.
Bytes TwoUrlBlock() {
  Bytes b = Header(1, "0", kPastTime, 2);
  PText(b, kListA);
  PText(b, kListB);
  return b;
}

// Formats the queue in order for comparison.
std::vector<std::string> QueueTexts(const VADDownloadStation& station) {
  std::vector<std::string> texts;
  for (const UrlRecord& url : station.Queue()) texts.push_back(url.Format().c_str());
  return texts;
}

// PText counts the trailing zero: kListA has 39 characters and is stored with length 40 and a
// final 0.
TEST(VADDownloadStationTest, StoredBlockReadsBackAndRewritesByteForByte) {
  const Bytes expected = {
      1, 0, 0, 0,                                      // version
      1, 0, 0, 0, '0',                                 // last received file
      0x00, 0xF1, 0x53, 0x65, 0, 0, 0, 0,              // last search time, low word first
      2, 0, 0, 0,                                      // queued URLs
      40, 0, 0, 0, 'h', 't', 't', 'p', ':', '/', '/', 'f', 'i', 'l', 'e', 's', '.', 'e', 'x', 'a', 'm',
      'p', 'l', 'e', '.', 'c', 'o', 'm', '/', 'l', 'i', 's', 't', 's', '/', 'a', '.', 't', 'x', 't', '.', 'g', 'z', 0,
  };
  Bytes withB = expected;
  PText(withB, kListB);
  // The hand-written bytes equal TwoUrlBlock, so the other tests' blocks share this layout.
  ASSERT_EQ(withB, TwoUrlBlock());

  VADDownloadStation station(false);
  ASSERT_TRUE(ReadBlock(station, withB));
  EXPECT_STREQ(station.LastReceivedFile(), "0");
  EXPECT_EQ(station.LastSearchTime(), kPastTime);
  EXPECT_EQ(QueueTexts(station), (std::vector<std::string>{kListA, kListB}));
  // The second URL's host comes without its user and password, and its port is 8443.
  const UrlRecord& second = *station.Queue().At(1);
  EXPECT_STREQ(second.host, "example.com");
  EXPECT_EQ(second.port, 8443);
  EXPECT_EQ(WriteBlock(station), withB);
}

TEST(VADDownloadStationTest, AFreshStationWritesAnEmptyQueueAndLastFileZero) {
  VADDownloadStation station(false);
  // A fresh station holds version 1, last file "0", time 0 and no URLs.
  EXPECT_EQ(WriteBlock(station), Header(1, "0", 0, 0));
  // Scheme and host compare without case, so the second enqueue adds nothing and the block holds
  // one URL.
  station.Enqueue(UrlRecord(kListA));
  station.Enqueue(UrlRecord("HTTP://FILES.example.com/lists/a.txt.gz"));  // the same URL
  Bytes oneUrl = Header(1, "0", 0, 1);
  PText(oneUrl, kListA);
  EXPECT_EQ(WriteBlock(station), oneUrl);
}

// The good block is read first, so the empty queue afterwards shows that refusing version 2
// cleared it.
TEST(VADDownloadStationTest, VersionTwoIsRefusedWithItsLogLineAndAnEmptyQueue) {
  VADDownloadStation station(false);
  ASSERT_TRUE(ReadBlock(station, TwoUrlBlock()));
  Bytes block = TwoUrlBlock();
  block[0] = 2;
  LogCapture log;
  EXPECT_FALSE(ReadBlock(station, block));
  EXPECT_EQ(log.Count("VADDownloadStation::Read> unknown file format version 2"), 1) << log.Text();
  EXPECT_TRUE(station.Queue().IsEmpty());
}

TEST(VADDownloadStationTest, AFutureSearchTimeIsResetWithItsLogLine) {
  // The high word alone puts it in the future: both words are read.
  Bytes block = Header(1, "20240101", uint64_t{1} << 32 | 5, 1);
  PText(block, kListA);
  VADDownloadStation station(false);
  LogCapture log;
  ASSERT_TRUE(ReadBlock(station, block));
  // Only the time is reset; the last file is kept and the URL is still queued and logged.
  EXPECT_EQ(station.LastSearchTime(), 0u);
  EXPECT_STREQ(station.LastReceivedFile(), "20240101");
  EXPECT_EQ(log.Count("VADDownloadStation::Read> future-dated timestamp, resetting"), 1) << log.Text();
  EXPECT_EQ(log.Count(std::string("VADDownloadStation::Read> queued url: ") + kListA), 1) << log.Text();
}

// Refused cases: every prefix of the good block from 0 bytes to one byte short, counts past the
// URLs that follow, and a text length of 0x00100000 with 8 bytes left.
TEST(VADDownloadStationTest, TruncatedBlocksAndCountsPastTheEndAreRefused) {
  std::vector<std::pair<std::string, Bytes>> cases;
  const Bytes whole = TwoUrlBlock();
  for (size_t n = 0; n < whole.size(); ++n)
    cases.emplace_back("first " + std::to_string(n) + " bytes", Bytes(whole.begin(), whole.begin() + n));
  cases.emplace_back("count 100000, nothing after", Header(1, "0", kPastTime, 100000));
  cases.emplace_back("count 2^31 - 1, nothing after", Header(1, "0", kPastTime, 0x7FFFFFFF));
  Bytes threeOfTwo = Header(1, "0", kPastTime, 3);
  PText(threeOfTwo, kListA);
  PText(threeOfTwo, kListB);
  cases.emplace_back("count 3, two URLs", threeOfTwo);
  Bytes longText = Header(1, "0", kPastTime, 1);
  Vak::AppendLE32(longText, 0x00100000);  // a text length past the end
  longText.insert(longText.end(), 8, 'x');
  cases.emplace_back("text longer than the rest", longText);

  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    VADDownloadStation station(false);
    // Each station first holds a good block, so a refusal must show an emptied queue yet the old
    // search time.
    ASSERT_TRUE(ReadBlock(station, TwoUrlBlock()));
    EXPECT_FALSE(ReadBlock(station, bytes));
    EXPECT_TRUE(station.Queue().IsEmpty());
    EXPECT_EQ(station.LastSearchTime(), kPastTime) << "a refused block changes no other field";
  }
}

// Four bytes come before the block and an int after it; reading from position 4 must consume
// exactly the block and leave the stream at that int.
TEST(VADDownloadStationTest, TheBlockIsReadFromTheMiddleOfAStream) {
  Bytes bytes = {0xAA, 0xBB, 0xCC, 0xDD};
  const Bytes block = TwoUrlBlock();
  bytes.insert(bytes.end(), block.begin(), block.end());
  Vak::AppendLE32(bytes, 0x12345678);
  TBuffer stream;
  stream.GetBuffer().Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  stream.GetBuffer().SetPosition(4);
  VADDownloadStation station(false);
  ASSERT_TRUE(station.Read(stream));
  EXPECT_EQ(station.Queue().Count(), 2u);
  EXPECT_EQ(stream.ReadInt(), 0x12345678u);
}

// A URL carrying CRLF and a header, an empty text, and port 70000 (past 65535) are skipped, while
// the block is still accepted with kListB alone.
TEST(VADDownloadStationTest, QueuedTextsThatNameNoServerAreLeftOut) {
  Bytes block = Header(1, "0", kPastTime, 4);
  PText(block, "http://h/a\r\nX-Extra: 1");
  Vak::AppendLE32(block, 0);  // an empty text
  PText(block, kListB);
  PText(block, "http://h:70000/list");
  VADDownloadStation station(false);
  ASSERT_TRUE(ReadBlock(station, block));
  EXPECT_EQ(QueueTexts(station), (std::vector<std::string>{kListB}));
}

// Built with false, the station runs no worker; Reset clears the queue, the last file, the time
// and the pending retry, then starts the worker, and Clear stops it.
TEST(VADDownloadStationTest, ResetForgetsTheStateAndRunsTheWorker) {
  VADDownloadStation station(false);
  ASSERT_TRUE(ReadBlock(station, TwoUrlBlock()));
  EXPECT_FALSE(station.IsWorkerRunning());
  // With no worker an update only marks a retry and returns false.
  EXPECT_FALSE(station.RequestUpdate());
  EXPECT_TRUE(station.IsRetryPending());
  station.Reset();
  EXPECT_TRUE(station.Queue().IsEmpty());
  EXPECT_STREQ(station.LastReceivedFile(), "0");
  EXPECT_EQ(station.LastSearchTime(), 0u);
  EXPECT_FALSE(station.IsRetryPending());
  EXPECT_TRUE(station.IsWorkerRunning());
  station.Clear();
  EXPECT_FALSE(station.IsWorkerRunning());
}

// The worker's pause is long here, so only a pause that StopWorker cuts short
// lets these tests end within the bound.
constexpr unsigned long kLongPauseMs = 60000;
constexpr auto kGenerousBound = std::chrono::seconds(20);

// Polls until the worker has taken a step or the bound passes; an ASSERT failure returns only from
// this helper.
void WaitForAStep(const VADDownloadStation& station) {
  const auto deadline = std::chrono::steady_clock::now() + kGenerousBound;
  while (station.WorkerSteps() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(station.WorkerSteps(), 0u) << "the worker never stepped";
}

// Measures how long the action takes by the steady clock.
template <class Action> std::chrono::steady_clock::duration TimeOf(Action action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::steady_clock::now() - start;
}

TEST(VADDownloadStationTest, StopWorkerEndsTheWorkersPauseAtOnce) {
  // Constructed with true, the worker starts at once with a 60-second pause between steps.
  VADDownloadStation station(true, kLongPauseMs);
  ASSERT_TRUE(station.IsWorkerRunning());
  WaitForAStep(station);
  // Returning within 20 seconds shows the stop cut the 60-second pause short.
  EXPECT_LT(TimeOf([&] { station.StopWorker(); }), kGenerousBound);
  EXPECT_FALSE(station.IsWorkerRunning());
  // And it starts again after a stop.
  station.StartWorker();
  WaitForAStep(station);
  EXPECT_LT(TimeOf([&] { station.StopWorker(); }), kGenerousBound);
}

TEST(VADDownloadStationTest, AStopRequestEndsTheWorkerWithoutWaitingForIt) {
  VADDownloadStation station(true, kLongPauseMs);
  WaitForAStep(station);
  // Asks the worker to end and returns without joining it; the loop then polls until the worker is
  // gone.
  station.RequestWorkerStop();
  const auto deadline = std::chrono::steady_clock::now() + kGenerousBound;
  while (station.IsWorkerRunning() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(station.IsWorkerRunning());
  station.Clear();
  EXPECT_FALSE(station.IsWorkerRunning());
}

TEST(VADDownloadStationTest, TheDestructorStopsTheWorkerAtOnce) {
  auto station = std::make_unique<VADDownloadStation>(true, kLongPauseMs);
  WaitForAStep(*station);
  EXPECT_LT(TimeOf([&] { station.reset(); }), kGenerousBound);
}

// A start while running keeps the same worker, whose step count is not reset to 0, and leaves the
// station lock free, so a stop from another thread completes.
TEST(VADDownloadStationTest, StartWorkerWhileRunningKeepsTheWorkerAndFreesTheLock) {
  VADDownloadStation station(true, kLongPauseMs);
  WaitForAStep(station);
  station.StartWorker();
  EXPECT_TRUE(station.IsWorkerRunning());
  EXPECT_GT(station.WorkerSteps(), 0u) << "the running worker was replaced";
  // Another thread can take the station lock.
  std::thread other([&] { station.StopWorker(); });
  other.join();
  EXPECT_FALSE(station.IsWorkerRunning());
}

TEST(VADDownloadStationTest, TheProcessWideStationRunsItsWorkerFromTheStart) {
  EXPECT_TRUE(VADDownloadStation::Global().IsWorkerRunning());
}

// The programs end with -1, 255 and -100 while the worker runs; the station's
// destructor stops it on the way out, and the code reaches the shell.
TEST(VADDownloadStationDeathTest, ExitWhileTheWorkerRunsKeepsTheExitCode) {
  // The threadsafe style runs the death statement in a fresh run of the test binary, so the global
  // station and its worker start there anew.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int code : {-1, 255, -100}) {
    SCOPED_TRACE(code);
    EXPECT_EXIT(
        {
          VADDownloadStation::Global().StartWorker();
          std::exit(code);
        },
        testing::ExitedWithCode(code & 0xFF), "");
  }
}

} // namespace
