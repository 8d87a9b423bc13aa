/*
 * Drives the asset edit calls against a real folder tree and the global index. Opening for edit
 * copies the local folder into an editing folder, and handles share a use count and find their
 * record again by KUID. Status and descriptions come from the record, the config or the network.
 * Commit, revert, create and delete move folders and change records. EditEnv sits in front of the
 * platform environment: it can make chosen folders undeletable, turn off the one-step folder
 * exchange, and note whether the index file stood at each rename or deletion.
 */
#include "assetdb/VADAssetEdit.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/InterfaceTextDB.h"
#include "assetdb/PersistentRecordList.h"
#include "assetdb/VADServices.h"
#include "assetdb/VADLog.h"
#include "assetdb/VADAssetFolders.h"
#include "assetdb/VADAssetHandle.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADAssetQueries.h"
#include "content/ACSChunk.h"
#include "content/ResultsLog.h"
#include "platform/os/Env.h"
#include "programs/VelmarResourceDatabaseServices.h"
#include "assetdb/AssetArchiveCache.h"
#include "assetdb/KuidBaseFile.h"
#include "tests/assetdb/database/IndexFixture.h"
#include "tests/assetdb/database/QuietNetwork.h"

namespace {

using Vak::PString;

// One ResultsLog line, copied out so it can be compared after the log is unlocked.
struct Logged {
  int32_t severity;
  std::string text;
  std::string kuid;  // of the line's property, empty without one
};

// Holds the log's lock while walking its lines. A line's property, when it has one, gives the KUID
// text the line is about.
std::vector<Logged> Lines(ResultsLog& log) {
  std::vector<Logged> lines;
  log.Lock();
  for (const ResultsLog::Line& line : log.GetLines()) {
    Logged logged{line.severity, line.text.Size() ? static_cast<const char*>(line.text) : "", ""};
    if (line.property.Get()) {
      PString text;
      line.property->GetValueText(text);
      logged.kuid = text.c_str();
    }
    lines.push_back(logged);
  }
  log.Unlock();
  return lines;
}

// Whether the index file stood at any rename or deletion of a folder since
// it was last cleared.
bool gIndexFileStood = false;
// Looks for assets.tdx under the current database root. Once it has been seen, the flag stays set
// until a test clears it.
void NoteIndexFile() {
  Vak::File::Path index = GetDatabaseRootPath();
  index.AddPath("assets.tdx");
  gIndexFileStood = gIndexFileStood || Vak::File::Exists(index).Ok();
}

// Folders whose path holds `undeletable` will not go; `noteIndexFile` notes
// at each rename and deletion whether the index file stands; without
// `exchange` the rewrite swaps folders by renames.
class EditEnv : public platform::EnvWrapper {
public:
  // Forwards to the environment that is current at construction, so every call not overridden
  // behaves as normal.
  EditEnv() : EnvWrapper(platform::Env::Current()) {}
  // Refuses without touching the disk when the path contains the undeletable text. An empty text
  // refuses nothing.
  bool DeleteFolder(const char* path, bool (*remove)(const char* path)) override {
    if (noteIndexFile) NoteIndexFile();
    if (!undeletable.empty() && std::string(path).find(undeletable) != std::string::npos) return false;
    return target().DeleteFolder(path, remove);
  }
  platform::Error Rename(const char* from, const char* to) override {
    if (noteIndexFile) NoteIndexFile();
    return target().Rename(from, to);
  }
  // With exchange off, it reports the exchange as unsupported. The code then swaps folders by
  // renames, which Rename can note.
  platform::Error ExchangePaths(const char* first, const char* second, bool& supported) override {
    if (exchange) return target().ExchangePaths(first, second, supported);
    supported = false;
    return platform::Error::Other;
  }
  std::string undeletable;
  bool noteIndexFile = false;
  bool exchange = true;
};

class AssetEditTest : public IndexFixture {
protected:
  void TearDown() override {
    // The log's trim thread waits through the test's environment, which goes
    // with the test: the thread trims now and ends first.
    VADLog& log = VADLog::Instance();
    if (log.TrimThreadRunning()) {
      log.ScheduleTrim(true);
      while (log.TrimThreadRunning()) std::this_thread::yield();
    }
    // Clears the global archive list and the archive cache that the tests fill, so the next test
    // starts without them.
    PersistentRecordList::Global().Clear();
    AssetArchiveCache::Purge();
    IndexFixture::TearDown();
  }

  // An asset installed in "local/<name>" with a config and two files.
  VADAssetInfo* Local(const KUID& kuid, const std::string& name) {
    WriteConfig("local/" + name, "kuid " + std::string(kuid.ToConfigText().c_str()) + "\nname \"" + name + "\"\n");
    root_.WriteFile("local/" + name + "/mesh.im", "mesh of " + name);
    root_.WriteFile("local/" + name + "/art/a.bmp", "art of " + name);
    return gVadAssetIndex.Insert(LocalRecord(kuid, name));
  }
  // A record with no folders at all, for cases that need an index entry without files.
  VADAssetInfo* RecordOnly(const KUID& kuid, const char* name) {
    VADAssetInfo record;
    record.kuid = kuid;
    record.name = name;
    return gVadAssetIndex.Insert(record);
  }
  // Gives an empty string when the record is missing or has no editing folder, so tests can
  // compare against empty strings.
  std::string Editing(const KUID& kuid) {
    const VADAssetInfo* record = gVadAssetIndex.Find(kuid);
    return record && record->HasEditingFolder() ? std::string(record->GetEditingFolder()) : std::string();
  }
  std::string LocalOf(const KUID& kuid) {
    const VADAssetInfo* record = gVadAssetIndex.Find(kuid);
    return record && record->HasLocalFolder() ? std::string(record->GetLocalFolder()) : std::string();
  }
  // Reads a whole file as bytes. A missing file gives an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  VelmarResourceDatabaseServices services_;
  EditEnv env_;
  // Installs env_ for the whole test. It is declared after env_, so it is destroyed first.
  platform::ScopedEnv useEnv_{env_};
  const KUID a_{400, 1, 0};
  const KUID b_{400, 2, 0};
  const std::string aText_ = "<kuid:400:1>";
};

// ---- open

TEST_F(AssetEditTest, OpenForEditCopiesOnceAndReportsOnce) {
  Local(a_, "shed");
  ResultsLog log;
  // Opening for edit fills the editing folder with a copy of the local one, subfolders included.
  // It logs one success line naming the KUID.
  VADAssetHandle handle = VADOpenAsset(a_, true, &log);
  ASSERT_TRUE(handle.IsValid());
  EXPECT_EQ(handle.GetMode(), VADAssetHandle::kEdit);
  const std::string editing = Editing(a_);
  ASSERT_FALSE(editing.empty());
  EXPECT_EQ(Read(editing + "/mesh.im"), "mesh of shed");
  EXPECT_EQ(Read(editing + "/art/a.bmp"), "art of shed");
  Vak::File::Path path;
  ASSERT_TRUE(handle.GetPath(path));
  EXPECT_EQ(std::string(path), editing);
  auto lines = Lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].severity, ResultsLog::kResult);
  EXPECT_EQ(lines[0].text, "$vad_log_openforedit_success");
  EXPECT_EQ(lines[0].kuid, aText_);

  // Edits made meanwhile survive a second open, which says nothing.
  std::ofstream(editing + "/mesh.im") << "edited";
  // A second open must not copy over the edited file again.
  VADAssetHandle again = VADOpenAsset(a_, true, &log);
  EXPECT_TRUE(again.IsValid());
  EXPECT_EQ(Editing(a_), editing);
  EXPECT_EQ(Read(editing + "/mesh.im"), "edited");
  EXPECT_EQ(Lines(log).size(), 1u);
}

// b_ has only an editing folder, so opening it to read fails as not committed. KUID 400:3 lacks
// the edit permission. An unknown KUID fails in either mode and logs no line.
TEST_F(AssetEditTest, OpenEdgeCases) {
  RecordOnly(a_, "bare");
  VADAssetInfo* editingOnly = RecordOnly(b_, "draft");
  root_.WriteFile("editing/draft/config.txt", "kuid <kuid:400:2>\n");
  editingOnly->editingPath = "editing\\draft";
  VADAssetInfo* locked = Local(KUID(400, 3, 0), "locked");
  locked->permissions &= ~VADAssetInfo::kPermitEdit;

  // A record without folders gets an empty editing folder.
  ResultsLog log;
  // With nothing to copy, the editing folder is made empty, and the open still counts as a
  // success.
  VADAssetHandle bare = VADOpenAsset(a_, true, &log);
  ASSERT_TRUE(bare.IsValid());
  ASSERT_FALSE(Editing(a_).empty());
  EXPECT_TRUE(std::filesystem::is_empty(Editing(a_)));
  ASSERT_EQ(Lines(log).size(), 1u);
  EXPECT_EQ(Lines(log)[0].text, "$vad_log_openforedit_success");

  struct Case {
    KUID kuid;
    bool forEdit;
    const char* message;  // null: none
  };
  const Case cases[] = {
      {b_, false, "$vad_not_committed"},
      {KUID(400, 3, 0), true, "$vad_edit_perm"},
      {KUID(999, 9, 0), false, nullptr},
      {KUID(999, 9, 0), true, nullptr},
  };
  for (const Case& c : cases) {
    ResultsLog caseLog;
    VADAssetHandle handle = VADOpenAsset(c.kuid, c.forEdit, &caseLog);
    EXPECT_FALSE(handle.IsValid()) << c.kuid.ToConfigText().c_str();
    auto lines = Lines(caseLog);
    if (!c.message) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, ResultsLog::kError);
    EXPECT_EQ(lines[0].text, c.message);
    EXPECT_EQ(lines[0].kuid, c.kuid.ToConfigText().c_str());
  }
  // A refused open leaves no editing folder behind.
  EXPECT_TRUE(Editing(KUID(400, 3, 0)).empty());
}

// Copies and assignment share one count: first, copy and assigned make 3, and self-assignment must
// leave it at 3. The count falls back to 1 when both go out of scope.
TEST_F(AssetEditTest, HandlesShareOneCountBlock) {
  Local(a_, "shed");
  VADAssetHandle first = VADOpenAsset(a_, false, nullptr);
  ASSERT_TRUE(first.IsValid());
  EXPECT_EQ(first.GetKUID(), a_);
  {
    VADAssetHandle copy(first);
    VADAssetHandle assigned;
    assigned = copy;
    EXPECT_EQ(first.UseCount(), 3);
    assigned = assigned;
    EXPECT_EQ(first.UseCount(), 3);
  }
  EXPECT_EQ(first.UseCount(), 1);
  Vak::File::Path path;
  ASSERT_TRUE(first.GetPath(path));
  EXPECT_EQ(std::string(path), Root("local/shed"));
  // A default handle is invalid. It empties the path it is asked for and gives the null KUID.
  VADAssetHandle none;
  EXPECT_FALSE(none.IsValid());
  EXPECT_FALSE(none.GetPath(path));
  EXPECT_STREQ(path, "");
  EXPECT_TRUE(none.GetKUID().IsNull());
}

// What a reload does to the records: every one is freed, and the index is
// read anew into new ones (here: the same asset, or without it).
TEST_F(AssetEditTest, AHandleFindsItsAssetAgainAfterAReload) {
  Local(a_, "shed");
  Local(b_, "barn");
  VADAssetHandle handle = VADOpenAsset(a_, true, nullptr);
  VADAssetHandle other = VADOpenAsset(b_, false, nullptr);
  ASSERT_TRUE(handle.IsValid());
  // A copy of the record is taken, since Clear frees the one the index holds.
  const VADAssetInfo saved = *gVadAssetIndex.Find(a_);

  gVadAssetIndex.Clear();
  gVadAssetIndex.Insert(saved);
  // The handle looks its record up again by KUID, so it works with the new record. b_ was not put
  // back, so the other handle is invalid.
  EXPECT_TRUE(handle.IsValid());
  Vak::File::Path path;
  ASSERT_TRUE(handle.GetPath(path));
  EXPECT_EQ(std::string(path), std::string(saved.GetEditingFolder()));
  EXPECT_FALSE(other.IsValid()) << "its asset is gone";
  EXPECT_FALSE(other.GetPath(path));

  bool kept = false;
  ResultsLog log;
  EXPECT_TRUE(VADCommitAssetEdits(handle, 0, &log, kept));
  // Once the record is gone for good, commit and revert both refuse the handle.
  gVadAssetIndex.Clear();
  EXPECT_FALSE(handle.IsValid());
  EXPECT_FALSE(VADCommitAssetEdits(handle, 0, &log, kept));
  EXPECT_FALSE(VADRevertAsset(handle, &log));
}

// ---- status

TEST_F(AssetEditTest, StatusOfAnUnknownAssetKeepsItsStart) {
  // The call fails and leaves the status as it was constructed.
  VADAssetStatus status;
  EXPECT_FALSE(VADGetAssetStatus(a_, status, 0xFF));
  EXPECT_EQ(status.number, -1);
  EXPECT_EQ(status.stateByte, 255);
  EXPECT_FALSE(status.valid);
  // For an unknown asset, the answer follows the second argument.
  EXPECT_FALSE(VADHasMissingDependencies(a_, 0));
  EXPECT_TRUE(VADHasMissingDependencies(a_, 1));
  EXPECT_STREQ(VADGetAssetName(a_), "");
}

TEST_F(AssetEditTest, StatusFieldsComeFromTheRecord) {
  VADAssetInfo* record = Local(a_, "shed");
  record->categoryClasses = "BIN";
  record->secondaryName = "Schuppen";
  record->regionList = "Europe";
  record->sizeOnDisk = 1234;
  record->localRating = 3;
  record->flags = VADAssetInfo::kReskin | VADAssetInfo::kFavourite | VADAssetInfo::kDownloadStation;
  record->editingPath = "editing\\shed";
  record->eraList = "1950s";

  // Here the status name is the secondary name, text1 the record's name, number the size on disk
  // and stateByte the local rating.
  VADAssetStatus status;
  ASSERT_TRUE(VADGetAssetStatus(a_, status, 0xFF));
  EXPECT_STREQ(status.name, "Schuppen");
  EXPECT_STREQ(status.text0, "BIN");
  EXPECT_STREQ(status.text1, "shed");
  EXPECT_STREQ(status.text2, "Europe");
  EXPECT_EQ(status.number, 1234);
  EXPECT_EQ(status.stateByte, 3);
  EXPECT_EQ(status.stateLow, 0x09);
  EXPECT_EQ(status.userId, 400);
  EXPECT_TRUE(status.valid);
  EXPECT_EQ(status.Flags() & 0x1CC, 0x14Cu) << "open for edit, on the station, installed, local";
  EXPECT_EQ(status.commitAllowed, 1);

  // With a zero mask the texts stay empty, but the number is still filled.
  VADAssetStatus bare;
  ASSERT_TRUE(VADGetAssetStatus(a_, bare, 0));
  EXPECT_STREQ(bare.name, "");
  EXPECT_STREQ(bare.text0, "");
  EXPECT_EQ(bare.number, 1234);

  EXPECT_STREQ(VADGetAssetName(a_), "Schuppen");
  EXPECT_STREQ(VADGetAssetEraList(a_), "1950s");
  EXPECT_STREQ(VADGetAssetRegionList(a_), "Europe");
}

// The first ask finds the asset in the global archive list and caches the answer in the record's
// flags.
TEST_F(AssetEditTest, TheArchivedAnswerIsCachedInTheRecord) {
  VADAssetInfo* record = Local(a_, "shed");
  PersistentRecordList::Global().Add()->kuids.Append(a_);
  VADAssetStatus status;
  ASSERT_TRUE(VADGetAssetStatus(a_, status, 0x10));
  EXPECT_TRUE(status.state & VADAssetStatus::kInArchive);
  // Known now: the list is not asked again.
  PersistentRecordList::Global().Clear();
  ASSERT_TRUE(VADGetAssetStatus(a_, status, 0x10));
  EXPECT_TRUE(status.state & VADAssetStatus::kInArchive);
  // Clearing the known flag makes the next ask consult the list again, which is now empty.
  record->UpdateFlags(VADAssetInfo::kInArchiveKnown, 0);
  ASSERT_TRUE(VADGetAssetStatus(a_, status, 0x10));
  EXPECT_FALSE(status.state & VADAssetStatus::kInArchive);
  ASSERT_TRUE(VADGetAssetStatus(a_, status, 0));
  EXPECT_FALSE(status.state & VADAssetStatus::kInArchive) << "not asked for";
}

// From the cases, the letters stand in order for editing, installed, archived, download station,
// local, missing dependencies and errors, and a letter is a capital when it holds. The errors
// letter rises only for an asset that also has a local folder.
TEST_F(AssetEditTest, StatusLetters) {
  struct Case {
    const char* name;
    bool local, editing, archived, station, faulty, missing;
    const char* letters;
  };
  const Case cases[] = {
      {"record only", false, false, false, false, false, false, "eiadlme"},
      {"local", true, false, false, false, false, false, "eIadLme"},
      {"editing only", false, true, false, false, false, false, "EIadlme"},
      {"archived", true, false, true, false, false, false, "eIAdLme"},
      {"on the station", false, false, false, true, false, false, "eiaDlme"},
      {"missing dependencies", true, false, false, false, false, true, "eIadLMe"},
      {"errors", true, false, false, false, true, false, "eIadLmE"},
      {"errors without a folder do not count", false, true, false, false, true, false, "EIadlme"},
      {"everything", true, true, true, true, true, true, "EIADLME"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new KUID for each case keeps the records apart in the shared index.
    const KUID kuid(500, ++n, 0);
    VADAssetInfo* record = c.local ? Local(kuid, "asset" + std::to_string(n)) : RecordOnly(kuid, "x");
    if (c.editing) record->editingPath = "editing\\x";
    if (c.archived) PersistentRecordList::Global().Add()->kuids.Append(kuid);
    if (c.station) record->UpdateFlags(0, VADAssetInfo::kDownloadStation);
    if (c.faulty) record->UpdateStateFlags(0, VADAssetInfo::kFaulty);
    // Marks the missing-dependency answer as known, so the letter comes from the answer cached in
    // the record.
    record->UpdateStateFlags(0, VADAssetInfo::kMissingKnown | (c.missing ? VADAssetInfo::kMissingAnswer : 0));
    EXPECT_STREQ(VADStatusLetters(kuid), c.letters) << c.name;
    // In every case, locally modified follows whether the asset has a local folder.
    EXPECT_EQ(VADIsAssetLocallyModified(kuid), c.local) << c.name;
  }
  EXPECT_FALSE(VADIsAssetLocallyModified(KUID(500, 999, 0))) << "unknown";
}

// Answers a user name as # followed by the id, or none for id 0. Records each KUID it is asked to
// describe.
class DescriptionNetwork : public QuietNetwork {
public:
  PString GetUserName(int32_t id) override { return id == 0 ? PString() : PString(("#" + std::to_string(id)).c_str()); }
  Vak::String RequestDescription(const KUID& kuid) override {
    asked.push_back(kuid);
    return Vak::String("from the station");
  }
  std::vector<KUID> asked;
};

// The sources are tried in order: the record's own description, then the config's description
// field, then the network. The network is asked only for the record that has no folder.
TEST_F(AssetEditTest, DescriptionsComeFromTheRecordTheConfigOrTheStation) {
  DescriptionNetwork network;
  GetVADServices().network = &network;
  VADAssetInfo* own = Local(a_, "own");
  own->description = "the record's";
  WriteConfig("local/configured", "kuid <kuid:400:2>\ndescription \"the config's\"\n");
  gVadAssetIndex.Insert(LocalRecord(b_, "configured"));
  RecordOnly(KUID(400, 3, 0), "remote");
  Local(KUID(400, 4, 0), "silent");

  EXPECT_STREQ(VADGetAssetDescription(a_), "the record's");
  EXPECT_STREQ(VADGetAssetDescription(b_), "the config's");
  EXPECT_STREQ(VADGetAssetDescription(KUID(400, 3, 0)), "from the station");
  EXPECT_STREQ(VADGetAssetDescription(KUID(400, 4, 0)), "") << "installed: the station is not asked";
  EXPECT_STREQ(VADGetAssetDescription(KUID(999, 1, 0)), "");
  // Exactly one request went out.
  EXPECT_EQ(network.asked, std::vector<KUID>{KUID(400, 3, 0)});

  EXPECT_EQ(VADGetAssetConfig(b_).GetChildKUID(PString("kuid"), KUID::Null()), b_);
  EXPECT_TRUE(VADGetAssetConfig(KUID(999, 1, 0)).IsNull());
  PString author;
  EXPECT_TRUE(VADGetAuthorName(400, author));
  EXPECT_STREQ(author.c_str(), "#400");
  EXPECT_FALSE(VADGetAuthorName(0, author));
  // Unhooks the network, which lives on this test's stack.
  GetVADServices().network = nullptr;
}

// ---- commit

TEST_F(AssetEditTest, CommitMovesTheEditingCopyIntoANewLocalFolder) {
  // The record has no local folder, so the commit makes a new one under a hash folder.
  RecordOnly(a_, "new");
  VADAssetHandle handle = VADOpenAsset(a_, true, nullptr);
  const std::string editing = Editing(a_);
  // WriteFile takes a path under the root, so the root and its slash are cut off the editing path.
  root_.WriteFile(editing.substr(root_.Path().string().size() + 1) + "/config.txt",
                  "kuid <kuid:400:1>\nname \"committed\"\nkind \"scenery\"\n");
  std::ofstream(editing + "/body.im") << "body";
  // Sets up an entry for a_ under the container for user 400. After the commit, the 400 child is
  // gone.
  gVadAssetIndex.globalData.MakeContainer();
  ACSChunkPtr author;
  author.MakeContainer();
  author.SetChildString(a_.ToConfigText(), "x");
  gVadAssetIndex.globalData.SetChild(PString("400"), author);

  ResultsLog log;
  bool kept = false;
  ASSERT_TRUE(VADCommitAssetEdits(handle, 0, &log, kept));
  EXPECT_FALSE(kept);
  // A successful commit turns the handle into a read handle and removes the editing folder.
  EXPECT_EQ(handle.GetMode(), VADAssetHandle::kRead);
  EXPECT_FALSE(std::filesystem::exists(editing));
  EXPECT_TRUE(Editing(a_).empty());
  const std::string local = LocalOf(a_);
  ASSERT_FALSE(local.empty());
  // rfind at position 0 tests for a prefix.
  EXPECT_EQ(local.rfind(Root("local/hash-"), 0), 0u);
  EXPECT_EQ(Read(local + "/body.im"), "body");
  EXPECT_STREQ(gVadAssetIndex.Find(a_)->name, "committed");
  EXPECT_FALSE(gVadAssetIndex.globalData.HasChild(PString("400")));
  auto lines = Lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "$vad_log_commit_success");
  EXPECT_EQ(lines[0].kuid, aText_);
}

TEST_F(AssetEditTest, CommitFailuresKeepTheEditingFolder) {
  Local(a_, "shed");
  ResultsLog log;
  bool kept = false;
  VADAssetHandle read = VADOpenAsset(a_, false, nullptr);
  // Commit refuses a read handle and an empty handle without any log line.
  EXPECT_FALSE(VADCommitAssetEdits(read, 0, &log, kept));
  VADAssetHandle none;
  EXPECT_FALSE(VADCommitAssetEdits(none, 0, &log, kept));
  EXPECT_TRUE(Lines(log).empty()) << "no message for a read handle";

  VADAssetHandle handle = VADOpenAsset(a_, true, nullptr);
  const std::string editing = Editing(a_);
  // A config naming another KUID fails the commit. The editing copy, the local folder and the
  // handle's edit mode all stay as they were.
  std::ofstream(editing + "/config.txt") << "kuid <kuid:400:77>\n";
  EXPECT_FALSE(VADCommitAssetEdits(handle, 0, &log, kept));
  ASSERT_EQ(Lines(log).size(), 1u);
  EXPECT_EQ(Lines(log)[0].text, "$vad_commit_wrong_kuid");
  EXPECT_EQ(Editing(a_), editing);
  EXPECT_TRUE(std::filesystem::exists(editing + "/mesh.im"));
  EXPECT_EQ(Read(Root("local/shed/config.txt")).find("400:77"), std::string::npos);
  EXPECT_EQ(handle.GetMode(), VADAssetHandle::kEdit);

  // Without a config, the commit fails with its own message.
  std::filesystem::remove(editing + "/config.txt");
  ResultsLog missing;
  EXPECT_FALSE(VADCommitAssetEdits(handle, 0, &missing, kept));
  ASSERT_EQ(Lines(missing).size(), 1u);
  EXPECT_EQ(Lines(missing)[0].text, "$vad_commit_missing_config");

  // A record without a local folder does not keep the one made for it.
  VADAssetInfo* bare = RecordOnly(b_, "bare");
  VADAssetHandle bareHandle = VADOpenAsset(b_, true, nullptr);
  // This editing folder is empty, so the commit fails. The record must not keep a local folder
  // from the attempt, and it does not become installed.
  EXPECT_FALSE(VADCommitAssetEdits(bareHandle, 0, nullptr, kept));
  EXPECT_FALSE(bare->HasLocalFolder());
  EXPECT_FALSE(bare->IsInstalled());
}

// Files put together in a "temp" folder of the hash folder become the local
// folder as they are; a commit that fails leaves them open for edit instead.
TEST_F(AssetEditTest, StagedFolderIsCommittedInPlaceOrLeftOpenForEdit) {
  // From the cases: the staged folder becomes the local folder when the commit succeeds. It
  // becomes the editing folder when permission or the file check fails. kCommitSkipFileCheck lets
  // the bad file through.
  struct Case {
    const char* what;
    bool permitted;
    bool badFile;
    uint32_t flags;
    std::vector<std::string> lines;  // the last is the commit's own
  };
  const Case cases[] = {
      {"committed", true, false, 0, {"$vad_log_commit_success"}},
      {"check skipped", true, true, kCommitSkipFileCheck, {"$vad_log_commit_success"}},
      {"no permission", false, false, 0, {"$vad_commit_perm"}},
      {"check fails", true, true, 0, {"$vad_package_file_bad_ext", "$vad_commit_invalid_files"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gVadAssetIndex.Clear();
    std::filesystem::remove_all(Root("local"));
    std::filesystem::remove_all(Root("editing"));
    VADAssetInfo* record = RecordOnly(a_, "staged");
    if (!c.permitted) record->permissions &= ~VADAssetInfo::kPermitCommit;
    // An empty path means the staging folder could not be made.
    const std::string staged(MakeLocalStagingFolder(a_));
    ASSERT_FALSE(staged.empty());
    std::ofstream(staged + "/config.txt") << "kuid <kuid:400:1>\nname \"committed\"\nkind \"scenery\"\n";
    std::ofstream(staged + "/body.im") << "body";
    if (c.badFile) std::ofstream(staged + "/notes.xyz") << "?";

    ResultsLog log;
    // Whether the commit should succeed is read from the case's last expected line.
    const bool committed = c.lines.back() == "$vad_log_commit_success";
    EXPECT_EQ(VADCommitStagedFolder(*record, staged.c_str(), c.flags, &log), committed);
    std::vector<std::string> texts;
    for (const Logged& line : Lines(log)) texts.push_back(line.text);
    EXPECT_EQ(texts, c.lines);
    // Either way, nothing is left under the staged path.
    EXPECT_FALSE(std::filesystem::exists(staged));
    const std::string folder = committed ? LocalOf(a_) : Editing(a_);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(committed ? Editing(a_) : LocalOf(a_), "");
    EXPECT_EQ(Read(folder + "/body.im"), "body");
    EXPECT_EQ(gVadAssetIndex.Find(a_)->IsInstalled(), committed);
    if (committed) {
      EXPECT_STREQ(gVadAssetIndex.Find(a_)->name, "committed");
    }
  }
}

// The folders made directly in `folder` while `run` runs.
std::vector<std::string> FoldersMadeIn(const std::string& folder, const std::function<void()>& run) {
  const int watch = inotify_init1(IN_NONBLOCK);
  EXPECT_GE(watch, 0);
  EXPECT_GE(inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
  run();
  std::vector<std::string> made;
  // The buffer is aligned for the event struct. Each event is its header plus len bytes of name,
  // so the walk steps over both.
  alignas(inotify_event) char buffer[8192];
  for (ssize_t got; (got = read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      // Only directories with a name count, so files are skipped.
      if ((event->mask & IN_ISDIR) && event->len > 0) made.emplace_back(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watch);
  return made;
}

// A rewrite makes one temporary folder for the new content; where the
// folders are exchanged in one step, the old content needs none.
TEST_F(AssetEditTest, RewriteMakesOnlyTheFolderItUses) {
  Local(a_, "shed");
  std::filesystem::create_directories(Root("editing"));
  VADAssetHandle handle;
  const std::vector<std::string> opened = FoldersMadeIn(Root("editing"), [&] {
    handle = VADOpenAsset(a_, true, nullptr);
  });
  ASSERT_FALSE(Editing(a_).empty());
  // The editing folder itself, and the copy that takes its place.
  EXPECT_EQ(opened.size(), 2u);
  EXPECT_EQ(std::count_if(opened.begin(), opened.end(), [](const std::string& name) { return name.rfind("temp", 0) == 0; }), 1);

  // With exchange on, the commit over local/shed makes one temp folder for the new content and
  // exchanges it with the old one in one step. The path local/shed keeps its name.
  const std::vector<std::string> committed = FoldersMadeIn(Root("local"), [&] {
    bool kept = false;
    EXPECT_TRUE(VADCommitAssetEdits(handle, 0, nullptr, kept));
  });
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0].rfind("temp", 0), 0u);
  EXPECT_EQ(Read(Root("local/shed/mesh.im")), "mesh of shed");
}

// The commit still succeeds when the editing folder cannot be deleted. kept reports this, the
// record forgets the folder, and the folder stays on disk.
TEST_F(AssetEditTest, AnEditingFolderThatWillNotGoIsReportedAsKept) {
  Local(a_, "shed");
  VADAssetHandle handle = VADOpenAsset(a_, true, nullptr);
  const std::string editing = Editing(a_);
  std::ofstream(editing + "/mesh.im") << "changed";
  env_.undeletable = "editing";
  bool kept = false;
  ResultsLog log;
  ASSERT_TRUE(VADCommitAssetEdits(handle, 0, &log, kept));
  EXPECT_TRUE(kept);
  EXPECT_TRUE(Editing(a_).empty());
  EXPECT_TRUE(std::filesystem::exists(editing));
  EXPECT_EQ(Read(Root("local/shed/mesh.im")), "changed");
}

// ---- revert and create

TEST_F(AssetEditTest, RevertDiscardsTheEditingCopy) {
  // Revert removes the editing folder but keeps the record in the index.
  Local(a_, "shed");
  VADAssetHandle handle = VADOpenAsset(a_, true, nullptr);
  const std::string editing = Editing(a_);
  ResultsLog log;
  ASSERT_TRUE(VADRevertAsset(handle, &log));
  EXPECT_FALSE(std::filesystem::exists(editing));
  EXPECT_TRUE(Editing(a_).empty());
  EXPECT_NE(gVadAssetIndex.Find(a_), nullptr);
  ASSERT_EQ(Lines(log).size(), 1u);
  EXPECT_EQ(Lines(log)[0].text, "$vad_log_revert_success");
  EXPECT_FALSE(VADRevertAsset(handle, &log)) << "nothing left to revert";
  EXPECT_EQ(Lines(log).size(), 1u);
}

// When revert cannot delete the editing folder, it fails, keeps the folder in the record and logs
// nothing.
TEST_F(AssetEditTest, AnEditingFolderThatWillNotGoStaysInTheRecord) {
  Local(a_, "shed");
  VADAssetHandle handle = VADOpenAsset(a_, true, nullptr);
  const std::string editing = Editing(a_);
  env_.undeletable = "editing";
  ResultsLog log;
  EXPECT_FALSE(VADRevertAsset(handle, &log));
  EXPECT_EQ(Editing(a_), editing);
  EXPECT_TRUE(Lines(log).empty());
}

TEST_F(AssetEditTest, CreateWithTheNullKuidTakesTheNextFreeKuidOfTheUser) {
  // The base stands just below a known asset, which the generator must skip.
  Local(a_, "shed");
  std::filesystem::create_directories(root_.Path() / "settings");
  KuidBaseFile::Init(root_.Path().c_str());
  // A base of a_'s content minus 1 makes a_ the next candidate, which the generator must skip as
  // taken, so the next free KUID is a_'s content plus 1.
  ASSERT_TRUE(KuidBaseFile::SetBase(KUID(a_.user, a_.content - 1, 0)));
  VADAssetHandle handle = VADCreateAsset(KUID::Null(), true, "Fresh");
  // Reset at once, so the base does not carry into later tests.
  KuidBaseFile::Reset();
  ASSERT_TRUE(handle.IsValid());
  const KUID expected(a_.user, a_.content + 1, 0);
  EXPECT_EQ(handle.GetKUID(), expected);
  ASSERT_NE(gVadAssetIndex.Find(expected), nullptr);
  EXPECT_STREQ(gVadAssetIndex.Find(expected)->name, "Fresh");
}

// Create writes a config with the KUID and the kind unknown, records the given name, and logs the
// creation in the database log.
TEST_F(AssetEditTest, CreateMakesARecordOpenForEditAndRevertRemovesIt) {
  VADAssetHandle handle = VADCreateAsset(a_, true, "Fresh");
  ASSERT_TRUE(handle.IsValid());
  EXPECT_EQ(handle.GetMode(), VADAssetHandle::kEdit);
  Vak::File::Path folder;
  ASSERT_TRUE(handle.GetPath(folder));
  ACSChunkPtr config;
  ASSERT_TRUE(config.Load(nullptr, (std::string(folder) + "/config.txt").c_str()));
  EXPECT_EQ(config.GetChildKUID(PString("kuid"), KUID::Null()), a_);
  EXPECT_STREQ(config.GetChildString(PString("kind")).c_str(), "unknown");
  EXPECT_STREQ(gVadAssetIndex.Find(a_)->name, "Fresh");
  VADLog& databaseLog = VADLog::Instance();
  // The log stays locked while its finished list is walked. The last entry is the creation.
  databaseLog.LockLog();
  const VADLog::Entry* entry = nullptr;
  for (const VADLog::Entry* e : databaseLog.FinishedList()) entry = e;
  ASSERT_NE(entry, nullptr);
  ASSERT_TRUE(entry->kuid);
  EXPECT_EQ(*entry->kuid, a_);
  // The expected text is the interface string with the KUID filled in for ASSET_KUID.
  Vak::AnsiString expected(GetInterfaceString(PString("$vad_log_asset_created")).c_str());
  ResultsLog::ExpandMacro(aText_.c_str(), expected, "ASSET_KUID");
  EXPECT_STREQ(entry->text, expected);
  databaseLog.UnlockLog();
  // A KUID that already has a record cannot be created again.
  EXPECT_FALSE(VADCreateAsset(a_, true, "Twice").IsValid());

  // Reverting an asset that was never committed removes its record as well as its folder.
  ASSERT_TRUE(VADRevertAsset(handle, nullptr));
  EXPECT_EQ(gVadAssetIndex.Find(a_), nullptr);
  EXPECT_FALSE(std::filesystem::exists(std::string(folder)));
}

// ---- delete

TEST_F(AssetEditTest, DeleteRemovesEveryCopyAndTheRecord) {
  Local(a_, "shed");
  VADAssetHandle handle = VADOpenAsset(a_, true, nullptr);
  const std::string editing = Editing(a_);
  ResultsLog log;
  // Delete with true removes the editing folder, the local folder and the record, and the open
  // handle becomes invalid.
  ASSERT_TRUE(VADDeleteAsset(a_, true, &log));
  EXPECT_EQ(gVadAssetIndex.Find(a_), nullptr);
  EXPECT_FALSE(std::filesystem::exists(editing));
  EXPECT_FALSE(std::filesystem::exists(Root("local/shed")));
  ASSERT_EQ(Lines(log).size(), 1u);
  EXPECT_EQ(Lines(log)[0].text, "$vad_log_delete_success");
  EXPECT_FALSE(handle.IsValid());
  EXPECT_FALSE(VADDeleteAsset(a_, true, &log));

  Local(b_, "barn");
  // With false, the record stays but is left with no location.
  ASSERT_TRUE(VADDeleteAsset(b_, false, nullptr));
  ASSERT_NE(gVadAssetIndex.Find(b_), nullptr) << "kept when asked";
  EXPECT_FALSE(gVadAssetIndex.Find(b_)->HasAnyLocation());
}

TEST_F(AssetEditTest, DeleteEdgeCases) {
  // Archived: nothing goes.
  Local(a_, "kept");
  // The asset is named in the archive list, so delete refuses and logs why.
  PersistentRecordList::Global().Add()->kuids.Append(a_);
  ResultsLog log;
  EXPECT_FALSE(VADDeleteAsset(a_, true, &log));
  ASSERT_EQ(Lines(log).size(), 1u);
  EXPECT_EQ(Lines(log)[0].text, "$vad_log_delete_err_archive");
  EXPECT_TRUE(std::filesystem::exists(Root("local/kept/mesh.im")));
  EXPECT_NE(gVadAssetIndex.Find(a_), nullptr);

  // Built in: the editing and local copies go, the archive and record stay.
  VADAssetInfo* builtIn = Local(b_, "builtin");
  // A built-in record with an archive location. Delete removes the editing and local copies and
  // keeps the record for the archive.
  builtIn->UpdateStateFlags(0, VADAssetInfo::kBuiltIn);
  builtIn->archiveName = PString("base");
  builtIn->archivePath = "builtin";
  root_.WriteFile("base/builtin/config.txt", "kuid <kuid:400:2>\n");
  VADAssetHandle edit = VADOpenAsset(b_, true, nullptr);
  ASSERT_TRUE(edit.IsValid());
  const std::string editing = Editing(b_);
  ASSERT_TRUE(VADDeleteAsset(b_, true, nullptr));
  ASSERT_NE(gVadAssetIndex.Find(b_), nullptr);
  EXPECT_TRUE(gVadAssetIndex.Find(b_)->HasArchiveLocation());
  EXPECT_TRUE(std::filesystem::exists(Root("base/builtin/config.txt")));
  EXPECT_FALSE(std::filesystem::exists(Root("local/builtin")));
  EXPECT_FALSE(std::filesystem::exists(editing));
}

// Assets committed by a package install with a matching signature live in
// the folder archive "local"; each owns only its own folder there.
TEST_F(AssetEditTest, DeletingAFolderArchiveAssetRemovesOnlyItsOwnFolder) {
  for (const char* name : {"hash-01/contentA", "hash-01/contentB"})
    root_.WriteFile(std::string("local/") + name + "/config.txt", "kuid <kuid:400:9>\n");
  VADAssetInfo* record = RecordOnly(a_, "packaged");
  record->localPath = "local\\hash-01\\contentA";
  // The local path under a hash folder becomes a location in the folder archive named local.
  record->FixLegacyLocalPath();
  ASSERT_STREQ(record->archiveName.c_str(), "local");
  // The neighbour in the same hash folder must survive.
  RecordOnly(b_, "neighbour")->localPath = "local\\hash-01\\contentB";

  ASSERT_TRUE(VADDeleteAsset(a_, true, nullptr));
  EXPECT_EQ(gVadAssetIndex.Find(a_), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Root("local/hash-01/contentA")));
  EXPECT_TRUE(std::filesystem::exists(Root("local/hash-01/contentB/config.txt")));

  // A location naming the whole archive is not the asset's to delete.
  VADAssetInfo* whole = RecordOnly(KUID(400, 5, 0), "whole");
  whole->archiveName = PString("local");
  whole->archivePath = ".";
  // Delete refuses, and nothing is removed.
  EXPECT_FALSE(VADDeleteAsset(KUID(400, 5, 0), true, nullptr));
  EXPECT_TRUE(std::filesystem::exists(Root("local/hash-01/contentB/config.txt")));
  EXPECT_NE(gVadAssetIndex.Find(KUID(400, 5, 0)), nullptr);
}

// Three cases: the editing folder will not go; the local folder will not go without an editing
// folder; and the local folder will not go with one. Each must fail with one error line and keep
// the record with its known folders.
TEST_F(AssetEditTest, AFolderThatWillNotGoStaysInTheRecord) {
  struct Case {
    const char* undeletable;
    bool editing;
  };
  const Case cases[] = {{"editing", true}, {"local", false}, {"local", true}};
  int n = 0;
  for (const Case& c : cases) {
    const KUID kuid(401, ++n, 0);
    Local(kuid, "asset" + std::to_string(n));
    if (c.editing) {
      ASSERT_TRUE(VADOpenAsset(kuid, true, nullptr).IsValid());
    }
    const std::string editing = Editing(kuid);
    const std::string local = LocalOf(kuid);
    env_.undeletable = c.undeletable;
    ResultsLog log;
    EXPECT_FALSE(VADDeleteAsset(kuid, true, &log)) << c.undeletable;
    // Cleared at once, so the next case can make its folders.
    env_.undeletable.clear();
    const VADAssetInfo* record = gVadAssetIndex.Find(kuid);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(LocalOf(kuid), local) << "the local folder stays known";
    if (std::string(c.undeletable) == "editing") {
      EXPECT_EQ(Editing(kuid), editing);
    }
    // It says why it failed.
    const auto lines = Lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].severity, ResultsLog::kError);
    EXPECT_EQ(lines[0].text, "$vad_log_delete_err_files");
    EXPECT_EQ(lines[0].kuid, kuid.ToConfigText().c_str());
  }
}

// ---- order against a kill

// A folder change that the index file on disk still describes survives a
// kill unseen: the next start reads that file and never restores. So each
// operation demotes the file (its first change) before any folder moves.
TEST_F(AssetEditTest, FoldersMoveOnlyOnceTheIndexFileIsDemoted) {
  // Rename sees every folder swap only when exchange is off, so both switches are set together.
  env_.noteIndexFile = true;
  env_.exchange = false;
  VADAssetHandle handle;
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::function<bool()> run;
  };
  // The cases run in order on shared state. The revert reopens b_, which the commit case
  // committed.
  const Case cases[] = {
      {"delete", [&] { Local(a_, "shed"); }, [&] { return VADDeleteAsset(a_, true, nullptr); }},
      {"commit over a local folder",
       [&] {
         Local(b_, "barn");
         handle = VADOpenAsset(b_, true, nullptr);
       },
       [&] {
         bool kept = false;
         return VADCommitAssetEdits(handle, 0, nullptr, kept);
       }},
      {"revert", [&] { handle = VADOpenAsset(b_, true, nullptr); }, [&] { return VADRevertAsset(handle, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp();
    // A fresh index file and clean dirty flags before each run, so the run's first change must be
    // the demotion.
    root_.WriteFile("assets.tdx", "the index as the run found it");
    gVadAssetIndex.ClearDirtyFlags();
    gIndexFileStood = false;
    EXPECT_TRUE(c.run());
    EXPECT_FALSE(gIndexFileStood);
    // The demoted file is found afterwards as assets.bku under cache.
    EXPECT_TRUE(std::filesystem::exists(Root("cache/assets.bku")));
  }
}

// The same for the folder a record is given: a kill between its making and
// the record's change would leave a folder that the index file, read as it
// was, never names. Shown where the folder cannot be made: the file was
// demoted before it was tried, and nothing is left to write.
TEST_F(AssetEditTest, ARecordsFolderIsMadeOnlyOnceTheIndexFileIsDemoted) {
  VADAssetHandle handle;
  struct Case {
    const char* what;
    std::function<void()> setUp;
    std::string blocked;  // made a file, so that the folder cannot be made there
    std::function<bool()> run;
  };
  // The hash folder that the first commit of b_ needs, named from its bucket in two uppercase hex
  // digits.
  char bucket[16];
  std::snprintf(bucket, sizeof bucket, "local/hash-%02X", LocalHashBucket(b_));
  const Case cases[] = {
      {"open for edit", [&] { Local(a_, "shed"); }, "editing",
       [&] { return VADOpenAsset(a_, true, nullptr).IsValid(); }},
      {"first commit", [&] { handle = VADCreateAsset(b_, true, "barn"); }, bucket,
       [&] {
         bool kept = false;
         return VADCommitAssetEdits(handle, 0, nullptr, kept);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp();
    root_.WriteFile("assets.tdx", "the index as the run found it");
    std::filesystem::remove(Root("cache/assets.bku"));
    gVadAssetIndex.ClearDirtyFlags();
    // Whatever stands at the blocked path is removed first, and a plain file takes its place, so
    // the folder cannot be made there.
    std::filesystem::remove_all(Root(c.blocked));
    root_.WriteFile(c.blocked, "");
    // The run fails, yet the index file has already been moved to the cache and no dirty flag is
    // left. The demotion came before the attempt.
    EXPECT_FALSE(c.run());
    EXPECT_FALSE(std::filesystem::exists(Root("assets.tdx")));
    EXPECT_TRUE(std::filesystem::exists(Root("cache/assets.bku")));
    EXPECT_EQ(gVadAssetIndex.DirtyFlags(), 0u);
    // The blocking file is removed so the next case starts without it.
    std::filesystem::remove(Root(c.blocked));
  }
}

} // namespace
