// The asset index file reader. The first input byte chooses the form: below
// 0x80 the rest is a whole file as stored; from 0x80 on the rest is a body
// that gets a valid header of version 20 + (byte % 17), and from version 34 a
// seed and the scrambling, so the fuzzer works on the blocks themselves.
// A read either fails and leaves the index empty, or succeeds; an index read
// writes a file that reads back with the same records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Vak/Bexlorn/ByteOrder.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADDatabaseFile.h"
#include "content/DynamicBuffer.h"
#include "content/TStream.h"
#include "content/TStreamObfuscated.h"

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t form = data[0];
  ++data;
  --size;
  auto make = [&](TBuffer& input) {
    if (form < 0x80) Fill(input, data, size);
    else WrapBody(vad_file::kOldestVersion + form % 17, data, size, input);
  };
  TBuffer input;
  make(input);

  if (!gVadAssetIndex.ReadDatabase(input)) {
    if (gVadAssetIndex.RecordCount() != 0) __builtin_trap();
    return 0;
  }
  const uint32_t count = gVadAssetIndex.RecordCount();
  TBuffer written;
  if (!gVadAssetIndex.WriteDatabase(written)) __builtin_trap();
  written.GetBuffer().SetPosition(0);
  if (!gVadAssetIndex.ReadDatabase(written)) __builtin_trap();
  if (gVadAssetIndex.RecordCount() != count) __builtin_trap();

  // The first record made alone, changed, with the obsolete answers gone
  // stale, writes the body it writes when all records are made.
  if (count > 0) {
    KUID first;
    std::string body[2];
    for (const bool whole : {true, false}) {
      TBuffer again;
      make(again);
      if (!gVadAssetIndex.ReadDatabase(again)) __builtin_trap();
      VADAssetInfo* record = whole ? gVadAssetIndex.RecordAt(0) : gVadAssetIndex.Find(first);
      if (!record) __builtin_trap();
      first = record->kuid;
      record->sizeOnDisk += 1;
      gVadAssetIndex.RaiseObsoleteGeneration();
      TBuffer out;
      if (!gVadAssetIndex.WriteDatabase(out)) __builtin_trap();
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
