// The download station's merge of a downloaded asset list into the asset
// index. The first input byte picks the form: even, the rest is the file as
// received (gzip or not, which the reader takes as it is); odd, the rest is
// the list's text and is stored gzip-compressed. The merge must agree with a
// plain split of the decompressed text: the index ends holding exactly the
// KUIDs of the lines the line reader takes, up to a line over the bound,
// where the list is refused.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "assetdb/VADAssetIndex.h"
#include "fuzz/FuzzInputFile.h"
#include "fuzz/NameSweep.h"
#include "net/VADDownloadStation.h"
#include "platform/os/Env.h"

namespace {

using Key = std::tuple<int32_t, int32_t, int32_t>;
using List = VADDownloadStation::ListResult;

// Decompressed lists longer than this are merged but not checked line by
// line: the model would hold them whole.
constexpr size_t kModelBytes = size_t{8} << 20;

// The merge's pauses between runs of lines would only slow the fuzzer.
class NoPauses : public platform::EnvWrapper {
public:
  NoPauses() : EnvWrapper(platform::Env::Current()) {}
  void SleepMilliseconds(uint32_t) override {}
};

bool WriteCompressed(const std::string& path, const uint8_t* data, size_t size) {
  gzFile out = gzopen(path.c_str(), "wb");
  if (!out) return false;
  const bool written = size == 0 || gzwrite(out, data, static_cast<unsigned>(size)) == static_cast<int>(size);
  return gzclose(out) == Z_OK && written;
}

// The file's text as zlib gives it in the merge's pieces (a damaged stream
// ends at the piece it is found in); false when it is longer than the model
// takes.
bool ReadText(const std::string& path, std::string& text) {
  gzFile in = gzopen(path.c_str(), "rb");
  if (!in) return true;
  std::string piece(VADDownloadStation::kListPieceBytes, '\0');
  int n;
  while (text.size() <= kModelBytes && (n = gzread(in, piece.data(), VADDownloadStation::kListPieceBytes)) > 0)
    text.append(piece.data(), static_cast<size_t>(n));
  gzclose(in);
  return text.size() <= kModelBytes;
}

// What the merge should do with the text: the KUIDs it adds and whether it
// refuses the list.
List Model(const std::string& text, std::set<Key>& kuids) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!lineEnd) lineEnd = end;
    const size_t length = static_cast<size_t>(lineEnd - p);
    if (length > VADDownloadStation::kMaxListLineBytes) return List::kRefused;
    AssetListLine line;
    if (ParseAssetListLine(p, length, line)) kuids.emplace(line.kuid.user, line.kuid.content, line.kuid.version);
    p = lineEnd + 1;
  }
  return List::kMerged;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // No database is open here, so this takes nothing: it says the index is
  // this thread's alone, as the analysis wants to see.
  VADLock indexLock;
  indexLock.AcquireExclusive();
  static NoPauses env;
  static platform::ScopedEnv useEnv(env);
  static VADDownloadStation* station = new VADDownloadStation(false);
  const fuzz::NameSweep sweep;
  const fuzz::InputFile input("list.gz");
  const bool compress = data[0] & 1;
  if (!(compress ? WriteCompressed(input.Path(), data + 1, size - 1) : input.Write(data + 1, size - 1))) return 0;

  gVadAssetIndex.Clear();
  const List result = station->LoadAssetList(input.Path().c_str());
  if (result == List::kGivenUp) __builtin_trap();  // no worker to stop
  std::set<Key> merged;
  for (uint64_t n = 0; VADAssetInfo* record = gVadAssetIndex.RecordAt(n); ++n) {
    if (!(record->Flags() & VADAssetInfo::kDownloadStation)) __builtin_trap();
    if (gVadAssetIndex.Find(record->kuid) != record) __builtin_trap();
    merged.emplace(record->kuid.user, record->kuid.content, record->kuid.version);
  }
  if (merged.size() != gVadAssetIndex.RecordCount()) __builtin_trap();

  std::string text;
  if (ReadText(input.Path(), text)) {
    std::set<Key> expected;
    if (Model(text, expected) != result || expected != merged) __builtin_trap();
  }
  gVadAssetIndex.Clear();
  return 0;
}
