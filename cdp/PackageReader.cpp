#include "cdp/PackageReader.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "Vak/Bexlorn/ByteOrder.h"
#include "cdp/PackageKeys.h"
#include "content/ACSFile.h"
#include "content/ACSFileValue.h"

namespace {

using Record = PackageReader::Record;

// Bytes of a file read at offsets through one window, which the walks of
// record heads mostly find in place.
class FileWindow {
public:
  explicit FileWindow(platform::File& file) : file_(file), bytes_(kRoom) {}

  // The bytes [at, at + count), or null when the file does not hold them.
  const uint8_t* At(uint64_t at, std::size_t count) {
    if (at >= start_ && at + count <= start_ + filled_) return bytes_.data() + (at - start_);
    std::size_t got = 0;
    if (file_.ReadAt(static_cast<int64_t>(at), bytes_.data(), bytes_.size(), got) != platform::Error::None) got = 0;
    start_ = at;
    filled_ = got;
    return got >= count ? bytes_.data() : nullptr;
  }

private:
  static constexpr std::size_t kRoom = std::size_t{64} << 10;
  platform::File& file_;
  std::vector<uint8_t> bytes_;
  uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

// The head of the record at `at` of the list ending at `end`; false as
// ChunkFile::ParseRecord is: the list's end, or a record that does not fit.
bool ReadHead(FileWindow& window, uint64_t at, uint64_t end, Record& out) {
  constexpr uint64_t kRecordHead = 5;
  if (end - at <= kRecordHead) return false;
  const uint8_t* head = window.At(at, kRecordHead);
  if (!head) return false;
  const uint64_t size = Vak::GetLE32(head);
  const uint32_t n = head[4];
  if (size > end - at - 4 || n + 2 > size) return false;
  const uint8_t* rest = window.At(at + kRecordHead, n + 1);
  if (!rest) return false;
  const char* name = reinterpret_cast<const char*>(rest);
  out.at = at;
  out.size = static_cast<uint32_t>(size);
  out.name.assign(name, strnlen(name, n));
  out.type = rest[n];
  out.payload = at + kRecordHead + n + 1;
  out.payloadSize = static_cast<uint32_t>(size - n - 2);
  return true;
}

uint64_t Next(const Record& record) { return record.at + 4 + record.size; }

// The walk a loaded file's body gets before use, over heads alone.
bool RecordsFit(FileWindow& window, uint64_t at, uint64_t end, int depth) {
  if (depth > ChunkFile::kMaxDepth) return false;
  Record record;
  for (; end - at > 5; at = Next(record)) {
    if (!ReadHead(window, at, end, record)) return false;
    if (record.type == ChunkFile::kFileContainer &&
        !RecordsFit(window, record.payload, record.payload + record.payloadSize, depth + 1))
      return false;
  }
  return true;
}

// The name of the record that keeps the others' offsets, which no package
// name can be.
constexpr char kFillerName[] = "\x01";

// A chunk file of `records` (whole records of a package's body, the first
// `offset` bytes into it): behind a filler record, so that each keeps its
// offset modulo 16, which aligned values count from.
ACSChunkPtr ParseRecords(int32_t version, uint64_t offset, const std::vector<uint8_t>& records) {
  constexpr uint32_t kFillerHead = 4 + 1 + sizeof kFillerName + 1;
  uint32_t filler = static_cast<uint32_t>(offset % 16);
  while (filler < kFillerHead) filler += 16;
  std::vector<uint8_t> file;
  file.reserve(ChunkFile::kHeaderBytes + filler + records.size());
  Vak::AppendLE32(file, ChunkFile::kMagic);
  Vak::AppendLE32(file, static_cast<uint32_t>(version));
  Vak::AppendLE32(file, 0);
  Vak::AppendLE32(file, static_cast<uint32_t>(filler + records.size()));
  Vak::AppendLE32(file, filler - 4);
  file.push_back(sizeof kFillerName);
  file.insert(file.end(), kFillerName, kFillerName + sizeof kFillerName);
  file.push_back(ChunkFile::kFileEmpty);
  file.resize(ChunkFile::kHeaderBytes + filler, 0);
  file.insert(file.end(), records.begin(), records.end());
  return ACSChunkPtr::FromBinaryBytes(file.data(), static_cast<uint32_t>(file.size()));
}

bool ReadBytes(platform::File& file, uint64_t at, uint64_t count, std::vector<uint8_t>& out) {
  out.resize(static_cast<std::size_t>(count));
  std::size_t got = 0;
  return count == 0 ||
         (file.ReadAt(static_cast<int64_t>(at), out.data(), out.size(), got) == platform::Error::None && got == count);
}

} // namespace

bool PackageReader::Open(Vak::String& error, const char* path) {
  error = "";
  items_.clear();
  file_.Close();
  path_ = path ? path : "";
  const auto fail = [&](const char* text) {
    items_.clear();
    file_.Close();
    error = text;
    return false;
  };
  uint8_t head[ChunkFile::kHeaderBytes];
  std::size_t got = 0;
  if (!path || file_.Open(path, platform::File::Access::Read, platform::File::Disposition::OpenExisting) !=
                   platform::Error::None ||
      file_.ReadAt(0, head, sizeof head, got) != platform::Error::None || got != sizeof head)
    return fail(PackageNotReadable());
  version_ = static_cast<int32_t>(Vak::GetLE32(head + 4));
  const auto length = static_cast<int32_t>(Vak::GetLE32(head + 12));
  bodyEnd_ = ChunkFile::kHeaderBytes + static_cast<uint64_t>(length);
  FileWindow window(file_);
  if (Vak::GetLE32(head) != ChunkFile::kMagic || length <= 0 || (version_ != 0 && version_ != 1) ||
      static_cast<int64_t>(bodyEnd_) > file_.Size() || !RecordsFit(window, ChunkFile::kHeaderBytes, bodyEnd_, 0))
    return fail(PackageNotReadable());

  // The tables are read in; the first "assets" is the one the tree finds,
  // and its items are only listed.
  std::vector<uint8_t> tables;
  std::vector<uint8_t> bytes;
  uint64_t tablesAt = 0;
  Record assets;
  bool assetsSeen = false;
  Record record;
  for (uint64_t at = ChunkFile::kHeaderBytes; ReadHead(window, at, bodyEnd_, record); at = Next(record)) {
    if (!assetsSeen && record.name == CDPKeys::Assets().c_str()) {
      assets = record;
      assetsSeen = true;
      continue;
    }
    if (tables.empty()) tablesAt = record.at - ChunkFile::kHeaderBytes;
    if (!ReadBytes(file_, record.at, uint64_t{4} + record.size, bytes)) return fail(PackageNotReadable());
    tables.insert(tables.end(), bytes.begin(), bytes.end());
  }
  if (assetsSeen && assets.type == ChunkFile::kFileContainer) {
    std::unordered_map<std::string, std::size_t> first;
    const uint64_t end = assets.payload + assets.payloadSize;
    for (uint64_t at = assets.payload; ReadHead(window, at, end, record); at = Next(record)) {
      const auto [found, fresh] = first.try_emplace(record.name, items_.size());
      items_.push_back(fresh ? record : items_[found->second]);
    }
  }
  if (const char* failure = CheckPackageRoot(ParseRecords(version_, tablesAt, tables), GetAssetCount()))
    return fail(failure);
  return true;
}

ACSChunkPtr PackageReader::ReadNode(const Record& record) {
  std::vector<uint8_t> bytes;
  if (!ReadBytes(file_, record.at, uint64_t{4} + record.size, bytes)) return ACSChunkPtr();
  const ACSChunkPtr tree = ParseRecords(version_, record.at - ChunkFile::kHeaderBytes, bytes);
  return tree.Get() ? tree->FindChild(tree.GetChildName(1)) : ACSChunkPtr();
}

ACSChunkPtr PackageReader::ReadContainerInParts(const Record& record, uint64_t& held) {
  ACSChunkPtr tree;
  tree.MakeContainer();
  FileWindow window(file_);
  Record child;
  const uint64_t end = record.payload + record.payloadSize;
  for (uint64_t at = record.payload; ReadHead(window, at, end, child); at = Next(child)) {
    ACSChunkPtr node;
    if (child.type == ChunkFile::kFileContainer && child.size > options_.wholeItemBytes) {
      node = ReadContainerInParts(child, held);
    } else if (child.type == ChunkFile::kFileRaw && child.payloadSize >= options_.stayOnDiskFrom) {
      // Its own handle: the value may outlive the reader.
      platform::File own;
      if (own.Open(path_, platform::File::Access::Read, platform::File::Disposition::OpenExisting) ==
          platform::Error::None) {
        node = ACSChunkPtr(new ACSFileValue(std::move(own), child.payloadSize, child.payload));
        held += kStayOnDiskFrom;  // its share: a handle and the window that writes it
      }
    }
    if (!node.Get()) {
      node = ReadNode(child);
      held += child.size;
    }
    // Appended in the file's order, a name met again included, as the
    // file's own tree lists them.
    if (node.Get()) tree->SetChild(Vak::PString(child.name.c_str()), node);
  }
  return tree;
}

ContentPackageItem PackageReader::ReadAsset(int index, uint64_t* held) {
  uint64_t bytes = 0;
  ACSChunkPtr tree;
  const Record& record = items_[static_cast<std::size_t>(index)];
  if (record.type == ChunkFile::kFileContainer) {
    if (record.size <= options_.wholeItemBytes) {
      tree = ReadNode(record);
      bytes = record.size;
    } else {
      tree = ReadContainerInParts(record, bytes);
    }
  }
  if (held) *held = bytes;
  return ContentPackageItem(tree);
}
