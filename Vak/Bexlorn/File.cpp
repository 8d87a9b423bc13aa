/*
 * Reads and writes a file's content through one buffer of kBufferSize bytes. The file is either
 * plain on disk through the object's own platform handle, or reached through a substitution router
 * for names of the form "sub:rest". Open resets all state, lets the router or the platform open
 * the file, then Probe decides whether the content is packed in blocks behind a head. The buffer
 * holds either read data (valid_ bytes from bufferPos_, cursor_ inside them) or dirty_ bytes
 * waiting to be written; Flush, Seek and Close keep these two uses apart. A file written
 * compressed is written plain and packed by Pack at Close; the static operations send prefixed
 * names to the router and all others to the platform.
 */
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/ByteOrder.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/CompressedFileFormat.h"
#include "Vak/Bexlorn/Exception.h"
#include "platform/os/FileSystem.h"
#include "platform/os/NativePath.h"
#include "platform/os/Thread.h"

namespace Vak {

namespace {

constexpr const char* kSource = "Vak/Bexlorn/File";

// Message texts for the result codes, exposed through File::results; each entry pairs a code's
// name with its text.
const ResultTable kFileResults[] = {
    {"RES_UNKNOWN", "Unknown file error"},
    {"RES_FILENOTFOUND", "File not found"},
    {"RES_ALREADYOPEN", "File is already open"},
    {"RES_MODENOTSUPPORTED", "Open mode not supported"},
    {"RES_CANTWRITECOMPRESSED", "Can't write to a compressed file"},
    {"RES_NOTCOMPRESSED", "Can't open non-compressed as read compressed file"},
    {"RES_SUBSTNOTFOUND", "Subst not found"},
    {"RES_FILEALREADYEXISTS", "File already exists"},
    {"RES_READONLY", "File is read-only"},
};

// Bits of flags_: with kOwnsBuffer the destructor frees buffer_; with kSharedHandle handle_
// belongs to someone else, so ReleaseHandle leaves it open.
constexpr uint8_t kOwnsBuffer = 1;
constexpr uint8_t kSharedHandle = 2;

// Changed and read from any thread: files open and close everywhere, and
// the substitution list installs itself whenever a substitute is made.
std::atomic<FileSubstRouter*> gRouter{nullptr};
// Raised only at the end of a successful Opening and lowered only by Close of an open file, so an
// Abandoned open never counts.
std::atomic<unsigned> gOpenFiles{0};
// Bumped on every try of CreateTemporary, so two tries in one process never build the same name,
// whichever threads make them.
std::atomic<uint32_t> gTempCounter{0};

[[noreturn]] void Throw(const char* reason) { throw FileEx(kSource, 0, reason); }

// The substitute named by "name:rest" (two characters at least), else -1.
int SubstLength(const char* name) {
  // A length below 2, such as a one-letter drive prefix, gives -1, and the name stays a plain
  // path.
  int n = FilePath::SubstNameLength(name);
  return n >= 2 ? n : -1;
}

// The name inside a substitute: after the colon, one leading separator dropped.
const char* Inner(const char* name, int substLength) {
  // Example: "data:/maps/x" with substLength 4 gives "maps/x".
  const char* p = name + substLength + 1;
  return (*p == '\\' || *p == '/') ? p + 1 : p;
}

bool IsSep(char c) { return c == '\\' || c == '/'; }

// A static operation through the router; false without one.
template <class Operation> bool Routed(Operation operation) {
  // Loaded once, so the router that was tested is the one called even if SetSubstRouter swaps it
  // meanwhile.
  FileSubstRouter* const router = gRouter.load();
  return router && operation(*router);
}

} // namespace

const ResultTableSpan File::results = {kFileResults, sizeof kFileResults / sizeof kFileResults[0]};

FileSubstRouter::~FileSubstRouter() = default;

void File::SetSubstRouter(FileSubstRouter* router) { gRouter.store(router); }
unsigned File::OpenFiles() { return gOpenFiles.load(); }

File::File() : buffer_(new uint8_t[kBufferSize]), flags_(kOwnsBuffer) {}

// Close can throw from a flush or from the router; a destructor must not, so its failure is
// dropped. The buffer is freed only after Close, because Flush writes from it.
File::~File() {
  try {
    Close();
  } catch (...) {
  }
  if (flags_ & kOwnsBuffer) delete[] buffer_;
}

// The flag stops ReleaseHandle from closing a handle the object did not open.
void File::AttachHandle(platform::File* shared) {
  handle_ = shared;
  flags_ |= kSharedHandle;
}

void File::UseOwnHandle() {
  handle_ = &ownHandle_;
  flags_ &= ~kSharedHandle;
}

void File::ReleaseHandle() {
  if (!(flags_ & kSharedHandle)) ownHandle_.Close();
  handle_ = nullptr;
}

// Example: "data:maps/x" gives substitute "data" and name "maps/x". The rest after the colon is
// passed on as it is, leading separator included.
File::Result File::Open(const char* name, unsigned long mode, int encoding) {
  int n = name ? SubstLength(name) : -1;
  if (n < 0) return Open(PString(), name, mode, encoding);
  std::string substitute(name, n);
  return Open(PString(substitute.c_str()), name + n + 1, mode, encoding);
}

File::Result File::Open(const PString& substitute, const char* name, unsigned long mode,
                        int encoding) {
  // kEncodingOwn asks for the file's own encoding, which a file about to open does not have yet,
  // so 8-bit is taken.
  encoding_ = encoding == kEncodingOwn ? kEncoding8Bit : encoding;
  if (IsOpen()) return RES_ALREADYOPEN;

  // Every field left over from an earlier open is cleared; kOwnsBuffer stays, since the buffer
  // outlives opens.
  handle_ = nullptr;
  cursor_ = valid_ = bufferPos_ = 0;
  position_ = dataStart_ = dataEnd_ = rawPosition_ = dirty_ = 0;
  size_ = kUnknownSize;
  layer_ = nullptr;
  router_ = nullptr;
  writeFailed_ = false;
  readFailed_ = false;
  writeBack_ = false;
  writeBackFrom_ = writeBackTo_ = 0;
  flags_ &= ~kSharedHandle;
  mode_ = mode;

  if ((mode & kRejectedMask) == kRejected) return RES_MODENOTSUPPORTED;
  const unsigned long create = mode & kCreateMask;
  const bool writing = (mode & kWriteMask) != 0;
  // A created file starts empty, so Size never has to ask the handle.
  if (create == kCreate || create == kCreateNew) size_ = 0;

  platform::File::Access access = writing ? platform::File::Access::ReadWrite : platform::File::Access::Read;
  platform::File::Disposition disposition = platform::File::Disposition::OpenExisting;
  if (create == kCreate) disposition = platform::File::Disposition::CreateAlways;
  else if (create == kOpenAlways) disposition = platform::File::Disposition::OpenAlways;
  else if (create == kCreateNew) disposition = platform::File::Disposition::CreateNew;
  // Only a create-new open that fails is reported as an existing file; every other failure reads
  // as not found.
  const Result openFailed = create == kCreateNew ? RES_FILEALREADYEXISTS : RES_FILENOTFOUND;

  if (!name) return RES_FILENOTFOUND;
  // A layer may throw while opening; the catch below turns that into RES_UNKNOWN.
  try {
    return Opening(substitute, name, access, disposition, openFailed);
  } catch (...) {
    // A layer that failed by throwing: what it opened goes, and the caller
    // gets a result as for any other failure.
    try {
      // Abandon calls the router's Close, which may throw too; the fallback then clears the handle
      // and pointers directly.
      Abandon(RES_UNKNOWN);
    } catch (...) {
      ReleaseHandle();
      router_ = nullptr;
      layer_ = nullptr;
    }
    return RES_UNKNOWN;
  }
}

File::Result File::Opening(const PString& substitute, const char* name, platform::File::Access access,
                           platform::File::Disposition disposition, Result openFailed) {
  const unsigned long mode = mode_;
  const unsigned long create = mode & kCreateMask;
  const bool writing = (mode & kWriteMask) != 0;
  // Without a router nothing is listed, and the name is a plain path.
  if (substitute.Length() > 0) router_ = gRouter.load();
  // Opened means the layer has set handle_; NotOpened fails at once; any other outcome falls
  // through to opening the name as a plain path.
  if (router_) {
    const bool readRoute = (mode & kReadMask) != 0;
    const FileSubstRouter::Outcome outcome =
        router_->Open(substitute, readRoute ? FileSubstRouter::Route::Read : FileSubstRouter::Route::Write, *this,
                      name, access, disposition);
    if (outcome == FileSubstRouter::Outcome::Opened) {
      // A read-write open takes the read route; never write through a layer
      // that is not writable (an archive's host file).
      if (!handle_) return Abandon(readRoute ? Result(RES_FILENOTFOUND) : openFailed);
      if (readRoute && writing && !router_->Writable(*this)) return Abandon(RES_READONLY);
    } else {
      router_ = nullptr;
      handle_ = nullptr;
      if (outcome == FileSubstRouter::Outcome::NotOpened) return readRoute ? Result(RES_FILENOTFOUND) : openFailed;
    }
  }
  if (!router_) {
    // The whole name must fit in path_; a name it would cut short fails instead of opening a
    // shorter path. path_ is needed again by Pack at Close.
    if (!path_.Set(name) || path_.Length() != std::strlen(name)) return openFailed;
    if (ownHandle_.Open(name, access, disposition) != platform::Error::None) return openFailed;
    UseOwnHandle();
  }
  // Raw reads start at dataStart_, the content's start inside the handle.
  rawPosition_ = dataStart_;

  const unsigned long read = mode & kReadMask;
  if (create == kCreate || create == kCreateNew) {
    // A file just created has nothing to probe, so its reads are plain.
    if (read == kRead) mode_ = (mode_ & ~kReadMask) | kReadStored;
  } else if (read == kRead || read == kReadCompressed) {
    // Probe may change mode_'s read bits, dataStart_ and size_; its failure undoes the open.
    const Result probed = Probe();
    if (!probed.Ok()) return Abandon(probed);
  }
  if (create == kOpenAlways) {
    // Example: a handle of 1000 bytes with dataStart_ 0 gives size 1000; a size already set by
    // Probe is kept.
    int64_t length = handle_->Size();
    if (length < 0) return Abandon(RES_UNKNOWN);
    if (size_ == kUnknownSize) size_ = length - dataStart_ > 0 ? static_cast<uint32_t>(length - dataStart_) : 0;
    // Written compressed, the content is packed from the start at close:
    // there is no end to add to, so an existing file is refused untouched.
    if ((mode & kWriteMask) == kWriteCompressed && size_ != 0) return Abandon(RES_MODENOTSUPPORTED);
    // Seeking 0 back from the end puts the position at the end, so writes append.
    if (size_ != 0) Seek(0, kSeekEnd);
  }
  ++gOpenFiles;
  return RES_OK;
}

// Undoes a half-done open: the handle goes without anything written, packed
// or stored, and the object is closed.
File::Result File::Abandon(Result result) {
  // The write bits and dirty bytes are cleared, so nothing buffered is written out while the open
  // is undone.
  mode_ &= ~kWriteMask;
  dirty_ = 0;
  if (router_) router_->Close(*this);
  ReleaseHandle();
  router_ = nullptr;
  layer_ = nullptr;
  valid_ = cursor_ = 0;
  return result;
}

File::Result File::Probe() {
  // The layer's version decides how long the head is; a plain file uses the folder version and the
  // fixed head length.
  const uint32_t layerVersion = router_ ? router_->Version(*this) : CompressedFile::kFolderVersion;
  const uint32_t headerLength = router_ ? CompressedFile::HeadBytes(layerVersion) : CompressedFile::kHeadBytes;
  uint32_t got = 0;
  if (!RawRead(buffer_, headerLength, got)) return RES_UNKNOWN;
  const unsigned long read = mode_ & kReadMask;
  CompressedFile::Head head;
  // A file shorter than a head is always plain, even when compressed reading was asked for; only a
  // full head that does not parse gives RES_NOTCOMPRESSED.
  if (got < headerLength || !CompressedFile::ParseHead(buffer_, headerLength, layerVersion, head)) {
    if (got >= headerLength && read == kReadCompressed) return RES_NOTCOMPRESSED;
    // Plain content: what was read stays as the buffer's first bytes, no
    // more than the size a layer gave (the bytes behind are another file's).
    valid_ = size_ != kUnknownSize && got > size_ ? size_ : got;
    cursor_ = 0;
    bufferPos_ = 0;
    mode_ = (mode_ & ~kReadMask) | kReadStored;
    return RES_OK;
  }
  // The content now starts behind the head, and raw reads begin there. Without a known length,
  // Size later measures the handle and takes dataStart_ off.
  dataStart_ += headerLength;
  rawPosition_ = dataStart_;
  valid_ = cursor_ = 0;
  mode_ = (mode_ & ~kReadMask) | kReadCompressed;
  if (head.lengthKnown) size_ = head.length;
  // The mode is set before this check; the caller Abandons on this result.
  if (mode_ & kWriteMask) return RES_CANTWRITECOMPRESSED;
  return RES_OK;
}

int File::Close() {
  if (!IsOpen()) return 0;
  int result = 0;
  // A write that failed earlier (in a seek's flush, say) fails the close too.
  const bool flushed = Flush() && !writeFailed_;
  if (router_) {
    if (!router_->Close(*this) || !flushed) result = RES_UNKNOWN;
    router_ = nullptr;
    handle_ = nullptr;
  } else if ((mode_ & kWriteMask) == kWriteCompressed) {
    // Seek is refused while writing compressed, so writes only go forward and Tell after the flush
    // is the plain file's length.
    const int64_t length = handle_->Tell();
    ReleaseHandle();
    if (!flushed || length < 0 || !Pack(path_, static_cast<uint32_t>(length))) result = RES_UNKNOWN;
  } else {
    ReleaseHandle();
    if (!flushed) result = RES_UNKNOWN;
  }
  layer_ = nullptr;
  valid_ = cursor_ = dirty_ = 0;
  --gOpenFiles;
  return result;
}

// Raw bytes at the raw position (plain content: dataStart + buffer start).
bool File::RawRead(void* out, uint32_t length, uint32_t& got) {
  got = 0;
  // With an end set, a read stops at it. Example: raw position 90, end 100, length 64 gives 10
  // bytes.
  if (dataEnd_ != 0) length = rawPosition_ < dataEnd_ ? std::min(length, dataEnd_ - rawPosition_) : 0;
  // The router's lock is held across the positioned read, since other files of an archive read
  // through the same handle.
  if (router_) router_->Lock(*this);
  std::size_t n = 0;
  // One positioned read: other files of an archive share the handle.
  const bool ok = handle_->ReadAt(rawPosition_, out, length, n) == platform::Error::None;
  if (router_) router_->Unlock(*this);
  got = static_cast<uint32_t>(n);
  rawPosition_ += got;
  return ok;
}

// One block of content at position_ into `out` (room for kBufferSize bytes).
uint32_t File::ReadBlock(uint8_t* out, uint32_t room) {
  // The size must be known to bound the read.
  if (size_ == kUnknownSize) Size();
  if (position_ >= size_) return 0;
  uint32_t got = 0;
  if (!Compressed()) {
    // Plain content lies at the same offset behind dataStart_, so the raw position is computed,
    // never tracked.
    rawPosition_ = dataStart_ + position_;
    uint32_t want = size_ - position_ < room ? size_ - position_ : room;
    if (!RawRead(out, want, got)) return Damaged();
    return got;
  }
  uint8_t word[CompressedFile::kBlockWordBytes];
  // The block's raw start is kept so Seek can walk on from this block.
  blockRaw_ = rawPosition_;
  CompressedFile::Block block;
  if (!RawRead(word, sizeof word, got) || got != sizeof word) return Damaged();
  // A payload longer than a block is damage, never a read past the buffer.
  if (!CompressedFile::ParseBlockWord(word, block)) return Damaged();
  uint8_t* into = out;
  // A stored block is read straight into out; a packed one goes to scratch_ first, made on first
  // use, and ExpandBlock writes the result to out.
  if (!block.stored) {
    if (!scratch_) scratch_.reset(new uint8_t[kBufferSize]);
    into = scratch_.get();
  }
  if (!RawRead(into, block.payload, got) || got != block.payload) return Damaged();
  const uint32_t length = CompressedFile::ExpandBlock(block, into, out);
  return length ? length : Damaged();
}

// The content ends where it could not be read, and the reader is told.
uint32_t File::Damaged() {
  // With size_ at 0, every later read and Eof sees the end; readFailed_ keeps the reason.
  size_ = 0;
  readFailed_ = true;
  return 0;
}

// The buffer becomes empty and starts at the current position.
void File::DropBuffer() {
  valid_ = cursor_ = 0;
  bufferPos_ = position_;
}

bool File::Flush() {
  // The dirty bytes go to the content offset of the buffer's start. They are dropped even when the
  // write fails, and the file's size then reads as 0.
  if (!dirty_) return true;
  bool ok = handle_->Seek(dataStart_ + bufferPos_, platform::File::Origin::Begin) == platform::Error::None &&
            handle_->Write(buffer_, dirty_) == platform::Error::None;
  if (ok) Written(int64_t{dataStart_} + bufferPos_, dirty_);
  dirty_ = 0;
  DropBuffer();
  if (!ok) {
    size_ = 0;
    writeFailed_ = true;
  }
  return ok;
}

// Keeps one contiguous range [writeBackFrom_, writeBackTo_) of written bytes and starts write-back
// each time it reaches kStretch. Example: four writes of 64 KiB from offset 0 reach 262144 bytes,
// so (0, 262144) is started and the next range begins at 262144.
void File::Written(int64_t offset, uint32_t size) {
  if (!writeBack_) return;
  // Small enough that the disk is kept busy while the next is made, large
  // enough that the calls cost nothing beside the bytes.
  constexpr int64_t kStretch = 256 * 1024;
  // Bytes written again inside what is written already (a header filled in
  // at the end) are left to the sync, as is a last stretch shorter than
  // kStretch: starting them just before the sync gains nothing, and for a
  // file shorter than one stretch it would cost a thread.
  if (offset < writeBackTo_) return;
  // A write that leaves a gap starts the pending range as it stands, however short, and opens a
  // new range at its offset.
  if (offset != writeBackTo_) {
    // Past the last: what was pending goes first.
    handle_->StartWriteBack(writeBackFrom_, writeBackTo_ - writeBackFrom_);
    writeBackFrom_ = offset;
  }
  writeBackTo_ = offset + size;
  if (writeBackTo_ - writeBackFrom_ < kStretch) return;
  handle_->StartWriteBack(writeBackFrom_, writeBackTo_ - writeBackFrom_);
  writeBackFrom_ = writeBackTo_;
}

// Returns whole elements: with size 4 and count 3, 10 bytes read give 2.
unsigned long File::Read(void* out, unsigned long size, unsigned long count) {
  if (!IsOpen()) Throw("Read() File is not open");
  if (!(mode_ & kReadMask)) Throw("Read() File not open for reading");
  const unsigned long total = size * count;
  if (total == 0 || count == 0) return 0;
  // Dirty bytes are written first, because the buffer is about to hold read data.
  if (dirty_) Flush();
  uint8_t* dst = static_cast<uint8_t*>(out);
  unsigned long done = 0;
  while (done < total) {
    if (cursor_ < valid_) {
      uint32_t n = valid_ - cursor_;
      if (n > total - done) n = static_cast<uint32_t>(total - done);
      std::memcpy(dst + done, buffer_ + cursor_, n);
      cursor_ += n;
      position_ += n;
      done += n;
      continue;
    }
    DropBuffer();
    // A remainder smaller than the buffer fills the buffer with a block. A larger one is read
    // straight into the caller's memory, capped at 32 bits, leaving the buffer empty at the new
    // position.
    if (total - done < kBufferSize) {
      valid_ = ReadBlock(buffer_);
      if (!valid_) break;
    } else {
      // Plain content goes to the caller in one read, however large.
      const unsigned long left = total - done;
      uint32_t n = ReadBlock(dst + done, left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(left));
      if (!n) break;
      position_ += n;
      done += n;
      bufferPos_ = position_;
    }
  }
  return done / count;
}

unsigned long File::Write(const void* data, unsigned long size, unsigned long count) {
  if (!IsOpen()) Throw("Write() File not open");
  if (!(mode_ & kWriteMask)) Throw("Write() File not open for writing");
  const unsigned long total = size * count;
  if (total == 0 || count == 0) return 0;
  // Bytes read ahead are not written back.
  if (!dirty_ && valid_) DropBuffer();
  if (!dirty_) bufferPos_ = position_;
  const uint8_t* src = static_cast<const uint8_t*>(data);
  unsigned long done = 0;
  // A small write is copied into the buffer, which is flushed each time it fills. valid_ and
  // cursor_ follow dirty_ so the buffer stays consistent.
  if (total < kBufferSize) {
    while (done < total) {
      uint32_t n = kBufferSize - dirty_;
      if (n > total - done) n = static_cast<uint32_t>(total - done);
      std::memcpy(buffer_ + dirty_, src + done, n);
      dirty_ += n;
      valid_ = cursor_ = dirty_;
      done += n;
      position_ += n;
      if (dirty_ == kBufferSize && !Flush()) return 0;
    }
  } else {
    // A large write flushes what is pending, then goes to the handle at once at the content
    // position.
    if (!Flush()) return 0;
    if (handle_->Seek(dataStart_ + position_, platform::File::Origin::Begin) != platform::Error::None ||
        handle_->Write(src, total) != platform::Error::None) {
      size_ = 0;
      writeFailed_ = true;
      return 0;
    }
    Written(int64_t{dataStart_} + position_, static_cast<uint32_t>(total));
    done = total;
    position_ += static_cast<uint32_t>(total);
    bufferPos_ = position_;
  }
  // A write past the old end grows the size.
  if (size_ == kUnknownSize) Size();
  if (position_ > size_) size_ = position_;
  return done / count;
}

// Four little-endian bytes; Write returns 4 for one element of 4 bytes.
bool File::Write(uint32_t value) {
  uint8_t b[4];
  PutLE32(b, value);
  return Write(b, 4, 1) == 4;
}

// The float's bits are written as they lie in memory, through the 32-bit write.
bool File::Write(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return Write(bits);
}

// Measured once and cached. A handle of its own may report its size as measured at open; otherwise
// the handle is asked. dataStart_ is taken off, and a negative result becomes 0.
uint32_t File::Size() {
  if (size_ != kUnknownSize) return size_;
  // A file of its own opened for reading was measured by the open.
  int64_t length = IsOpen() && !(flags_ & kSharedHandle) ? handle_->OpenedSize() : -1;
  if (length < 0) length = IsOpen() ? handle_->Size() : -1;
  if (length < 0) Throw("Size() failed to get file length");
  length -= dataStart_;
  size_ = length < 0 ? 0 : static_cast<uint32_t>(length);
  return size_;
}

bool File::Eof() { return !IsOpen() || position_ >= Size(); }

// kSeekEnd counts back from the end: with size 100 and offset 10 the target is 90. Targets are
// clamped to 0 through 0xFFFFFFFE, and dirty bytes are flushed before moving.
uint32_t File::Seek(long offset, int origin) {
  if (!IsOpen()) return position_;
  if ((mode_ & kWriteMask) == kWriteCompressed) Throw("Seek() Can't seek writing compressed file");
  int64_t target;
  if (origin == kSeekBegin) target = offset;
  else if (origin == kSeekCurrent) target = int64_t(position_) + offset;
  else if (origin == kSeekEnd) target = int64_t(Size()) - offset;
  else return position_;
  if (target < 0) target = 0;
  if (target > 0xFFFFFFFE) target = 0xFFFFFFFE;
  Flush();
  const uint32_t to = static_cast<uint32_t>(target);
  // Plain content needs no reading: the position moves and the next read fills the buffer there.
  if (!Compressed()) {
    position_ = to;
    DropBuffer();
    return position_;
  }
  if (to >= Size()) {
    position_ = to;
    DropBuffer();
    return position_;
  }
  // A target inside the buffered block only moves the cursor.
  if (valid_ && to >= bufferPos_ && to < bufferPos_ + valid_) {
    cursor_ = to - bufferPos_;
    position_ = to;
    return position_;
  }
  // Walk the block headers, from the buffered block when the target is after it.
  uint32_t blockPos = 0;
  uint32_t raw = dataStart_;
  if (valid_ && to >= bufferPos_) {
    blockPos = bufferPos_;
    raw = blockRaw_;
  }
  for (;;) {
    uint8_t word[CompressedFile::kBlockWordBytes];
    uint32_t got = 0;
    rawPosition_ = raw;
    CompressedFile::Block block;
    if (!RawRead(word, sizeof word, got) || got != sizeof word || !CompressedFile::ParseBlockWord(word, block)) {
      Damaged();
      break;
    }
    // Example: blocks spanning 65536 each and target 70000 stop at the block starting at 65536,
    // which is read, and the cursor becomes 4464. A damaged block word ends the walk, with the
    // position set to the target.
    if (to < blockPos + block.span) {
      rawPosition_ = raw;
      position_ = blockPos;
      DropBuffer();
      valid_ = ReadBlock(buffer_);
      cursor_ = to - blockPos < valid_ ? to - blockPos : valid_;
      position_ = blockPos + cursor_;
      return position_;
    }
    blockPos += block.span;
    raw += sizeof word + block.payload;
  }
  position_ = to;
  DropBuffer();
  return position_;
}

// Keeps the '\n' in the text and stores at most bufferSize - 2 characters, then a 0. The rest of a
// longer line is read and dropped up to its end. UTF-16 lines are read in 2-byte units and
// converted with '?' for what the code page lacks.
unsigned long File::ReadLine(void* out, unsigned long bufferSize, int encoding) {
  if (bufferSize < 2) return 0;
  if (encoding == kEncodingOwn) encoding = encoding_;
  char* dst = static_cast<char*>(out);
  if (encoding != kEncodingUtf16) {
    unsigned long n = 0;
    uint8_t c;
    bool ended = false;
    while (n < bufferSize - 2 && Read(&c, 1, 1) == 1) {
      dst[n++] = static_cast<char>(c);
      if (c == '\n') {
        ended = true;
        break;
      }
    }
    if (!ended && n == bufferSize - 2)
      while (Read(&c, 1, 1) == 1 && c != '\n') {
      }
    dst[n] = 0;
    return n;
  }
  const unsigned long room = bufferSize - 2;
  std::u16string line;
  uint8_t unit[2];
  bool ended = false;
  while (line.size() < room && Read(unit, 2, 1) == 2) {
    const char16_t u = GetLE16(unit);
    line.push_back(u);
    if (u == u'\n') {
      ended = true;
      break;
    }
  }
  if (!ended && line.size() == room)
    while (Read(unit, 2, 1) == 2 && GetLE16(unit) != u'\n') {
    }
  std::string text;
  CodePage::Utf16ToAnsi(line.data(), line.size(), text, '?');
  unsigned long n = text.size() < room ? text.size() : room;
  std::memcpy(dst, text.data(), n);
  dst[n] = 0;
  return n;
}

// FF FE at the current position makes the file UTF-16 and stays read; otherwise the position goes
// back to 0 and the file reads as 8-bit.
void File::DetectEncoding() {
  uint8_t bom[2];
  if (Read(bom, 2, 1) == 2 && bom[0] == 0xFF && bom[1] == 0xFE) {
    encoding_ = kEncodingUtf16;
    return;
  }
  Seek(0, kSeekBegin);
  encoding_ = kEncoding8Bit;
}

// An empty text writes nothing. UTF-16 text is converted and written as little-endian units
// without a BOM.
void File::WriteText(const char* text) {
  if (!text || !*text) return;
  const std::size_t length = std::strlen(text);
  if (encoding_ != kEncodingUtf16) {
    Write(text, length, 1);
    return;
  }
  std::u16string wide = CodePage::AnsiToUtf16(text, length);
  std::vector<uint8_t> bytes;
  bytes.reserve(wide.size() * 2);
  for (char16_t u : wide) AppendLE16(bytes, u);
  Write(bytes.data(), bytes.size(), 1);
}

// The position is saved because Flush empties the buffer; Seek restores it afterwards, reloading
// the block of compressed content.
void File::Commit() {
  if (!IsOpen() || !dirty_) return;
  const uint32_t at = position_;
  Flush();
  handle_->Sync();
  Seek(at, kSeekBegin);
}

// Names are the process id and a counter, eight hex digits each. Up to 16 tries go on only while a
// name already exists; any other error ends them at once.
platform::Error File::CreateTemporary(const std::string& folder, platform::File& out, std::string& path,
                                      platform::File::Access access) {
  platform::Error opened = platform::Error::AlreadyExists;
  // A name left behind by an earlier process is skipped, not overwritten.
  for (int tries = 0; tries < 16 && opened == platform::Error::AlreadyExists; ++tries) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X.T%08X", platform::CurrentProcessId(), gTempCounter++);
    path = folder + name;
    opened = out.Open(path.c_str(), access, platform::File::Disposition::CreateNew);
  }
  return opened;
}

// Packs the plain file just written into the compressed form: a temporary
// file beside it, renamed over it only once complete. On failure the plain
// file stays.
bool File::Pack(const char* path, uint32_t length) {
  if (!path) return false;
  platform::File in;
  if (in.Open(path, platform::File::Access::Read, platform::File::Disposition::OpenExisting) !=
      platform::Error::None)
    return false;
  std::string folder(path);
  std::size_t cut = folder.find_last_of("\\/:");
  folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
  std::string temp;
  platform::File out;
  if (CreateTemporary(folder, out, temp, platform::File::Access::Write) != platform::Error::None) return false;

  std::vector<uint8_t> bytes;
  CompressedFile::AppendHead(bytes, length);
  bool ok = out.Write(bytes.data(), bytes.size()) == platform::Error::None;
  std::unique_ptr<uint8_t[]> plain(new uint8_t[kBufferSize]);
  std::unique_ptr<uint8_t[]> scratch(new uint8_t[kBufferSize]);
  for (uint32_t done = 0; ok && done < length;) {
    const uint32_t want = length - done < kBufferSize ? length - done : kBufferSize;
    std::size_t got = 0;
    ok = in.Read(plain.get(), want, got) == platform::Error::None && got == want;
    if (!ok) break;
    bytes.clear();
    CompressedFile::AppendBlock(bytes, plain.get(), want, scratch.get());
    ok = out.Write(bytes.data(), bytes.size()) == platform::Error::None;
    done += want;
  }
  in.Close();
  if (out.Close() != platform::Error::None) ok = false;
  if (ok) ok = platform::Rename(temp.c_str(), path) == platform::Error::None;
  if (!ok) platform::DeleteFile(temp.c_str());
  return ok;
}

// Scans 8-byte headers for the "INFO" tag, reads at most 32 bytes of the body and seeks past the
// rest; the result is the count of body bytes read, or 0 when no tag is found.
uint32_t File::ReadInfoBlock(void* out) {
  uint8_t header[8];
  for (;;) {
    if (Read(header, 8, 1) != 8) return 0;
    if (std::memcmp(header, "INFO", 4) == 0) break;
  }
  const uint32_t length = GetLE32(header + 4);
  const uint32_t take = length < 32 ? length : 32;
  const uint32_t got = static_cast<uint32_t>(Read(out, take, 1));
  if (length > take) Seek(static_cast<long>(length - take), kSeekCurrent);
  return got;
}

// The body is always 32 bytes, after a header giving that length.
bool File::WriteInfoBlock(const void* data) {
  uint8_t header[8] = {'I', 'N', 'F', 'O'};
  PutLE32(header + 4, 32);
  return Write(header, 8, 1) == 8 && Write(data, 32, 1) == 32;
}

// Static operations.

File::Result File::Exists(const char* name) {
  PString none;
  return Exists(none, name);
}

// An explicit listed substitute goes to the router. Otherwise a prefix in the name decides, and a
// prefix that is not listed is not found rather than tried as a path.
File::Result File::Exists(PString& substitute, const char* name) {
  if (!name) return RES_FILENOTFOUND;
  FileSubstRouter* const router = gRouter.load();
  if (router && substitute.Length() > 0 && router->Listed(substitute))
    return router->Exists(substitute, name) ? RES_OK : RES_FILENOTFOUND;
  int n = SubstLength(name);
  if (n >= 0) {
    PString sub(std::string(name, n).c_str());
    if (!router || !router->Listed(sub)) return RES_FILENOTFOUND;
    return router->Exists(sub, Inner(name, n)) ? RES_OK : RES_FILENOTFOUND;
  }
  return platform::Exists(name) ? RES_OK : RES_FILENOTFOUND;
}

bool File::Unlink(const char* name) {
  if (!name) return false;
  int n = SubstLength(name);
  if (n >= 0) return Routed([&](FileSubstRouter& r) { return r.Unlink(PString(std::string(name, n).c_str()), Inner(name, n)); });
  return platform::DeleteFile(name) == platform::Error::None;
}

bool File::Rename(const char* oldName, const char* newName) {
  if (!oldName || !newName) return false;
  // The new name's own prefix is dropped: renaming "a:x" to "b:y" renames x to y inside a.
  int n = SubstLength(oldName);
  if (n >= 0) {
    // The new name stays inside the old name's substitute.
    const char* colon = std::strchr(newName, ':');
    const char* inner = colon ? colon + 1 : newName;
    if (IsSep(*inner)) ++inner;
    return Routed([&](FileSubstRouter& r) { return r.Rename(PString(std::string(oldName, n).c_str()), Inner(oldName, n), inner); });
  }
  return platform::Rename(oldName, newName) == platform::Error::None;
}

bool File::Rename(const char* folder, const char* oldName, const char* newName) {
  if (!folder || !oldName || !newName) return false;
  Path from(folder), to(folder);
  if (!from.AddSlash() || !from.Add(oldName) || !to.AddSlash() || !to.Add(newName)) return false;
  return Rename(from, to);
}

// The platform's error becomes the result, with 0 for success, which ChDir relies on.
int File::SetCwd(const char* path) { return static_cast<int>(platform::ChangeFolder(path)); }

bool File::ChDir(const char* path) { return SetCwd(path) == 0; }

// Fails when Path cannot hold the whole folder name.
bool File::GetCwd(Path& out) {
  std::string cwd;
  return platform::CurrentFolder(cwd) == platform::Error::None && out.Set(cwd.c_str()) && out.Length() == cwd.size();
}

// Builds the path one part at a time, keeping a drive letter and a leading separator. Example:
// "C:\a\b" checks or makes "C:\a", then "C:\a\b"; an existing part that is not a folder fails.
bool File::Md(const char* path) {
  if (!path) return false;
  int n = SubstLength(path);
  if (n >= 0) return Routed([&](FileSubstRouter& r) { return r.Md(PString(std::string(path, n).c_str()), Inner(path, n)); });
  // Every start makes sure of the same folders: one that is there already
  // costs one look, not two for each folder above it.
  platform::FileInfo whole;
  if (platform::Stat(path, whole) == platform::Error::None && whole.isFolder) return true;
  std::string prefix;
  const char* p = path;
  if (((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':') {
    prefix = {p[0], p[1]};
    p += 2;
  }
  if (IsSep(*p)) prefix += *p++;
  while (*p) {
    const char* end = p;
    while (*end && !IsSep(*end)) ++end;
    if (end != p) {
      prefix.append(p, end);
      if (!platform::Exists(prefix.c_str())) {
        if (platform::MakeFolder(prefix.c_str()) != platform::Error::None) return false;
      } else {
        platform::FileInfo info;
        if (platform::Stat(prefix.c_str(), info) != platform::Error::None || !info.isFolder) return false;
      }
    }
    p = end;
    if (IsSep(*p)) prefix += *p++;
  }
  return true;
}

// Links in the tree go themselves; what they point to stays.
bool File::Prune(const char* path) { return path && platform::DeleteTree(path) == platform::Error::None; }

bool File::GetFileTime(const char* name, uint32_t& time) {
  if (!name) return false;
  int n = SubstLength(name);
  if (n >= 0) return Routed([&](FileSubstRouter& r) { return r.GetFileTime(PString(std::string(name, n).c_str()), time, Inner(name, n)); });
  platform::FileInfo info;
  if (platform::Stat(name, info) != platform::Error::None) return false;
  time = Seconds(info.modified);
  return true;
}

// Nanoseconds become seconds rounded down: -1500000000 gives -2, not -1.
uint32_t File::Seconds(platform::FileTime t) {
  int64_t seconds = t / 1000000000;
  if (t < 0 && t % 1000000000) --seconds;
  return static_cast<uint32_t>(seconds);
}

} // namespace Vak
