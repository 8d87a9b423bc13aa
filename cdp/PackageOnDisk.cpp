#include "cdp/PackageOnDisk.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Vak/Bexlorn/ByteOrder.h"
#include "content/LZSSCompress.h"

namespace {

// The stored form's size field, before the block.
constexpr uint32_t kSizeField = 4;

// Bytes of a file on disk read in turn from an offset.
class FileSourceAt final : public Vak::LZSSCompress::Source {
public:
  FileSourceAt(platform::File& file, uint64_t at) : file_(file), at_(at) {}
  size_t Read(uint8_t* into, size_t room) override {
    std::size_t got = 0;
    if (file_.ReadAt(static_cast<int64_t>(at_), into, room, got) != platform::Error::None) return 0;
    at_ += got;
    return got;
  }

private:
  platform::File& file_;
  uint64_t at_;
};

// Large files are set on their way to the disk a piece at a time while the
// next is written: the sync that follows (or the file system's) waits for less.
constexpr uint64_t kWriteBackPiece = uint64_t{64} << 20;

// Decoded bytes appended to a file.
class FileSink final : public Vak::LZSSCompress::Sink {
public:
  explicit FileSink(platform::File& file) : file_(file) {}
  bool Put(const uint8_t* bytes, size_t count) override {
    if (file_.Write(bytes, count) != platform::Error::None) {
      failed_ = true;
      return false;
    }
    written_ += count;
    if (written_ - started_ >= kWriteBackPiece) {
      file_.StartWriteBack(static_cast<int64_t>(started_), static_cast<int64_t>(written_ - started_));
      started_ = written_;
    }
    return true;
  }

  bool Failed() const { return failed_; }

private:
  platform::File& file_;
  bool failed_ = false;
  uint64_t written_ = 0;
  uint64_t started_ = 0;
};

// Where a stored value still on disk starts and how it is to be written: its
// bytes as they are (`copy` of them from `from`), or an LZSS block to decode
// to `size` bytes. False when the value cannot hold a file in that form.
struct OnDiskForm {
  uint64_t from = 0;
  uint64_t copy = 0;
  bool decode = false;
  uint32_t block = 0;
  uint64_t size = 0;
};
bool ReadOnDiskForm(ACSFileValue& value, bool lzss, OnDiskForm& form) {
  form.from = value.Offset();
  form.copy = value.GetDataSize();
  if (!lzss) return true;
  uint8_t head[kSizeField + 1];
  std::size_t got = 0;
  const uint32_t stored = value.GetDataSize();
  if (stored <= kSizeField || value.Source().ReadAt(static_cast<int64_t>(form.from), head, sizeof head, got) !=
                                   platform::Error::None || got != sizeof head)
    return false;
  form.size = Vak::GetLE32(head);
  form.block = stored - kSizeField;
  form.from += kSizeField;
  // A block stored as it is (level 0) holds the file after its header.
  if (head[kSizeField] == 0) {
    if (form.block - 1 != form.size) return false;
    form.from += 1;
    form.copy = form.size;
    return true;
  }
  form.decode = true;
  return true;
}

} // namespace

OnDiskResult WriteOnDiskValue(ACSFileValue& value, bool lzss, platform::File& file) {
  OnDiskForm form;
  if (!ReadOnDiskForm(value, lzss, form)) return OnDiskResult::kDecodeFailed;
  platform::File& source = value.Source();
  if (form.decode) {
    FileSourceAt from(source, form.from);
    FileSink into(file);
    std::vector<uint8_t> window;
    uint64_t written = 0;
    Vak::LZSSCompress lz;
    const bool decoded = lz.DecodeStream(from, form.block, into, form.size + 1, written, window);
    if (into.Failed()) return OnDiskResult::kWriteFailed;
    return decoded && written == form.size ? OnDiskResult::kOk : OnDiskResult::kDecodeFailed;
  }
  for (uint64_t at = 0; at < form.copy;) {
    const uint64_t piece = std::min(kWriteBackPiece, form.copy - at);
    uint64_t copied = 0;
    if (file.CopyFrom(source, static_cast<int64_t>(form.from + at), piece, copied) != platform::Error::None ||
        copied != piece)
      return OnDiskResult::kWriteFailed;
    if (form.copy > kWriteBackPiece) file.StartWriteBack(static_cast<int64_t>(at), static_cast<int64_t>(piece));
    at += piece;
  }
  return OnDiskResult::kOk;
}
