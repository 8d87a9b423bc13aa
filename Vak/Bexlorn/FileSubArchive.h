#pragma once
// The substitution layer that serves the files of one engine archive. Files
// are read through the archive's host handle, listed, stored when a handle
// opened for writing closes (written first to a temporary file), and deleted
// by marking their block. Look-ups ignore case (Windows-1252) and one leading
// separator; blocks the index does not list are found by walking the file.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Vak/Bexlorn/Archive.h"
#include "Vak/Bexlorn/ByteRoom.h"
#include "Vak/Bexlorn/CompressedFileFormat.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/FileSubst.h"
#include "Vak/Bexlorn/PString.h"
#include "Vak/Bexlorn/Sync.h"

namespace Vak {

// The file layer's progress hook, called while an archive stores a file,
// after each chunk: the input bytes stored so far and, for a compressed file,
// the stored bytes written (else 0).
using FileProgressCallback = int (*)(unsigned long input, unsigned long stored);

// What FileSubArchive::StoreReusingChecked would store, made ahead of the
// store on another thread while the archive's stores go on in their order.
struct PreparedStore {
  Archive::FileHeader header;
  std::vector<uint8_t> payload;
};

class FileSubArchive;
class CopyChecks;

// A file's stored bytes read and checked for a copy into another archive,
// with the header the copy gets (FileSubArchive::CheckStoredForm).
struct CheckedCopy {
  Archive::FileHeader header;
  const uint8_t* data() const { return at_; }
  std::size_t size() const { return size_; }

  // Set by the caller: CheckStoredForm then only finds the stored bytes,
  // and FileSubArchive::CheckCopies reads and checks them, with those of
  // other files.
  bool piecesLater = false;
  // Set by the caller: the stored bytes are never read whole. CheckStoredForm
  // only finds them, and StoreChecked reads, checks and copies this many
  // bytes of them at a time (on top of the piece a window may cut), storing
  // nothing unless all of them pass: memory that does not grow with the file.
  std::size_t inPieces = 0;
  bool laidOut = false;
  bool checked = false;  // set by CheckCopies
  std::vector<CompressedFile::Piece> pieces;
  std::vector<uint32_t> crcs;  // of each piece, from 0
  // Set by the caller: the check also leaves the file's content there, so
  // that a file read for its content need not be read again.
  ByteRoom* content = nullptr;

private:
  friend class FileSubArchive;
  friend class CopyChecks;
  FileSubArchive* destination_ = nullptr;
  FileSubArchive* source_ = nullptr;  // of a read not yet made
  uint64_t offset_ = 0;
  uint8_t* at_ = nullptr;  // the stored bytes: in payload_ or a batch's room
  std::size_t size_ = 0;
  ByteRoom payload_;  // kept for the next file
};

class FileSubArchive : public FileSub {
public:
  // Null clears the hook.
  static void SetProgress(FileProgressCallback progress);

  // Opens the archive at `path`; a writable archive that does not exist is
  // created (FileEx when that fails). A missing or invalid archive otherwise
  // leaves the layer not readable.
  FileSubArchive(const char* path, bool writable);
  // Writes the index when it changed.
  ~FileSubArchive() override;

  bool IsReadOnly() const override;
  bool IsReadable() const override;
  uint32_t GetVersion() const override;
  bool IsType(int kind) const override;
  bool OpenWrite(File& file, const char* name, platform::File::Access access,
                 platform::File::Disposition disposition) override;
  bool OpenRead(File& file, const char* name, platform::File::Access access,
                platform::File::Disposition disposition) override;
  bool CloseFile(File& file) override;
  bool Exists(PString& substitute, const char* name) override;
  bool Unlink(const char* name) override;
  bool GetFileTime(uint32_t& time, const char* name) override;
  void AddToSearch(SearchList& list) override;
  void Lock() override;
  void Unlock() override;
  bool IsPath(const char* path) const override;
  long FindStart() override;
  bool FindNext(long handle, const char* pattern, File::Entry& entry) override;
  void FindEnd(long handle) override;

  // The stored header of `name`; false when there is none.
  bool GetHeader(const char* name, Archive::FileHeader& out);
  const Archive::Info& GetInfo() const { return info_; }
  bool Indexed() const { return indexed_; }
  // Stores `name` here with the stored bytes of `sourceName` in `source`
  // when they are exactly what a compressed store of its content here would
  // write (CompressedFile::IsWrittenForm): a copy without coding again.
  // False, with nothing written, when that cannot be told.
  bool StoreStoredForm(FileSubArchive& source, const char* sourceName, const char* name);
  // StoreStoredForm in two steps, so that the check may run ahead of other
  // stores: the read and the check, which write nothing (false when the
  // bytes are not in the written form), then the store of what they found.
  bool CheckStoredForm(FileSubArchive& source, const char* sourceName, const char* name, CheckedCopy& copy);
  // The copies found by CheckStoredForm (piecesLater) read and checked
  // together, over all threads; each copy's `checked` tells. The `beside`
  // jobs run among the checks. Their source archives stay mounted and
  // unchanged meanwhile. With `room`, their stored bytes are read into it,
  // one block for all (its memory kept for the next batch); it must outlive
  // their stores. `spare` processors are left to other work. `settled(i)`
  // runs on the calling thread for each copy in order, once it and every copy
  // before it are checked and the jobs beside have run, while the other
  // threads check the rest; an answer of false stops the calls.
  static void CheckCopies(CheckedCopy* const* copies, std::size_t count,
                          const std::vector<std::function<void()>>& beside = {}, ByteRoom* room = nullptr,
                          std::size_t spare = 0, const std::function<bool(std::size_t)>& settled = {});
  bool StoreChecked(const char* name, const CheckedCopy& copy);
  // Stores `length` bytes of `content` under `name` compressed, to the same
  // bytes as a compressed store through a handle, but takes the blocks of
  // pieces that stand alike at the same place in `source`'s entry
  // `sourceName` from its stored bytes instead of coding them again, when
  // those are in the written form. False, nothing written, on failure.
  bool StoreReusingBlocks(FileSubArchive& source, const char* sourceName, const char* name, const uint8_t* content,
                          uint32_t length);
  // StoreReusingBlocks with the source's stored bytes found for a copy here
  // and checked (CheckStoredForm, CheckCopies) and its content given. The
  // `beside` jobs run among the codings (they must not throw); nothing is
  // written unless `keep`, asked once they are done, holds.
  bool StoreReusingChecked(const char* name, const CheckedCopy& old, const uint8_t* oldContent,
                           std::size_t oldLength, const uint8_t* content, uint32_t length,
                           const std::vector<std::function<void()>>& beside = {},
                           const std::function<bool()>& keep = nullptr);
  // False, `prepared` unusable, where StoreReusingChecked would write
  // nothing.
  bool PrepareReusingChecked(const char* name, const CheckedCopy& old, const uint8_t* oldContent,
                             std::size_t oldLength, const uint8_t* content, uint32_t length,
                             PreparedStore& prepared) const;
  bool StorePrepared(const char* name, const PreparedStore& prepared);
  // Entries known so far (the index's, and those met walking the blocks).
  std::size_t KnownEntries() const { return list_.size(); }

private:
  friend class CopyChecks;  // reads and lays out each copy, stores in pieces
  // The progress hook, as SetProgress left it.
  static FileProgressCallback Progress();
  // A file the archive holds. The header stays in its stored form: the
  // index block read at mount is kept whole and its entries point into it.
  struct Entry {
    uint32_t payloadOffset;
    uint32_t payloadSize;
    uint32_t hash;          // of the key
    const uint8_t* header;  // Archive::kHeaderBytes
  };
  struct Slot {
    Entry* entry = nullptr;
    uint32_t hash = 0;
  };
  struct Cursor {
    bool used = false;
    std::size_t position = 0;  // in the entry list
  };
  // Memory for entries and headers, given back only with the archive.
  class Pool {
  public:
    void* Take(std::size_t bytes);
    void Clear();

  private:
    std::vector<std::unique_ptr<uint8_t[]>> blocks_;
    uint8_t* next_ = nullptr;
    std::size_t left_ = 0;
  };
  class Guard;
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  bool ReadIndex();
  // Whether the blocks from `from` on reach the end of the file undamaged.
  bool ChainIsWhole(uint64_t from);
  // The entry of `name`, walking blocks the index does not list on a miss.
  Entry* Lookup(const char* name);
  // One block onward from walk_; false at the end of the file or at damage.
  bool WalkOne();
  // Adds what a block holds (the header's bytes must outlive the entry); a
  // name already known keeps the later block. The second form takes the
  // stored name, its key's hash and the memory of a new entry (or null).
  Entry* Add(uint32_t payloadOffset, uint32_t payloadSize, const uint8_t* header);
  Entry* Add(uint32_t payloadOffset, uint32_t payloadSize, const uint8_t* header, std::string_view name,
             uint32_t hash, Entry* fresh);
  // The header's bytes kept for an entry met after the mount.
  const uint8_t* KeepHeader(const Archive::FileHeader& header);
  void Remove(Entry* entry);
  // Overwrites the tag of the entry's block with "FIL!"; false (nothing
  // written) when no "FIL " block of the entry's size stands there.
  bool MarkDeleted(const Entry& entry);
  void AddDirectories(std::string_view name);
  // The entry table: open addressing, linear probing, at most half full.
  Entry* Find(std::string_view name, uint32_t hash) const;
  void Insert(Entry* entry);
  void Erase(Entry* entry);
  void Reserve(std::size_t count);
  std::size_t Home(uint32_t hash) const;
  // A block of an old version kept for a piece of the new one.
  struct Reuse {
    std::size_t at = 0;  // of the block's word in the old stored bytes
    uint32_t bytes = 0;  // 0: the piece is coded
    uint32_t crc = 0;    // of the piece, from 0
  };
  // Whether the old piece `index` of `n` bytes stands alike at its place in
  // the new content.
  static bool Alike(uint32_t index, const uint8_t* piece, uint32_t n, const uint8_t* content, uint32_t length);
  // Codes the pieces not reused (on several threads, `beside` among them)
  // and stores the whole under `name` when `keep` holds.
  bool StoreWithReuse(const char* name, const std::vector<Reuse>& reuse, const uint8_t* old, const uint8_t* content,
                      uint32_t length, const std::vector<std::function<void()>>& beside = {},
                      const std::function<bool()>& keep = nullptr);
  // StoreWithReuse's codings and layout, into `header` and `out`; with
  // `report`, the progress of each piece laid out.
  bool LayOutWithReuse(const char* name, const std::vector<Reuse>& reuse, const uint8_t* old, const uint8_t* content,
                       uint32_t length, const std::vector<std::function<void()>>& beside,
                       const std::function<bool()>& keep, bool report, Archive::FileHeader& header,
                       std::vector<uint8_t>& out) const;
  // The pieces StoreReusingChecked takes from `old`; false when it takes
  // none of them that way.
  bool ReuseChecked(const char* name, const CheckedCopy& old, const uint8_t* oldContent, std::size_t oldLength,
                    const uint8_t* content, uint32_t length, std::vector<Reuse>& reuse) const;
  // The read CheckStoredForm left for CheckCopies, and the layout of what
  // it read; false when either failed.
  static bool ReadAndLayOut(CheckedCopy& copy);
  // Whether a compressed entry's payload begins with the "CFIL" head.
  bool PayloadIsPacked(const Entry& entry);
  bool Store(File& file);
  // A new block's start, for `header`: written as deleted and empty until
  // EndBlock, at the append offset (returned; 0 when the write failed).
  uint64_t BeginBlock(const Archive::FileHeader& header, bool& overIndex);
  // A whole block of `header` and `payload` under `name`, as Store leaves it.
  bool StoreWhole(const char* name, const Archive::FileHeader& header, const uint8_t* payload, std::size_t size);
  // StoreWhole, and the progress of the whole file once stored.
  bool StoreReported(const char* name, const Archive::FileHeader& header, const uint8_t* payload, std::size_t size);
  // The block at `at`, its payload written up to `pos` when `ok`, becomes
  // `header`'s file in place of `old`; else what was written goes.
  bool EndBlock(bool ok, uint64_t at, uint64_t pos, bool overIndex, Entry* old, const Archive::FileHeader& header);
  bool WriteIndex();
  // Signature and info block, within the info block's own length.
  bool WriteInfo();
  bool WriteAt(uint64_t offset, const void* data, std::size_t length);
  bool ReadAt(uint64_t offset, void* data, std::size_t length);
  // Copies `length` bytes of `source` from `sourceOffset` to `offset` here,
  // inside the system where it can. The host's end is left to NoteEnd, so
  // that copies may run beside reads of either archive.
  bool CopyAt(uint64_t offset, FileSubArchive& source, uint64_t sourceOffset, uint64_t length);
  void NoteEnd(uint64_t end);
  // The host file ends at `offset`.
  bool TruncateAt(uint64_t offset);
  // Where the next block goes: over the index when it is the last block.
  uint32_t AppendOffset() const;
  bool IndexIsLast() const;

  platform::File& Host() { return host_.OwnHandle(); }

  File host_;
  File::Path path_;
  Archive::Info info_;
  uint32_t infoBytes_ = Archive::kInfoBytes;  // the info block's length as found
  bool open_ = false;
  bool writable_ = false;
  bool indexed_ = false;
  bool dirty_ = false;
  uint64_t end_ = 0;          // length of the host file
  uint64_t walk_ = 0;         // blocks before this offset are known
  uint32_t indexBytes_ = 0;   // of the "IDX " block at the index offset, 0 when none
  Pool pool_;
  std::vector<Entry*> list_;
  std::vector<Slot> slots_;
  std::size_t used_ = 0;  // slots holding an entry
  // Folder paths: A to Z lowered, '/' as separator, no trailing '/'.
  std::unordered_set<std::string, TextHash, std::equal_to<>> directories_;
  std::string lastDirectory_;
  std::vector<Cursor> cursors_;
  std::map<const File*, std::string> pending_;  // temporary file of each write
  CriticalSection lock_;
};

} // namespace Vak
