#pragma once
// An open operating-system file: unbuffered reads and writes at a 64-bit
// position. Paths go through ResolvePath, so back-slashes and any case work.
#include "platform/os/Error.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

class File {
public:
  enum class Access { Read, Write, ReadWrite };

  // What to do about the file being there or not, as the dispositions of the
  // Win32 open.
  enum class Disposition {
    OpenExisting,      // open; missing is NotFound
    OpenAlways,        // open, or create when missing
    CreateNew,         // create; existing is AlreadyExists
    CreateAlways,      // create, or empty an existing file
    TruncateExisting,  // open and empty; missing is NotFound; needs write access
  };

  enum class Origin { Begin, Current, End };

  File();
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens `path` positioned at 0. A new file gets read and write permission
  // (less the umask). A folder gives IsFolder; an open object gives
  // InvalidArgument and stays as it is.
  Error Open(const char* path, Access access, Disposition disposition);
  // Opens `path` as written for reading, without the look at its status that
  // Open takes: a size known from a listing is read with one byte more to
  // see that it still holds. NotFound (or another failure) sends the caller
  // to Open; a folder opens too, and reading it fails.
  Error OpenToReadAsWritten(const char* path);
  // Makes the file `path` for writing by its name as given, for filling a
  // folder made empty just now (FileSystem.h, IsKeptEmpty): AlreadyExists for
  // any entry of that name; no kept listing learns of it.
  Error CreateNew(const char* path);
  // Opens a new file without a name in the folder `folder`, for writing; it
  // appears only through LinkAs, and goes with its last close otherwise.
  // Fails where the file system cannot make one.
  Error OpenUnnamed(const char* folder);
  // Gives the file opened by OpenUnnamed the name `path`, at once and whole.
  // AlreadyExists when an entry of that name is there, in any case.
  Error LinkAs(const char* path);
  // LinkAs by the name as given, for filling a folder made just now (as
  // CreateNew): AlreadyExists for an entry of that very name; no kept
  // listing learns of it.
  Error LinkAsNew(const char* path);
  // Closes; reports what the system said about the last writes. Closing a
  // closed file does nothing.
  Error Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Reads until `size` bytes came or the end of the file; `read` gets the count.
  Error Read(void* buffer, std::size_t size, std::size_t& read);
  // Writes all `size` bytes or fails.
  Error Write(const void* data, std::size_t size);

  // Moves the position; a position before 0 is refused, one after the end is
  // allowed (a write there fills the gap with zeros). `position` gets the new one.
  Error Seek(int64_t offset, Origin origin, int64_t* position = nullptr);
  // Current position, -1 when closed or on failure.
  int64_t Tell() const;
  // Length in bytes, -1 when closed or on failure.
  int64_t Size() const;
  // The length seen when it was opened for reading (the look that tells a
  // folder from a file), for a reader that takes it up at once; -1 when
  // closed or opened for writing.
  int64_t OpenedSize() const { return openedSize_; }
  // The file ends at the current position (shorter or longer).
  Error SetEndOfFile();
  // Reads or writes at `offset` without moving the position, in one call, so
  // several users of one handle need no seek between them. ReadAt stops at
  // the end of the file; WriteAt writes all or fails.
  Error ReadAt(int64_t offset, void* buffer, std::size_t size, std::size_t& read);
  Error WriteAt(int64_t offset, const void* data, std::size_t size);
  // ReadAt in one call of the system, which may give fewer bytes than asked
  // short of the end.
  Error ReadAtOnce(int64_t offset, void* buffer, std::size_t size, std::size_t& read);
  // Appends `size` bytes of `source`, from its offset `sourceOffset`, at
  // this file's position, inside the system where it can (no bytes through
  // this process), else through one fixed buffer: memory does not grow with
  // the file. `copied` gets the count written; a source that ends early stops
  // the copy with no error (the caller compares the count). With
  // `throughBuffer` the bytes take the buffer's way, as where the system
  // cannot copy.
  Error CopyFrom(File& source, int64_t sourceOffset, uint64_t size, uint64_t& copied, bool throughBuffer = false);
  // Whether `path` names this open file (the same file, not one of the same
  // name made since).
  bool IsNamedBy(const char* path) const;
  // Commits what was written to the disk (fsync).
  Error Sync();
  // Starts writing `size` bytes from `offset` to the disk without waiting
  // for them, so that a later Sync waits only for what was written since.
  // The system's call waits when the disk's queue is full: it is made on a
  // thread of the file's own, which Sync and Close end first. A hint: where
  // it cannot be made, nothing is started, and Sync does it all.
  void StartWriteBack(int64_t offset, int64_t size);
  // Whether the thread of StartWriteBack is there (until Sync or Close).
  bool WritingBackAhead() const { return writeBack_ != nullptr; }
  // Sync, except inside a SyncBatch on this thread: then the file's file
  // system is noted and synced once, by FlushDeferredSyncs.
  Error SyncOrDefer();

private:
  // Opens `path` as written, with `flags` for open(2).
  Error OpenAsWritten(const char* path, int flags);

  // Ends the thread of StartWriteBack, once what it is doing is done; what
  // it had not started is left to the sync.
  void EndWriteBack();

  int fd_ = -1;
  int64_t openedSize_ = -1;
  struct WriteBack;
  std::unique_ptr<WriteBack> writeBack_;
};

// While alive, SyncOrDefer on this thread defers. The outermost batch ends
// with FlushDeferredSyncs. Many small files written in one batch then cost
// one sync of their file system instead of one fsync each.
class SyncBatch {
public:
  SyncBatch();
  ~SyncBatch();
  SyncBatch(const SyncBatch&) = delete;
  SyncBatch& operator=(const SyncBatch&) = delete;
};

// Syncs the file systems of every deferred file (any thread's). Call before
// writing anything that points at those files. What fails stays pending.
Error FlushDeferredSyncs();
// Syncs every file in `folder` and its sub-folders (links are not followed),
// and every one of those folders' entries: the write-back of a few hundred
// files is started, then each is synced, so the disk writes them together
// and, on most file systems, one journal commit serves them all; then the
// next few hundred. Inside a SyncBatch on this thread the folder's file
// system is noted for the batch instead. The first failure is returned.
Error SyncFolderFiles(const char* folder);
// Syncs the entries of `folder` (names made, renamed or removed in it), not
// the files they name; inside a SyncBatch on this thread its file system is
// noted for the batch instead.
Error SyncFolder(const char* folder);
// True while some deferred sync has not been flushed.
bool HasDeferredSyncs();

} // namespace platform
