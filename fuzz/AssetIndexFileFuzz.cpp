// The asset index file reader, from a file as the program reads it
// (ReadDatabaseFile). The first input byte chooses the form: below 0x80 the
// rest is a whole file as stored; from 0x80 on the rest is a body that gets a
// valid header of version 20 + (byte - 0x80) % 17 (0x90: the current 36),
// and from version 34 a seed and the scrambling, so the fuzzer works on the
// blocks themselves. Bit 0x40 of the byte reads every body ahead on the
// second thread (the program does from 2 MiB on); bit 0x20 cuts the file to
// half once it is read, before the records kept in it are made.
// A read either fails and leaves the index empty, or succeeds. The records of
// an index read are made (they are kept as bytes until asked for) and looked
// up by KUID; the file written from the kept bytes and the one written from
// the made records both read back with the same records. A file cut under
// the index gives the records it still can, and no others.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Vak/Bexlorn/ByteOrder.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADDatabaseFile.h"
#include "content/DynamicBuffer.h"
#include "content/TStream.h"
#include "content/TStreamObfuscated.h"
#include "fuzz/FuzzInputFile.h"

namespace {

void Fill(TBuffer& stream, const uint8_t* data, size_t size) {
  if (size) stream.GetBuffer().Write(data, static_cast<uint32_t>(size));
  stream.GetBuffer().SetPosition(0);
}

// Header, seed and scrambled body around `body`.
void WrapBody(uint32_t version, const uint8_t* body, size_t size, TBuffer& out) {
  const bool seeded = version >= vad_file::kFirstScrambled;
  out.WriteInt(vad_file::kMagic);
  out.WriteInt(version);
  out.WriteInt(static_cast<uint32_t>(vad_file::kHeaderBytes + (seeded ? 4 : 0) + size));
  TStreamObfuscated scrambled;
  scrambled.Open(true, &out, seeded ? TStreamObfuscated::kScrambled : TStreamObfuscated::kPlain);
  if (size) scrambled.WriteBytes(body, static_cast<uint32_t>(size));
  scrambled.Open(false, nullptr, TStreamObfuscated::kPlain);
  out.DropReadAhead();
  out.GetBuffer().SetPosition(0);
}

// What a record holds, in the order it is stored; the obsolete stamp only as
// whether it is current, the generation moving on between reads.
std::string Fields(VADAssetInfo& r) {
  std::string out;
  const auto add = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  const auto text = [&](const char* s) { add(s, std::strlen(s) + 1); };
  const int32_t kuid[6] = {r.kuid.user, r.kuid.content, r.kuid.version,
                           r.mapKuid.user, r.mapKuid.content, r.mapKuid.version};
  add(kuid, sizeof kuid);
  for (const Vak::String* s : {&r.categoryClasses, &r.name, &r.regionList, &r.eraList, &r.keywords,
                               &r.editingPath, &r.archivePath, &r.localPath, &r.description, &r.secondaryName})
    text(*s);
  text(r.archiveName.c_str());
  const uint8_t bytes[6] = {r.Flags(), r.StateFlags(), r.permissions, r.hasScripts, r.localRating,
                            static_cast<uint8_t>(r.obsoleteStamp == gVadAssetIndex.ObsoleteGeneration())};
  add(bytes, sizeof bytes);
  add(&r.sizeOnDisk, sizeof r.sizeOnDisk);
  add(&r.build, sizeof r.build);
  add(&r.firstInstalled, sizeof r.firstInstalled);
  add(&r.lastInstalled, sizeof r.lastInstalled);
  add(&r.contentHash, sizeof r.contentHash);
  // Built from the fields above when first asked for.
  text(r.KeywordList());
  return out;
}

// Makes the records of the index just read, walks them in order and looks
// each up by its KUID.
std::vector<std::string> Records() REQUIRES(VADLock::IndexLock()) {
  std::vector<std::string> records;
  for (uint64_t n = 0;; ++n) {
    VADAssetInfo* record = gVadAssetIndex.RecordAt(n);
    if (!record) break;
    const VADAssetInfo* found = gVadAssetIndex.Find(record->kuid);
    if (!found || !(found->kuid == record->kuid)) __builtin_trap();
    (void)record->DisplayName();
    records.push_back(Fields(*record));
  }
  if (records.size() != gVadAssetIndex.RecordCount()) __builtin_trap();
  for (uint32_t n = 0; n < records.size(); ++n)
    if (!gVadAssetIndex.SortedAt(n)) __builtin_trap();
  return records;
}

void Write(TBuffer& out, const vad_file::Options& options) REQUIRES(VADLock::IndexLock()) {
  if (!gVadAssetIndex.WriteDatabase(out, options)) __builtin_trap();
  out.GetBuffer().SetPosition(0);
}

// Reads `file` back: it must give `records`.
void ReadBack(TBuffer& file, const std::vector<std::string>& records, const vad_file::Options& options)
    REQUIRES(VADLock::IndexLock()) {
  if (!gVadAssetIndex.ReadDatabase(file, options)) {
    // An index without records is written as an empty file.
    if (!records.empty()) __builtin_trap();
    return;
  }
  if (Records() != records) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const fuzz::InputFile file("assets.tdx");
  if (size == 0) return 0;
  // No database is open here, so this takes nothing: it says the index is
  // this thread's alone, as the analysis wants to see.
  VADLock indexLock;
  indexLock.AcquireExclusive();
  const uint8_t form = data[0];
  ++data;
  --size;
  TBuffer input;
  if (form < 0x80) Fill(input, data, size);
  else WrapBody(vad_file::kOldestVersion + (form - 0x80) % 17, data, size, input);
  const DynamicBuffer& stored = input.GetBuffer();
  if (!file.Write(stored.Data(), stored.Size())) return 0;
  vad_file::Options options;
  if (form & 0x40) options.readAheadFrom = 1;

  if (!ReadDatabaseFile(file.Path().c_str(), options)) {
    if (gVadAssetIndex.RecordCount() != 0) __builtin_trap();
    return 0;
  }
  if (form & 0x20) {
    // The records still kept in the file are made from what is left of it;
    // those that cannot be are gone, the rest are sound.
    if (!file.Write(stored.Data(), stored.Size() / 2)) __builtin_trap();
    gVadAssetIndex.MakeRecordsKeptIn(file.Path().c_str());
    (void)Records();
    gVadAssetIndex.Clear();
    return 0;
  }
  const uint32_t count = gVadAssetIndex.RecordCount();
  // Written before the records are made: the kept bytes as read.
  TBuffer kept;
  Write(kept, options);
  const std::vector<std::string> records = Records();
  TBuffer made;
  Write(made, options);
  ReadBack(made, records, options);
  ReadBack(kept, records, options);

  // The first record made alone, changed, with the obsolete answers gone
  // stale, writes the body it writes when all records are made.
  if (count > 0) {
    KUID first;
    std::string body[2];
    for (const bool whole : {true, false}) {
      if (!ReadDatabaseFile(file.Path().c_str(), options)) __builtin_trap();
      if (whole) gVadAssetIndex.MakeRecordsKeptIn(file.Path().c_str());
      VADAssetInfo* record = whole ? gVadAssetIndex.RecordAt(0) : gVadAssetIndex.Find(first);
      if (!record) __builtin_trap();
      first = record->kuid;
      record->sizeOnDisk += 1;
      gVadAssetIndex.RaiseObsoleteGeneration();
      TBuffer out;
      if (!gVadAssetIndex.WriteDatabase(out, options)) __builtin_trap();
      const DynamicBuffer& b = out.GetBuffer();
      std::string bytes(reinterpret_cast<const char*>(b.Data()), b.Size());
      constexpr uint32_t kBody = vad_file::kHeaderBytes + 4;
      if (bytes.size() < kBody) __builtin_trap();
      const uint32_t seed = Vak::GetLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + vad_file::kHeaderBytes);
      TStreamObfuscated::UnscrambleBlock(kBody, reinterpret_cast<uint8_t*>(bytes.data()) + kBody,
                                         static_cast<uint32_t>(bytes.size() - kBody), seed);
      body[whole] = bytes.substr(kBody);
    }
    if (body[0] != body[1]) __builtin_trap();
  }
  gVadAssetIndex.Clear();
  return 0;
}
