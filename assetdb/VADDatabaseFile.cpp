#include "assetdb/VADDatabaseFile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/ByteOrder.h"
#include "Vak/Bexlorn/Sync.h"
#include "platform/os/File.h"
#include "platform/os/LargeBuffer.h"
#include "platform/os/LargeRegion.h"
#include "assetdb/ChunkQueue.h"
#include "assetdb/IndexBytes.h"
#include "assetdb/KuidBaseFile.h"
#include "assetdb/PartsWalk.h"
#include "assetdb/PersistentRecordList.h"
#include "assetdb/RecordWalk.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADDependencyTable.h"
#include "assetdb/VADLock.h"
#include "assetdb/VADLog.h"
#include "assetdb/VADRecordFields.h"
#include "assetdb/VADServices.h"
#include "content/ACSFile.h"
#include "content/AppGlobals.h"
#include "content/TStream.h"
#include "content/TStreamObfuscated.h"
#include "content/VelmarEx.h"

using namespace vad_file;

namespace {

// ---- field helpers ----

void WriteBool(TStream& out, bool value) { out.WriteByte(value ? 1 : 0); }

void WriteFloat(TStream& out, float value) { out.WriteInt(std::bit_cast<uint32_t>(value)); }

// Reads of one stream that stop at its end: every length is checked against
// the bytes left before anything is taken from the stream, and a short read
// leaves the stream's error set.
class Reader {
public:
  Reader(TStream& stream, uint32_t end) : s(stream), end_(end) {}

  uint32_t Left() {
    const uint32_t at = s.Tell();
    return at < end_ ? end_ - at : 0;
  }
  bool Ok() const { return s.GetError() == 0 && !bad_; }
  void Fail() { bad_ = true; }

  bool Bool() { return s.ReadByte() != 0; }
  uint32_t U32() { return s.ReadInt(); }
  int64_t I64() { return static_cast<int64_t>(s.ReadInt64()); }
  float Float() { return std::bit_cast<float>(s.ReadInt()); }
  KUID Kuid() { return s.ReadKUID(); }
  // A length beyond the bytes left marks the read failed and takes nothing.
  template <typename Text, typename ReadFn> void TextOf(Text& out, ReadFn read) {
    const uint32_t n = s.ReadInt();
    if (s.GetError() != 0) return;
    if (n > Left()) {
      Fail();
      return;
    }
    s.SeekBuffered(-4, TStream::kCurrent);
    (s.*read)(out);
  }
  void String(Vak::String& out) { TextOf(out, &TStream::ReadString); }
  void PString(Vak::PString& out) { TextOf(out, &TStream::ReadPString); }
  void Skip(uint32_t n) {
    if (n > Left()) {
      Fail();
      return;
    }
    s.SeekBuffered(n, TStream::kCurrent);
  }
  // A chunk tree in the binary chunk form; null when it holds none.
  ACSChunkPtr Tree() {
    auto* file = new TDBBinaryFile;
    MPHandle keep(file);  // the root's nodes hold it from here on
    file->Read(s);
    ACSChunkPtr root = file->GetRoot();
    return root.IsNull() ? ACSChunkPtr() : ACSChunk::AsContainer(root.Get());
  }

  TStream& s;

private:
  uint32_t end_;
  bool bad_ = false;
};

// ---- the network blocks, when no network code is installed ----
// Their layouts belong to the download station; without it the file still
// carries empty blocks, and a stored block is read past.

void WriteEmptyUserNames(TStream& out) {
  out.WriteInt(0);  // version
  out.WriteInt(0);  // count
}

bool SkipUserNames(Reader& in) {
  if (in.U32() != 0) return false;
  const uint32_t count = in.U32();
  if (!in.Ok() || count > in.Left() / 12) return false;
  Vak::PString name;
  for (uint32_t i = 0; i < count && in.Ok(); ++i) {
    in.PString(name);
    in.Skip(8);
  }
  return in.Ok();
}

void WriteEmptyStation(TStream& out) {
  out.WriteInt(1);  // version
  out.WriteString(Vak::String());
  out.WriteInt64(0);
  out.WriteInt(0);
}

void SkipStation(Reader& in) {
  if (in.U32() != 1) return;
  Vak::String last;
  in.String(last);
  in.Skip(8);
  const uint32_t count = in.U32();
  if (!in.Ok() || count > in.Left() / 4) return;
  Vak::PString url;
  for (uint32_t i = 0; i < count && in.Ok(); ++i) in.PString(url);
}


void StoreServerTime(int64_t time) {
  SetServerTime(time);
  if (ServerTimeHandler handler = GetServerTimeHandler()) handler(time);
}

// The body of an index file being read. The records, most of it, are walked
// a window at a time; what follows them is held in memory whole, taken from
// the records' reader (else read at the first block that asks for it).
class IndexBody {
public:
  IndexBody(std::shared_ptr<IndexBytes> from, uint64_t begin, uint64_t to, uint32_t seedOf, bool isScrambled)
      : bytes(std::move(from)), position(begin), end(to), seed(seedOf), scrambled(isScrambled) {}
  TView& Stream() {
    Load();
    return *stream_;
  }
  Reader& In() {
    Load();
    return *in_;
  }
  // The length of the dependency block, when the walk in parts found where
  // it lies and it lies at `at` of Stream(); else 0.
  std::size_t DependenciesLengthAt(std::size_t at) const {
    return dependenciesLength_ && at == dependenciesAt_ ? dependenciesLength_ : 0;
  }
  // Keeps the memory Stream() reads.
  std::shared_ptr<const void> RestOwner() {
    Load();
    return rest_;
  }
  // The rest as a walk in parts read it, from `position` on.
  void Adopt(RestRead rest) {
    if (stream_ || rest.at != position || rest.size != end - position) return;
    dependenciesAt_ = rest.dependenciesAt;
    dependenciesLength_ = rest.dependenciesLength;
    rest_ = std::move(rest.bytes);
    const auto n = static_cast<uint32_t>(rest.size);
    stream_.emplace(rest_.get(), n);
    in_.emplace(*stream_, n);
  }
  // The rest from the reader of the records, which reads on to the end:
  // the bytes it holds, or reads ahead, are not read again.
  void LoadFrom(WindowReader& w) {
    if (stream_) return;
    auto n = static_cast<uint32_t>(end - position);
    uint8_t* rest = Allocate(n);
    if (w.Position() != position || !w.CopyRest(rest)) n = 0;
    stream_.emplace(rest, n);
    in_.emplace(*stream_, n);
  }

  std::shared_ptr<IndexBytes> bytes;
  uint64_t position;  // the first byte no block has read
  uint64_t end;
  uint32_t seed;
  bool scrambled;

private:
  // A failed read leaves nothing to read, which the blocks refuse.
  void Load() {
    if (stream_) return;
    auto n = static_cast<uint32_t>(end - position);
    uint8_t* rest = Allocate(n, false);
    if (!ReadRun(*bytes, position, rest, n, seed, scrambled)) n = 0;
    stream_.emplace(rest, n);
    in_.emplace(*stream_, n);
  }
  // Megabytes at 100,000 assets, written whole at once: its pages are
  // mapped in one call, not faulted in one at a time.
  uint8_t* Allocate(std::size_t n, bool populate = true) {
    n = std::max<std::size_t>(n, 1);
    auto* block = new uint8_t[n];
    rest_ = std::shared_ptr<uint8_t>(block, [](uint8_t* p) { delete[] p; });
    if (populate) platform::PopulateForWriting(block, n);
    return block;
  }
  std::shared_ptr<uint8_t> rest_;
  std::size_t dependenciesAt_ = 0;
  std::size_t dependenciesLength_ = 0;
  std::optional<TView> stream_;
  std::optional<Reader> in_;
};

} // namespace

// The body of the file is a fixed list of blocks, each read and written by
// its own pair of functions. A block absent from older versions is neither
// read nor written there; one that decides refuses the whole file when its
// read fails.
class VADIndexFileBlocks {
public:
  struct ReadContext {
    VADAssetIndex& index;
    uint32_t version;
    IndexBody& body;
    VADNetworkService* network;
    const Options& options;
    TView& Stream() { return body.Stream(); }
    Reader& In() { return body.In(); }
  };
  struct WriteContext {
    VADAssetIndex& index;
    BodyOut& out;
    VADNetworkService* network;
    const Options& options;
    // The file can be started again (it was empty): kept records may then
    // be written as they are checked, and `redo` asks for the file again
    // when one of them would not be written back as read.
    bool canRedo;
    bool redo = false;
  };
  struct Codec {
    const char* name;
    uint32_t since;  // the first version that holds the block
    bool decides;
    bool (*write)(WriteContext&);
    bool (*read)(ReadContext&);
    // What an older file without the block stands for; may be null.
    void (*absent)(ReadContext&);
  };

  static bool WriteRecords(WriteContext& c) REQUIRES_SHARED(VADLock::IndexLock());
  enum class Kept { kSame, kNotSame, kWriteFailed };
  static Kept SameWhenWritten(const VADAssetIndex::KeptRecords& kept, BodyOut* out, uint64_t readAheadFrom);
  // The kept records record by record: those made are encoded, the others
  // written as stored wherever that gives what encoding them would.
  static bool WriteKeptRecords(WriteContext& c, VADAssetIndex::KeptRecords& kept);
  // WriteKeptRecords for a long run whose record starts are known: checked
  // in chunks on other threads, written here in order.
  static bool WriteKeptRecordsInChunks(WriteContext& c, VADAssetIndex::KeptRecords& kept, uint64_t chunkBytes);
  static void CheckChunk(const VADAssetIndex::KeptRecords& kept, uint32_t generation, ChunkRoom& room,
                         WriteChunk& chunk);
  static bool RecordsLost(VADAssetIndex& index);
  static bool ReadRecords(ReadContext& c) REQUIRES(VADLock::IndexLock());
  static bool KeepRecords(ReadContext& c, uint64_t begin, uint64_t end, uint32_t count, std::vector<uint64_t> kuids,
                          std::vector<uint32_t> starts, std::vector<uint32_t> slots) REQUIRES(VADLock::IndexLock());

  static bool WriteTableA(WriteContext& c) REQUIRES_SHARED(VADLock::IndexLock()) {
    c.index.tableA_.Write(c.out.Stream());
    return true;
  }
  static bool ReadTableA(ReadContext& c) REQUIRES(VADLock::IndexLock()) { return c.index.tableA_.Read(c.Stream()); }
  static bool WriteTableB(WriteContext& c) REQUIRES_SHARED(VADLock::IndexLock()) {
    c.index.tableB_.Write(c.out.Stream());
    return true;
  }
  static bool ReadTableB(ReadContext& c) REQUIRES(VADLock::IndexLock()) { return c.index.tableB_.Read(c.Stream()); }

  static bool WriteDependencies(WriteContext& c) REQUIRES_SHARED(VADLock::IndexLock()) {
    const VADDependencyTable& table = VADDependencyTable::Instance();
    return table.Write(table.HoldsStoredBlock() ? c.out.File() : c.out.Stream());
  }
  static bool ReadDependencies(ReadContext& c) REQUIRES(VADLock::IndexLock()) {
    TView& stream = c.Stream();
    return VADDependencyTable::Instance().Read(stream, c.body.RestOwner(), c.body.DependenciesLengthAt(stream.Tell()));
  }

  static bool WriteUserNames(WriteContext& c) {
    if (c.network) c.network->WriteUserNames(c.out.Stream());
    else WriteEmptyUserNames(c.out.Stream());
    return true;
  }
  static bool ReadUserNames(ReadContext& c) {
    return c.network ? c.network->ReadUserNames(c.Stream()) : SkipUserNames(c.In());
  }

  static bool WriteLog(WriteContext& c) {
    VADLog::Instance().Write(c.out.Stream());
    return true;
  }
  static bool ReadLog(ReadContext& c) { return VADLog::Instance().Read(c.Stream()); }

  // Two texts and two bytes kept as read, the build numbers and the server
  // time.
  static bool WriteValues(WriteContext& c) REQUIRES_SHARED(VADLock::IndexLock()) {
    TStream& out = c.out.Stream();
    VADAssetIndex& x = c.index;
    out.WritePString(x.storedText[0]);
    out.WritePString(x.storedText[1]);
    WriteBool(out, x.storedByte[0]);
    WriteBool(out, x.storedByte[1]);  // the texture option
    out.WriteInt(x.latestBuild);
    out.WriteInt(x.indexBuild);
    out.WriteInt64(static_cast<uint64_t>(x.serverTime));
    return true;
  }
  static bool ReadValues(ReadContext& c) REQUIRES(VADLock::IndexLock());

  static bool WriteSettings(WriteContext& c) {
    c.index.settingsLock.Lock();
    WriteChunkFileBinary(c.index.settings, c.out.Stream());
    c.index.settingsLock.Unlock();
    return true;
  }
  static bool ReadSettings(ReadContext& c) REQUIRES(VADLock::IndexLock()) {
    ACSChunkPtr tree = c.In().Tree();
    c.index.settingsLock.Lock();
    c.index.settings = tree;
    c.index.settingsLock.Unlock();
    c.index.settingsPresent = 1;
    VADLock::AddExtraChangeFlags(VADAssetIndex::kDirtySetting);
    return true;
  }
  static void NoSettings(ReadContext& c) REQUIRES(VADLock::IndexLock()) { c.index.settingsPresent = 1; }

  static bool WriteGlobalData(WriteContext& c) REQUIRES_SHARED(VADLock::IndexLock()) {
    WriteChunkFileBinary(c.index.globalData, c.out.Stream());
    return true;
  }
  // A damaged tree reads as empty; only a short read fails.
  static bool ReadGlobalData(ReadContext& c) REQUIRES(VADLock::IndexLock()) {
    c.index.globalData = c.In().Tree();
    return c.In().Ok();
  }

  static bool WritePersistent(WriteContext& c) {
    PersistentRecordList::Global().Write(c.out.Stream());
    return true;
  }
  static bool ReadPersistent(ReadContext& c) { return PersistentRecordList::Global().Read(c.Stream()); }

  // Older versions hold a word in its place.
  static bool WriteTimeMarker(WriteContext& c) REQUIRES_SHARED(VADLock::IndexLock()) {
    c.out.Stream().WriteInt64(static_cast<uint64_t>(c.index.timeMarker_));
    return true;
  }
  static bool ReadTimeMarker(ReadContext& c) REQUIRES(VADLock::IndexLock()) {
    if (c.version <= 31) {
      c.In().Skip(4);
      return true;
    }
    const int64_t marker = c.In().I64();
    if (c.In().Ok()) c.index.timeMarker_ = marker;
    return true;
  }

  static bool WriteStation(WriteContext& c) {
    if (c.network) c.network->WriteStation(c.out.Stream());
    else WriteEmptyStation(c.out.Stream());
    return true;
  }
  static bool ReadStation(ReadContext& c) {
    if (c.network) c.network->ReadStation(c.Stream());
    else SkipStation(c.In());
    return true;
  }

  // A word read past, the membership, unused bytes and the rebuilt flag.
  static bool WriteClosing(WriteContext& c) REQUIRES_SHARED(VADLock::IndexLock()) {
    TStream& out = c.out.Stream();
    out.WriteInt(0);
    out.WriteInt(static_cast<uint32_t>(c.network ? c.network->GetMembershipStatus() : 0));
    WriteFloat(out, c.network ? c.network->GetMembershipValue() : 0.0f);
    const uint8_t trailer[kTrailerBytes] = {};
    out.WriteBytes(trailer, kTrailerBytes);
    WriteBool(out, c.index.rebuilt_ != 0);
    return true;
  }
  static bool ReadClosing(ReadContext& c) REQUIRES(VADLock::IndexLock()) {
    Reader& in = c.In();
    in.U32();
    const auto status = static_cast<int32_t>(in.U32());
    const float value = in.Float();
    if (in.Ok() && c.network) c.network->SetMembership(status, value);
    in.Skip(kTrailerBytes);
    const uint8_t rebuilt = in.Bool() ? 1 : 0;
    if (in.Ok() && rebuilt != c.index.rebuilt_) {
      c.index.rebuilt_ = rebuilt;
      VADLock::AddExtraChangeFlags(VADAssetIndex::kDirtyRebuilt);
    }
    return true;
  }

  // In file order.
  static constexpr Codec kBlocks[] = {
      {"records", kOldestVersion, true, WriteRecords, ReadRecords, nullptr},
      {"replacement table A", kOldestVersion, true, WriteTableA, ReadTableA, nullptr},
      {"replacement table B", kTableBSince, true, WriteTableB, ReadTableB, nullptr},
      {"dependency table", kOldestVersion, true, WriteDependencies, ReadDependencies, nullptr},
      {"user names", kOldestVersion, true, WriteUserNames, ReadUserNames, nullptr},
      {"log", 35, true, WriteLog, ReadLog, nullptr},
      {"stored values", kOldestVersion, true, WriteValues, ReadValues, nullptr},
      {"settings", 27, true, WriteSettings, ReadSettings, NoSettings},
      {"global data", kOldestVersion, true, WriteGlobalData, ReadGlobalData, nullptr},
      {"persistent records", kOldestVersion, true, WritePersistent, ReadPersistent, nullptr},
      {"time marker", kOldestVersion, false, WriteTimeMarker, ReadTimeMarker, nullptr},
      {"station", kOldestVersion, false, WriteStation, ReadStation, nullptr},
      {"closing values", kOldestVersion, false, WriteClosing, ReadClosing, nullptr},
  };
};

// Whether writing the kept records, once made, gives their bytes back. With
// `out`, they are written there as read while they are checked.
VADIndexFileBlocks::Kept VADIndexFileBlocks::SameWhenWritten(const VADAssetIndex::KeptRecords& kept, BodyOut* out,
                                                             uint64_t readAheadFrom) {
  if (kept.version != kVersion) return Kept::kNotSame;
  WindowReader w(*kept.bytes, kept.begin, kept.end, kept.seed, kept.scrambled, readAheadFrom);
  bool writeFailed = false;
  if (out)
    w.SetSink([&](uint8_t* bytes, std::size_t n) {
      writeFailed = !out->PutInPlace(bytes, static_cast<uint32_t>(n));
      return !writeFailed;
    });
  uint32_t count = 0;
  if (!ReadRecordCount(w, kept.end, count)) return writeFailed ? Kept::kWriteFailed : Kept::kNotSame;
  bool same = true;
  uint32_t notObsolete = 0;
  const bool whole = WalkRecords(w, count, [&](RecordReader& in, uint32_t) {
    // A record given again starts from the answers before it.
    bool sameHere = same;
    uint32_t notObsoleteHere = notObsolete;
    StoredKuid kuid;
    if (!CheckRecord(in, kept.version, kuid, sameHere, notObsoleteHere)) return false;
    same = sameHere;
    notObsolete = notObsoleteHere;
    return same;
  });
  if (whole && out) w.PassTaken();
  if (writeFailed) return Kept::kWriteFailed;
  // A record read with the answer unset gets the stamp 0, which the writer
  // takes for set while the generation is 0.
  return whole && same && (kept.generation != 0 || notObsolete == 0) ? Kept::kSame : Kept::kNotSame;
}

bool VADIndexFileBlocks::WriteRecords(WriteContext& c) {
  VADAssetIndex& index = c.index;
  if (index.recordsLost_.load()) return false;
  {
    platform::PlainMutexLock guard(index.keptMutex_);
    VADAssetIndex::KeptRecords& kept = index.kept_;
    if (index.recordsKept_.load()) {
      using Same = VADAssetIndex::KeptRecords::Same;
      if (kept.version != kVersion) kept.same = Same::kNo;
      if (kept.madeCount != 0 || kept.generation != index.ObsoleteGeneration()) return WriteKeptRecords(c, kept);
      if (kept.same == Same::kUnknown && c.canRedo) {
        // One pass: written as read while checked.
        const Kept answer = SameWhenWritten(kept, &c.out, c.options.readAheadFrom);
        if (answer == Kept::kWriteFailed) return false;
        kept.same = answer == Kept::kSame ? Same::kYes : Same::kNo;
        if (kept.same == Same::kYes) return true;
        c.redo = true;
        return false;
      }
      if (kept.same == Same::kUnknown) kept.same = SameWhenWritten(kept, nullptr, c.options.readAheadFrom) == Kept::kSame ? Same::kYes : Same::kNo;
      if (kept.same == Same::kNo) return WriteKeptRecords(c, kept);
      // As read, a window at a time.
      WindowReader w(*kept.bytes, kept.begin, kept.end, kept.seed, kept.scrambled, c.options.readAheadFrom);
      while (w.More()) {
        if (!c.out.PutInPlace(const_cast<uint8_t*>(w.Data()), static_cast<uint32_t>(w.Held()))) return false;
        w.Take(w.Held());
      }
      return !w.Failed();
    }
  }
  const VADAssetIndex::RecordSet& set = index.Made();
  if (index.recordsLost_.load()) return false;
  RecordBatches batches(c.out);
  RecordWriter& records = batches.Writer();
  records.Room(4);
  records.U32(set.sorted.Count());
  const uint32_t generation = index.ObsoleteGeneration();
  for (const VADAssetInfo* record : set.list) {
    WriteRecord(records, *record, kVersion, generation);
    batches.FlushIfFull();
  }
  return batches.Flush();
}

bool VADIndexFileBlocks::RecordsLost(VADAssetIndex& index) {
  index.recordsLost_.store(true);
  VelmarLogError("VADAssetIndex> the index file changed under the program: its records could not be read again; "
                 "the index will not be written");
  return false;
}

bool VADIndexFileBlocks::WriteKeptRecords(WriteContext& c, VADAssetIndex::KeptRecords& kept) {
  const uint64_t chunkBytes = std::max<uint64_t>(c.options.writeChunkBytes, 1);
  if (kept.starts.size() == std::size_t{kept.count} + 1 && kept.starts[0] == 4 &&
      kept.end - kept.begin >= 2 * chunkBytes)
    return WriteKeptRecordsInChunks(c, kept, chunkBytes);
  VADAssetIndex& index = c.index;
  WindowReader w(*kept.bytes, kept.begin, kept.end, kept.seed, kept.scrambled, c.options.readAheadFrom);
  RecordBatches batches(c.out);
  RecordWriter& records = batches.Writer();
  const uint32_t generation = index.ObsoleteGeneration();
  const uint32_t version = kept.version;
  // For the records that must be made to be written.
  Vak::StringArena texts;
  TextCache shared(texts);
  uint32_t count = 0;
  bool whole = ReadRecordCount(w, kept.end, count) && count == kept.count;
  if (whole) {
    records.Room(4);
    records.U32(count);
  }
  whole = whole && WalkRecords(w, count, [&](RecordReader& in, uint32_t i) {
            const uint8_t* start = w.Data();
            StoredKuid kuid;
            if (const VADAssetInfo* made = kept.MadeAlone(i)) {
              if (!SkipRecord(in, version, kuid)) return false;
              WriteRecord(records, *made, kVersion, generation);
              batches.FlushIfFull();
              return true;
            }
            const RecordReader from = in;
            bool same = version == kVersion;
            uint32_t unset = 0;
            std::size_t obsolete = 0;
            if (!CheckRecord(in, version, kuid, same, unset, &obsolete)) return false;
            if (same) {
              // As stored, with the obsolete answer the record would have
              // when made: its stamp is current or not.
              const bool current = (unset == 0 ? kept.generation : 0) == generation;
              const std::size_t size = in.Offset(start);
              records.Room(size);
              const std::size_t at = records.Size();
              records.Bytes(start, size);
              batches.Bytes()[at + obsolete] = current ? 1 : 0;
            } else {
              RecordReader again = from;
              VADAssetInfo record;
              MakeStored(again, version, kept.generation, shared, record);
              WriteRecord(records, record, kVersion, generation);
            }
            batches.FlushIfFull();
            return true;
          });
  if (!whole) return RecordsLost(index);
  return batches.Flush();
}

void VADIndexFileBlocks::CheckChunk(const VADAssetIndex::KeptRecords& kept, uint32_t generation, ChunkRoom& room,
                                    WriteChunk& chunk) {
  const std::vector<uint32_t>& starts = kept.starts;
  const uint32_t first = starts[chunk.from];
  chunk.size = starts[chunk.to] - first;
  // Not zeroed: every byte is read into it. Made with some room over, so
  // that it serves the chunks after, which end at other records.
  if (chunk.capacity < chunk.size || !chunk.bytes) {
    chunk.capacity = std::max<std::size_t>(chunk.size + chunk.size / 8, 1);
    chunk.bytes = room.Take(chunk.capacity);
  }
  if (!ReadUnscrambled(*kept.bytes, kept.begin + first, chunk.bytes, chunk.size, kept.seed, kept.scrambled))
    return;
  for (uint32_t i = chunk.from; i < chunk.to; ++i) {
    uint8_t* start = chunk.bytes + (starts[i] - first);
    const std::size_t length = starts[i + 1] - starts[i];
    RecordReader in(start, length);
    StoredKuid kuid;
    // The load found each record where the starts say: one read otherwise
    // now is a file changed under the program.
    if (kept.MadeAlone(i)) {
      if (!SkipRecord(in, kept.version, kuid) || in.Offset(start) != length) return;
      chunk.left.push_back(i);
      continue;
    }
    bool same = kept.version == kVersion;
    uint32_t unset = 0;
    std::size_t obsolete = 0;
    if (!CheckRecord(in, kept.version, kuid, same, unset, &obsolete) || in.Offset(start) != length) return;
    if (!same) {
      chunk.left.push_back(i);
      continue;
    }
    // As WriteKeptRecords sets it.
    start[obsolete] = (unset == 0 ? kept.generation : 0) == generation ? 1 : 0;
  }
  chunk.ok = true;
}

bool VADIndexFileBlocks::WriteKeptRecordsInChunks(WriteContext& c, VADAssetIndex::KeptRecords& kept,
                                                  uint64_t chunkBytes) {
  VADAssetIndex& index = c.index;
  const uint32_t generation = index.ObsoleteGeneration();
  const std::vector<uint32_t>& starts = kept.starts;
  uint8_t countBytes[4];
  if (!ReadUnscrambled(*kept.bytes, kept.begin, countBytes, 4, kept.seed, kept.scrambled) ||
      Vak::GetLE32(countBytes) != kept.count)
    return RecordsLost(index);
  std::vector<WriteChunk> chunks;
  for (uint32_t i = 0; i < kept.count;) {
    WriteChunk& chunk = chunks.emplace_back();
    chunk.from = i;
    while (++i < kept.count && starts[i] - starts[chunk.from] < chunkBytes) {
    }
    chunk.to = i;
  }
  RecordBatches batches(c.out);
  RecordWriter& records = batches.Writer();
  records.Room(4);
  records.U32(kept.count);
  // For the records that must be made to be written.
  Vak::StringArena texts;
  TextCache shared(texts);
  bool ok = true;
  ChunkRoom room;
  ChunkQueue queue(chunks, [&](WriteChunk& chunk) { CheckChunk(kept, generation, room, chunk); });
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    WriteChunk& chunk = queue.Take(k);
    if (!chunk.ok) return RecordsLost(index);
    uint8_t* bytes = chunk.bytes;
    const uint32_t first = starts[chunk.from];
    // The checked stretches go to the file as they lie, after what the
    // batch holds; the records left are encoded into the batch between.
    std::size_t at = 0;
    auto put = [&](std::size_t to) {
      if (to <= at) return;
      ok = batches.Flush() && ok;
      ok = c.out.PutInPlace(bytes + at, static_cast<uint32_t>(to - at)) && ok;
    };
    for (const uint32_t i : chunk.left) {
      const std::size_t from = starts[i] - first;
      put(from);
      if (const VADAssetInfo* made = kept.MadeAlone(i)) {
        WriteRecord(records, *made, kVersion, generation);
      } else {
        RecordReader in(bytes + from, starts[i + 1] - starts[i]);
        VADAssetInfo record;
        MakeStored(in, kept.version, kept.generation, shared, record);
        WriteRecord(records, record, kVersion, generation);
      }
      batches.FlushIfFull();
      at = starts[i + 1] - first;
    }
    put(chunk.size);
    queue.Release(k);
    if (!ok) return false;
  }
  return batches.Flush() && ok;
}

bool VADIndexFileBlocks::ReadRecords(ReadContext& c) {
  // Every record is checked here, as a read that makes it would; it is made
  // at the first question, from the file again.
  IndexBody& body = c.body;
  const uint64_t begin = body.position;
  const uint32_t parts = WalkParts(body.end - begin, c.options.walkPartBytes);
  // A long run is walked in parts, each reading its own stretch: the one
  // reader then reads no more than the count.
  WindowReader w(*body.bytes, begin, parts > 1 ? std::min<uint64_t>(begin + 4, body.end) : body.end, body.seed,
                 body.scrambled, parts == 1 ? c.options.readAheadFrom : kNoReadAhead);
  uint32_t count = 0;
  if (!ReadRecordCount(w, body.end, count)) return false;
  // Their pages mapped in one call, not faulted in as the walk fills them;
  // filled as one walk passes, never zeroed first.
  std::vector<uint64_t> kuids;
  std::vector<uint32_t> starts;
  auto prepare = [&] {
    platform::ReservePopulated(kuids, count);
    platform::ReservePopulated(starts, std::size_t{count} + 1);
  };
  std::vector<uint32_t> slots;
  if (parts > 1) {
    const RecordRun run{*body.bytes, begin, begin + 4, body.end, body.seed, body.scrambled, c.version,
                        c.options.readAheadFrom, c.options.walkPartBytes};
    RestRead rest;
    // Sized: the parts put their records in at their places at once.
    if (!WalkRecordsInParts(run, count, parts, kuids, starts, slots, rest, [&] {
          prepare();
          kuids.resize(count);
          starts.resize(std::size_t{count} + 1);
          PrepareKuidSlots(count, slots);
        }))
      return false;
    body.position = begin + starts.back();
    body.Adopt(std::move(rest));
    return KeepRecords(c, begin, body.position, count, std::move(kuids), std::move(starts), std::move(slots));
  }
  prepare();
  if (!WalkNoting(w, count, UINT64_MAX, c.version, begin, kuids, starts)) return false;
  // Find, Remove and Merge rely on one record per KUID.
  if (!FillKuidSlots(kuids, slots)) return false;
  body.position = w.Position();
  body.LoadFrom(w);
  return KeepRecords(c, begin, body.position, count, std::move(kuids), std::move(starts), std::move(slots));
}

bool VADIndexFileBlocks::KeepRecords(ReadContext& c, uint64_t begin, uint64_t end, uint32_t count,
                                     std::vector<uint64_t> kuids, std::vector<uint32_t> starts,
                                     std::vector<uint32_t> slots) {
  if (count == 0) return true;
  IndexBody& body = c.body;
  VADAssetIndex& index = c.index;
  platform::PlainMutexLock guard(index.keptMutex_);
  VADAssetIndex::KeptRecords& kept = index.kept_;
  kept.bytes = body.bytes;
  kept.begin = begin;
  kept.end = end;
  kept.seed = body.seed;
  kept.scrambled = body.scrambled;
  kept.readAheadFrom = c.options.readAheadFrom;
  kept.count = count;
  kept.version = c.version;
  kept.generation = index.ObsoleteGeneration();
  kept.same = VADAssetIndex::KeptRecords::Same::kUnknown;
  kept.kuids = std::move(kuids);
  kept.starts = std::move(starts);
  kept.slots = std::move(slots);
  kept.made.Clear();
  kept.madeCount = 0;
  index.keptCount_.store(count, std::memory_order_relaxed);
  index.recordsKept_.store(true, std::memory_order_release);
  return true;
}

bool VADIndexFileBlocks::ReadValues(ReadContext& c) {
  Reader& in = c.In();
  VADAssetIndex& x = c.index;
  const uint32_t v = c.version;
  if (v > 23) in.PString(x.storedText[0]);
  if (v > 35) {
    in.PString(x.storedText[1]);
    x.storedByte[0] = in.Bool() ? 1 : 0;
  }
  if (v > 24) x.storedByte[1] = in.Bool() ? 1 : 0;
  if (v > 29) {
    uint32_t latest = in.U32();
    const uint32_t index = in.U32();
    if (!in.Ok()) return false;
    {
      Vak::SingleLock guard(&AppGlobalsLock(), true);
      if (GetBuildNumber() > latest) latest = GetBuildNumber();
      SetBuildNumber(latest);
    }
    x.latestBuild = latest;
    x.indexBuild = index;
    if (x.indexBuild < VADAssetIndex::kInitialBuild) {
      x.indexBuild = VADAssetIndex::kInitialBuild;
      x.MarkDirty(VADAssetIndex::kDirtyRecords);
    }
    if (x.indexBuild < x.latestBuild) VADLock::AddExtraChangeFlags(VADAssetIndex::kDirtyLatestBuild);
  }
  if (v > 30) {
    x.serverTime = in.I64();
    if (!in.Ok()) return false;
    StoreServerTime(x.serverTime);
  }
  return true;
}

bool VADAssetIndex::WriteDatabase(TStream& file, const Options& options) {
  ReadHold();
  KuidBaseFile::GetUserId();
  // Kept records are written as they are checked when the file can be
  // started again; one that would not be written back as read starts it
  // again, the records then made.
  const bool canRedo = file.Tell() == 0;
  bool redo = false;
  bool ok = WriteDatabaseOnce(file, options, canRedo, redo);
  if (redo) {
    file.Truncate();
    ok = WriteDatabaseOnce(file, options, false, redo);
  }
  return ok;
}

bool VADAssetIndex::WriteDatabaseOnce(TStream& file, const Options& options, bool canRedo, bool& redo) {
  file.WriteInt(kMagic);
  file.WriteInt(kVersion);
  const uint32_t sizeAt = file.WriteSizeMarker();
  TStreamObfuscated scrambled;
  scrambled.Open(true, &file, TStreamObfuscated::kScrambled);
  BodyOut out(scrambled);
  VADIndexFileBlocks::WriteContext context{*this, out, GetVADServices().network, options, canRedo};
  bool ok = true;
  for (const auto& block : VADIndexFileBlocks::kBlocks) {
    ok = block.write(context) && ok;
    if (context.redo) break;
    ok = out.DrainIfFull() && ok;
  }
  redo = context.redo;
  ok = ok && out.Stream().GetError() == 0;
  ok = out.Drain() && ok;
  ok = ok && scrambled.GetError() == 0;
  scrambled.Open(false, nullptr, TStreamObfuscated::kPlain);
  if (redo) return false;
  file.DropReadAhead();
  file.WriteIntAt(file.Tell(), sizeAt);
  return ok && file.GetError() == 0;
}

bool VADAssetIndex::ReadDatabase(TStream& file, const Options& options) {
  // The stream's bytes from here on, copied to memory.
  const uint32_t fileSize = file.GetSize();
  const uint32_t at = file.Tell();
  const uint32_t length = at < fileSize ? fileSize - at : 0;
  auto bytes = std::make_shared<MemoryBytes>(at, length);
  if (file.ReadBuffered(length, bytes->Data()) != length) {
    Clear();
    return false;
  }
  return ReadDatabase(std::move(bytes), at, fileSize, options);
}

bool VADAssetIndex::ReadDatabase(std::shared_ptr<vad_file::IndexBytes> bytes, uint32_t at, uint32_t fileSize,
                                 const Options& options) {
  WriteHold();
  Clear();
  storedText[0] = storedText[1] = Vak::PString();
  storedByte[0] = storedByte[1] = 0;
  latestBuild = indexBuild = kInitialBuild;
  serverTime = 0;
  timeMarker_ = kTimeMarkerUnset;
  settingsPresent = 0;

  const uint32_t length = at < fileSize ? fileSize - at : 0;
  uint8_t headBytes[16];
  const uint32_t headRead = std::min<uint32_t>(length, sizeof headBytes);
  if (!bytes->ReadAt(at, headBytes, headRead)) return false;
  RecordReader head(headBytes, headRead);
  const uint32_t magic = head.U32();
  const uint32_t v = head.U32();
  const uint32_t size = head.U32();
  if (!head.Ok() || magic != kMagic || size != fileSize || v < kOldestVersion || v > kVersion) return false;
  const bool scrambled = v >= kFirstScrambled;
  const uint32_t seed = scrambled ? head.U32() : 0;
  if (!head.Ok()) return false;
  // A scrambled body starts right after the seed.
  IndexBody body(std::move(bytes), at + head.Offset(headBytes), uint64_t{at} + length, seed, scrambled);
  VADIndexFileBlocks::ReadContext context{*this, v, body, GetVADServices().network, options};
  for (const auto& block : VADIndexFileBlocks::kBlocks) {
    if (v < block.since) {
      if (block.absent) block.absent(context);
      continue;
    }
    if (!block.decides) {
      block.read(context);
      continue;
    }
    if ((&block != &VADIndexFileBlocks::kBlocks[0] && !context.In().Ok()) || !block.read(context)) {
      Clear();
      return false;
    }
  }

  // The name order is made when first asked for.
  if (sortHolds_ > 0) SortByName();
  else sortPending_.store(true, std::memory_order_release);
  SignalStartupEvent();
  return true;
}

bool WriteDatabaseFile(const char* path, const Options& options) {
  // No entry may point at asset files still waiting for their sync.
  if (platform::FlushDeferredSyncs() != platform::Error::None) return false;
  // Records kept in the file about to be emptied are made first.
  gVadAssetIndex.MakeRecordsKeptIn(path);
  Vak::File file;
  if (!file.Open(path, Vak::File::kWrite | Vak::File::kCreate).Ok()) return false;
  // Megabytes synced at the end: the disk writes them while the rest is made.
  file.StartWriteBackAsWritten();
  bool ok;
  {
    TFile stream(&file);
    ok = gVadAssetIndex.WriteDatabase(stream, options);
  }
  ok = file.Flush() && ok;
  ok = ok && file.OwnHandle().Sync() == platform::Error::None;
  return file.Close() == 0 && ok;
}

bool ReadDatabaseFile(const char* path, const Options& options) {
  platform::File file;
  const int64_t size = file.Open(path, platform::File::Access::Read, platform::File::Disposition::OpenExisting) ==
                               platform::Error::None
                           ? file.OpenedSize()
                           : -1;
  if (size < 0 || size > int64_t{UINT32_MAX}) {
    gVadAssetIndex.Clear();
    return false;
  }
  // The handle stays open while the records are kept in the file.
  return gVadAssetIndex.ReadDatabase(std::make_shared<FileBytes>(std::move(file)), 0, static_cast<uint32_t>(size),
                                    options);
}

uint32_t DatabaseFileVersion(const char* path) {
  Vak::File file;
  if (!file.Open(path, Vak::File::kReadStored).Ok()) return 0;
  TFile stream(&file);
  const uint32_t magic = stream.ReadInt();
  const uint32_t version = stream.ReadInt();
  return stream.GetError() == 0 && magic == kMagic ? version : 0;
}