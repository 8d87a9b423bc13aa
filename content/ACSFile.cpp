/*
 * Reads and writes the binary chunk file described in the header, whose body is a list of
 * size-prefixed records with containers nesting further lists. Writing lays each tree out in
 * memory first. A placeholder size goes in before each record and is patched once the record's
 * payload is known, and the whole buffer then goes out in one write. Reading loads and validates
 * the body once. TDBBinarySoup then walks record lists in place and builds nodes on demand through
 * TDBBinaryFile::MakeNode, using a shared ListIndex for lists of 32 records or more. Edits never
 * touch the body: added chunks and masked records live in the file's overlay, and each edit bumps
 * a generation counter so that soups drop their cached walk position.
 */
#include "content/ACSFile.h"
#include "Vak/Bexlorn/ByteOrder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Vak/Bexlorn/Alloc.h"
#include "Vak/Bexlorn/CodePage.h"
#include "content/TDBTags.h"
#include "content/TStream.h"

namespace {

using Vak::GetLE32;

// Bytes a record needs before its size says anything: the size and n.
constexpr std::ptrdiff_t kRecordHead = 5;

// Checks each record of a list, and recursively each container's payload list, and fails as soon
// as one does not fit its bytes. Recursion stops past kMaxDepth, so a crafted file cannot nest
// deeply enough to exhaust the stack. A tail of kRecordHead bytes or fewer ends the list without
// being checked, which matches where ParseRecord stops.
bool Validate(const uint8_t* p, const uint8_t* end, int depth) {
  if (depth > ChunkFile::kMaxDepth) return false;
  while (end - p > kRecordHead) {
    ChunkFile::Record record;
    if (!ChunkFile::ParseRecord(p, end, record, false)) return false;
    if (record.fileType == ChunkFile::kFileContainer &&
        !Validate(record.payload, record.payload + record.payloadSize, depth + 1))
      return false;
    p = record.next;
  }
  return true;
}

// Compares the exact length and then the bytes, so a name that is only a prefix of another never
// matches; the record must have been parsed with its name.
bool NameEquals(const ChunkFile::Record& record, const Vak::PString& name) {
  return record.nameLength == name.Length() && std::memcmp(record.name, name.c_str(), record.nameLength) == 0;
}

}  // namespace

// ---- format ------------------------------------------------------------------

uint8_t ChunkFile::FileTypeOf(int valueType) {
  // Both text value types are stored as kFileText, and any value type not listed here is written
  // as an empty record with no payload.
  switch (valueType) {
  case kACSContainer: return kFileContainer;
  case kACSInt: return kFileInt;
  case kACSFloat: return kFileFloat;
  case kACSText:
  case kACSText5: return kFileText;
  case kACSRaw: return kFileRaw;
  case kACSKUID: return kFileKUID;
  default: return kFileEmpty;
  }
}

// Worked example: size 10 with n 4 gives the name at start+5, the type byte at start+9, the
// payload at start+10 of 10-4-2 = 4 bytes, and next at start+14, which is 4 + size. The size is
// held in 64 bits so that the comparison against room cannot wrap.
bool ChunkFile::ParseRecord(const uint8_t* start, const uint8_t* end, Record& out, bool withName) {
  if (end - start <= kRecordHead) return false;
  const uint64_t size = GetLE32(start);
  const uint64_t room = static_cast<uint64_t>(end - start) - 4;
  const uint32_t n = start[4];
  // The name length byte, the name and the type byte must fit the record,
  // and the record the list.
  if (size > room || n + 2 > size) return false;
  out.start = start;
  out.next = start + 4 + size;
  out.name = reinterpret_cast<const char*>(start + 5);
  // strnlen stops at the first NUL within the n bytes, so a name whose n counts its terminator
  // gets its character length.
  out.nameLength = withName ? static_cast<uint32_t>(strnlen(out.name, n)) : 0;
  out.fileType = start[5 + n];
  out.payload = start + 6 + n;
  out.payloadSize = static_cast<uint32_t>(size - n - 2);
  return true;
}

// Replaces the text with the code page's conversion of all its bytes and returns true.
bool AnsiToUtf8InPlace(std::string& text) {
  text = Vak::CodePage::AnsiToUtf8(text.data(), text.size());
  return true;
}

bool ValidateChunkRecords(const uint8_t* list, uint32_t count) {
  // A null list is valid only when it claims no bytes.
  if (!list) return count == 0;
  return Validate(list, list + count, 0);
}

// ---- writing -----------------------------------------------------------------

namespace {

// The records are laid out in memory and go to the stream in one write: the
// same bytes as writing field by field, without a device call per field.
class RecordWriter {
public:
  // Room for what a walk of the tree says it will take, so that a large tree
  // is laid out without moving it as it grows.
  void ReserveFor(ACSChunk* container) { bytes_.reserve(bytes_.size() + MeasureChildren(container)); }
  // Starts from an existing buffer when given one, so AppendChunkRecordBinary can append after
  // bytes already present.
  explicit RecordWriter(std::vector<uint8_t> bytes = {}) : bytes_(std::move(bytes)) {}
  std::vector<uint8_t> Take() { return std::move(bytes_); }
  void Put32(uint32_t v) { Vak::AppendLE32(bytes_, v); }
  void Put8(uint8_t v) { bytes_.push_back(v); }
  void Put(const void* data, std::size_t n) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + n);
  }
  std::size_t Size() const { return bytes_.size(); }
  void Patch32(std::size_t at, uint32_t v) { Vak::PatchLE32(bytes_, at, v); }
  // Children are visited in index order, and each child is fetched by its name.
  void Children(ACSChunk* container) {
    const int count = container->GetChildCount();
    for (int i = 0; i < count; ++i) {
      const Vak::PString name = container->GetChildName(i);
      const ACSChunkPtr child = container->FindChild(name);
      Record(child.Get(), name);
    }
  }
  // The head goes in with a placeholder size, then the children or the value, then the size is
  // patched to the bytes after the size field. Example: name "ab" with a 4-byte int gives n 3, a
  // head of 4+1+3+1 = 9 bytes, a payload of 4, and a patched size of 13-4 = 9. A null chunk, or a
  // name too long for AppendChunkRecordHead, appends nothing.
  void Record(ACSChunk* chunk, const Vak::PString& name) {
    if (!chunk) return;
    const int type = chunk->GetType();
    const std::size_t start = Size();
    if (!AppendChunkRecordHead(name, type, bytes_)) return;
    if (type == kACSContainer) {
      Children(chunk);
    } else if (type != kACSEmpty) {
      const uint8_t* data = chunk->GetData();
      const uint32_t size = chunk->GetDataSize();
      // A value with no data or zero size gets a record with an empty payload.
      if (data && size) Put(data, size);
    }
    Patch32(start, static_cast<uint32_t>(Size() - start - 4));
  }
  // An empty buffer makes no stream call at all.
  void Flush(TStream& stream) {
    if (!bytes_.empty()) stream.WriteBytes(bytes_.data(), static_cast<uint32_t>(bytes_.size()));
  }

private:
  // Mirrors Record's layout so the reservation matches what is written. The fixed 6 bytes are the
  // 4-byte size, the n byte and the type byte, and a named record adds its name plus the NUL.
  // Children that Record would drop (null, or with an over-long name) are skipped here too.
  static std::size_t MeasureChildren(ACSChunk* container) {
    std::size_t total = 0;
    const int count = container ? container->GetChildCount() : 0;
    for (int i = 0; i < count; ++i) {
      const Vak::PString name = container->GetChildName(i);
      const ACSChunkPtr child = container->FindChild(name);
      ACSChunk* chunk = child.Get();
      if (name.Length() >= ChunkFile::kMaxNameLength || !chunk) continue;
      total += 6 + (name.IsNull() ? 0 : name.Length() + 1);
      const int type = chunk->GetType();
      if (type == kACSContainer) {
        total += MeasureChildren(chunk);
      } else if (type != kACSEmpty) {
        total += chunk->GetDataSize();
      }
    }
    return total;
  }

  std::vector<uint8_t> bytes_;
};

}  // namespace

void WriteChunkFileBinary(const ACSChunkPtr& root, TStream& stream) { WriteChunkFileBinary(root.Get(), stream); }

void WriteChunkFileBinary(ACSChunk* root, TStream& stream) {
  // The whole file is laid out before anything touches the stream.
  const std::vector<uint8_t> bytes = ChunkFileBinaryBytes(root);
  stream.DropReadAhead();
  stream.WriteBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<uint8_t> ChunkFileBinaryBytes(ACSChunk* root) {
  // The header is magic, version, a reserved 0 and a placeholder body length at offset 12.
  RecordWriter out;
  out.Put32(ChunkFile::kMagic);
  out.Put32(static_cast<uint32_t>(ChunkFile::kVersion));
  out.Put32(0);
  out.Put32(0xFFFFFFFFu);
  if (root) {
    out.ReserveFor(root);
    out.Children(root);
  }
  // The body length counts every byte after the 16-byte header. For a null root it is 0.
  out.Patch32(12, static_cast<uint32_t>(out.Size() - ChunkFile::kHeaderBytes));
  return out.Take();
}

bool AppendChunkRecordHead(const Vak::PString& name, int type, std::vector<uint8_t>& out) {
  const uint32_t length = name.Length();
  // n is one byte that counts the name plus its NUL, so a name of 254 characters (n 255) is the
  // longest that fits.
  if (length >= ChunkFile::kMaxNameLength) return false;
  Vak::AppendLE32(out, 0xFFFFFFFFu);
  // A null name is written with n 0 and no name bytes at all, which differs from an empty name,
  // whose n is 1 for the NUL alone.
  if (name.IsNull()) {
    out.push_back(0);
  } else {
    out.push_back(static_cast<uint8_t>(length + 1));
    out.insert(out.end(), name.c_str(), name.c_str() + length + 1);
  }
  out.push_back(ChunkFile::FileTypeOf(type));
  return true;
}

void AppendChunkRecordBinary(ACSChunk* chunk, const Vak::PString& name, std::vector<uint8_t>& out) {
  // The vector is moved in and back out, so the record lands after whatever `out` already held;
  // Record patches its size relative to its own start.
  RecordWriter writer(std::move(out));
  writer.Record(chunk, name);
  out = writer.Take();
}

void WriteChunkChildrenBinary(ACSChunk* container, TStream& stream) {
  RecordWriter out;
  out.Children(container);
  out.Flush(stream);
}

void WriteChunkRecordBinary(ACSChunk* chunk, const Vak::PString& name, TStream& stream) {
  RecordWriter out;
  out.Record(chunk, name);
  out.Flush(stream);
}

// ---- the file ----------------------------------------------------------------

TDBBinaryFile::TDBBinaryFile() = default;

TDBBinaryFile::~TDBBinaryFile() {
  // The overlay's entries, which hold chunk references, are released before the body is freed.
  overlay_.clear();
  FreeBody();
}

void TDBBinaryFile::FreeBody() {
  Vak::Alloc::Delete(body_);
  body_ = nullptr;
  length_ = 0;
}

void TDBBinaryFile::Read(TStream& stream) {
  // Any earlier body goes first, so every early return below leaves the file with no body and
  // GetRoot returns the null chunk.
  FreeBody();
  const uint32_t magic = stream.ReadInt();
  version_ = static_cast<int32_t>(stream.ReadInt());
  stream.ReadInt();  // reserved
  const int32_t length = static_cast<int32_t>(stream.ReadInt());
  // The version is kept even when the check fails; GetRoot applies the version check separately.
  if (magic != ChunkFile::kMagic || length <= 0 || stream.GetError()) return;
  const uint32_t start = stream.Tell();
  // The sum is taken in 64 bits so that a huge length cannot wrap past the stream size.
  if (uint64_t{start} + static_cast<uint32_t>(length) > stream.GetSize()) return;
  // Allocated with its 16-byte alignment, so aligned records count from the
  // body's first byte.
  body_ = static_cast<uint8_t*>(Vak::Alloc::New(static_cast<unsigned>(length)));
  // A short read or a body whose records do not fit frees the body again, so only validated bytes
  // are ever walked.
  length_ = static_cast<uint32_t>(length);
  stream.ReadBytes(body_, length_);
  if (stream.Tell() - start != length_ || !ValidateChunkRecords(body_, length_)) FreeBody();
}

ACSChunkPtr TDBBinaryFile::GetRoot() {
  // Each call makes a new soup over the whole body; soups share the file's index and edits, not
  // their cursors.
  if (!body_ || (version_ != 0 && version_ != 1)) return ACSChunk::GetNull();
  return ACSChunkPtr(new TDBBinarySoup(this, body_, length_));
}

bool TDBBinaryFile::IsMasked(const uint8_t* payload, const uint8_t* parent) const {
  // The empty check skips hashing for a file with no masks, which is the common case.
  return !masked_.empty() && masked_.count({payload, parent}) != 0;
}

// Null means the container has no added chunks and no masked records.
const TDBBinaryFile::Edits* TDBBinaryFile::EditsOf(const uint8_t* parent) const {
  if (edits_.empty()) return nullptr;
  auto it = edits_.find(parent);
  return it == edits_.end() ? nullptr : &it->second;
}

uint32_t TDBBinaryFile::AddOverlay(Overlay entry) {
  hasEdits_ = true;
  // Every overlay change bumps the generation, which TDBBinarySoup::Refresh compares to drop its
  // cursor.
  ++generation_;
  if (emptySlots_.empty()) {
    overlay_.push_back(std::move(entry));
    return static_cast<uint32_t>(overlay_.size() - 1);
  }
  // std::set keeps slots ordered, so the lowest emptied slot is reused first.
  const uint32_t slot = *emptySlots_.begin();
  emptySlots_.erase(emptySlots_.begin());
  overlay_[slot] = std::move(entry);
  return slot;
}

namespace {

// Slot lists are kept in slot order; a reused slot goes to its place.
void InsertSlot(std::vector<uint32_t>& slots, uint32_t slot) {
  // Keeps the vector sorted; inserting a value already present adds a second copy.
  slots.insert(std::lower_bound(slots.begin(), slots.end(), slot), slot);
}

// A slot that is not present leaves the vector unchanged.
void EraseSlot(std::vector<uint32_t>& slots, uint32_t slot) {
  auto it = std::lower_bound(slots.begin(), slots.end(), slot);
  if (it != slots.end() && *it == slot) slots.erase(it);
}

}  // namespace

// Blocks are sorted and disjoint, so searching on each block's last slot finds the block that
// holds `slot` or should. Example: with block ends 10 and 20, slot 15 maps to block 1, and slot 25
// runs past the end and also maps to block 1. The caller must ensure there is at least one block.
std::size_t TDBBinaryFile::SlotList::BlockOf(uint32_t slot) const {
  auto it = std::lower_bound(blocks_.begin(), blocks_.end(), slot,
                             [](const std::vector<uint32_t>& block, uint32_t s) { return block.back() < s; });
  return it == blocks_.end() ? blocks_.size() - 1 : static_cast<std::size_t>(it - blocks_.begin());
}

void TDBBinaryFile::SlotList::Insert(uint32_t slot) {
  // Any change resets the At cursor, since the blocks it counted through may have shifted.
  cursorBlock_ = cursorFirst_ = 0;
  ++size_;
  if (blocks_.empty()) {
    blocks_.push_back({slot});
    return;
  }
  const std::size_t b = BlockOf(slot);
  InsertSlot(blocks_[b], slot);
  // A block over 512 slots is split into its first 256 and the rest, which keeps each insert,
  // erase and walk step bounded by about one block.
  if (blocks_[b].size() > 2 * kBlock) {
    std::vector<uint32_t> upper(blocks_[b].begin() + kBlock, blocks_[b].end());
    blocks_[b].resize(kBlock);
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b) + 1, std::move(upper));
  }
}

void TDBBinaryFile::SlotList::Erase(uint32_t slot) {
  if (blocks_.empty()) return;
  cursorBlock_ = cursorFirst_ = 0;
  const std::size_t b = BlockOf(slot);
  const std::size_t before = blocks_[b].size();
  EraseSlot(blocks_[b], slot);
  // The size drops only by what was actually removed, so erasing an absent slot changes nothing.
  size_ -= before - blocks_[b].size();
  // An empty block is dropped so that BlockOf never reads back() of an empty vector.
  if (blocks_[b].empty()) blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
}

uint32_t TDBBinaryFile::SlotList::At(std::size_t k) const {
  // Moving backwards restarts from block 0. This keeps k >= cursorFirst_, so the unsigned
  // subtraction below cannot wrap.
  if (k < cursorFirst_) cursorBlock_ = cursorFirst_ = 0;
  // Example: with blocks of 256 and 300 slots and k 400, the first block is passed (cursorFirst_
  // 256), and the result is element 144 of block 1.
  while (k - cursorFirst_ >= blocks_[cursorBlock_].size()) {
    cursorFirst_ += blocks_[cursorBlock_].size();
    ++cursorBlock_;
  }
  return blocks_[cursorBlock_][k - cursorFirst_];
}

void TDBBinaryFile::AddChunk(const uint8_t* parent, const Vak::PString& name, ACSChunkPtr chunk) {
  const Key key{parent, chunk.Get()};
  // Adding the same chunk object to the same container twice is ignored.
  if (chunkSlots_.count(key)) return;
  Overlay entry;
  entry.parent = parent;
  entry.chunk = std::move(chunk);
  entry.name = name;
  const uint32_t slot = AddOverlay(std::move(entry));
  chunkSlots_.emplace(key, slot);
  // The slot goes into two places: the container's ordered list, which GetChildName indexes, and
  // the per-name list, which GetChild uses.
  edits_[parent].added.Insert(slot);
  InsertSlot(namedSlots_[Key{parent, name.GetNode()}], slot);
}

bool TDBBinaryFile::RemoveChunk(const uint8_t* parent, ACSChunk* chunk) {
  auto found = chunkSlots_.find(Key{parent, chunk});
  if (found == chunkSlots_.end()) return false;
  const uint32_t slot = found->second;
  chunkSlots_.erase(found);
  edits_[parent].added.Erase(slot);
  // The name is read from the slot before the slot is cleared below.
  auto named = namedSlots_.find(Key{parent, overlay_[slot].name.GetNode()});
  if (named != namedSlots_.end()) {
    EraseSlot(named->second, slot);
    if (named->second.empty()) namedSlots_.erase(named);
  }
  overlay_[slot] = Overlay();
  hasEdits_ = true;
  ++generation_;
  // Empty slots at the end go; those in the middle stay for reuse.
  emptySlots_.insert(slot);
  // Masked entries are not empty, so trimming stops at the first one from the end.
  while (!overlay_.empty() && overlay_.back().IsEmpty()) {
    emptySlots_.erase(static_cast<uint32_t>(overlay_.size() - 1));
    overlay_.pop_back();
  }
  return true;
}

void TDBBinaryFile::Mask(const uint8_t* payload, const uint8_t* parent) {
  // Masking the same record twice is ignored, so `masked` counts each record once.
  if (!masked_.insert({payload, parent}).second) return;
  ++edits_[parent].masked;
  Overlay entry;
  entry.record = payload;
  entry.parent = parent;
  AddOverlay(std::move(entry));
}

ACSChunkPtr TDBBinaryFile::MakeNode(const ChunkFile::Record& record) {
  const uint8_t* payload = record.payload;
  const uint32_t size = record.payloadSize;
  switch (record.fileType) {
  case ChunkFile::kFileContainer: return ACSChunkPtr(new TDBBinarySoup(this, payload, size));
  case ChunkFile::kFileInt: return ACSChunkPtr(new TDBDataChunk(this, kACSInt, payload, payload, size));
  case ChunkFile::kFileFloat: return ACSChunkPtr(new TDBDataChunk(this, kACSFloat, payload, payload, size));
  case ChunkFile::kFileRaw: return ACSChunkPtr(new TDBDataChunk(this, kACSRaw, payload, payload, size));
  case ChunkFile::kFileKUID: return ACSChunkPtr(new TDBDataChunk(this, kACSKUID, payload, payload, size));
  case ChunkFile::kFileRawAligned: {
    // Alignment counts from the body's first byte. Example: a payload at offset 37 has 37 % 16 =
    // 5, so skip is 11 and the value starts at offset 48; at offset 48, skip is 0.
    const uint32_t skip = static_cast<uint32_t>((16 - (payload - body_) % 16) % 16);
    // A record with no bytes left after the padding reads as an empty raw value.
    if (skip >= size) return ACSChunkPtr(new TDBDataChunk(this, kACSRaw, payload, nullptr, 0));
    return ACSChunkPtr(new TDBDataChunk(this, kACSRaw, payload, payload + skip, size - skip));
  }
  case ChunkFile::kFileText: {
    // Only version-0 text is checked for conversion; version-1 text is always viewed in place.
    if (version_ == 0 && size) {
      const char* text = reinterpret_cast<const char*>(payload);
      const std::size_t length = strnlen(text, size);
      bool ansi = false;
      // Any byte of 0x80 or above marks the text as ANSI, while pure ASCII is the same in both
      // encodings and stays in place.
      for (std::size_t i = 0; i < length && !ansi; ++i) ansi = static_cast<uint8_t>(text[i]) >= 0x80;
      if (ansi) {
        std::string converted(text, length);
        if (!AnsiToUtf8InPlace(converted)) converted.clear();
        ACSRawDataPtr copy;
        if (!converted.empty())
          copy = ACSRawDataCore::CreateCopy(static_cast<uint32_t>(converted.size() + 1), converted.c_str());
        return ACSChunkPtr(new TDBDataChunk(this, kACSText, payload, copy.Data(), copy.Size(), copy));
      }
    }
    return ACSChunkPtr(new TDBDataChunk(this, kACSText, payload, payload, size));
  }
  // Empty and unknown file types both read as an empty value with no data.
  default: return ACSChunkPtr(new TDBDataChunk(this, kACSEmpty, payload, nullptr, 0));
  }
}

// ---- containers read from the body -------------------------------------------

// The records of one list in file order, with an open-addressing table from
// a name to its first record and a chain on to the next record of that name.
struct TDBBinaryFile::ListIndex {
  static uint32_t Hash(const char* p, std::size_t n) {
    // The first stage is FNV-1a over the name bytes.
    uint32_t h = 2166136261u;
    for (std::size_t i = 0; i < n; ++i) h = (h ^ static_cast<uint8_t>(p[i])) * 16777619u;
    // Names that differ in their last digits differ little in the low bits,
    // which pick the slot: mix them in.
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    return h;
  }

  struct Slot {
    uint32_t hash;
    int32_t first;  // -1 marks an empty slot
    int32_t last;
  };

  // The first pass records each record's offset and payload offset in file order, so both vectors
  // are ascending.
  ListIndex(const uint8_t* list, uint32_t count) {
    const uint8_t* end = list + count;
    ChunkFile::Record record;
    for (const uint8_t* p = list; ChunkFile::ParseRecord(p, end, record, false); p = record.next) {
      starts.push_back(static_cast<uint32_t>(p - list));
      payloads.push_back(static_cast<uint32_t>(record.payload - list));
    }
    // Capacity is a power of two (at least 16) and at least twice the record count, so the table
    // is at most half full and every probe reaches an empty slot. For example, 40 records grow it
    // 16 → 32 → 64 → 128.
    std::size_t capacity = 16;
    while (capacity < starts.size() * 2) capacity *= 2;
    // A `first` of -1 marks an empty slot, and `last` lets each record be chained after the
    // previous one of the same name in file order.
    slots.assign(capacity, Slot{0, -1, -1});
    mask = capacity - 1;
    sameName.assign(starts.size(), -1);
    for (std::size_t i = 0; i < starts.size(); ++i) {
      // This pass parses names too, which the counting pass skipped.
      ChunkFile::ParseRecord(list + starts[i], end, record);
      Slot& slot = Place(list, count, record.name, record.nameLength);
      if (slot.first < 0) slot.first = static_cast<int32_t>(i);
      else sameName[static_cast<std::size_t>(slot.last)] = static_cast<int32_t>(i);
      slot.last = static_cast<int32_t>(i);
    }
  }

  // The slot of a name: its own, or the empty one where it would go.
  Slot& Place(const uint8_t* list, uint32_t count, const char* name, uint32_t length) {
    const uint32_t h = Hash(name, length);
    // Linear probing wraps through the mask. A stored hash that matches is confirmed by comparing
    // the actual names, so collisions cannot merge two different names.
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      Slot& slot = slots[i];
      if (slot.first < 0) {
        slot.hash = h;
        return slot;
      }
      if (slot.hash == h && NameAt(list, count, slot.first, name, length)) return slot;
    }
  }

  // Re-parses the record to read its name, since the index stores offsets only.
  bool NameAt(const uint8_t* list, uint32_t count, int32_t i, const char* name, uint32_t length) const {
    ChunkFile::Record record;
    return ChunkFile::ParseRecord(list + starts[static_cast<std::size_t>(i)], list + count, record) &&
           record.nameLength == length && std::memcmp(record.name, name, length) == 0;
  }

  // The first record of a name, or -1.
  int32_t First(const uint8_t* list, uint32_t count, const char* name, uint32_t length) const {
    const uint32_t h = Hash(name, length);
    for (std::size_t i = h & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots[i];
      // Reaching an empty slot ends the probe: the name is absent.
      if (slot.first < 0) return -1;
      if (slot.hash == h && NameAt(list, count, slot.first, name, length)) return slot.first;
    }
  }

  // The record whose payload starts at `offset`, or -1.
  int32_t OfPayload(uint32_t offset) const {
    // This binary search relies on payloads being in ascending order.
    auto it = std::lower_bound(payloads.begin(), payloads.end(), offset);
    return it != payloads.end() && *it == offset ? static_cast<int32_t>(it - payloads.begin()) : -1;
  }

  std::vector<uint32_t> starts;    // offsets in the list, file order
  std::vector<uint32_t> payloads;  // the same records' payloads
  std::vector<int32_t> sameName;   // the next record of the name, or -1
  std::vector<Slot> slots;
  std::size_t mask = 0;
};

const TDBBinaryFile::ListIndex& TDBBinaryFile::IndexOf(const uint8_t* list, uint32_t count) {
  // The index is keyed by list start and built once; the count given on that first call is the one
  // it holds.
  std::unique_ptr<ListIndex>& index = indexes_[list];
  if (!index) index = std::make_unique<ListIndex>(list, count);
  return *index;
}

// Lists this long are looked up through an index; shorter ones are walked.
constexpr int kIndexedRecords = 32;

TDBBinarySoup::TDBBinarySoup(TDBBinaryFile* file, const uint8_t* list, uint32_t count)
    : file_(file), list_(list), count_(count) {}

TDBBinarySoup::~TDBBinarySoup() = default;

void TDBBinarySoup::Refresh() {
  // Any edit to the file since the last walk invalidates the cursor, because masks may shift which
  // record sits at an index.
  if (generation_ == File()->generation_) return;
  generation_ = File()->generation_;
  cursorIndex_ = -1;
  cursor_ = nullptr;
}

int TDBBinarySoup::AllRecords() {
  if (all_ < 0) {
    int n = 0;
    ChunkFile::Record record;
    // The walk skips parsing names and counts records whether or not they are masked; the result
    // is cached.
    for (const uint8_t* p = list_; ChunkFile::ParseRecord(p, list_ + count_, record, false); p = record.next) ++n;
    all_ = n;
  }
  return all_;
}

const TDBBinaryFile::ListIndex* TDBBinarySoup::Index() {
  // Only lists of at least kIndexedRecords records get an index. The pointer stays valid because
  // the file owns the index through a unique_ptr in its map.
  if (!index_ && AllRecords() >= kIndexedRecords) index_ = &File()->IndexOf(list_, count_);
  return index_;
}

int TDBBinarySoup::RecordCount() {
  // A new soup over a long list need not walk it again (every record's
  // header, spread over the whole list) when the list's shared index holds
  // the records already.
  if (all_ < 0) {
    const auto found = File()->indexes_.find(list_);
    if (found != File()->indexes_.end() && found->second) all_ = static_cast<int>(found->second->starts.size());
  }
  const TDBBinaryFile::Edits* edits = File()->EditsOf(list_);
  // Masked records are hidden from the count.
  return AllRecords() - static_cast<int>(edits ? edits->masked : 0);
}

bool TDBBinarySoup::RecordAt(int index, ChunkFile::Record& out) {
  if (index < 0) return false;
  const uint8_t* end = list_ + count_;
  const TDBBinaryFile::Edits* edits = File()->EditsOf(list_);
  // With nothing masked, the index's file order is the child order, so the record is reached
  // directly.
  if (!edits || edits->masked == 0) {
    if (const TDBBinaryFile::ListIndex* names = Index()) {
      return static_cast<std::size_t>(index) < names->starts.size() &&
             ChunkFile::ParseRecord(list_ + names->starts[static_cast<std::size_t>(index)], end, out);
    }
  }
  Refresh();
  int at = 0;
  const uint8_t* p = list_;
  // Walking resumes from the cursor when it is at or before the target, so reading children 0, 1,
  // 2, … in turn costs one pass over the list.
  if (cursor_ && cursorIndex_ <= index) {
    at = cursorIndex_;
    p = cursor_;
  }
  for (ChunkFile::Record record; ChunkFile::ParseRecord(p, end, record, false); p = record.next) {
    if (File()->IsMasked(record.payload, list_)) continue;
    if (at == index) {
      cursorIndex_ = index;
      cursor_ = record.start;
      // The cursor holds the found record's start; its names-free parse is redone here with the
      // name.
      return ChunkFile::ParseRecord(p, end, out);
    }
    ++at;
  }
  return false;
}

bool TDBBinarySoup::FindRecord(const Vak::PString& name, ChunkFile::Record& out) {
  const uint8_t* end = list_ + count_;
  TDBBinaryFile* file = File();
  if (const TDBBinaryFile::ListIndex* names = Index()) {
    // The first record of the name that no edit has hidden.
    for (int32_t i = names->First(list_, count_, name.c_str(), name.Length()); i >= 0;
         i = names->sameName[static_cast<std::size_t>(i)]) {
      // The chain follows records of the same name in file order, so the first unmasked one is
      // returned.
      if (!file->IsMasked(list_ + names->payloads[static_cast<std::size_t>(i)], list_))
        return ChunkFile::ParseRecord(list_ + names->starts[static_cast<std::size_t>(i)], end, out);
    }
    return false;
  }
  ChunkFile::Record record;
  // Short lists are walked with names parsed, stopping at the first unmasked match.
  for (const uint8_t* p = list_; ChunkFile::ParseRecord(p, end, record); p = record.next) {
    if (NameEquals(record, name) && !file->IsMasked(record.payload, list_)) {
      out = record;
      return true;
    }
  }
  return false;
}

ACSChunkPtr TDBBinarySoup::FindChild(const Vak::PString& name) { return GetChild(name); }

ACSChunkPtr TDBBinarySoup::GetChild(const Vak::PString& name) {
  ChunkFile::Record record;
  TDBBinaryFile* file = File();
  if (FindRecord(name, record)) return file->MakeNode(record);
  // A body record of this name wins over any added chunk. Among added chunks, the lowest slot of
  // that name is returned.
  if (!file->namedSlots_.empty()) {
    auto named = file->namedSlots_.find(TDBBinaryFile::Key{list_, name.GetNode()});
    if (named != file->namedSlots_.end() && !named->second.empty()) return file->overlay_[named->second.front()].chunk;
  }
  return ACSChunk::GetNull();
}

int TDBBinarySoup::GetChildCount() {
  const TDBBinaryFile::Edits* edits = File()->EditsOf(list_);
  // The count is the unmasked body records plus the chunks added to this container.
  return RecordCount() + static_cast<int>(edits ? edits->added.Size() : 0);
}

Vak::PString TDBBinarySoup::GetChildName(int index) {
  if (index < 0) return Vak::PString("");
  ChunkFile::Record record;
  const int records = RecordCount();
  // Body records come first in file order, followed by added chunks in slot order. Example: with 3
  // records and 2 added chunks, index 4 is added chunk 1.
  if (index < records && RecordAt(index, record)) return Vak::PString(record.name, record.nameLength);
  const std::size_t rest = static_cast<std::size_t>(index - records);
  const TDBBinaryFile::Edits* edits = File()->EditsOf(list_);
  if (edits && rest < edits->added.Size()) return File()->overlay_[edits->added.At(rest)].name;
  return Vak::PString("");
}

void TDBBinarySoup::SetChild(const Vak::PString& name, ACSChunkPtr chunk) {
  // Null chunks are refused, so the overlay never holds an entry with no chunk.
  if (!chunk.Get() || ACSChunk::IsNullChunk(chunk.Get())) return;
  File()->AddChunk(list_, name, std::move(chunk));
}

void TDBBinarySoup::RemoveChild(ACSChunkPtr chunk) {
  if (!chunk.Get() || ACSChunk::IsNullChunk(chunk.Get())) return;
  TDBBinaryFile* file = File();
  // A chunk that was added through the overlay is taken out there. Anything else can only be a
  // node read from this list.
  if (file->RemoveChunk(list_, chunk.Get())) return;
  const uint8_t* payload = nullptr;
  // A container node is identified by its list start, which MakeNode gives as the record's
  // payload, and a value node by its payload.
  if (auto* soup = dynamic_cast<TDBBinarySoup*>(chunk.Get())) payload = soup->list_;
  else if (auto* data = dynamic_cast<TDBDataChunk*>(chunk.Get())) payload = data->Payload();
  // Payloads outside this list's bytes belong to other containers and are left alone.
  if (!payload || payload < list_ || payload >= list_ + count_) return;
  if (const TDBBinaryFile::ListIndex* names = Index()) {
    // The payload must begin an actual record of this list, not one nested inside a child, before
    // it is masked.
    if (names->OfPayload(static_cast<uint32_t>(payload - list_)) >= 0) file->Mask(payload, list_);
    return;
  }
  ChunkFile::Record record;
  const uint8_t* end = list_ + count_;
  for (const uint8_t* p = list_; ChunkFile::ParseRecord(p, end, record, false); p = record.next) {
    if (record.payload == payload) {
      file->Mask(payload, list_);
      return;
    }
  }
}

ACSChunkPtr TDBBinarySoup::CreateChunk(int type, const ACSRawDataPtr& data) {
  // New chunks are ordinary tags, not views into the body; SetChild adds them through the overlay.
  if (type == kACSContainer) return ACSChunkPtr(new TDBContainerTag);
  ACSChunkPtr node(new TDBDataTag);
  node->SetValue(type, data);
  return node;
}

// ---- values read from the body -----------------------------------------------

TDBDataChunk::TDBDataChunk(TDBBinaryFile* file, int type, const uint8_t* payload, const uint8_t* bytes, uint32_t size,
                           ACSRawDataPtr copy)
    : file_(file), copy_(std::move(copy)), bytes_(size ? bytes : nullptr), size_(bytes ? size : 0), type_(type),
      payload_(payload) {}

// Nothing is freed by hand: bytes_ points either into the file's body or into copy_, which is held
// as a member.
TDBDataChunk::~TDBDataChunk() = default;
