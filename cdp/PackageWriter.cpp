/*
 * Writes a package as a binary chunk file while its large files stay on disk until the writer
 * reaches them. PackageStreamedFiles maps the address of each one-byte value that Add makes to a
 * file's path and size. StreamedWriter walks the tree, either the root itself or a feed's items
 * followed by the rest of the root, and writes small values whole. A file that Find recognises is
 * read, optionally LZSS-coded, and checksummed as it is written. PackageSink buffers the output
 * and patches each container's size field once its children are in; WritePackageThrough runs a
 * writer inside WriteWholeFileFrom and reports its failure.
 */
#include "cdp/PackageWriter.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include "Vak/Bexlorn/Alloc.h"
#include "Vak/Bexlorn/ByteOrder.h"
#include "cdp/ContentPackage.h"
#include "cdp/PackageKeys.h"
#include "content/ACSFile.h"
#include "content/FileHelpers.h"
#include "content/LZSSCompress.h"
#include "content/TDBTags.h"
#include "platform/os/File.h"

using namespace CDPKeys;

// The one allocated byte is the value's identity. The value adopts the byte, and the map's File
// also holds the value, so the byte's address stays taken while this object lives.
ACSChunkPtr PackageStreamedFiles::Add(const std::string& path, uint64_t size) {
  auto* byte = static_cast<uint8_t*>(Vak::Alloc::New(1));
  *byte = 0;
  const ACSRawDataPtr value = ACSRawDataCore::Create(1, byte);
  // Held here too: a stand-in dropped from the tree keeps its address, which
  // no other value can then take.
  files_[byte] = File{path, size, value};
  return ACSChunkPtr(new TDBDataTag(kACSRaw, value));
}

// A chunk is matched by the address of its data, not by its content. A value of one byte that was
// made elsewhere never matches, even if its byte is also zero.
const PackageStreamedFiles::File* PackageStreamedFiles::Find(const ACSChunkPtr& value) const {
  if (files_.empty() || value.IsNull() || value->GetDataSize() != 1) return nullptr;
  const auto found = files_.find(value->GetData());
  return found == files_.end() ? nullptr : &found->second;
}

namespace {

// The level given to every CodeStream call.
constexpr int kLevel = 9;

// The package file as it is written: a buffer in front of the device, a
// position that counts both, and sizes patched where their records began.
class PackageSink {
public:
  // `limit` is the largest Position that TooLarge accepts. WritePackageThrough passes the package
  // limit plus the header bytes.
  PackageSink(platform::File& file, std::size_t bufferBytes, uint64_t limit)
      : file_(file), room_(bufferBytes), limit_(limit) {
    bytes_.reserve(room_);
  }

  uint64_t Position() const { return flushed_ + bytes_.size(); }
  bool Failed() const { return error_ != platform::Error::None; }
  platform::Error Error() const { return error_; }
  // Past the largest body a reader takes.
  bool TooLarge() const { return Position() > limit_; }

  // Once the sink has failed, every write is dropped. Data that would overflow the buffer flushes
  // it first. A block at least as large as the buffer then goes straight to the device, so bytes_
  // never grows past room_.
  void Put(const void* data, std::size_t count) {
    if (Failed()) return;
    const auto* p = static_cast<const uint8_t*>(data);
    if (bytes_.size() + count > room_) Flush();
    if (count >= room_) {
      Keep(file_.Write(p, count));
      flushed_ += count;
      return;
    }
    bytes_.insert(bytes_.end(), p, p + count);
  }
  // Hands the head of a record over, already laid out in `bytes`.
  void Take(std::vector<uint8_t>& bytes) {
    Put(bytes.data(), bytes.size());
    // Clearing lets the caller lay out the next record's head in the same vector.
    bytes.clear();
  }
  void Patch32(uint64_t at, uint32_t value) {
    // A field still in the buffer is changed there. One already flushed is overwritten at its
    // offset on the device, which is how sizes of records larger than the buffer get patched.
    if (at >= flushed_) {
      Vak::PatchLE32(bytes_, static_cast<std::size_t>(at - flushed_), value);
      return;
    }
    uint8_t field[4];
    Vak::PutLE32(field, value);
    if (!Failed()) Keep(file_.WriteAt(static_cast<int64_t>(at), field, sizeof field));
  }
  // The bytes from `at` on are written again.
  void Rewind(uint64_t at) {
    // Within the buffer, it is simply cut back. Otherwise the buffer is dropped and the device
    // seeks back to `at`, so the next Puts overwrite what had been flushed.
    if (at >= flushed_) {
      bytes_.resize(static_cast<std::size_t>(at - flushed_));
      return;
    }
    bytes_.clear();
    flushed_ = at;
    if (!Failed()) Keep(file_.Seek(static_cast<int64_t>(at), platform::File::Origin::Begin));
  }
  // Anything still buffered is written, then the end of the file is set. The result is true only
  // if no device call has failed.
  bool Finish() {
    Flush();
    if (!Failed()) Keep(file_.SetEndOfFile());
    return !Failed();
  }

private:
  void Flush() {
    if (bytes_.empty() || Failed()) return;
    Keep(file_.Write(bytes_.data(), bytes_.size()));
    flushed_ += bytes_.size();
    bytes_.clear();
  }
  void Keep(platform::Error error) {
    // Only the first error is kept; later device calls are skipped by the Failed checks.
    if (error_ == platform::Error::None) error_ = error;
  }

  platform::File& file_;
  std::vector<uint8_t> bytes_;
  const std::size_t room_;
  const uint64_t limit_;
  uint64_t flushed_ = 0;
  platform::Error error_ = platform::Error::None;
};

// One streamed file's bytes, read in order from the start.
class FileSource final : public Vak::LZSSCompress::Source {
public:
  explicit FileSource(platform::File& file) : file_(file) {}
  // Reads from offset_ and advances it. A device error returns 0, the same as the end of the file.
  // Rewind starts again from byte 0.
  std::size_t Read(uint8_t* into, std::size_t room) override {
    std::size_t got = 0;
    if (file_.ReadAt(offset_, into, room, got) != platform::Error::None) return 0;
    offset_ += static_cast<int64_t>(got);
    return got;
  }
  bool Rewindable() const override { return true; }
  bool Rewind() override {
    offset_ = 0;
    return true;
  }

private:
  platform::File& file_;
  int64_t offset_ = 0;
};

// The coded block on its way to the sink, refused past `room` bytes as the
// whole-tree coder's output is, and signed as it goes.
class CodedOutput final : public Vak::LZBlockCoder::Output {
public:
  CodedOutput(PackageSink& sink, BlockChecksumStream& sum, uint64_t room) : sink_(sink), sum_(sum), room_(room) {}
  // Writes past room_ are cut short and the shorter count is returned. Only bytes that reached the
  // sink are added to the checksum, so the signature matches the output exactly.
  std::size_t Write(const void* bytes, std::size_t count) override {
    count = static_cast<std::size_t>(std::min<uint64_t>(count, room_ - written_));
    sink_.Put(bytes, count);
    sum_.Add(static_cast<const uint8_t*>(bytes), count);
    written_ += count;
    return count;
  }

private:
  PackageSink& sink_;
  BlockChecksumStream& sum_;
  const uint64_t room_;
  uint64_t written_ = 0;
};

class StreamedWriter {
public:
  StreamedWriter(PackageSink& sink, const PackageStreamedFiles& streamed)
      : sink_(sink), streamed_(streamed), buffer_(std::max(streamed.Limits().bufferBytes, Vak::LZSSCompress::kStreamBufferFloor)) {}

  // The first reason and file that Refuse was given. It stays kNone when only the device has
  // failed.
  PackageWriteFailure failure = PackageWriteFailure::kNone;
  std::string file;

  bool Root(const ACSChunkPtr& root) {
    Begin();
    // A null root gets the file header and nothing more. Only an "assets" child of container type
    // is walked item by item; every other child is written whole.
    if (root.Get()) {
      const int count = root.GetChildCount();
      for (int i = 0; i < count && Going(); ++i) {
        const Vak::PString name = root.GetChildName(i);
        const ACSChunkPtr child = root->FindChild(name);
        if (name == Assets() && child->GetType() == kACSContainer) WriteAssets(child, name);
        else Whole(child, name);
      }
    }
    return End();
  }

  // The "assets" record first, its items as the feed hands them over, then
  // the rest of the root.
  bool Fed(PackageItemFeed& feed) {
    Begin();
    uint64_t start;
    // On a failed head, End is never reached, so the body size is left unpatched and the write
    // fails.
    if (!Open(Assets(), kACSContainer, start)) return false;
    Vak::PString name;
    ACSChunkPtr item;
    while (Going() && feed.Next(name, item)) WriteAsset(item, name);
    // The last item is let go before the rest of the root is asked for.
    item.Release();
    if (!Going()) return false;
    if (feed.Failed()) return Refuse(PackageWriteFailure::kItem, "");
    Close(start);
    const ACSChunkPtr root = feed.Rest();
    const int count = root.GetChildCount();
    for (int i = 0; i < count && Going(); ++i) {
      const Vak::PString child = root.GetChildName(i);
      // The feed's "assets" were already written above, so the root's own copy is skipped.
      if (!(child == Assets())) Whole(root->FindChild(child), child);
    }
    return End();
  }

private:
  void Begin() {
    // The file's header words. The word at offset 12 is patched by End with the body's size once
    // the whole body is written.
    Vak::AppendLE32(head_, ChunkFile::kMagic);
    Vak::AppendLE32(head_, static_cast<uint32_t>(ChunkFile::kVersion));
    Vak::AppendLE32(head_, 0);
    Vak::AppendLE32(head_, 0xFFFFFFFFu);
    sink_.Take(head_);
  }
  bool End() {
    if (Going() && sink_.TooLarge()) return Refuse(PackageWriteFailure::kTooLarge, "");
    // The body size counts everything after the header: at Position 1000 it is 1000 minus
    // kHeaderBytes. TooLarge has already held Position to the package limit.
    sink_.Patch32(12, static_cast<uint32_t>(sink_.Position() - ChunkFile::kHeaderBytes));
    return Going();
  }
  bool Going() const { return failure == PackageWriteFailure::kNone && !sink_.Failed(); }
  // Only the first reason is recorded. Returning false lets callers end with `return Refuse(...)`.
  bool Refuse(PackageWriteFailure why, const std::string& what) {
    if (failure == PackageWriteFailure::kNone) {
      failure = why;
      file = what;
    }
    return false;
  }

  void Whole(const ACSChunkPtr& chunk, const Vak::PString& name) {
    // The whole record is laid out in head_ first. Checking size after each record lets the loops
    // stop as soon as the package is too large.
    AppendChunkRecordBinary(chunk.Get(), name, head_);
    sink_.Take(head_);
    if (sink_.TooLarge()) Refuse(PackageWriteFailure::kTooLarge, "");
  }
  // The head of a record; the position of its size field, or none.
  bool Open(const Vak::PString& name, int type, uint64_t& start) {
    // `start` is the record's first byte, its 4-byte size field. If AppendChunkRecordHead refuses,
    // nothing is written.
    start = sink_.Position();
    if (!AppendChunkRecordHead(name, type, head_)) return false;
    sink_.Take(head_);
    return true;
  }
  void Close(uint64_t start) {
    // The size excludes its own field. For a record at 100 with Position now 150, the size is 46.
    // A refused size leaves the field unpatched.
    const uint64_t size = sink_.Position() - start - 4;
    if (size > PackageFormatLimits::kBody || sink_.TooLarge()) {
      Refuse(PackageWriteFailure::kTooLarge, "");
      return;
    }
    sink_.Patch32(start, static_cast<uint32_t>(size));
  }

  void WriteAssets(const ACSChunkPtr& assets, const Vak::PString& name) {
    uint64_t start;
    // Items are written one at a time, so each one holding files on disk can be streamed rather
    // than written whole.
    if (!Open(name, kACSContainer, start)) return;
    const int count = assets.GetChildCount();
    for (int i = 0; i < count && Going(); ++i) {
      const Vak::PString itemName = assets.GetChildName(i);
      WriteAsset(assets->FindChild(itemName), itemName);
    }
    Close(start);
  }
  void WriteAsset(const ACSChunkPtr& item, const Vak::PString& name) {
    // Only container items whose "files" tree holds at least one value from Add are rebuilt. Every
    // other item keeps its bytes as they are.
    if (item->GetType() == kACSContainer && Holds(item->FindChild(Files()))) WriteItem(item, name);
    else Whole(item, name);
  }

  // Whether a tree has a streamed file in it.
  bool Holds(const ACSChunkPtr& files) const {
    // Recurses through nested containers and stops at the first value Find knows.
    if (files.IsNull() || files->GetType() != kACSContainer) return false;
    const int count = files.GetChildCount();
    for (int i = 0; i < count; ++i) {
      const ACSChunkPtr child = files->FindChild(files.GetChildName(i));
      if (child->GetType() == kACSContainer ? Holds(child) : streamed_.Find(child) != nullptr) return true;
    }
    return false;
  }

  void WriteItem(const ACSChunkPtr& item, const Vak::PString& name) {
    uint64_t start;
    if (!Open(name, kACSContainer, start)) return;
    // Children are written in their own order. A "dsid" after "files" is replaced by the text of
    // the checksum of what was just written. A "dsid" before "files" is written as it stands,
    // since the checksum is not yet known.
    const ContentPackageItem view(item);
    const bool lzss = view.GetCompression() == LZSS();
    bool filesDone = false;
    BlockChecksum sum;
    const int count = item.GetChildCount();
    for (int i = 0; i < count && Going(); ++i) {
      const Vak::PString child = item.GetChildName(i);
      const ACSChunkPtr value = item->FindChild(child);
      if (child == Files() && value->GetType() == kACSContainer) {
        sum = WriteFiles(value, child, lzss);
        filesDone = true;
      } else if (child == Dsid() && filesDone) {
        ACSChunkPtr holder;
        holder.MakeContainer();
        holder.SetChildString(child, FormatChecksum(sum));
        Whole(holder->FindChild(child), child);
      } else {
        Whole(value, child);
      }
    }
    Close(start);
  }

  // A files tree, signed as ComputeFilesChecksum signs it.
  BlockChecksum WriteFiles(const ACSChunkPtr& files, const Vak::PString& name, bool lzss) {
    // Checksums are combined in child order. Empty values are written but not signed. A failed
    // head returns the checksum as it was initially.
    BlockChecksum total;
    uint64_t start;
    if (!Open(name, kACSContainer, start)) return total;
    const int count = files.GetChildCount();
    for (int i = 0; i < count && Going(); ++i) {
      const Vak::PString childName = files.GetChildName(i);
      const ACSChunkPtr child = files->FindChild(childName);
      const int type = child->GetType();
      if (type == kACSContainer) {
        total = CombineChecksums(total, WriteFiles(child, childName, lzss));
      } else if (const PackageStreamedFiles::File* streamed = streamed_.Find(child)) {
        total = CombineChecksums(total, WriteStreamed(*streamed, childName, lzss));
      } else {
        if (type != kACSEmpty)
          total = CombineChecksums(total, ComputeBlockChecksum(child->GetData(), child->GetDataSize()));
        Whole(child, childName);
      }
    }
    Close(start);
    return total;
  }

  // A file read, coded and signed as it goes to the sink.
  BlockChecksum WriteStreamed(const PackageStreamedFiles::File& source, const Vak::PString& name, bool lzss) {
    BlockChecksumStream sum;
    uint64_t start;
    // The size listed at Add is checked before the file is opened. At write time the file must
    // still have exactly that size, or kFileChanged.
    if (source.size > streamed_.Limits().fileBytes) {
      Refuse(PackageWriteFailure::kTooLarge, source.path);
      return {};
    }
    if (!Open(name, kACSRaw, start)) return {};
    platform::File in;
    if (in.Open(source.path.c_str(), platform::File::Access::Read, platform::File::Disposition::OpenExisting) !=
        platform::Error::None) {
      Refuse(PackageWriteFailure::kFileRead, source.path);
      return {};
    }
    if (in.Size() != static_cast<int64_t>(source.size)) {
      Refuse(PackageWriteFailure::kFileChanged, source.path);
      return {};
    }
    const uint32_t length = static_cast<uint32_t>(source.size);
    bool coded = false;
    // With LZSS the value is a 4-byte length, then a coded block. If coding fails, the value is a
    // zero byte followed by the file's bytes. Without LZSS it is only the file's bytes.
    if (lzss) {
      uint8_t field[4];
      Vak::PutLE32(field, length);
      sink_.Put(field, sizeof field);
      sum.Add(field, sizeof field);
      const uint64_t block = sink_.Position();
      // The checksum state right after the length field, so that a discarded coding attempt leaves
      // no trace in the signature.
      const BlockChecksumStream signedField = sum;
      FileSource from(in);
      // A 1000-byte file may code to at most 1001 bytes; CodedOutput cuts off anything longer.
      CodedOutput out(sink_, sum, uint64_t{length} + 1);
      coded = coder_.CodeStream(out, from, length, kLevel, buffer_);
      if (!coded) {
        // Not smaller, or the file could not be read: stored as it is.
        sink_.Rewind(block);
        sum = signedField;
        const uint8_t stored = 0;
        sink_.Put(&stored, 1);
        sum.Add(&stored, 1);
      }
    }
    if (!coded && !Copy(in, length, sum)) {
      Refuse(PackageWriteFailure::kFileRead, source.path);
      return {};
    }
    Close(start);
    return sum.Result();
  }

  bool Copy(platform::File& in, uint32_t length, BlockChecksumStream& sum) {
    // Reads by offset in buffer-sized pieces. A read error, or a read of zero bytes before
    // `length`, fails, and the caller reports kFileRead. If the writer has already failed, the
    // loop just ends, and Going carries the failure.
    uint64_t offset = 0;
    while (offset < length && Going()) {
      std::size_t got = 0;
      const std::size_t want = static_cast<std::size_t>(std::min<uint64_t>(buffer_.size(), length - offset));
      if (in.ReadAt(static_cast<int64_t>(offset), buffer_.data(), want, got) != platform::Error::None || got == 0)
        return false;
      sink_.Put(buffer_.data(), got);
      sum.Add(buffer_.data(), got);
      offset += got;
    }
    return true;
  }

  PackageSink& sink_;
  const PackageStreamedFiles& streamed_;
  std::vector<uint8_t> buffer_;
  std::vector<uint8_t> head_;
  Vak::LZSSCompress coder_;
};

} // namespace

namespace {

// Writes the package through `write`, a StreamedWriter's entry point.
bool WritePackageThrough(const std::function<bool(StreamedWriter&)>& write, const char* path,
                         const PackageStreamedFiles& streamed, PackageWriteFailure& failure, std::string& file,
                         platform::Error* cause) {
  // Both outputs start cleared, so they describe only this write.
  failure = PackageWriteFailure::kNone;
  file.clear();
  const FileContentWriter produce = [&](platform::File& out, platform::Error& why) {
    // `produce` is run by WriteWholeFileFrom with the file it opened. The sink is given the
    // package limit plus the header, since TooLarge compares the whole Position.
    PackageSink sink(out, streamed.Limits().bufferBytes, streamed.Limits().packageBytes + ChunkFile::kHeaderBytes);
    StreamedWriter writer(sink, streamed);
    const bool written = write(writer) && sink.Finish();
    failure = writer.failure;
    file = writer.file;
    // A device error is passed on as `why` unless `why` already holds a reason. A failure with no
    // recorded reason becomes kWrite.
    if (!written && sink.Failed() && why == platform::Error::None) why = sink.Error();
    if (!written && failure == PackageWriteFailure::kNone) failure = PackageWriteFailure::kWrite;
    return written;
  };
  const bool written = WriteWholeFileFrom(path, produce, cause);
  // This also covers WriteWholeFileFrom failing for a reason that `produce` did not record.
  if (!written && failure == PackageWriteFailure::kNone) failure = PackageWriteFailure::kWrite;
  return written;
}

} // namespace

bool WriteStreamedPackage(const ACSChunkPtr& root, const char* path, const PackageStreamedFiles& streamed,
                          PackageWriteFailure& failure, std::string& file, platform::Error* cause) {
  return WritePackageThrough([&](StreamedWriter& writer) { return writer.Root(root); }, path, streamed, failure,
                             file, cause);
}

bool WriteFedPackage(PackageItemFeed& feed, const char* path, const PackageStreamedFiles& streamed,
                     PackageWriteFailure& failure, std::string& file, platform::Error* cause) {
  return WritePackageThrough(
      [&](StreamedWriter& writer) {
        // The feed is started from its first item each time `produce` runs, since a write may be
        // made twice.
        feed.Start();
        return writer.Fed(feed);
      },
      path, streamed, failure, file, cause);
}
