/*
 * Keeps an archive inside one host file. The file holds a signature, an info block, and then a
 * chain of tagged blocks: file blocks, deleted blocks and an index block. Opening reads the index
 * into pooled entries, which are hashed into an open-addressed table. Blocks the index does not
 * list are taken in lazily by WalkOne, as lookups, enumeration and appends need them. Writes
 * collect in a temporary file from OpenWrite until CloseFile, or arrive as whole payloads copied
 * from another archive or built by reusing compressed pieces. Each new block is written tagged as
 * deleted and is retagged as a file only when complete; the older entry of its name is then marked
 * deleted. The index is rewritten by WriteIndex, or at destruction when something changed, and one
 * CriticalSection guards all of this state.
 */
#include "Vak/Bexlorn/FileSubArchive.h"
#include "Vak/Bexlorn/ByteOrder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/CompressedFileFormat.h"
#include "Vak/Bexlorn/CopyChecks.h"
#include "Vak/Bexlorn/Exception.h"
#include "Vak/Bexlorn/Wildcard.h"
#include "platform/os/FileSystem.h"

namespace Vak {

namespace {

// Source tag passed with every FileEx this file throws.
constexpr const char* kSource = "Vak/Bexlorn/FileSubArchive";
// Attributes reported by FindNext for a name the pattern stops inside of as a directory.
constexpr uint16_t kDirectoryFlags = 0x11;
// Input read from a temporary file at a time while storing.
constexpr uint32_t kStoreRead = 16 * Archive::kChunkBytes;
// Offsets and sizes are recorded as 32-bit values, so every write, block end and stored size is
// checked against this bound.
constexpr uint64_t kMaxOffset = 0xFFFFFFFFu;
// Index records taken in at a time.
constexpr std::size_t kRecordBatch = 4096;
// Table slots fetched this many records ahead of their insertion.
constexpr std::size_t kPrefetchAhead = 16;

// Shared by every archive in the process; it is atomic so it can be set from any thread, and each
// store loads it once at its start.
std::atomic<FileProgressCallback> gProgress{nullptr};

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Only one separator is dropped: "//a" becomes "/a".
std::string_view DropLeadingSep(std::string_view name) {
  if (!name.empty() && IsSep(name.front())) name.remove_prefix(1);
  return name;
}

// Folding of a key's bytes: the kernel's code page, '\\' as '/'.
std::array<unsigned char, 256> MakeFold() {
  // Built once: every byte maps to its code-page lower case, except '\\', which maps to '/'. So
  // "Data\\A" and "data/a" fold alike.
  std::array<unsigned char, 256> fold{};
  for (unsigned c = 0; c < 256; ++c) fold[c] = c == '\\' ? '/' : CodePage::ToLower(static_cast<unsigned char>(c));
  return fold;
}
const std::array<unsigned char, 256> kFold = MakeFold();

// The name field of a stored header, up to its terminator.
std::string_view NameOf(const uint8_t* header) {
  const char* name = reinterpret_cast<const char*>(header);
  // A name with no terminator fills the whole field.
  const void* end = std::memchr(name, 0, Archive::kNameBytes);
  return std::string_view(name, end ? static_cast<const char*>(end) - name : Archive::kNameBytes);
}

// The part of a name its key is made of: one leading separator dropped, up
// to a terminator, at most a name field.
std::string_view KeyPart(std::string_view name) {
  // Takes the same range KeyHash hashes, so names that compare equal here also hash equal:
  // "/Dir\\X" gives "Dir\\X".
  name = DropLeadingSep(name);
  const std::size_t n = std::min(name.size(), Archive::kNameBytes);
  const void* end = std::memchr(name.data(), 0, n);
  return name.substr(0, end ? static_cast<const char*>(end) - name.data() : n);
}

// An entry's key is its name folded by kFold; names are compared and hashed
// through it, never folded into a copy. `length`, when given, gets the
// name's length up to its terminator.
uint32_t KeyHash(std::string_view name, std::size_t* length = nullptr) {
  // The bound includes the skipped separator, so at most kNameBytes name bytes are folded,
  // matching KeyPart.
  const std::size_t skip = !name.empty() && IsSep(name.front()) ? 1 : 0;
  const std::size_t n = std::min(name.size(), skip + Archive::kNameBytes);
  // Folded first, then mixed eight bytes at a time: a byte-serial hash
  // would be the longest chain of a mount.
  unsigned char folded[Archive::kNameBytes + 8];
  // Example: "Data\\File.txt" folds to "data/file.txt", so k is 13 and two words are mixed, the
  // second padded with zeros.
  std::size_t k = 0;
  std::size_t i = skip;
  // Stops at the first zero byte, as a stored name field does.
  for (; i < n && name[i] != 0; ++i) folded[k++] = kFold[static_cast<unsigned char>(name[i])];
  // The length counts from the start of the view, so it includes a skipped leading separator:
  // "/ab" gives 3.
  if (length) *length = i;
  // The eight zero bytes past the key let the last partial word be read whole; the buffer has
  // those eight spare bytes for this.
  std::memset(folded + k, 0, 8);
  // The key length seeds the hash.
  uint64_t h = 0x9E3779B97F4A7C15u ^ k;
  for (std::size_t j = 0; j < k; j += 8) {
    uint64_t word;
    std::memcpy(&word, folded + j, 8);
    h = (h ^ word) * 0xFF51AFD7ED558CCDu;
    h ^= h >> 32;
  }
  // A final mix folds the 64-bit state into the 32 bits the table stores.
  h ^= h >> 29;
  h *= 0xC4CEB9FE1A85EC53u;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

bool SameKey(std::string_view a, std::string_view b) {
  a = KeyPart(a);
  b = KeyPart(b);
  // Keys of different length never match, so the byte loop only runs on equal lengths.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (kFold[static_cast<unsigned char>(a[i])] != kFold[static_cast<unsigned char>(b[i])]) return false;
  return true;
}

using KeyText = char[Archive::kNameBytes + 1];

// A directory path: A to Z lowered, separators as '/'.
std::string_view DirectoryOf(std::string_view path, KeyText& text) {
  // Unlike entry keys, directory keys lower only A to Z; at most kNameBytes bytes are kept, so the
  // terminator always fits in KeyText.
  const std::size_t n = std::min(path.size(), Archive::kNameBytes);
  for (std::size_t i = 0; i < n; ++i) text[i] = path[i] == '\\' ? '/' : CodePage::AsciiLower(path[i]);
  text[n] = 0;
  return std::string_view(text, n);
}

// Copies the name, cut to fit entry.name with its terminator, and carries the header fields across
// pair by pair as written.
void Fill(File::Entry& entry, const Archive::FileHeader& header, std::string_view name) {
  const std::size_t n = std::min(name.size(), sizeof entry.name - 1);
  std::memcpy(entry.name, name.data(), n);
  entry.name[n] = 0;
  entry.size = header.uncompressedSize;
  entry.size2 = header.storedSize;
  entry.reserved = header.checksum;
  entry.created = header.reserved1;
  entry.accessed = header.reserved2;
  entry.written = header.fileTime;
  entry.attributes = header.flags;
  entry.reserved2 = header.reserved3;
}

// Memory a store on this thread uses for one file at a time and keeps for
// the next: fresh memory for each file costs a page fault per 4 KB.
std::vector<uint8_t>& KeptOut() {
  // clear() keeps the capacity. The reference stays valid until the next call on the same thread,
  // which empties it.
  thread_local std::vector<uint8_t> kept;
  kept.clear();
  return kept;
}
// Room for an old file's stored bytes, which a read fills.
ByteRoom& KeptOld() {
  // Never cleared here: callers size it with Resize before reading into it.
  thread_local ByteRoom kept;
  return kept;
}

} // namespace

// Holds the archive's lock for one scope; it is not copyable, so each Lock is matched by exactly
// one Unlock.
class FileSubArchive::Guard {
public:
  explicit Guard(FileSubArchive& archive) : lock_(archive.lock_) { lock_.Lock(); }
  ~Guard() { lock_.Unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

private:
  CriticalSection& lock_;
};

// Hands out memory from the current block by bumping a pointer. Nothing is freed before Clear, and
// blocks never move, so pointers into the pool stay valid until then.
void* FileSubArchive::Pool::Take(std::size_t bytes) {
  constexpr std::size_t kBlockBytes = 64 * 1024;
  // Rounds up to 16 bytes, so a request for 20 bytes takes 32.
  bytes = (bytes + 15) & ~std::size_t(15);
  if (left_ < bytes) {
    // A new block is at least 64 KB, or the request's size when that is larger; what was left of
    // the previous block is not used again.
    const std::size_t n = std::max(bytes, kBlockBytes);
    // The block is not zeroed: every caller writes its bytes before reading them.
    blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(n));
    next_ = blocks_.back().get();
    left_ = n;
  }
  void* p = next_;
  next_ += bytes;
  left_ -= bytes;
  return p;
}

// Frees every block, which invalidates all pooled entries, index records and kept headers at once.
void FileSubArchive::Pool::Clear() {
  blocks_.clear();
  next_ = nullptr;
  left_ = 0;
}

void FileSubArchive::SetProgress(FileProgressCallback progress) { gProgress = progress; }
FileProgressCallback FileSubArchive::Progress() { return gProgress; }

// A path that is null or not held whole, or a file that fails its checks, leaves the archive not
// readable without throwing. Only a failed creation throws.
FileSubArchive::FileSubArchive(const char* path, bool writable) : writable_(writable), lock_("archive") {
  const uint8_t zero[Archive::kInfoBytes] = {};
  // Decoding zeros first gives a failed open a defined, empty info.
  info_ = Archive::Info::Decode(zero, sizeof zero);
  if (!path || !path_.Set(path) || path_.Length() != std::strlen(path)) return;

  const unsigned long mode = writable ? (File::kReadStored | File::kWrite) : File::kReadStored;
  if (host_.Open(PString(), path, mode).Ok()) {
    uint8_t signature[Archive::kSignatureBytes];
    uint8_t info[Archive::kInfoBytes] = {};
    // The info block is read only after the signature matches; the read returns the number of info
    // bytes it got.
    const bool hasSignature = host_.Read(signature, sizeof signature, 1) == sizeof signature &&
                              std::memcmp(signature, Archive::kSignature, sizeof signature) == 0;
    const uint32_t got = hasSignature ? host_.ReadInfoBlock(info) : 0;
    const Archive::Info read = Archive::Info::Decode(info, got);
    const int64_t size = Host().Size();
    // Any failed check closes the host again, so open_ stays false and every lookup returns
    // nothing.
    if (!hasSignature || got == 0 || !read.Valid() || size < 0) {
      host_.Close();
      return;
    }
    info_ = read;
    // Every ReadAt is bounded by this size.
    end_ = static_cast<uint64_t>(size);
    open_ = true;
    // Noted before ReadIndex, which may fail; a claimed index that does not read back bars writing
    // below.
    const bool claimsIndex = info_.indexOffset != 0 && info_.entryCount != 0;
    indexed_ = ReadIndex();
    dirty_ = false;
    // With no usable index, appends go to the end of the file instead of over an index block.
    if (!indexed_) info_.indexOffset = 0;
    // Walking resumes past the furthest payload the index lists, so WalkOne only takes in blocks
    // behind it. Entries ending at 500 and 900 start the walk at 900.
    walk_ = Archive::kSignatureBytes;
    for (const Entry* e : list_) walk_ = std::max<uint64_t>(walk_, uint64_t(e->payloadOffset) + e->payloadSize);
    if (!writable_) return;

    // Writing lands behind what was read: over damage, a block or an index
    // written there would be lost at the next mount. Only an archive that
    // reads back cleanly is written to.
    uint8_t raw[Archive::kHeadBytes] = {};
    // The first block after the signature must be the info block.
    const bool infoFirst = ReadAt(Archive::kSignatureBytes, raw, sizeof raw) &&
                           Archive::BlockHead::Decode(raw).Is(Archive::kInfoTag);
    // Kept so WriteInfo rewrites an info block of the same length.
    infoBytes_ = Archive::BlockHead::Decode(raw).length;
    const uint64_t indexEnd = uint64_t(info_.indexOffset) + indexBytes_;
    // A block the index lists never overlaps the index: the next block or
    // index goes there.
    const bool overlapsIndex =
        indexed_ && std::any_of(list_.begin(), list_.end(), [&](const Entry* e) {
          // The block start is the payload offset less the lead bytes. Block and index overlap
          // when each starts before the other ends.
          return e->payloadOffset - Archive::kFileLeadBytes < indexEnd &&
                 uint64_t(e->payloadOffset) + e->payloadSize > info_.indexOffset;
        });
    // Writing stays allowed only when every check holds and the block chain from the index end, or
    // from the signature when there is no index, ends exactly at the file end.
    writable_ = infoFirst && (!claimsIndex || indexed_) && !overlapsIndex &&
                ChainIsWhole(indexed_ ? indexEnd : Archive::kSignatureBytes);
    return;
  }
  if (!writable) return;

  // Never over an existing file: one that exists but did not open is not
  // ours to empty.
  if (!host_.Open(PString(), path, File::kCreateNew | File::kReadStored | File::kWrite).Ok())
    throw FileEx(kSource, 207, "Substitute() Open new archive failed");
  info_ = Archive::Info{};
  if (!WriteInfo()) {
    host_.Close();
    // Removes the partial file this call just created.
    platform::DeleteFile(path);
    throw FileEx(kSource, 207, "Substitute() Open new archive failed");
  }
  open_ = true;
  // A new archive is indexed but dirty, so the destructor writes its first index.
  indexed_ = true;
  dirty_ = true;
  walk_ = Archive::kSignatureBytes;
}

FileSubArchive::~FileSubArchive() {
  // The index is written only when it changed and can be written.
  if (open_ && writable_ && indexed_ && dirty_) WriteIndex();
  // Files still open at this point are never stored: their temporary files are deleted.
  for (const auto& [file, temp] : pending_) platform::DeleteFile(temp.c_str());
  if (host_.IsOpen()) host_.Close();
}

bool FileSubArchive::IsReadOnly() const { return !writable_; }
bool FileSubArchive::IsReadable() const { return open_; }
uint32_t FileSubArchive::GetVersion() const { return info_.version; }
bool FileSubArchive::IsType(int kind) const { return kind == kArchive; }
bool FileSubArchive::IsPath(const char* path) const { return path && std::strcmp(path, path_) == 0; }
void FileSubArchive::AddToSearch(SearchList& list) { list.push_back(this); }
void FileSubArchive::Lock() { lock_.Lock(); }
void FileSubArchive::Unlock() { lock_.Unlock(); }

// A read that reaches past end_, or comes back short, fails.
bool FileSubArchive::ReadAt(uint64_t offset, void* data, std::size_t length) {
  std::size_t got = 0;
  return offset + length <= end_ &&
         Host().ReadAt(static_cast<int64_t>(offset), data, length, got) == platform::Error::None && got == length;
}

bool FileSubArchive::WriteAt(uint64_t offset, const void* data, std::size_t length) {
  // Refuses anything ending beyond what a 32-bit offset can record; end_ grows with each write.
  if (offset + length > kMaxOffset) return false;
  if (Host().WriteAt(static_cast<int64_t>(offset), data, length) != platform::Error::None) return false;
  end_ = std::max<uint64_t>(end_, offset + length);
  return true;
}

bool FileSubArchive::CopyAt(uint64_t offset, FileSubArchive& source, uint64_t sourceOffset, uint64_t length) {
  // Both ranges are checked first; the copy counts only when every byte arrived.
  if (offset + length > kMaxOffset || sourceOffset + length > source.end_) return false;
  uint64_t copied = 0;
  return Host().Seek(static_cast<int64_t>(offset), platform::File::Origin::Begin) == platform::Error::None &&
         Host().CopyFrom(source.Host(), static_cast<int64_t>(sourceOffset), length, copied) == platform::Error::None &&
         copied == length;
}

// Only ever moves the end forward.
void FileSubArchive::NoteEnd(uint64_t end) { end_ = std::max(end_, end); }

bool FileSubArchive::TruncateAt(uint64_t offset) {
  if (Host().Seek(static_cast<int64_t>(offset), platform::File::Origin::Begin) != platform::Error::None ||
      Host().SetEndOfFile() != platform::Error::None)
    return false;
  // end_ follows the file only once truncation has succeeded.
  end_ = offset;
  return true;
}

bool FileSubArchive::ReadIndex() {
  // A zero offset or zero count means no index; the caller then walks blocks instead.
  if (info_.indexOffset == 0 || info_.entryCount == 0) return false;
  Guard guard(*this);
  uint8_t raw[Archive::kHeadBytes];
  if (!ReadAt(info_.indexOffset, raw, sizeof raw)) return false;
  const Archive::BlockHead head = Archive::BlockHead::Decode(raw);
  // Computed in 64 bits, so a large entryCount cannot wrap the byte count.
  const uint64_t bytes = uint64_t(info_.entryCount) * Archive::kRecordBytes;
  // The count must fit both the block's length and what the file holds.
  if (!head.Is(Archive::kIndexTag) || head.length != bytes ||
      info_.indexOffset + Archive::kHeadBytes + bytes > end_)
    return false;

  // The records are kept: the entries' headers are theirs, so a mount
  // copies nothing per entry. Each batch is taken in while its bytes are
  // still in the cache; the table slots a batch needs are fetched ahead.
  const std::size_t count = info_.entryCount;
  // Each record is a little-endian offset, a little-endian size and the stored header at byte 8.
  // Entries point at these header bytes, so the records must outlive them.
  auto* records = static_cast<uint8_t*>(pool_.Take(static_cast<std::size_t>(bytes)));
  // All entries are allocated at once; entry i of the index uses slot i.
  auto* entries = static_cast<Entry*>(pool_.Take(count * sizeof(Entry)));
  // The table gets at least twice the count up front, so Insert never regrows it during the load
  // and the prefetched slot addresses stay valid.
  Reserve(count);
  list_.reserve(count);
  uint32_t hashes[kRecordBatch];
  uint16_t lengths[kRecordBatch];
  bool ok = true;
  for (std::size_t done = 0; ok && done < count;) {
    const std::size_t n = std::min<std::size_t>(kRecordBatch, count - done);
    uint8_t* batch = records + done * Archive::kRecordBytes;
    if (!ReadAt(info_.indexOffset + Archive::kHeadBytes + done * Archive::kRecordBytes, batch,
                n * Archive::kRecordBytes)) {
      ok = false;
      break;
    }
    // A whole batch is hashed first, so the insert loop can prefetch slots kPrefetchAhead records
    // ahead.
    for (std::size_t i = 0; i < n; ++i) {
      const char* name = reinterpret_cast<const char*>(batch + i * Archive::kRecordBytes + 8);
      std::size_t length = 0;
      // The view spans the whole field; KeyHash stops at the terminator and reports the length.
      hashes[i] = KeyHash(std::string_view(name, Archive::kNameBytes), &length);
      lengths[i] = static_cast<uint16_t>(length);
    }
    for (std::size_t i = 0; ok && i < n; ++i) {
      if (i + kPrefetchAhead < n) __builtin_prefetch(&slots_[Home(hashes[i + kPrefetchAhead])]);
      const uint8_t* r = batch + i * Archive::kRecordBytes;
      const uint32_t offset = GetLE32(r);
      const uint32_t size = GetLE32(r + 4);
      // The payload must leave room for its block lead before it and must end inside the file; any
      // bad record rejects the whole index.
      ok = offset >= Archive::kFileLeadBytes && uint64_t(offset) + size <= end_;
      const std::string_view name(reinterpret_cast<const char*>(r + 8), lengths[i]);
      // A name listed twice keeps its later block. The second record's preallocated entry then
      // goes unused.
      if (ok) Add(offset, size, r + 8, name, hashes[i], entries + done + i);
    }
    done += n;
  }
  if (!ok) {
    // A failed load drops everything taken in so far, including the pool, and the constructor
    // falls back to walking blocks.
    list_.clear();
    slots_.clear();
    used_ = 0;
    directories_.clear();
    lastDirectory_.clear();
    pool_.Clear();
    return false;
  }
  // Recorded so IndexIsLast can tell whether the index block ends the file.
  indexBytes_ = static_cast<uint32_t>(Archive::kHeadBytes + bytes);
  return true;
}

// Each head's length jumps to the next block: a head at 100 with length 40 leads to 100 +
// kHeadBytes + 40. The chain must land exactly on end_, and every file block must be long enough
// for its header.
bool FileSubArchive::ChainIsWhole(uint64_t from) {
  for (uint64_t at = from; at < end_;) {
    uint8_t raw[Archive::kHeadBytes];
    if (!ReadAt(at, raw, sizeof raw)) return false;
    const Archive::BlockHead head = Archive::BlockHead::Decode(raw);
    at += Archive::kHeadBytes + uint64_t(head.length);
    if (at > end_ || (head.Is(Archive::kFileTag) && head.length < Archive::kHeaderBytes)) return false;
  }
  return true;
}

void FileSubArchive::AddDirectories(std::string_view name) {
  name = DropLeadingSep(name);
  std::size_t cut = name.size();
  while (cut > 0 && !IsSep(name[cut - 1])) --cut;
  // A name without a separator has no directory.
  if (cut <= 1) return;
  const std::string_view raw = name.substr(0, cut - 1);
  // Files of one folder tend to come together.
  if (raw.size() == lastDirectory_.size() &&
      std::equal(raw.begin(), raw.end(), lastDirectory_.begin(),
                 [](char c, char last) { return (c == '\\' ? '/' : CodePage::AsciiLower(c)) == last; }))
    return;
  KeyText text;
  const std::string_view path = DirectoryOf(raw, text);
  lastDirectory_.assign(path);
  // Registers every prefix ending at a separator, and the whole path: "a/b" adds "a" and "a/b".
  for (std::size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string_view prefix = path.substr(0, i);
    if (directories_.find(prefix) == directories_.end()) directories_.emplace(prefix);
  }
}

// The table size is always a power of two (Reserve doubles up from 16), so masking gives the home
// slot.
std::size_t FileSubArchive::Home(uint32_t hash) const { return hash & (slots_.size() - 1); }

FileSubArchive::Entry* FileSubArchive::Find(std::string_view name, uint32_t hash) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  // Linear probing ends at the first empty slot. Insert keeps the table at most half full, so an
  // empty slot is always reached.
  for (std::size_t i = Home(hash);; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.entry) return nullptr;
    // The stored hash is compared first, so SameKey runs almost only on true matches.
    if (s.hash == hash && SameKey(name, NameOf(s.entry->header))) return s.entry;
  }
}

void FileSubArchive::Reserve(std::size_t count) {
  // The smallest power of two from 16 that is at least twice the count: 10 entries give 32.
  std::size_t capacity = 16;
  while (capacity < 2 * count) capacity *= 2;
  if (capacity <= slots_.size()) return;
  // The new table is swapped in and every old slot is reinserted at its new home.
  std::vector<Slot> old(capacity);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& s : old) {
    if (!s.entry) continue;
    std::size_t i = Home(s.hash);
    while (slots_[i].entry) i = (i + 1) & mask;
    slots_[i] = s;
  }
}

void FileSubArchive::Insert(Entry* entry) {
  // Keeps the load at most one half: 16 slots with 8 in use grow to 32 before the ninth insert.
  if (2 * (used_ + 1) > slots_.size()) Reserve(used_ + 1);
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Home(entry->hash);
  while (slots_[i].entry) i = (i + 1) & mask;
  slots_[i] = Slot{entry, entry->hash};
  ++used_;
}

// Returns without change when the entry is not in the table.
void FileSubArchive::Erase(Entry* entry) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Home(entry->hash);
  while (slots_[i].entry != entry) {
    if (!slots_[i].entry) return;
    i = (i + 1) & mask;
  }
  // Moves back each later slot of the run whose home does not lie between
  // the hole and itself, so every probe still finds its entry.
  for (std::size_t j = (i + 1) & mask; slots_[j].entry; j = (j + 1) & mask) {
    const std::size_t home = Home(slots_[j].hash);
    // Slot j moves into the hole only when its home does not lie in the wrapped range from the
    // hole to j. With mask 15 and a hole at 3, an entry at 5 with home 4 stays, while one with
    // home 2 moves into slot 3.
    if (((j - home) & mask) >= ((j - i) & mask)) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = Slot{};
  --used_;
}

const uint8_t* FileSubArchive::KeepHeader(const Archive::FileHeader& header) {
  // The encoded header lives in the pool, as index records do, until Clear.
  auto* raw = static_cast<uint8_t*>(pool_.Take(Archive::kHeaderBytes));
  header.Encode(raw);
  return raw;
}

FileSubArchive::Entry* FileSubArchive::Add(uint32_t payloadOffset, uint32_t payloadSize, const uint8_t* header) {
  // The hash and name are derived from the stored header itself.
  const std::string_view name = NameOf(header);
  return Add(payloadOffset, payloadSize, header, name, KeyHash(name), nullptr);
}

FileSubArchive::Entry* FileSubArchive::Add(uint32_t payloadOffset, uint32_t payloadSize, const uint8_t* header,
                                           std::string_view name, uint32_t hash, Entry* fresh) {
  // A name already present keeps one entry, which follows whichever of the two blocks lies further
  // into the file.
  if (Entry* known = Find(name, hash)) {
    // Of two live blocks of one name the later one was stored last.
    if (known->payloadOffset < payloadOffset) {
      known->payloadOffset = payloadOffset;
      known->payloadSize = payloadSize;
      known->header = header;
    }
    return known;
  }
  // An entry from the index uses its preallocated slot; the others come from the pool.
  Entry* entry = fresh ? fresh : static_cast<Entry*>(pool_.Take(sizeof(Entry)));
  *entry = Entry{payloadOffset, payloadSize, hash, header};
  Insert(entry);
  list_.push_back(entry);
  AddDirectories(name);
  return entry;
}

void FileSubArchive::Remove(Entry* entry) {
  // The position in list_ is found by a linear search.
  auto it = std::find(list_.begin(), list_.end(), entry);
  if (it == list_.end()) return;
  const std::size_t at = static_cast<std::size_t>(it - list_.begin());
  // Cursors past the removed position step back one, so enumeration neither skips nor repeats an
  // entry: a cursor at 5 moves to 4 when entry 2 goes.
  for (Cursor& c : cursors_)
    if (c.used && c.position > at) --c.position;
  Erase(entry);
  list_.erase(it);
}

bool FileSubArchive::WalkOne() {
  // Returns false once the walk has reached the end, so repeated misses after a full walk cost
  // nothing more.
  if (walk_ + Archive::kHeadBytes > end_) return false;
  // Sized for a whole header; the block head is read into its first bytes.
  uint8_t raw[Archive::kHeaderBytes];
  if (!ReadAt(walk_, raw, Archive::kHeadBytes)) return false;
  const Archive::BlockHead head = Archive::BlockHead::Decode(raw);
  const uint64_t next = walk_ + Archive::kHeadBytes + head.length;
  const bool file = head.Is(Archive::kFileTag);
  // A block that runs past the end, or a file block too short for its
  // header, is damage: nothing behind it can be trusted.
  if (next > end_ || next > kMaxOffset || (file && head.length < Archive::kHeaderBytes)) {
    walk_ = end_;
    return false;
  }
  if (file) {
    if (!ReadAt(walk_ + Archive::kHeadBytes, raw, Archive::kHeaderBytes)) return false;
    // The payload follows the head and the header; its size is the block length less the header.
    // Blocks of any other tag are stepped over.
    Add(static_cast<uint32_t>(walk_ + Archive::kFileLeadBytes),
        static_cast<uint32_t>(head.length - Archive::kHeaderBytes), KeepHeader(Archive::FileHeader::Decode(raw)));
  }
  walk_ = next;
  return true;
}

FileSubArchive::Entry* FileSubArchive::Lookup(const char* name) {
  if (!open_ || !name) return nullptr;
  Guard guard(*this);
  // Hashed once. Each miss takes in one more block and tries again, so a name the index does not
  // list is found by walking.
  const uint32_t hash = KeyHash(name);
  for (;;) {
    if (Entry* e = Find(name, hash)) return e;
    if (!WalkOne()) return nullptr;
  }
}

bool FileSubArchive::GetHeader(const char* name, Archive::FileHeader& out) {
  Guard guard(*this);
  Entry* e = Lookup(name);
  if (e) out = Archive::FileHeader::Decode(e->header);
  return e != nullptr;
}

bool FileSubArchive::PayloadIsPacked(const Entry& entry) {
  // The payload counts as packed only when it is long enough for, and starts with, a compressed
  // head of this archive's version.
  const uint32_t headBytes = CompressedFile::HeadBytes(info_.version);
  uint8_t raw[CompressedFile::kHeadBytes];
  CompressedFile::Head head;
  return entry.payloadSize >= headBytes && ReadAt(entry.payloadOffset, raw, headBytes) &&
         CompressedFile::ParseHead(raw, headBytes, info_.version, head);
}

bool FileSubArchive::OpenRead(File& file, const char* name, platform::File::Access access,
                              platform::File::Disposition) {
  // Entries are never changed in place: writing would run into the next
  // block. A read-only archive lets the open through for the file layer to
  // refuse as read-only.
  if (access != platform::File::Access::Read && writable_) return false;
  Guard guard(*this);
  Entry* e = Lookup(name);
  if (!e) return false;
  const Archive::FileHeader header = Archive::FileHeader::Decode(e->header);
  // The file reads through the archive's own handle, bounded to the payload's byte range.
  file.AttachHandle(&Host());
  file.EditPath().Set(name);
  file.SetDataStart(e->payloadOffset);
  file.SetDataEnd(e->payloadOffset + e->payloadSize);
  // Stored bytes never reach past the payload; compressed content takes its
  // length from its own head.
  const bool raw = (file.Mode() & File::kReadMask) == File::kReadStored;
  uint32_t size = header.uncompressedSize;
  if (raw) size = e->payloadSize;
  else if (!header.Compressed() || !PayloadIsPacked(*e)) size = std::min(size, e->payloadSize);
  file.SetSize(size);
  Attach(file);
  return true;
}

bool FileSubArchive::OpenWrite(File& file, const char* name, platform::File::Access, platform::File::Disposition) {
  if (!open_ || !writable_ || !name || !*name) return false;
  Archive::FileHeader header;
  // A name that does not fit a header is refused before any temporary file is made.
  if (!header.SetName(name)) return false;
  std::string temp;
  if (File::CreateTemporary("", file.OwnHandle(), temp, platform::File::Access::ReadWrite) != platform::Error::None)
    return false;
  file.UseOwnHandle();
  file.EditPath().Set(name);
  Guard guard(*this);
  // Storing waits for CloseFile, which finds the temporary file through this map.
  pending_[&file] = temp;
  Attach(file);
  return true;
}

bool FileSubArchive::CloseFile(File& file) {
  Guard guard(*this);
  Detach(file);
  auto it = pending_.find(&file);
  if (it == pending_.end()) return true;
  // Copied before the erase, which would otherwise destroy the string.
  const std::string temp = it->second;
  pending_.erase(it);
  const unsigned long write = file.Mode() & File::kWriteMask;
  bool ok = true;
  // Only write modes store; a file opened otherwise is discarded.
  if (write == File::kWrite || write == File::kWriteCompressed) ok = Store(file);
  file.OwnHandle().Close();
  // The temporary file goes whether or not storing succeeded.
  platform::DeleteFile(temp.c_str());
  return ok;
}

uint32_t FileSubArchive::AppendOffset() const {
  // While the index is the last block, new blocks go over it, since it will be rewritten anyway;
  // otherwise they are appended at the end.
  return indexed_ && info_.indexOffset != 0 && IndexIsLast() ? info_.indexOffset : static_cast<uint32_t>(end_);
}

// After the index is written over, indexBytes_ is 0, so this holds only while indexOffset equals
// the file end.
bool FileSubArchive::IndexIsLast() const { return uint64_t(info_.indexOffset) + indexBytes_ == end_; }

bool FileSubArchive::Store(File& file) {
  platform::File& in = file.OwnHandle();
  const int64_t length = in.Size();
  // A length past the 32-bit bound can never be stored.
  if (length < 0 || uint64_t(length) > kMaxOffset ||
      in.Seek(0, platform::File::Origin::Begin) != platform::Error::None)
    return false;
  // The handle drops its size to 0 when a write to the temporary file
  // failed: what is there is not what was written.
  if (file.Size() != uint64_t(length) || file.Tell() > uint64_t(length)) return false;
  const bool compressed = (file.Mode() & File::kWriteMask) == File::kWriteCompressed;
  Archive::FileHeader header;
  if (!header.SetName(file.GetPath())) return false;
  header.uncompressedSize = static_cast<uint32_t>(length);

  // Storing happens behind the lock only (a read of this archive's files
  // waits for it), so the old block is looked up before the new one exists.
  Guard guard(*this);
  // Looked up before BeginBlock adds anything, so the old entry found here is the one EndBlock
  // replaces.
  Entry* old = Lookup(file.GetPath());
  bool overIndex = false;
  // Offset 0 holds the signature, so 0 signals failure.
  const uint64_t at = BeginBlock(header, overIndex);
  bool ok = at != 0;
  uint64_t pos = at + Archive::kFileLeadBytes;
  uint64_t stored = 0;

  std::vector<uint8_t> out;
  if (compressed) {
    // A version-257 archive's readers expect the bare magic.
    CompressedFile::AppendHead(out, header.uncompressedSize, CompressedFile::HeadBytes(info_.version));
    stored += out.size();
    header.flags |= Archive::kFlagCompressed;
  }
  // Input is read in 16-chunk pieces and coded one chunk at a time: a file of 20 chunks is read as
  // 16 and then 4.
  std::vector<uint8_t> input(kStoreRead);
  std::vector<uint8_t> coded(compressed ? Archive::kChunkBytes : 0);
  uint32_t crc = Archive::Crc::kInitial;
  const FileProgressCallback progress = gProgress;
  for (uint64_t done = 0; ok && done < uint64_t(length);) {
    const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(kStoreRead, uint64_t(length) - done));
    std::size_t got = 0;
    if (in.Read(input.data(), want, got) != platform::Error::None || got != want) {
      ok = false;
      break;
    }
    for (std::size_t off = 0; off < want; off += Archive::kChunkBytes) {
      const unsigned n = static_cast<unsigned>(std::min<std::size_t>(Archive::kChunkBytes, want - off));
      const uint8_t* chunk = input.data() + off;
      crc = Archive::Crc::Update(crc, chunk, n);
      if (compressed) {
        // Each compressed chunk adds its block word plus its coded bytes to the stored size.
        stored += CompressedFile::kBlockWordBytes + CompressedFile::AppendBlock(out, chunk, n, coded.data());
      } else {
        stored += n;
      }
      // Reports input bytes done and stored bytes so far; stored is 0 for uncompressed writes.
      if (progress) progress(static_cast<unsigned long>(done + off + n), compressed ? static_cast<unsigned long>(stored) : 0);
    }
    done += want;
    // Compressed output is written after each read and then emptied, so memory stays bounded by
    // one read's output.
    if (compressed) {
      ok = WriteAt(pos, out.data(), out.size());
      pos += out.size();
      out.clear();
    } else {
      ok = WriteAt(pos, input.data(), want);
      pos += want;
    }
  }
  // Only an empty file reaches here with output pending: the head alone.
  if (ok && !out.empty()) {
    ok = WriteAt(pos, out.data(), out.size());
    pos += out.size();
  }
  ok = ok && stored + Archive::kHeaderBytes <= kMaxOffset;
  header.storedSize = static_cast<uint32_t>(stored);
  header.checksum = Archive::Crc::Final(crc);
  // EndBlock either completes the block or removes everything written since BeginBlock.
  return EndBlock(ok, at, pos, overIndex, old, header);
}

bool FileSubArchive::StoreStoredForm(FileSubArchive& source, const char* sourceName, const char* name) {
  // Kept for the next file: fresh memory costs a page fault per 4 KB.
  thread_local CheckedCopy copy;
  return CheckStoredForm(source, sourceName, name, copy) && StoreChecked(name, copy);
}

bool FileSubArchive::CheckStoredForm(FileSubArchive& source, const char* sourceName, const char* name,
                                     CheckedCopy& copy) {
  // Resetting first means an early return leaves an unchecked copy that names this archive as its
  // destination.
  copy.checked = false;
  copy.laidOut = false;
  copy.source_ = nullptr;
  copy.destination_ = this;
  copy.pieces.clear();
  // Its own archive reads a payload through the head of its own version: one
  // that is the written form only under another head reads as other content,
  // or as damage, there.
  if (&source == this || !name || !*name ||
      CompressedFile::HeadBytes(source.info_.version) != CompressedFile::HeadBytes(info_.version))
    return false;
  Archive::FileHeader& header = copy.header;
  header = Archive::FileHeader{};
  if (!header.SetName(name)) return false;
  {
    Guard guard(source);
    const Entry* e = source.Lookup(sourceName);
    if (!e) return false;
    const Archive::FileHeader from = Archive::FileHeader::Decode(e->header);
    // Only compressed entries can be copied in their stored form.
    if (!from.Compressed()) return false;
    header.uncompressedSize = from.uncompressedSize;
    header.flags |= Archive::kFlagCompressed;
    header.storedSize = e->payloadSize;
    copy.source_ = &source;
    copy.offset_ = e->payloadOffset;
    copy.size_ = e->payloadSize;
    copy.at_ = nullptr;
  }
  // Copies checked together are read in CheckCopies; so is one alone.
  if (copy.piecesLater || copy.inPieces) return true;
  CheckedCopy* one = &copy;
  CheckCopies(&one, 1);
  return copy.checked;
}

bool FileSubArchive::ReadAndLayOut(CheckedCopy& copy) {
  FileSubArchive* source = copy.source_;
  // Cleared first, so a copy is read at most once.
  copy.source_ = nullptr;
  // The payload is read into the room the copy already has, split into its pieces, and the content
  // is sized when the copy wants it.
  copy.laidOut = source && copy.at_ && source->ReadAt(copy.offset_, copy.at_, copy.size()) &&
                 CompressedFile::LayOut(copy.data(), copy.size(), copy.header.uncompressedSize,
                                        CompressedFile::HeadBytes(source->info_.version), copy.pieces) &&
                 (!copy.content || copy.content->Resize(copy.header.uncompressedSize));
  // A failed layout leaves no stale pieces behind.
  if (!copy.laidOut) copy.pieces.clear();
  return copy.laidOut;
}

void FileSubArchive::CheckCopies(CheckedCopy* const* copies, std::size_t count,
                                 const std::vector<std::function<void()>>& beside, ByteRoom* room,
                                 std::size_t spare, const std::function<bool(std::size_t)>& settled) {
  CopyChecks(copies, count, beside, room, spare, settled).Run();
}

bool FileSubArchive::StoreChecked(const char* name, const CheckedCopy& copy) {
  // Copies kept in pieces are stored by CopyChecks; others need a passed check.
  if (copy.inPieces) return CopyChecks::StoreInPieces(*this, name, copy);
  return copy.checked && StoreReported(name, copy.header, copy.data(), copy.size());
}

bool FileSubArchive::StoreReported(const char* name, const Archive::FileHeader& header, const uint8_t* payload,
                                   std::size_t size) {
  const bool stored = StoreWhole(name, header, payload, size);
  const FileProgressCallback progress = gProgress;
  // Reported once, with the totals, after a whole payload is stored.
  if (stored && progress) progress(header.uncompressedSize, header.storedSize);
  return stored;
}

bool FileSubArchive::StoreReusingBlocks(FileSubArchive& source, const char* sourceName, const char* name,
                                        const uint8_t* content, uint32_t length) {
  if (&source == this || !name || !*name || (length > 0 && !content)) return false;
  const uint32_t headBytes = CompressedFile::HeadBytes(info_.version);

  // The blocks of the source's pieces that stand alike at the same place in
  // the new content. They count only when all of the source is in the
  // written form: then each is the block coding the piece would give.
  const uint32_t pieces = (length + CompressedFile::kBlockBytes - 1) / CompressedFile::kBlockBytes;
  std::vector<Reuse> reuse(pieces);
  // Holds the source's stored bytes, copied while the source is locked, so reuse continues after
  // the source lock is released.
  ByteRoom& old = KeptOld();
  {
    Guard guard(source);
    const Entry* e = source.Lookup(sourceName);
    if (e && Archive::FileHeader::Decode(e->header).Compressed()) {
      const uint32_t oldLength = Archive::FileHeader::Decode(e->header).uncompressedSize;
      const bool read = old.Resize(e->payloadSize) && source.ReadAt(e->payloadOffset, old.data(), old.size());
      uint32_t index = 0;
      const bool whole =
          read && old.size() > 0 &&
          CompressedFile::IsWrittenForm(old.data(), old.size(), oldLength, headBytes,
                                        [&](const uint8_t* piece, uint32_t n, const uint8_t* block, uint32_t bytes,
                                            uint32_t pieceCrc) {
                                          // Called once per piece, in order; index counts the
                                          // pieces, and a reused block is recorded by its offset
                                          // into old.
                                          if (Alike(index, piece, n, content, length))
                                            reuse[index] = Reuse{static_cast<std::size_t>(block - old.data()), bytes,
                                                                 pieceCrc};
                                          ++index;
                                        });
      // Reuse counts only when the whole payload is in the written form; otherwise every piece is
      // coded afresh.
      if (!whole) std::fill(reuse.begin(), reuse.end(), Reuse{});
    }
  }
  return StoreWithReuse(name, reuse, old.data(), content, length);
}

bool FileSubArchive::ReuseChecked(const char* name, const CheckedCopy& old, const uint8_t* oldContent,
                                  std::size_t oldLength, const uint8_t* content, uint32_t length,
                                  std::vector<Reuse>& reuse) const {
  if (!name || !*name || (length > 0 && !content) || !old.checked || !old.laidOut || !old.destination_) return false;
  // The checked copy must belong to this archive and have the content length the caller gives.
  if (old.destination_ != this || oldLength != old.header.uncompressedSize) return false;
  const uint32_t pieces = (length + CompressedFile::kBlockBytes - 1) / CompressedFile::kBlockBytes;
  reuse.assign(pieces, Reuse{});
  for (uint32_t k = 0; k < old.pieces.size(); ++k) {
    const CompressedFile::Piece& p = old.pieces[k];
    const uint8_t* piece = oldContent + std::size_t(k) * CompressedFile::kBlockBytes;
    if (Alike(k, piece, p.n, content, length))
      reuse[k] = Reuse{p.at, CompressedFile::kBlockWordBytes + p.block.payload, old.crcs[k]};
  }
  return true;
}

bool FileSubArchive::StoreReusingChecked(const char* name, const CheckedCopy& old, const uint8_t* oldContent,
                                         std::size_t oldLength, const uint8_t* content, uint32_t length,
                                         const std::vector<std::function<void()>>& beside,
                                         const std::function<bool()>& keep) {
  std::vector<Reuse> reuse;
  return ReuseChecked(name, old, oldContent, oldLength, content, length, reuse) &&
         StoreWithReuse(name, reuse, old.data(), content, length, beside, keep);
}

bool FileSubArchive::PrepareReusingChecked(const char* name, const CheckedCopy& old, const uint8_t* oldContent,
                                           std::size_t oldLength, const uint8_t* content, uint32_t length,
                                           PreparedStore& prepared) const {
  std::vector<Reuse> reuse;
  // Lays out without storing, without progress reports and without a cancel test; StorePrepared
  // writes the result later.
  return ReuseChecked(name, old, oldContent, oldLength, content, length, reuse) &&
         LayOutWithReuse(name, reuse, old.data(), content, length, {}, nullptr, false, prepared.header,
                         prepared.payload);
}

bool FileSubArchive::StorePrepared(const char* name, const PreparedStore& prepared) {
  return StoreReported(name, prepared.header, prepared.payload.data(), prepared.payload.size());
}

bool FileSubArchive::Alike(uint32_t index, const uint8_t* piece, uint32_t n, const uint8_t* content,
                           uint32_t length) {
  const uint64_t from = uint64_t(index) * CompressedFile::kBlockBytes;
  const uint32_t pieces = (length + CompressedFile::kBlockBytes - 1) / CompressedFile::kBlockBytes;
  // A piece matches only at its own index, as a full block or as the exact tail of the new
  // content. With new content of 2.5 blocks, a half piece matches at index 2, never at index 1.
  return index < pieces && from + n <= length && (n == CompressedFile::kBlockBytes || from + n == length) &&
         std::memcmp(piece, content + from, n) == 0;
}

bool FileSubArchive::StoreWithReuse(const char* name, const std::vector<Reuse>& reuse, const uint8_t* old,
                                    const uint8_t* content, uint32_t length,
                                    const std::vector<std::function<void()>>& beside,
                                    const std::function<bool()>& keep) {
  Archive::FileHeader header;
  // The thread's kept buffer, which is cleared and refilled by the layout.
  std::vector<uint8_t>& out = KeptOut();
  return LayOutWithReuse(name, reuse, old, content, length, beside, keep, true, header, out) &&
         StoreWhole(name, header, out.data(), out.size());
}

bool FileSubArchive::LayOutWithReuse(const char* name, const std::vector<Reuse>& reuse, const uint8_t* old,
                                     const uint8_t* content, uint32_t length,
                                     const std::vector<std::function<void()>>& beside,
                                     const std::function<bool()>& keep, bool report, Archive::FileHeader& header,
                                     std::vector<uint8_t>& out) const {
  header = Archive::FileHeader();
  if (!header.SetName(name)) return false;
  header.uncompressedSize = length;
  header.flags |= Archive::kFlagCompressed;
  const uint32_t headBytes = CompressedFile::HeadBytes(info_.version);
  const uint32_t pieces = static_cast<uint32_t>(reuse.size());

  // The other pieces are coded first, each to a block of its own, on several
  // threads when there are several. The jobs beside are taken first: each is
  // longer than a piece.
  std::vector<uint32_t> toCode;
  // Only pieces without a block to reuse are coded.
  for (uint32_t k = 0; k < pieces; ++k)
    if (!reuse[k].bytes) toCode.push_back(k);
  std::vector<std::vector<uint8_t>> coded(toCode.size());
  std::vector<uint32_t> codedCrcs(toCode.size());
  const std::size_t jobs = beside.size();
  // Work is split into ranges of parts; the first parts are the beside jobs and the rest are
  // pieces to code.
  CompressedFile::ForParts(jobs + toCode.size(), CompressedFile::kLeastCodings, [&](std::size_t first, std::size_t last) {
    // Each thread's own, kept for the next piece.
    thread_local std::vector<uint8_t> room(CompressedFile::kBlockBytes);
    for (std::size_t part = first; part < last; ++part) {
      if (part < jobs) {
        beside[part]();
        continue;
      }
      const std::size_t i = part - jobs;
      const uint32_t from = toCode[i] * CompressedFile::kBlockBytes;
      const uint32_t n = std::min(CompressedFile::kBlockBytes, length - from);
      // Cleared so a repeated run of a piece replaces its output instead of appending to it.
      coded[i].clear();  // a piece may be done again when its thread went away
      CompressedFile::AppendBlock(coded[i], content + from, n, room.data());
      // Each piece's CRC is taken alone and joined to the whole by its length below.
      codedCrcs[i] = Archive::Crc::Update(0, content + from, n);
    }
  });
  // keep can cancel the store once coding is done, before anything is laid out.
  if (keep && !keep()) return false;

  out.clear();
  CompressedFile::AppendHead(out, length, headBytes);
  uint32_t crc = Archive::Crc::kInitial;
  const FileProgressCallback progress = report ? gProgress.load() : nullptr;
  // Pieces are assembled in order; next walks the coded pieces, which follow toCode's order.
  for (uint32_t k = 0, next = 0; k < pieces; ++k) {
    const uint32_t from = k * CompressedFile::kBlockBytes;
    const uint32_t n = std::min(CompressedFile::kBlockBytes, length - from);
    if (reuse[k].bytes) {
      crc = Archive::Crc::Join(crc, reuse[k].crc, n);
      out.insert(out.end(), old + reuse[k].at, old + reuse[k].at + reuse[k].bytes);
    } else {
      crc = Archive::Crc::Join(crc, codedCrcs[next], n);
      out.insert(out.end(), coded[next].begin(), coded[next].end());
      ++next;
    }
    if (progress) progress(from + n, static_cast<unsigned long>(out.size()));
  }
  // The header and payload must still fit within the 32-bit bound.
  if (out.size() + Archive::kHeaderBytes > kMaxOffset) return false;
  header.storedSize = static_cast<uint32_t>(out.size());
  header.checksum = Archive::Crc::Final(crc);
  return true;
}

bool FileSubArchive::StoreWhole(const char* name, const Archive::FileHeader& header, const uint8_t* payload,
                                std::size_t size) {
  Guard guard(*this);
  if (!open_ || !writable_) return false;
  Entry* old = Lookup(name);
  bool overIndex = false;
  const uint64_t at = BeginBlock(header, overIndex);
  // The whole payload goes out in one write right after the lead.
  const uint64_t pos = at + Archive::kFileLeadBytes;
  const bool ok = at != 0 && WriteAt(pos, payload, size);
  return EndBlock(ok, at, pos + size, overIndex, old, header);
}

uint64_t FileSubArchive::BeginBlock(const Archive::FileHeader& header, bool& overIndex) {
  // Blocks behind an index that is not the last block are taken in before
  // the new block goes to the end, so the next index lists them.
  if (indexed_ && info_.indexOffset != 0 && !IndexIsLast())
    while (WalkOne()) {
    }
  const uint64_t at = AppendOffset();
  // Set when the new block starts at the index block's offset.
  overIndex = indexed_ && info_.indexOffset != 0 && at == info_.indexOffset;

  // Until complete the block reads as deleted with length 0.
  uint8_t block[Archive::kFileLeadBytes];
  Archive::BlockHead head;
  // The head's length is left at 0: until EndBlock the block reads as deleted.
  std::memcpy(head.tag, Archive::kDeletedTag, 4);
  head.Encode(block);
  header.Encode(block + Archive::kHeadBytes);
  const bool ok = WriteAt(at, block, sizeof block);
  // Once its start is overwritten the index is gone, so indexBytes_ is zeroed and the index must
  // be written again.
  if (overIndex) {
    indexBytes_ = 0;
    dirty_ = true;
  }
  // Truncation removes the partial lead, and the walk is pulled back so it never starts past the
  // file end.
  if (!ok) {
    TruncateAt(at);
    if (walk_ > at) walk_ = at;
    return 0;
  }
  return at;
}

bool FileSubArchive::EndBlock(bool ok, uint64_t at, uint64_t pos, bool overIndex, Entry* old,
                              const Archive::FileHeader& header) {
  // Both the payload end and the block length must fit within 32 bits.
  ok = ok && header.storedSize + uint64_t(Archive::kHeaderBytes) <= kMaxOffset && pos <= kMaxOffset;
  if (ok) {
    uint8_t block[Archive::kFileLeadBytes];
    Archive::BlockHead head;
    std::memcpy(head.tag, Archive::kFileTag, 4);
    // The length covers the header and the stored payload.
    head.length = static_cast<uint32_t>(Archive::kHeaderBytes + header.storedSize);
    head.Encode(block);
    header.Encode(block + Archive::kHeadBytes);
    // Rewriting the lead with the file tag is what makes the block count.
    ok = WriteAt(at, block, sizeof block);
  }
  if (!ok) {
    // What was written goes: the block was the last one in the file.
    if (at != 0) TruncateAt(at);
    if (at != 0 && walk_ > at) walk_ = at;
    return false;
  }
  // What is left of an index written over is stale: it was the last block.
  if (overIndex && end_ > pos) TruncateAt(pos);
  // A walk that had passed this block's start resumes after it, so the block is not taken in
  // twice.
  if (walk_ > at) walk_ = pos;
  if (old) {
    // A later block of a name wins anyway: a block that cannot be marked
    // is left as it is.
    MarkDeleted(*old);
    Remove(old);
  }
  // The new entry's header is kept in the pool, since the block's bytes are not held in memory.
  Add(static_cast<uint32_t>(at + Archive::kFileLeadBytes), header.storedSize, KeepHeader(header));
  if (indexed_) {
    dirty_ = true;
    // The index offset now points at the end of this block with length 0, so IndexIsLast holds,
    // and the next block or index goes right here.
    info_.indexOffset = static_cast<uint32_t>(pos);
    indexBytes_ = 0;
  }
  return true;
}

bool FileSubArchive::MarkDeleted(const Entry& entry) {
  if (entry.payloadOffset < Archive::kFileLeadBytes) return false;
  const uint64_t at = entry.payloadOffset - Archive::kFileLeadBytes;
  uint8_t raw[Archive::kHeadBytes];
  if (!ReadAt(at, raw, sizeof raw)) return false;
  const Archive::BlockHead head = Archive::BlockHead::Decode(raw);
  // Only a head that still tags this entry's block, with its exact length, is retagged; the tag is
  // the head's first four bytes.
  return head.Is(Archive::kFileTag) && head.length == Archive::kHeaderBytes + uint64_t(entry.payloadSize) &&
         WriteAt(at, Archive::kDeletedTag, 4);
}

bool FileSubArchive::Exists(PString&, const char* name) {
  if (!name) return false;
  // A stored file of that name is found first.
  if (Lookup(name)) return true;
  std::string_view path = DropLeadingSep(name);
  while (!path.empty() && IsSep(path.back())) path.remove_suffix(1);
  std::string_view last = path;
  for (std::size_t i = path.size(); i > 0; --i)
    if (IsSep(path[i - 1])) {
      last = path.substr(i);
      break;
    }
  // A last component with '.', '*' or '?' is never taken for a directory.
  if (path.empty() || last.find_first_of(".*?") != std::string_view::npos) return false;
  KeyText text;
  const std::string_view directory = DirectoryOf(path, text);
  Guard guard(*this);
  return directories_.find(directory) != directories_.end();
}

bool FileSubArchive::Unlink(const char* name) {
  if (!open_ || !writable_) return false;
  Guard guard(*this);
  Entry* e = Lookup(name);
  // The entry stays when its block cannot be marked deleted.
  if (!e || !MarkDeleted(*e)) return false;
  Remove(e);
  if (indexed_) dirty_ = true;
  return true;
}

bool FileSubArchive::GetFileTime(uint32_t& time, const char* name) {
  Guard guard(*this);
  Entry* e = Lookup(name);
  if (e) time = Archive::FileHeader::Decode(e->header).fileTime;
  return e != nullptr;
}

long FileSubArchive::FindStart() {
  if (!open_) return -1;
  Guard guard(*this);
  std::size_t i = 0;
  while (i < cursors_.size() && cursors_[i].used) ++i;
  if (i == cursors_.size()) cursors_.emplace_back();
  cursors_[i].used = true;
  cursors_[i].position = 0;
  return static_cast<long>(i);
}

bool FileSubArchive::FindNext(long handle, const char* pattern, File::Entry& entry) {
  Guard guard(*this);
  if (handle < 0 || static_cast<std::size_t>(handle) >= cursors_.size() || !cursors_[handle].used || !pattern)
    return false;
  Cursor& cursor = cursors_[handle];
  for (;;) {
    if (cursor.position >= list_.size()) {
      // Known entries are done; take in the blocks the index did not list.
      const std::size_t known = list_.size();
      // Walks until a block adds a new entry. A walked block that only replaces a known name adds
      // nothing, so walking goes on.
      while (list_.size() == known && WalkOne()) {
      }
      if (list_.size() == known) return false;
      continue;
    }
    const Entry& e = *list_[cursor.position++];
    // Reported without a leading separator, cut to fit entry.name.
    const std::string name(DropLeadingSep(NameOf(e.header)).substr(0, sizeof entry.name - 1));
    const char* directoryEnd = nullptr;
    if (MatchWildcard(name.c_str(), pattern, &directoryEnd)) {
      Fill(entry, Archive::FileHeader::Decode(e.header), name);
      return true;
    }
    // When MatchWildcard sets directoryEnd, the name up to it is reported with directory
    // attributes.
    if (directoryEnd) {
      Fill(entry, Archive::FileHeader::Decode(e.header),
           std::string_view(name.c_str(), static_cast<std::size_t>(directoryEnd - name.c_str())));
      entry.attributes = kDirectoryFlags;
      return true;
    }
  }
}

void FileSubArchive::FindEnd(long handle) {
  Guard guard(*this);
  if (handle >= 0 && static_cast<std::size_t>(handle) < cursors_.size()) cursors_[handle].used = false;
}

bool FileSubArchive::WriteIndex() {
  Guard guard(*this);
  if (!open_ || !writable_) return false;
  // An index that is still the last block is rewritten in place.
  const bool last = info_.indexOffset != 0 && IndexIsLast();
  // Moving the index to the end: blocks behind the old one are listed too.
  if (!last)
    while (WalkOne()) {
    }
  // Otherwise, after the walk, the index goes at the end of the file.
  const uint64_t at = last ? info_.indexOffset : end_;
  const uint64_t bytes = uint64_t(list_.size()) * Archive::kRecordBytes;
  if (at + Archive::kHeadBytes + bytes > kMaxOffset) return false;

  std::vector<uint8_t> buffer(Archive::kHeadBytes + bytes);
  Archive::BlockHead head;
  std::memcpy(head.tag, Archive::kIndexTag, 4);
  // The head is encoded before the records; its length, four bytes in, is written only after the
  // records are written.
  head.Encode(buffer.data());
  uint8_t* p = buffer.data() + Archive::kHeadBytes;
  for (const Entry* e : list_) {
    PutLE32(p, e->payloadOffset);
    PutLE32(p + 4, e->payloadSize);
    std::memcpy(p + 8, e->header, Archive::kHeaderBytes);
    p += Archive::kRecordBytes;
  }
  // Taken before WriteAt moves end_, to tell whether the old file reached past the new index.
  const uint64_t oldEnd = end_;
  if (!WriteAt(at, buffer.data(), buffer.size())) return false;
  uint8_t length[4];
  PutLE32(length, static_cast<uint32_t>(bytes));
  if (!WriteAt(at + 4, length, sizeof length)) return false;
  const uint64_t indexEnd = at + buffer.size();
  // A shorter index over a longer one leaves no stale records behind it.
  if (indexEnd < oldEnd) TruncateAt(indexEnd);
  // A walk past the index start resumes after the new index.
  if (walk_ > at) walk_ = indexEnd;
  info_.indexOffset = static_cast<uint32_t>(at);
  info_.entryCount = static_cast<uint32_t>(list_.size());
  indexBytes_ = static_cast<uint32_t>(buffer.size());

  // The info is written last, so it points at an index only once that index is complete.
  if (!WriteInfo()) return false;
  dirty_ = false;
  return true;
}

bool FileSubArchive::WriteInfo() {
  uint8_t lead[Archive::kNewArchiveBytes];
  std::memcpy(lead, Archive::kSignature, Archive::kSignatureBytes);
  Archive::BlockHead head;
  std::memcpy(head.tag, Archive::kInfoTag, 4);
  // Keeps the info block's length as read, or as it was when the archive was created.
  head.length = infoBytes_;
  head.Encode(lead + Archive::kSignatureBytes);
  info_.Encode(lead + Archive::kSignatureBytes + Archive::kHeadBytes);
  // An info block shorter than the 32 bytes of info gets what fits: the
  // block behind it is not ours.
  const std::size_t n = Archive::kSignatureBytes + Archive::kHeadBytes + std::min<std::size_t>(infoBytes_, Archive::kInfoBytes);
  return WriteAt(0, lead, n);
}

} // namespace Vak
