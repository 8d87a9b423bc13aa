/*
 * Tests platform::File, an owning file handle, along with the folder sync functions and SyncBatch
 * deferral. A File opens by access mode and disposition, then reads, writes and seeks from its own
 * position or at given offsets, truncates, syncs and closes. Ownership moves with the object. A
 * closed or moved-from File refuses operations with InvalidArgument and reports -1 for Tell() and
 * Size(). Other tests cover unnamed files linked in later, file-to-file copying, and syncs held
 * back until the outermost SyncBatch ends or an explicit flush.
 */
#include "platform/os/File.h"

#include "PrintError.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::Error;
using platform::File;
using Access = platform::File::Access;
using Disposition = platform::File::Disposition;
using Origin = platform::File::Origin;

// One row of the disposition table. When fileThere is set, the 5-byte "hello" exists before the
// open.
struct DispositionCase {
  const char* label;
  Disposition disposition;
  Access access;
  bool fileThere;
  Error expected;
  int64_t sizeAfter;  // -1: no file afterwards
};

TEST(File, DispositionsTable) {
  const DispositionCase cases[] = {
      {"open existing", Disposition::OpenExisting, Access::Read, true, Error::None, 5},
      {"open missing", Disposition::OpenExisting, Access::ReadWrite, false, Error::NotFound, -1},
      {"open-always existing", Disposition::OpenAlways, Access::Write, true, Error::None, 5},
      {"open-always missing", Disposition::OpenAlways, Access::Write, false, Error::None, 0},
      {"create-new existing", Disposition::CreateNew, Access::Write, true, Error::AlreadyExists, 5},
      {"create-new missing", Disposition::CreateNew, Access::ReadWrite, false, Error::None, 0},
      {"create-always existing", Disposition::CreateAlways, Access::Write, true, Error::None, 0},
      {"create-always missing", Disposition::CreateAlways, Access::Write, false, Error::None, 0},
      {"truncate existing", Disposition::TruncateExisting, Access::ReadWrite, true, Error::None, 0},
      {"truncate missing", Disposition::TruncateExisting, Access::Write, false, Error::NotFound, -1},
      {"truncate read-only", Disposition::TruncateExisting, Access::Read, true, Error::InvalidArgument, 5},
  };
  // Each case gets a fresh folder, so a file made or cut by one case never reaches the next.
  for (const DispositionCase& c : cases) {
    SCOPED_TRACE(c.label);
    platform::test::TempFolder dir;
    if (c.fileThere) dir.WriteFile("f.bin", "hello");
    File file;
    EXPECT_EQ(file.Open((dir / "f.bin").c_str(), c.access, c.disposition), c.expected);
    // The object is open exactly when the open succeeds.
    EXPECT_EQ(file.IsOpen(), c.expected == Error::None);
    if (file.IsOpen()) {
      // Every successful open starts at position 0, even when the file already has content.
      EXPECT_EQ(file.Tell(), 0);
      EXPECT_EQ(file.Size(), c.sizeAfter);
    }
    file.Close();
    if (c.sizeAfter < 0) {
      EXPECT_FALSE(dir.Has("f.bin"));
    } else {
      ASSERT_TRUE(dir.Has("f.bin"));
      EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(dir.Path() / "f.bin")), c.sizeAfter);
      // When the size is unchanged, the content must be unchanged too.
      if (c.sizeAfter == 5) {
        EXPECT_EQ(dir.ReadFile("f.bin"), "hello");
      }
    }
  }
}

TEST(File, WriteSeekReadTruncateRoundTrip) {
  platform::test::TempFolder dir;
  const std::string path = dir / "data.bin";
  File file;
  ASSERT_EQ(file.Open(path.c_str(), Access::ReadWrite, Disposition::CreateNew), Error::None);
  ASSERT_EQ(file.Write("0123456789", 10), Error::None);
  EXPECT_EQ(file.Tell(), 10);
  EXPECT_EQ(file.Size(), 10);

  struct SeekCase {
    int64_t offset;
    Origin origin;
    int64_t position;
    const char* next3;  // the bytes read from there (fewer at the end)
  };
  // The rows run in order on one file. The "-3, Current" row starts at 9, left by the previous
  // read, and lands on 6. "-4, End" on the 10-byte file also lands on 6.
  const SeekCase seeks[] = {
      {2, Origin::Begin, 2, "234"},
      {1, Origin::Current, 6, "678"},  // after the previous read the position is 5
      {-3, Origin::Current, 6, "678"},
      {-4, Origin::End, 6, "678"},
      {-2, Origin::End, 8, "89"},
      {0, Origin::End, 10, ""},
      {15, Origin::Begin, 15, ""},
  };
  for (const SeekCase& s : seeks) {
    SCOPED_TRACE(s.position);
    int64_t at = -1;
    ASSERT_EQ(file.Seek(s.offset, s.origin, &at), Error::None);
    EXPECT_EQ(at, s.position);
    EXPECT_EQ(file.Tell(), s.position);
    // got starts at 99, so the check shows Read sets it, down to 0 past the end.
    char buf[3] = {};
    std::size_t got = 99;
    ASSERT_EQ(file.Read(buf, 3, got), Error::None);
    EXPECT_EQ(std::string(buf, got), s.next3);
  }

  // A position before the start is refused and changes nothing.
  ASSERT_EQ(file.Seek(4, Origin::Begin), Error::None);
  // From position 4, an offset of -5 would give -1, so the seek is refused.
  EXPECT_EQ(file.Seek(-5, Origin::Current), Error::InvalidArgument);
  EXPECT_EQ(file.Tell(), 4);

  // Overwrite in the middle, then cut the file there.
  ASSERT_EQ(file.Write("ab", 2), Error::None);
  ASSERT_EQ(file.SetEndOfFile(), Error::None);
  EXPECT_EQ(file.Size(), 6);
  EXPECT_EQ(file.Tell(), 6);

  // Lengthening fills with zeros.
  ASSERT_EQ(file.Seek(8, Origin::Begin), Error::None);
  ASSERT_EQ(file.SetEndOfFile(), Error::None);
  EXPECT_EQ(file.Size(), 8);
  EXPECT_EQ(file.Sync(), Error::None);
  EXPECT_EQ(file.Close(), Error::None);
  EXPECT_EQ(dir.ReadFile("data.bin"), std::string("0123ab\0\0", 8));
}

// Write-back started ahead, on the file's own thread, goes with the file when
// it moves and ends before the sync and the close; the bytes are as written.
TEST(File, WriteBackStartedAheadMovesWithTheFile) {
  platform::test::TempFolder dir;
  // Each stretch is 307200 bytes. Every StartWriteBack names the range just written, starting at
  // 0, 307200 and 614400.
  const std::string stretch(300 * 1024, 'w');
  for (const bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "synced" : "closed unsynced");
    const std::string path = dir / (sync ? "synced.bin" : "closed.bin");
    File first;
    ASSERT_EQ(first.Open(path.c_str(), Access::Write, Disposition::CreateAlways), Error::None);
    for (int64_t i = 0; i < 3; ++i) {
      ASSERT_EQ(first.Write(stretch.data(), stretch.size()), Error::None);
      first.StartWriteBack(i * static_cast<int64_t>(stretch.size()), static_cast<int64_t>(stretch.size()));
    }
    // The move takes the handle and its pending write-back, which leaves first closed.
    File file(std::move(first));
    first.StartWriteBack(0, 1);  // closed: nothing
    ASSERT_EQ(file.Write("end", 3), Error::None);
    // The 3-byte "end" starts at 3 × 307200 = 921600.
    file.StartWriteBack(3 * static_cast<int64_t>(stretch.size()), 3);
    if (sync) {
      EXPECT_EQ(file.Sync(), Error::None);
    }
    EXPECT_EQ(file.Close(), Error::None);
    // Whether synced or closed without a sync, the file holds all three stretches followed by
    // "end".
    EXPECT_EQ(dir.ReadFile(sync ? "synced.bin" : "closed.bin"), stretch + stretch + stretch + "end");
  }
}

TEST(File, OffsetsBeyondFourGigabytes) {
  platform::test::TempFolder dir;
  const std::string path = dir / "big.bin";
  // 5 × 2^30 + 3 = 5368709123, past any 32-bit offset.
  const int64_t far = (int64_t{5} << 30) + 3;  // sparse: takes no space
  File file;
  ASSERT_EQ(file.Open(path.c_str(), Access::ReadWrite, Disposition::CreateNew), Error::None);
  int64_t at = 0;
  ASSERT_EQ(file.Seek(far, Origin::Begin, &at), Error::None);
  EXPECT_EQ(at, far);
  ASSERT_EQ(file.Write("Z", 1), Error::None);
  EXPECT_EQ(file.Size(), far + 1);
  // The size is far + 1, so one byte back from the end is far itself.
  ASSERT_EQ(file.Seek(-1, Origin::End, &at), Error::None);
  EXPECT_EQ(at, far);
  char c = 0;
  std::size_t got = 0;
  ASSERT_EQ(file.Read(&c, 1, got), Error::None);
  EXPECT_EQ(got, 1u);
  EXPECT_EQ(c, 'Z');
  // Cutting at 1 shows SetEndOfFile also shrinks a file this large.
  ASSERT_EQ(file.Seek(1, Origin::Begin), Error::None);
  ASSERT_EQ(file.SetEndOfFile(), Error::None);
  EXPECT_EQ(file.Size(), 1);
}

TEST(File, ReadStopsAtTheEndAndLargeTransfersArriveWhole) {
  platform::test::TempFolder dir;
  std::string content(300000, 0);
  // Adding i / 251 makes the byte pattern drift instead of repeating every 256 bytes.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 251);
  File file;
  ASSERT_EQ(file.Open((dir / "x").c_str(), Access::Write, Disposition::CreateAlways), Error::None);
  ASSERT_EQ(file.Write(content.data(), content.size()), Error::None);
  ASSERT_EQ(file.Close(), Error::None);

  ASSERT_EQ(file.Open((dir / "x").c_str(), Access::Read, Disposition::OpenExisting), Error::None);
  // The buffer is 100 bytes longer than the file and filled with 1s. One Read must fill exactly
  // the file's length.
  std::vector<char> back(content.size() + 100, 1);
  std::size_t got = 0;
  ASSERT_EQ(file.Read(back.data(), back.size(), got), Error::None);
  EXPECT_EQ(got, content.size());
  EXPECT_EQ(std::string(back.data(), got), content);
  // At the end, a read succeeds with 0 bytes.
  ASSERT_EQ(file.Read(back.data(), 10, got), Error::None);
  EXPECT_EQ(got, 0u);
}

// Both ways of the copy give the source's bytes from its offset, appended
// at the target's position, past the buffer's size; a source that ends
// early stops the copy at its end.
TEST(File, CopyFromGivesTheSourceBytesEitherWay) {
  platform::test::TempFolder dir;
  // 5 × 2^19 + 3 = 2621443 bytes.
  std::string content((5 << 19) + 3, 0);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 + i / 4093);
  dir.WriteFile("source", content);
  for (const bool throughBuffer : {false, true}) {
    SCOPED_TRACE(throughBuffer ? "through the buffer" : "in the system");
    File source, target;
    ASSERT_EQ(source.Open((dir / "source").c_str(), Access::Read, Disposition::OpenExisting), Error::None);
    ASSERT_EQ(target.Open((dir / "target").c_str(), Access::Write, Disposition::CreateAlways), Error::None);
    // "head" puts the target at position 4, so the copy must land after it and not at offset 0.
    ASSERT_EQ(target.Write("head", 4), Error::None);
    uint64_t copied = 0;
    ASSERT_EQ(target.CopyFrom(source, 5, content.size() - 5, copied, throughBuffer), Error::None);
    EXPECT_EQ(copied, content.size() - 5);
    // Only 2 bytes remain from size - 2, so the 100 asked for shrink to 2.
    ASSERT_EQ(target.CopyFrom(source, content.size() - 2, 100, copied, throughBuffer), Error::None);
    EXPECT_EQ(copied, 2u);
    ASSERT_EQ(target.Close(), Error::None);
    // The copies read the source at the offsets given, leaving its own position at 0.
    EXPECT_EQ(source.Tell(), 0);
    EXPECT_EQ(dir.ReadFile("target"), "head" + content.substr(5) + content.substr(content.size() - 2));
  }
}

TEST(File, OpenedSizeIsTheLengthAReadingOpenSaw) {
  platform::test::TempFolder dir;
  dir.WriteFile("five.txt", "12345");
  File file;
  // -1 before any open, after a close, and for an open that also writes. The 5 survives the move.
  EXPECT_EQ(file.OpenedSize(), -1);
  ASSERT_EQ(file.Open((dir / "five.txt").c_str(), Access::Read, Disposition::OpenExisting), Error::None);
  EXPECT_EQ(file.OpenedSize(), 5);
  File moved(std::move(file));
  EXPECT_EQ(moved.OpenedSize(), 5);
  moved.Close();
  EXPECT_EQ(moved.OpenedSize(), -1);
  ASSERT_EQ(moved.Open((dir / "five.txt").c_str(), Access::ReadWrite, Disposition::OpenExisting), Error::None);
  EXPECT_EQ(moved.OpenedSize(), -1);
}

// The open for a read at a listed size: the name exactly as written, no
// look at the status; one read call gives what is there, up to the size asked.
TEST(File, ReadAtASizeKnownBeforehand) {
  platform::test::TempFolder dir;
  dir.WriteFile("Five.txt", "12345");
  File file;
  // The name must match exactly: "five.txt" does not find "Five.txt".
  EXPECT_EQ(file.OpenToReadAsWritten((dir / "five.txt").c_str()), Error::NotFound);
  ASSERT_EQ(file.OpenToReadAsWritten((dir / "Five.txt").c_str()), Error::None);
  // No status is read on this open, so OpenedSize stays -1.
  EXPECT_EQ(file.OpenedSize(), -1);
  char buffer[8] = {};
  std::size_t read = 0;
  // Asking for 6 bytes of a 5-byte file gives 5. Offset 9 is past the end and gives 0.
  ASSERT_EQ(file.ReadAtOnce(0, buffer, 6, read), Error::None);
  EXPECT_EQ(std::string(buffer, read), "12345");
  ASSERT_EQ(file.ReadAtOnce(3, buffer, 1, read), Error::None);
  EXPECT_EQ(std::string(buffer, read), "4");
  ASSERT_EQ(file.ReadAtOnce(9, buffer, 4, read), Error::None);
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(file.ReadAtOnce(-1, buffer, 4, read), Error::InvalidArgument);
  file.Close();
  // The folder opens this way, but reading from it fails.
  ASSERT_EQ(file.OpenToReadAsWritten(dir.Path().c_str()), Error::None);
  EXPECT_NE(file.ReadAtOnce(0, buffer, 4, read), Error::None);
}

TEST(File, OpenErrors) {
  platform::test::TempFolder dir;
  dir.WriteFile("there.txt", "x");
  std::filesystem::create_directory(dir.Path() / "folder");
  struct ErrorCase {
    const char* label;
    std::string path;
    Access access;
    Disposition disposition;
    Error expected;
  };
  const ErrorCase cases[] = {
      {"missing file", dir / "none.txt", Access::Read, Disposition::OpenExisting, Error::NotFound},
      {"missing folder", dir / "nodir/none.txt", Access::Read, Disposition::OpenExisting, Error::PathNotFound},
      {"create in missing folder", dir / "nodir/new.txt", Access::Write, Disposition::CreateAlways,
       Error::PathNotFound},
      {"file used as folder", dir / "there.txt/x", Access::Read, Disposition::OpenAlways, Error::PathNotFound},
      {"create-new on existing", dir / "there.txt", Access::Write, Disposition::CreateNew, Error::AlreadyExists},
      {"create-new on existing, other case", dir / "THERE.TXT", Access::Write, Disposition::CreateNew,
       Error::AlreadyExists},
      {"folder for reading", dir / "folder", Access::Read, Disposition::OpenExisting, Error::IsFolder},
      {"folder for writing", dir / "folder", Access::Write, Disposition::OpenAlways, Error::IsFolder},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.label);
    File file;
    EXPECT_EQ(file.Open(c.path.c_str(), c.access, c.disposition), c.expected);
    EXPECT_FALSE(file.IsOpen());
  }
  // Failed creates in a missing folder must not make that folder.
  EXPECT_FALSE(std::filesystem::exists(dir.Path() / "nodir"));
  EXPECT_EQ(dir.ReadFile("there.txt"), "x");
  File file;
  EXPECT_EQ(file.Open(nullptr, Access::Read, Disposition::OpenExisting), Error::InvalidArgument);
}

TEST(File, AccessIsEnforced) {
  platform::test::TempFolder dir;
  dir.WriteFile("f", "abc");
  char buf[4];
  std::size_t got = 0;
  File reader;
  ASSERT_EQ(reader.Open((dir / "f").c_str(), Access::Read, Disposition::OpenExisting), Error::None);
  // A read-only handle refuses writes and truncation with AccessDenied, and a write-only handle
  // refuses reads.
  EXPECT_EQ(reader.Write("x", 1), Error::AccessDenied);
  EXPECT_EQ(reader.SetEndOfFile(), Error::AccessDenied);
  File writer;
  ASSERT_EQ(writer.Open((dir / "f").c_str(), Access::Write, Disposition::OpenExisting), Error::None);
  EXPECT_EQ(writer.Read(buf, 3, got), Error::AccessDenied);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(dir.ReadFile("f"), "abc");
}

TEST(File, ClosedAndReopenedObjects) {
  platform::test::TempFolder dir;
  dir.WriteFile("f", "abc");
  File file;
  char buf[4];
  std::size_t got = 7;
  // got starts at 7 and must come back as 0 from the refused read.
  EXPECT_EQ(file.Read(buf, 1, got), Error::InvalidArgument);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file.Write("x", 1), Error::InvalidArgument);
  EXPECT_EQ(file.Seek(0, Origin::Begin), Error::InvalidArgument);
  EXPECT_EQ(file.SetEndOfFile(), Error::InvalidArgument);
  EXPECT_EQ(file.Sync(), Error::InvalidArgument);
  EXPECT_EQ(file.Tell(), -1);
  EXPECT_EQ(file.Size(), -1);
  // Closing an object that was never opened succeeds.
  EXPECT_EQ(file.Close(), Error::None);

  // An open object refuses a second open and keeps its file.
  ASSERT_EQ(file.Open((dir / "f").c_str(), Access::Read, Disposition::OpenExisting), Error::None);
  // A second Open on an open object is refused before anything happens, so "g" is not created.
  EXPECT_EQ(file.Open((dir / "g").c_str(), Access::Write, Disposition::CreateNew), Error::InvalidArgument);
  EXPECT_FALSE(dir.Has("g"));
  EXPECT_EQ(file.Size(), 3);

  // Moving hands the file over; the source is closed.
  File other(std::move(file));
  EXPECT_FALSE(file.IsOpen());
  ASSERT_TRUE(other.IsOpen());
  ASSERT_EQ(other.Read(buf, 3, got), Error::None);
  EXPECT_EQ(std::string(buf, got), "abc");
  File third;
  ASSERT_EQ(third.Open((dir / "g").c_str(), Access::Write, Disposition::CreateNew), Error::None);
  // Move assignment closes the file third held. It takes f's handle with its 3 bytes, and leaves
  // other closed.
  third = std::move(other);  // closes g
  EXPECT_EQ(third.Size(), 3);
  EXPECT_EQ(other.Size(), -1);
}

TEST(File, BackSlashesAndCaseReachTheFile) {
  platform::test::TempFolder dir;
  dir.WriteFile("Sub/Name.TXT", "content");
  std::string mixed = dir.Path().string() + "\\sUB\\name.txt";
  File file;
  ASSERT_EQ(file.Open(mixed.c_str(), Access::ReadWrite, Disposition::OpenExisting), Error::None);
  EXPECT_EQ(file.Size(), 7);
  ASSERT_EQ(file.Seek(0, Origin::End), Error::None);
  ASSERT_EQ(file.Write("!", 1), Error::None);
  file.Close();
  EXPECT_EQ(dir.ReadFile("Sub/Name.TXT"), "content!");

  // A new file in a folder named in another case goes into that folder, as named.
  std::string fresh = dir.Path().string() + "\\SUB\\Fresh.Bin";
  ASSERT_EQ(file.Open(fresh.c_str(), Access::Write, Disposition::CreateNew), Error::None);
  file.Close();
  EXPECT_TRUE(dir.Has("Sub/Fresh.Bin"));
  // No second folder "SUB" appears beside "Sub".
  EXPECT_FALSE(dir.Has("SUB"));
}

} // namespace

namespace {

// An unnamed file shows only once linked, whole, under the name given in the
// folder's case; a name already there in any case is left as it was.
TEST(File, UnnamedFileAppearsOnlyWhenLinked) {
  platform::test::TempFolder dir;
  dir.WriteFile("Sub/Taken.TXT", "old");
  const std::string root = dir.Path().string();
  File file;
  // The test skips where the folder can't hold an unnamed file.
  if (file.OpenUnnamed((root + "\\sub").c_str()) != Error::None) GTEST_SKIP() << "no unnamed files here";
  ASSERT_EQ(file.Write("new", 3), Error::None);
  // "taken.txt" in another case matches "Taken.TXT", so the link is refused and the old content
  // stays.
  EXPECT_EQ(file.LinkAs((root + "/SUB/taken.txt").c_str()), Error::AlreadyExists);
  EXPECT_EQ(dir.ReadFile("Sub/Taken.TXT"), "old");
  // The folder still has one entry: the unnamed file does not show before it is linked.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() / "Sub"), {}), 1);
  ASSERT_EQ(file.LinkAs((root + "/SUB/Fresh.txt").c_str()), Error::None);
  ASSERT_EQ(file.Close(), Error::None);
  // The name lands in "Sub" as spelled in the folder, with the content written before the link.
  EXPECT_EQ(dir.ReadFile("Sub/Fresh.txt"), "new");

  // Never linked, it leaves nothing.
  ASSERT_EQ(file.OpenUnnamed((root + "/Sub").c_str()), Error::None);
  ASSERT_EQ(file.Write("gone", 4), Error::None);
  ASSERT_EQ(file.Close(), Error::None);
  // Two entries, Taken.TXT and Fresh.txt: the unlinked second file left nothing.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() / "Sub"), {}), 2);
}

TEST(File, PositionedCallsLeaveThePositionAlone) {
  platform::test::TempFolder dir;
  File file;
  ASSERT_EQ(file.Open((dir / "p.bin").c_str(), Access::ReadWrite, Disposition::CreateAlways), Error::None);
  ASSERT_EQ(file.Write("abcdef", 6), Error::None);
  ASSERT_EQ(file.Seek(2, Origin::Begin), Error::None);

  ASSERT_EQ(file.WriteAt(8, "XY", 2), Error::None);  // past the end: the gap reads as zeros
  char buffer[16] = {};
  std::size_t read = 0;
  ASSERT_EQ(file.ReadAt(4, buffer, sizeof buffer, read), Error::None);
  EXPECT_EQ(std::string(buffer, read), std::string("ef\0\0XY", 6));  // stops at the end
  // The positioned read and write left the position at 2, where the seek put it.
  EXPECT_EQ(file.Tell(), 2);

  EXPECT_EQ(file.ReadAt(-1, buffer, 1, read), Error::InvalidArgument);
  EXPECT_EQ(file.WriteAt(-1, "x", 1), Error::InvalidArgument);
  file.Close();
  // After close, positioned calls are refused too.
  EXPECT_EQ(file.ReadAt(0, buffer, 1, read), Error::InvalidArgument);
}

// A folder's files are synced, those of its sub-folders too, links and
// all; a folder that is not there fails; inside a batch the folder's file
// system waits for the batch's flush like any deferred sync.
TEST(File, SyncFolderFilesSyncsTheTreeOrDefersToTheBatch) {
  platform::test::TempFolder dir;
  std::filesystem::create_directories(dir.Path() / "tree" / "sub" / "empty");
  dir.WriteFile("tree/a.txt", "a");
  dir.WriteFile("tree/sub/b.txt", "b");
  dir.WriteFile("outside.txt", "o");
  // The tree holds an empty sub-folder and a link to a file outside it. The sync must still
  // succeed.
  std::filesystem::create_symlink(dir.Path() / "outside.txt", dir.Path() / "tree" / "link.txt");
  EXPECT_EQ(platform::SyncFolderFiles((dir / "tree").c_str()), Error::None);
  EXPECT_NE(platform::SyncFolderFiles((dir / "missing").c_str()), Error::None);
  // Nothing may be pending at the start, so the check inside the batch reflects only this batch.
  ASSERT_FALSE(platform::HasDeferredSyncs());
  {
    platform::SyncBatch batch;
    EXPECT_EQ(platform::SyncFolderFiles((dir / "tree").c_str()), Error::None);
    EXPECT_TRUE(platform::HasDeferredSyncs());
  }
  // The batch's end flushed what it held.
  EXPECT_FALSE(platform::HasDeferredSyncs());
  EXPECT_EQ(dir.ReadFile("tree/sub/b.txt"), "b");

  // A folder's entries alone: a file or nothing there fails; a batch defers.
  EXPECT_EQ(platform::SyncFolder((dir / "tree").c_str()), Error::None);
  // A file path fails, because SyncFolder wants a folder.
  EXPECT_NE(platform::SyncFolder((dir / "tree/a.txt").c_str()), Error::None);
  EXPECT_NE(platform::SyncFolder((dir / "missing").c_str()), Error::None);
  {
    platform::SyncBatch batch;
    EXPECT_EQ(platform::SyncFolder((dir / "tree").c_str()), Error::None);
    EXPECT_TRUE(platform::HasDeferredSyncs());
  }
  EXPECT_FALSE(platform::HasDeferredSyncs());
}

// A tree of more files than the process may hold open is synced all the
// same: the files are let go a few hundred at a time.
TEST(File, SyncFolderFilesHoldsFewFilesOpen) {
  platform::test::TempFolder dir;
  std::filesystem::create_directories(dir.Path() / "tree" / "sub");
  // 500 files in total, odd numbers under tree and even ones under tree/sub.
  for (int i = 0; i < 500; ++i) dir.WriteFile((i % 2 ? "tree/" : "tree/sub/") + std::to_string(i), "x");
  std::size_t open = 0;
  for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++open;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  // The limit becomes the handles already open plus 300, or less if it was already lower. All 500
  // files can then never be open at once.
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_cur, open + 300);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  const Error synced = platform::SyncFolderFiles((dir / "tree").c_str());
  // The old limit is restored before the check, so a failure can't leave the process short of
  // handles.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_EQ(synced, Error::None);
}

// Inside a batch the syncs wait for the outermost batch's end; other
// threads, outside any batch, still sync at once; an explicit flush from any
// thread empties what is pending.
TEST(File, SyncBatchDefersToOneFlush) {
  platform::test::TempFolder dir;
  // Each call creates a new file holding "data" and returns it open, moved out of the lambda.
  auto written = [&dir](const char* name) {
    File file;
    EXPECT_EQ(file.Open((dir / name).c_str(), Access::Write, Disposition::CreateNew), Error::None);
    EXPECT_EQ(file.Write("data", 4), Error::None);
    return file;
  };
  ASSERT_FALSE(platform::HasDeferredSyncs());
  {
    platform::SyncBatch outer;
    {
      platform::SyncBatch inner;
      File a = written("a");
      EXPECT_EQ(a.SyncOrDefer(), Error::None);
      File b = written("b");
      EXPECT_EQ(b.SyncOrDefer(), Error::None);
      // Closing a does not clear what is pending.
      EXPECT_EQ(a.Close(), Error::None);
      EXPECT_TRUE(platform::HasDeferredSyncs());
    }
    EXPECT_TRUE(platform::HasDeferredSyncs()) << "an inner batch must not flush";
    // This thread has no batch of its own, so c syncs at once. The flag stays set only because of
    // a and b.
    std::thread([&] {
      File c = written("c");
      EXPECT_EQ(c.SyncOrDefer(), Error::None);
    }).join();
    EXPECT_TRUE(platform::HasDeferredSyncs());
  }
  // The end of the outer batch flushes everything held since it began.
  EXPECT_FALSE(platform::HasDeferredSyncs());

  {
    platform::SyncBatch batch;
    File d = written("d");
    EXPECT_EQ(d.SyncOrDefer(), Error::None);
    // A flush from another thread empties the pending set of this thread's batch.
    std::thread([] { EXPECT_EQ(platform::FlushDeferredSyncs(), Error::None); }).join();
    EXPECT_FALSE(platform::HasDeferredSyncs());
    File closed;
    // A closed object is refused and adds nothing to the batch.
    EXPECT_EQ(closed.SyncOrDefer(), Error::InvalidArgument);
    EXPECT_FALSE(platform::HasDeferredSyncs());
  }
  // Flushing with nothing pending succeeds.
  EXPECT_EQ(platform::FlushDeferredSyncs(), Error::None);
}

} // namespace
