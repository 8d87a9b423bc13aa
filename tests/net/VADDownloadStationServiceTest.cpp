// The download station's steps against nginx playing the web service, on an
// open asset database.
#include <gtest/gtest.h>

#include <zlib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/CategoryList.h"
#include "assetdb/SharedLock.h"
#include "assetdb/VADLock.h"
#include "tests/content/LogCapture.h"
#include "tests/net/ServiceFixture.h"
#include "tests/net/TestBytes.h"

namespace {

using content::test::LogCapture;
using nettest::ServiceNginx;

// Fixed clock value that tests put in env_.now, so a search records exactly this as its last
// search time and the search gap can be tested one unit either side of it.
constexpr uint64_t kNow = 1800000000;

// gPauses counts calls to the station's per-line pause hook, and gPauseMs keeps the last duration
// asked for; SetUp zeroes the count before each test.
std::atomic<int> gPauses{0};
std::atomic<unsigned long> gPauseMs{0};
// Stands in for the pause by counting and returning at once, so list merges run without sleeping.
void CountingPause(unsigned long ms) {
  gPauses.fetch_add(1);
  gPauseMs = ms;
}

// Formats each queued UrlRecord back to text, in queue order, so a whole queue compares as one
// vector of strings.
std::vector<std::string> QueueTexts(const VADDownloadStation& station) {
  std::vector<std::string> texts;
  for (const UrlRecord& url : station.Queue()) texts.push_back(url.Format().c_str());
  return texts;
}

// Writes text as a gzip file for the station to read; an ASSERT failure here only returns from
// this helper, so the calling test goes on and fails later on the missing list.
void WriteGzip(const std::string& path, const std::string& text) {
  gzFile out = gzopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  // gzwrite returns the count of uncompressed bytes taken, so anything short of the whole text
  // fails.
  ASSERT_EQ(gzwrite(out, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()));
  ASSERT_EQ(gzclose(out), Z_OK);
}

class StationServiceTest : public nettest::ServiceFixture {
protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    // A skipped or failed base setup leaves the hooks alone and the test body then does nothing
    // useful.
    if (IsSkipped() || HasFatalFailure()) return;
    gPauses = 0;
    // Routes every line pause of a list merge through the counter above.
    env_.linePause = &CountingPause;
  }
  std::string ListUrl(const std::string& name) const { return nginx_.Url("/lists/" + name); }
  // Builds the text a search page returns: a timestamp, then a files block numbering each URL from
  // 0, so {"u","v"} gives the lines `  0 "u"` and `  1 "v"`.
  std::string SearchReply(const std::vector<std::string>& urls) const {
    std::string text = "timestamp \"20261211\"\nfiles\n{\n";
    for (size_t i = 0; i < urls.size(); ++i) text += "  " + std::to_string(i) + " \"" + urls[i] + "\"\n";
    return text + "}\n";
  }
};

TEST_F(StationServiceTest, ASearchFillsTheQueueWithoutDuplicatesAndAsksForTheMembership) {
  nginx_.Write(ServiceNginx::kSearchReply, SearchReply({ListUrl("a.gz"), ListUrl("b.gz"), ListUrl("a.gz")}));
  nginx_.Write(ServiceNginx::kMembershipReply, "tickets\n{\n  t0\n  {\n    rem 3\n    type \"sfr\"\n  }\n}\n");
  station_.Enqueue(UrlRecord(ListUrl("b.gz").c_str()));
  env_.now = kNow;
  LogCapture log;
  // The request starts no search: it returns false and leaves a retry pending, which a later step
  // turns into the search.
  EXPECT_FALSE(station_.RequestUpdate());
  EXPECT_TRUE(station_.IsRetryPending());
  // Done once a search time is recorded and the membership request has finished; the captured log
  // is printed if it times out.
  ASSERT_TRUE(StepUntil([&] { return station_.LastSearchTime() != 0 && !station_.HasMembershipTask(); }))
      << log.Text();
  EXPECT_EQ(station_.LastSearchTime(), kNow);
  // The reply's timestamp becomes the last received file.
  EXPECT_STREQ(station_.LastReceivedFile(), "20261211");
  EXPECT_EQ(QueueTexts(station_), (std::vector<std::string>{ListUrl("b.gz"), ListUrl("a.gz")}));
  EXPECT_EQ(log.Count("VADDownloadStation::BeginAssetUpdateSearch> starting update"), 1) << log.Text();
  EXPECT_EQ(log.Count("VADDownloadStation::ParseSearchResults> 3 files"), 1) << log.Text();
  EXPECT_NE(gVadAssetIndex.DirtyFlags(), 0u);
  EXPECT_EQ(station_.GetMembershipState(), VADDownloadStation::kMembershipActive);
  EXPECT_EQ(station_.GetMembershipTimeLeft(), 3.0f * 86400);
  // The search asked with LASTRECEIVEDFILE=0, the value before this reply set it to the timestamp.
  const std::string access = nginx_.AccessLogWith("SFR.php");
  EXPECT_NE(access.find(" GET /games/gamefiles/velmar/scripts/RecordManager/client.php?LASTRECEIVEDFILE=0 "),
            std::string::npos)
      << access;
}

// A reply with files but no timestamp is rejected whole: nothing is queued, the last received file
// stays "0", and one line names the file.
TEST_F(StationServiceTest, ASearchReplyWithoutATimestampChangesNothing) {
  dir_.WriteFile("bad.txt", "files\n{\n  0 \"http://h/x\"\n}\n");
  LogCapture log;
  station_.ParseSearchResults((dir_ / "bad.txt").c_str(), "text/plain");
  EXPECT_TRUE(station_.Queue().IsEmpty());
  EXPECT_STREQ(station_.LastReceivedFile(), "0");
  EXPECT_EQ(log.Count("VADDownloadStation::ParseSearchResults> bad data in '" + (dir_ / "bad.txt") + "'"), 1)
      << log.Text();
}

// Records of the index before the list comes.
void AddRecord(const KUID& kuid, const char* name, const char* localPath, int64_t number) {
  // The index is written, so the lock is taken exclusively.
  VADLock lock;
  lock.Acquire(true);
  VADAssetInfo record;
  record.kuid = kuid;
  record.name = name;
  // A category string no list line produces, so the test can tell whether a merge overwrote it.
  record.categoryClasses = "XX";
  record.localPath = localPath;
  record.downloadNumber = number;
  // Insert returns null when the record is not added.
  ASSERT_NE(gVadAssetIndex.Insert(record), nullptr);
}

// The record with a local path keeps its own name and categories and takes only the flag and the
// list's number (55). The record without one takes the list's quoted name and categories but keeps
// its number 7. The unknown KUID 100:3 is added with the trimmed name "New One".
TEST_F(StationServiceTest, AnAssetListAddsAndUpdatesRecords) {
  AddRecord(KUID(100, 1, 0), "Local One", "local\\one", 0);
  AddRecord(KUID(100, 2, 0), "", "", 7);
  // The lines cover a CRLF ending, a blank line, padding round a name, a line without a KUID, one
  // without a number and one whose number is not numeric.
  WriteGzip(nginx_.Www("lists/a.gz"),
            "<kuid:100:1> scenery 55 Renamed\n"
            "<kuid:100:2> scenery 66 \"Quoted Name\"\r\n"
            "\n"
            "<kuid:100:3> scenery 77   New One  \n"
            "notakuid scenery 5 No KUID\n"
            "<kuid:100:4> scenery\n"
            "<kuid:100:5> scenery x12 Not A Number\n");
  // List downloads are only let through after a login.
  LogIn();
  station_.Enqueue(UrlRecord(ListUrl("a.gz").c_str()));
  LogCapture log;
  // Done when the list has left the queue and its task has finished.
  ASSERT_TRUE(StepUntil([&] { return station_.Queue().IsEmpty() && !station_.HasListTask(); })) << log.Text();
  EXPECT_EQ(log.Count("VADDownloadStation::Idle> Downloading asset list: " + ListUrl("a.gz")), 1) << log.Text();
  EXPECT_EQ(log.Count("VADDownloadStation::Idle> Parsing asset list '" + ListUrl("a.gz") + "'."), 1) << log.Text();

  VADLock lock;
  // Reading only, so the lock is taken shared.
  lock.Acquire(false);
  // The category codes a "scenery" line gives a record, compared below with what the merge stored.
  const char* scenery = CategoryList::CodesForKind("scenery", nullptr);
  VADAssetInfo* local = gVadAssetIndex.Find(KUID(100, 1, 0));
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(local->Flags() & VADAssetInfo::kDownloadStation);
  EXPECT_EQ(local->downloadNumber, 55);
  EXPECT_STREQ(local->name, "Local One");
  EXPECT_STREQ(local->categoryClasses, "XX");

  VADAssetInfo* offered = gVadAssetIndex.Find(KUID(100, 2, 0));
  ASSERT_NE(offered, nullptr);
  EXPECT_TRUE(offered->Flags() & VADAssetInfo::kDownloadStation);
  EXPECT_EQ(offered->downloadNumber, 7);
  EXPECT_STREQ(offered->name, "Quoted Name");
  EXPECT_STREQ(offered->categoryClasses, scenery);
  // The keyword list is built from the new name and holds it in lower case.
  EXPECT_NE(std::string(offered->KeywordList()).find("quoted"), std::string::npos) << offered->KeywordList();

  VADAssetInfo* added = gVadAssetIndex.Find(KUID(100, 3, 0));
  ASSERT_NE(added, nullptr);
  // Flags compare whole here: a record made by the list carries only the station flag.
  EXPECT_EQ(added->Flags(), VADAssetInfo::kDownloadStation);
  EXPECT_EQ(added->downloadNumber, 77);
  EXPECT_STREQ(added->name, "New One");
  EXPECT_STREQ(added->categoryClasses, scenery);

  // Lines without a KUID or a number add nothing.
  EXPECT_EQ(gVadAssetIndex.RecordCount(), 3u);
  EXPECT_EQ(gVadAssetIndex.Find(KUID(100, 4, 0)), nullptr);
  EXPECT_EQ(gVadAssetIndex.Find(KUID(100, 5, 0)), nullptr);
  // A merge that changes records marks the index's records dirty, so they are saved.
  EXPECT_NE(gVadAssetIndex.DirtyFlags() & VADAssetIndex::kDirtyRecords, 0u);
}

// LoadAssetList reads a local file with no download; 1000 lines give three pauses, each of
// kLinePauseMs, and add one record per line.
TEST_F(StationServiceTest, AThousandLinesPauseThreeTimes) {
  std::string text;
  for (int i = 1; i <= 1000; ++i) text += "<kuid:200:" + std::to_string(i) + "> scenery " + std::to_string(i) + " N\n";
  WriteGzip(dir_ / "thousand.gz", text);
  station_.LoadAssetList((dir_ / "thousand.gz").c_str());
  EXPECT_EQ(gPauses.load(), 3);
  EXPECT_EQ(gPauseMs.load(), VADDownloadStation::kLinePauseMs);
  EXPECT_EQ(gVadAssetIndex.RecordCount(), 1000u);
}

// With no search reply written, the page answers 404, and the failure schedules a retry 120
// seconds of the app clock later.
TEST_F(StationServiceTest, AFailedSearchIsRetriedAfter120SecondsOfTheClock) {
  LogCapture log;
  // No search reply: the page answers 404.
  station_.RequestUpdate();
  // The request alone leaves a retry pending and no task, until a step that
  // gets the index lock starts the search: wait for the failed search's
  // retry time.
  ASSERT_TRUE(StepUntil([&] {
    // A retry time set while no search task runs means the failed search has ended.
    return station_.IsRetryPending() && !station_.HasSearchTask() && station_.RetryTime() > 0;
  })) << log.Text();
  // The search goes over HTTPS to the loopback address on the test server's TLS port.
  const std::string searchUrl = "https://127.0.0.1:" + std::to_string(nginx_.sslPort) +
                                "/games/gamefiles/velmar/scripts/RecordManager/client.php?LASTRECEIVEDFILE=0";
  EXPECT_EQ(log.Count("VADDownloadStation::Idle> Asset update failed '" + searchUrl + "'. Retrying in 2 minutes."), 1)
      << log.Text();
  // 120 seconds, logged as "2 minutes".
  EXPECT_EQ(station_.RetryTime(), kClock + 120);
  // One second before the retry time a step starts nothing; two seconds after it a step starts the
  // second search.
  SetAppClock(kClock + 119);
  station_.Idle();
  EXPECT_FALSE(station_.HasSearchTask());
  SetAppClock(kClock + 121);
  EXPECT_TRUE(StepUntil([&] { return station_.HasSearchTask(); })) << log.Text();
  EXPECT_EQ(log.Count("VADDownloadStation::BeginAssetUpdateSearch> starting update"), 2) << log.Text();
}

// A list that fails to download stays at the head of the queue and is fetched again once the app
// clock passes RetryTime.
TEST_F(StationServiceTest, AFailedListStaysQueuedAndIsFetchedAgain120SecondsLater) {
  LogIn();
  station_.Enqueue(UrlRecord(ListUrl("missing.gz").c_str()));
  LogCapture log;
  ASSERT_TRUE(StepUntil([&] { return log.Count("Failed download of '" + ListUrl("missing.gz") + "'") == 1; }))
      << log.Text();
  EXPECT_EQ(log.Count("VADDownloadStation::Idle> Failed download of '" + ListUrl("missing.gz") +
                      "'. Retrying in 2 minutes."),
            1);
  EXPECT_EQ(station_.RetryTime(), kClock + 120);
  EXPECT_EQ(QueueTexts(station_), std::vector<std::string>{ListUrl("missing.gz")});
  SetAppClock(kClock + 119);
  station_.Idle();
  EXPECT_FALSE(station_.HasListTask());
  SetAppClock(kClock + 121);
  EXPECT_TRUE(StepUntil([&] { return station_.HasListTask(); })) << log.Text();
}

// Stores a last search time one unit inside kSearchGap, so kNow minus it is kSearchGap minus 1 and
// the automatic search is refused as too soon.
TEST_F(StationServiceTest, ASearchWithin21600OfTheLastIsTooSoon) {
  env_.now = kNow;
  // Block: version 1, last file "7", the time as low word then high word, and zero queued URLs.
  nettest::Bytes block;
  Vak::AppendLE32(block, 1);
  nettest::Text(block, "7");
  const uint64_t last = kNow - VADDownloadStation::kSearchGap + 1;
  Vak::AppendLE32(block, static_cast<uint32_t>(last));
  Vak::AppendLE32(block, static_cast<uint32_t>(last >> 32));
  Vak::AppendLE32(block, 0);
  ASSERT_TRUE(blocktest::ReadBlock(station_, block));
  LogCapture log;
  const std::string tooSoon = "VADDownloadStation::BeginAssetUpdateSearch> too soon for auto-update";
  station_.RequestUpdate();
  // A step starts the search only when it gets the index lock, which the
  // database's own threads may hold for a moment.
  ASSERT_TRUE(StepUntil([&] { return log.Count(tooSoon) > 0; })) << log.Text();
  // Too soon starts no task and, unlike a failure, schedules no retry.
  EXPECT_EQ(log.Count(tooSoon), 1) << log.Text();
  EXPECT_FALSE(station_.HasSearchTask());
  EXPECT_FALSE(station_.IsRetryPending());
  // One unit later the gap has passed.
  env_.now = kNow + 1;
  station_.RequestUpdate();
  EXPECT_TRUE(StepUntil([&] { return station_.HasSearchTask(); })) << log.Text();
}

// Tickets compare their type without case ("SFR" and "sfr" both count), and a suspended ticket
// adds no time. An infinite ticket counts as 1000 days, only suspended tickets give state 3 with
// no time, and tickets of another type or none give state 0.
TEST_F(StationServiceTest, TicketsGiveTheMembershipState) {
  struct Case {
    const char* what;
    const char* reply;
    int32_t state;
    float timeLeft;
  } cases[] = {
      {"the longest active ticket counts",
       "tickets\n{\n a\n {\n  rem 3\n  type \"SFR\"\n }\n b\n {\n  rem 5\n  type \"sfr\"\n }\n"
       " c\n {\n  rem 40\n  type \"SFR\"\n  suspended 1\n }\n}\n",
       2, 5.0f * 86400},
      {"an infinite ticket is 1000 days", "tickets\n{\n a\n {\n  rem 2\n  type \"SFR\"\n  infinite 1\n }\n}\n", 2,
       1000.0f * 86400},
      {"only suspended tickets", "tickets\n{\n a\n {\n  rem 9\n  type \"SFR\"\n  suspended 1\n }\n}\n", 3, 0},
      {"tickets of another type", "tickets\n{\n a\n {\n  rem 9\n  type \"XYZ\"\n }\n}\n", 0, 0},
      {"no tickets", "tickets\n{\n}\n", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts a state and time no case expects, so each case shows what its own reply set.
    station_.SetMembership(7, 1.0f);
    dir_.WriteFile("sfr.txt", c.reply);
    station_.ParseStarfareResult((dir_ / "sfr.txt").c_str(), "text/plain");
    EXPECT_EQ(station_.GetMembershipState(), c.state);
    EXPECT_EQ(station_.GetMembershipTimeLeft(), c.timeLeft);
  }
  // An error reply logs its quoted message; the state read afterwards is 0.
  LogCapture log;
  dir_.WriteFile("sfr.txt", "error \"no session\"\n");
  station_.ParseStarfareResult((dir_ / "sfr.txt").c_str(), "text/plain");
  EXPECT_EQ(log.Count("ParseStarfareResult> error 'no session'"), 1) << log.Text();
  EXPECT_EQ(station_.GetMembershipState(), 0);
}

// Without a download manager a step takes no lock: it returns while
// another thread holds the index lock exclusively.
TEST_F(StationServiceTest, WithoutAManagerIdleReturnsWithoutTheIndexLock) {
  // With the download manager gone, Idle must return at once rather than wait for the index lock.
  DownloadManager::Destroy();
  SharedLock& lock = VADLock::IndexLock();
  // Held exclusively by this thread while Idle runs on another; join returning shows the step did
  // not wait for the lock.
  ASSERT_TRUE(lock.Acquire(true, -1));
  std::thread stepper([&] { station_.Idle(); });
  stepper.join();
  lock.Release();
  EXPECT_FALSE(station_.HasSearchTask());
}

// Whoever stops the worker may hold the index lock meanwhile (the repair's
// reset does): a worker merging a list then gives the list up instead of
// waiting for the lock for ever, and the list stays queued.
std::atomic<bool> gInPause{false};
// Set by the test once it holds the index lock exclusively.
std::atomic<bool> gLockTaken{false};
// Pause hook that reports the worker is mid-merge, then blocks the worker there until the test
// holds the lock.
void PauseUntilTheLockIsTaken(unsigned long) {
  gInPause = true;
  while (!gLockTaken) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// 600 lines make the merge reach a line pause, where the hook holds the worker.
TEST_F(StationServiceTest, StoppingTheWorkerUnderTheIndexLockEndsAListMerge) {
  std::string text;
  for (int i = 1; i <= 600; ++i) text += "<kuid:300:" + std::to_string(i) + "> scenery 1 N\n";
  WriteGzip(nginx_.Www("lists/big.gz"), text);
  LogIn();
  station_.Enqueue(UrlRecord(ListUrl("big.gz").c_str()));
  gInPause = false;
  gLockTaken = false;
  env_.linePause = &PauseUntilTheLockIsTaken;
  station_.StartWorker();
  // The worker is now inside the merge, before the test takes the lock.
  ASSERT_TRUE(WaitUntil([] { return gInPause.load(); }));
  VADLock lock;
  lock.Acquire(true);
  ASSERT_TRUE(lock.IsHeld());
  gLockTaken = true;
  // Stopped while this test holds the index lock: the stop must return, and the list it was
  // merging stays queued.
  station_.StopWorker();
  EXPECT_FALSE(station_.IsWorkerRunning());
  EXPECT_EQ(QueueTexts(station_), std::vector<std::string>{ListUrl("big.gz")});
}

TEST_F(StationServiceTest, ARefusedListLeavesTheQueue) {
  // Fetched again, the list would be refused again.
  WriteGzip(nginx_.Www("lists/long.gz"),
            "<kuid:100:1> scenery 1 " + std::string(VADDownloadStation::kMaxListLineBytes, 'n') + "\n");
  LogIn();
  station_.Enqueue(UrlRecord(ListUrl("long.gz").c_str()));
  LogCapture log;
  ASSERT_TRUE(StepUntil([&] { return station_.Queue().IsEmpty() && !station_.HasListTask(); })) << log.Text();
  EXPECT_EQ(log.Count("list refused"), 1) << log.Text();
}

} // namespace
