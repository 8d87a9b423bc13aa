#include "cdp/PackageFiles.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Vak/Bexlorn/Alloc.h"
#include "Vak/Bexlorn/Exception.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/Path.h"
#include "Vak/Bexlorn/ByteOrder.h"
#include "Vak/Bexlorn/CodePage.h"
#include "cdp/PackageFileReports.h"
#include "content/ACSFileValue.h"
#include "cdp/PackageKeys.h"
#include "cdp/PackageOnDisk.h"
#include "cdp/PackageWriter.h"
#include "content/FileHelpers.h"
#include "content/LZSSCompress.h"
#include "content/ResultsLog.h"
#include "content/TDBTags.h"
#include "platform/os/Atomic.h"
#include "platform/os/CrashFile.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "platform/os/PlainMutex.h"
#include "platform/os/Thread.h"
#include "platform/os/Waitable.h"

using namespace CDPKeys;
using namespace package_files;

namespace {

constexpr const char* kUnknownDataType = "Unknown data type encountered. Content package may be damaged";
constexpr const char* kWriteFailed = "Unable to write content files to disk";
constexpr const char* kDecompressFailed = "Failed to decompress data. Content package may be damaged";
constexpr const char* kUnknownCompressionType = "Unknown compression type encountered. Content package may be damaged";

constexpr int kLevel = 9;
constexpr uint32_t kSizeField = 4;
// Room beyond the file's size: the size field and the stored block's header.
constexpr uint64_t kBlockOverhead = kSizeField + 1;

const char* const kFileTypes[] = {"txt", "bmp", "tga", "chump", "pm",  "im",   "kin", "wav", "jpg", "jpeg",
                                  "gnd", "ref", "tso", "obs",   "trk", "texture", "bmk", "dat", "gs",  "gse",
                                  "html", "htm", "evt", "lm",   "mp3", "lst",  "pfx", "tfx", "avi", "wmv"};

bool IsLZSS(const Vak::PString& compression) { return compression == LZSS(); }

// Decodes one stored LZSS value into `out`. The size field is believed only
// as far as the block really decodes: the room grows with what the block
// produces, never to the field's value up front, and reaches one byte past
// the field so that output overrunning it is seen.
bool DecodeStored(const uint8_t* stored, uint32_t storedSize, std::vector<uint8_t>& out) {
  if (!stored || storedSize < kSizeField) return false;
  const uint64_t size = Vak::GetLE32(stored);
  const uint8_t* block = stored + kSizeField;
  const uint32_t blockSize = storedSize - kSizeField;
  // A block stored as it is (level 0) holds the file: copied without first
  // clearing room for it.
  if (blockSize > 0 && block[0] == 0) {
    if (blockSize - 1 != size) return false;
    try {
      out.assign(block + 1, block + blockSize);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
  uint64_t room = std::min<uint64_t>(size + 1, uint64_t{blockSize} * 16 + 65536);
  Vak::LZSSCompress lz;
  for (;;) {
    try {
      out.resize(static_cast<std::size_t>(room));
    } catch (const std::bad_alloc&) {
      return false;
    }
    std::size_t written = 0;
    if (lz.DecompressBlock(block, blockSize, out.data(), out.size(), &written)) {
      out.resize(written);
      return written == size;
    }
    if (written < room || room > size) return false;
    room = std::min<uint64_t>(size + 1, room * 2);
  }
}

// Codes `length` bytes as a stored LZSS value: the 32-bit size, then the
// block. False when there is no memory for it.
bool EncodeStored(const uint8_t* bytes, uint32_t length, std::vector<uint8_t>& out) {
  if (uint64_t{length} + kBlockOverhead > std::numeric_limits<uint32_t>::max()) return false;
  try {
    out.resize(uint64_t{length} + kBlockOverhead);
  } catch (const std::bad_alloc&) {
    return false;
  }
  Vak::LZSSCompress lz;
  Vak::Compress::WriteCursor writer(out.data() + kSizeField, uint64_t{length} + 1);
  Vak::Compress::ReadCursor reader(bytes, length);
  if (!lz.Compress(writer, reader, length, kLevel)) return false;
  Vak::PutLE32(out.data(), length);
  out.resize(writer.Position() + kSizeField);
  return true;
}

// What extracting a tree does, in the order it does it: make a folder, write
// a file, or give up with a text. The files' values can so be decoded ahead,
// side by side, while the disk still sees every step in the walk's order.
struct ExtractStep {
  enum Kind { kFolder, kFile, kFail };

  void SetValue(const ACSChunkPtr& data) {
    kind = kFile;
    value = data;
    // A value still on disk is copied from its file, never read in whole.
    onDisk = ACSFileValue::OnDisk(data);
    // Taken here, on the calling thread: a value may be read in on first use.
    stored = data.Get() && !onDisk ? data->GetData() : nullptr;
    storedSize = data.Get() ? data->GetDataSize() : 0;
  }

  Kind kind = kFolder;
  std::string path;
  // A folder's: the step of the folder it is made in, or kNoParent; whether
  // it stands as a folder once made.
  static constexpr std::size_t kNoParent = SIZE_MAX;
  std::size_t parent = kNoParent;
  bool made = false;
  // A folder that held nothing when this extraction began to fill it, and
  // the entries made in it since by their names as given: a name that is
  // new without regard to case is made so, with no look for another spelling.
  bool fresh = false;
  std::vector<std::string> madeNames;
  const char* failure = nullptr;
  ACSChunkPtr value;
  ACSFileValue* onDisk = nullptr;
  const uint8_t* stored = nullptr;
  uint32_t storedSize = 0;
  // kPending, kTaken by a thread decoding it, or kDecoded; changed atomically
  // while helpers decode.
  int32_t state = kPending;
  bool decodedOk = false;
  std::vector<uint8_t> decoded;

  static constexpr int32_t kPending = 0;
  static constexpr int32_t kTaken = 1;
  static constexpr int32_t kDecoded = 2;
};

// The walk of extraction; nothing is collected past a step that fails.
bool CollectSteps(std::vector<ExtractStep>& steps, const ACSChunkPtr& files, const std::string& destination,
                  std::size_t parent = ExtractStep::kNoParent) {
  const std::size_t folder = steps.size();
  ExtractStep& self = steps.emplace_back();
  self.path = destination;
  self.parent = parent;
  const int count = files.GetChildCount();
  for (int i = 0; i < count; ++i) {
    const Vak::PString name = files.GetChildName(i);
    if (!IsValidPackageName(name.c_str())) continue;
    const ACSChunkPtr child = files->FindChild(name);
    const int type = child->GetType();
    const std::string path = Vak::JoinPath(destination.c_str(), name.c_str());
    if (type == kACSContainer) {
      if (IsSafePackagePath(name.c_str()) && !CollectSteps(steps, child, path, folder)) return false;
    } else if (type == kACSRaw) {
      if (IsPackageFileType(name.c_str())) {
        ExtractStep& step = steps.emplace_back();
        step.path = path;
        step.parent = folder;
        step.SetValue(child);
      }
    } else {
      ExtractStep& step = steps.emplace_back();
      step.kind = ExtractStep::kFail;
      step.failure = kUnknownDataType;
      return false;
    }
  }
  return true;
}

// Helper threads at most, beside the extracting (or packing) thread.
constexpr int kMaxPackageHelpers = 3;
// Decoded files wait in memory until their turn, so a large tree goes in
// parts of about this many stored bytes.
constexpr uint64_t kDecodeBatchBytes = uint64_t{16} << 20;
// Files read for a package go to the helpers in batches of about this many
// bytes: large enough to be worth waking them, small enough that they start
// while the reading goes on.
constexpr uint64_t kEncodeBatchBytes = uint64_t{256} << 10;
// Read files wait for the helpers up to about this many bytes: reading is
// faster than coding, and a package's items are written as they are coded.
constexpr uint64_t kEncodeAheadBytes = 8 * kEncodeBatchBytes;

bool Take(ExtractStep& step) {
  return platform::AtomicCompareExchange(step.state, ExtractStep::kTaken, ExtractStep::kPending) ==
         ExtractStep::kPending;
}

bool ClaimDecodedAhead(ExtractStep& step);

void Decode(ExtractStep& step) {
  if (!ClaimDecodedAhead(step)) step.decodedOk = DecodeStored(step.stored, step.storedSize, step.decoded);
  platform::AtomicStore(step.state, ExtractStep::kDecoded);
}

// Work shared out to the helper threads: each helper set to it calls Run
// once, beside the thread that set it.
struct HelperWork {
  virtual ~HelperWork() = default;
  virtual void Run() = 0;
  int32_t stop = 0;
};

// The compressed files of one part of a tree, in the walk's order.
struct DecodeQueue : HelperWork {
  std::vector<ExtractStep*> files;
  // Decodes every file of the queue no thread has taken yet.
  void Run() override {
    for (ExtractStep* step : files) {
      if (platform::AtomicLoad(stop)) return;
      if (Take(*step)) Decode(*step);
    }
  }
};

// One file value of a tree being coded; the value is taken (and later
// replaced) on the calling thread, the coding done by any.
struct EncodeJob {
  ACSChunkPtr chunk;
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  bool ok = false;
  std::vector<uint8_t> stored;
};

void CollectEncodeJobs(const ACSChunkPtr& files, std::vector<EncodeJob>& jobs, uint64_t& bytes,
                       const PackageStreamedFiles* streamed) {
  const int count = files.GetChildCount();
  for (int i = 0; i < count; ++i) {
    ACSChunkPtr child = files->FindChild(files.GetChildName(i));
    const int type = child->GetType();
    if (type == kACSContainer) {
      CollectEncodeJobs(child, jobs, bytes, streamed);
    } else if (type == kACSRaw && !(streamed && streamed->Find(child))) {
      EncodeJob& job = jobs.emplace_back();
      job.chunk = child;
      job.bytes = child->GetData();
      job.length = child->GetDataSize();
      bytes += job.length;
    }
  }
}

// Threads that decode ahead of an extraction or code a package's files,
// started on first need and kept for the rest of the process: starting
// threads for each asset would cost more than its files take to decode. One
// piece of work uses them at a time; another meanwhile runs on its own thread.
class PackageHelpers {
public:
  static PackageHelpers& Instance() {
    static PackageHelpers* helpers = new PackageHelpers;  // never ended: they wait until the process goes
    return *helpers;
  }

  // Sets up to `wanted` helpers to work through `queue`; the number set.
  int Start(HelperWork& queue, int wanted) {
    // A forked copy has none of the threads.
    if (platform::CurrentProcessId() != owner_ || !busy_.WaitOne(0)) return 0;
    // The lock is recursive: the thread that set them to work may not set
    // them again before it finishes (coding ahead while it extracts, say).
    if (queue_) {
      busy_.Release();
      return 0;
    }
    while (static_cast<int>(threads_.size()) < std::min(wanted, kMaxPackageHelpers)) {
      auto thread = std::make_unique<platform::Thread>(&PackageHelpers::Loop, this, true);
      if (!thread->Valid()) break;
      threads_.push_back(std::move(thread));
    }
    const int helpers = std::min(wanted, static_cast<int>(threads_.size()));
    if (helpers == 0) {
      busy_.Release();
      return 0;
    }
    queue_ = &queue;
    work_.Release(helpers);
    return helpers;
  }

  // Back once the helpers set by Start have left `queue`.
  void Finish(HelperWork& queue, int helpers) {
    platform::AtomicStore(queue.stop, 1);
    for (int i = 0; i < helpers; ++i) done_.WaitOne(platform::kInfinite);
    queue_ = nullptr;
    busy_.Release();
  }

private:
  PackageHelpers() : owner_(platform::CurrentProcessId()) {}

  static unsigned Loop(void* context) {
    auto& self = *static_cast<PackageHelpers*>(context);
    for (;;) {
      self.work_.WaitOne(platform::kInfinite);
      self.queue_->Run();
      self.done_.Release();
    }
  }

  platform::Mutex busy_;
  platform::Semaphore work_{0, kMaxPackageHelpers};
  platform::Semaphore done_{0, kMaxPackageHelpers};
  HelperWork* queue_ = nullptr;
  const uint32_t owner_;
  std::vector<std::unique_ptr<platform::Thread>> threads_;
};

// The compressed files of steps[first, end) decoded by helpers while the
// calling thread writes them in turn, when there is enough to share out.
class DecodeAhead {
public:
  DecodeAhead(std::vector<ExtractStep>& steps, std::size_t first, std::size_t end) {
    uint64_t stored = 0;
    for (std::size_t i = first; i < end; ++i) {
      // A file still on disk is decoded as it is written, through a window.
      if (steps[i].kind != ExtractStep::kFile || steps[i].onDisk) continue;
      queue_.files.push_back(&steps[i]);
      stored += steps[i].storedSize;
    }
    static const int processors = platform::ProcessorCount();
    const int wanted = std::min(processors - 1, static_cast<int>(queue_.files.size()) - 1);
    if (stored >= kParallelDecodeBytes && wanted > 0) helpers_ = PackageHelpers::Instance().Start(queue_, wanted);
  }
  ~DecodeAhead() {
    if (helpers_ > 0) PackageHelpers::Instance().Finish(queue_, helpers_);
  }
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;

  // Until `step` is decoded: by this thread when no helper took it, else
  // helping with the files after it.
  void Await(ExtractStep& step) {
    if (helpers_ == 0 || Take(step)) return Decode(step);
    while (platform::AtomicLoad(step.state) != ExtractStep::kDecoded) {
      if (!DecodeOneMore()) platform::YieldThread();
    }
  }

private:
  bool DecodeOneMore() {
    for (ExtractStep* other : queue_.files) {
      if (Take(*other)) {
        Decode(*other);
        return true;
      }
    }
    return false;
  }

  DecodeQueue queue_;
  int helpers_ = 0;
};

} // namespace

// The files of a package's trees in extraction order, decoded by one helper
// while the extraction claims them; ahead of the extraction by at most
// kDecodeBatchBytes of decoded bytes not yet claimed.
struct PackageDecodeAhead::Queue : HelperWork {
  struct Entry {
    const uint8_t* stored = nullptr;
    uint32_t storedSize = 0;
    // kPending, kTaken by the helper, kDecoded, or kClaimed: gone to the
    // extraction, or passed over.
    int32_t state = kPending;
    bool ok = false;
    uint64_t bytes = 0;
    std::vector<uint8_t> decoded;
  };
  static constexpr int32_t kPending = 0;
  static constexpr int32_t kTaken = 1;
  static constexpr int32_t kDecoded = 2;
  static constexpr int32_t kClaimed = 3;

  // The files in the order the extraction meets them.
  void Collect(const ACSChunkPtr& files) {
    std::vector<ExtractStep> steps;
    CollectSteps(steps, files, "");
    for (const ExtractStep& step : steps) {
      if (step.kind != ExtractStep::kFile || step.onDisk) continue;
      Entry& entry = entries.emplace_back();
      entry.stored = step.stored;
      entry.storedSize = step.storedSize;
      stored += entry.storedSize;
      // A value met twice is decoded for its first place only.
      byStored.try_emplace(entry.stored, entries.size() - 1);
    }
  }

  void Run() override {
    for (Entry& entry : entries) {
      // Once that far ahead, the helper waits until the extraction has
      // taken half of it, not for each file.
      if (unclaimed.load() >= kDecodeBatchBytes) {
        platform::AtomicStore(waiting, 1);
        while (unclaimed.load() > kDecodeBatchBytes / 2 && !platform::AtomicLoad(stop)) claims.WaitOne(10);
        platform::AtomicStore(waiting, 0);
      }
      if (platform::AtomicLoad(stop)) return;
      if (platform::AtomicCompareExchange(entry.state, kTaken, kPending) != kPending) continue;
      TakeSpare(entry.decoded);
      entry.ok = DecodeStored(entry.stored, entry.storedSize, entry.decoded);
      entry.bytes = entry.decoded.capacity();
      unclaimed += entry.bytes;
      platform::AtomicStore(entry.state, kDecoded);
    }
  }

  // The decoded value of `step` when the helper has it; false leaves the
  // decoding to the caller.
  bool Claim(ExtractStep& step) {
    const auto found = byStored.find(step.stored);
    if (found == byStored.end()) return false;
    const std::size_t index = found->second;
    Entry& entry = entries[index];
    if (entry.storedSize != step.storedSize) return false;
    PassOver(index);
    int32_t state = platform::AtomicCompareExchange(entry.state, kClaimed, kPending);
    if (state == kPending) return false;
    while (state == kTaken) {
      platform::YieldThread();
      state = platform::AtomicLoad(entry.state);
    }
    if (state != kDecoded || platform::AtomicCompareExchange(entry.state, kClaimed, kDecoded) != kDecoded) return false;
    step.decodedOk = entry.ok;
    step.decoded = std::move(entry.decoded);
    Release(entry);
    return true;
  }

  // The extraction goes in order: what lies before `index` and is not
  // claimed by now never will be (an item that installs nothing), and is
  // dropped so that it holds neither memory nor the helper back.
  void PassOver(std::size_t index) {
    for (; passed < index; ++passed) {
      Entry& entry = entries[passed];
      const int32_t state = platform::AtomicCompareExchange(entry.state, kClaimed, kPending);
      if (state == kPending || state == kClaimed) continue;
      if (state == kTaken) return;
      if (platform::AtomicCompareExchange(entry.state, kClaimed, kDecoded) == kDecoded) {
        Recycle(entry.decoded);
        Release(entry);
      }
    }
  }

  void Release(Entry& entry) {
    if (unclaimed -= entry.bytes; unclaimed.load() <= kDecodeBatchBytes / 2 && platform::AtomicLoad(waiting))
      claims.Release();
  }

  // Buffers the extraction is done with go back to the helper, which
  // decodes into them again: memory freed on another thread than the one
  // that took it costs the allocator locks and arena trims.
  void Recycle(std::vector<uint8_t>& buffer) {
    std::vector<uint8_t> done;
    done.swap(buffer);
    if (done.capacity() == 0 || done.capacity() > kSpareBytes) return;
    done.clear();
    platform::PlainMutexLock hold(spareMutex);
    if (spares.size() < kSpares) spares.push_back(std::move(done));
  }
  // A buffer of at least kSpareFloor bytes, which most files fit without
  // growing it.
  void TakeSpare(std::vector<uint8_t>& buffer) {
    {
      platform::PlainMutexLock hold(spareMutex);
      if (!spares.empty()) {
        buffer = std::move(spares.back());
        spares.pop_back();
      }
    }
    if (buffer.capacity() < kSpareFloor) buffer.reserve(kSpareFloor);
  }
  static constexpr std::size_t kSpares = 64;
  static constexpr std::size_t kSpareFloor = std::size_t{64} << 10;
  static constexpr std::size_t kSpareBytes = std::size_t{1} << 20;
  platform::PlainMutex spareMutex;
  std::vector<std::vector<uint8_t>> spares GUARDED_BY(spareMutex);

  std::vector<Entry> entries;
  std::unordered_map<const uint8_t*, std::size_t> byStored;
  uint64_t stored = 0;
  std::size_t passed = 0;
  std::atomic<uint64_t> unclaimed{0};
  int32_t waiting = 0;
  platform::Semaphore claims{0, 1 << 30};
};

namespace {

// The innermost package-wide decoding of this thread.
thread_local PackageDecodeAhead::Queue* gDecodeAhead = nullptr;

bool ClaimDecodedAhead(ExtractStep& step) { return gDecodeAhead && gDecodeAhead->Claim(step); }

void DropDecoded(ExtractStep& step) {
  if (gDecodeAhead) gDecodeAhead->Recycle(step.decoded);
  else std::vector<uint8_t>().swap(step.decoded);
}

// The last component of a step's path.
const char* StepName(const ExtractStep& step) {
  const std::size_t slash = step.path.find_last_of("\\/");
  return step.path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

// The fresh folder a step's entry goes into by its name as given, or null
// when it goes the usual way.
ExtractStep* FreshParent(const ExtractStep& step, std::vector<ExtractStep>& steps) {
  if (step.parent == ExtractStep::kNoParent || !steps[step.parent].fresh) return nullptr;
  ExtractStep& parent = steps[step.parent];
  const char* name = StepName(step);
  for (const std::string& made : parent.madeNames)
    if (Vak::CodePage::CompareIgnoreCase(made.c_str(), name) == 0) return nullptr;
  return &parent;
}

// Writes a file into a fresh folder; false, with nothing there of its name,
// when that cannot be done so.
bool WriteFresh(const ExtractStep& step, ExtractStep& parent, const uint8_t* bytes, uint32_t size, bool& ok) {
  platform::File file;
  if (file.CreateNew(step.path.c_str()) != platform::Error::None) {
    // Something is there after all: the folder is filled the usual way on.
    parent.fresh = false;
    return false;
  }
  parent.madeNames.emplace_back(StepName(step));
  ok = size == 0 || file.Write(bytes, size) == platform::Error::None;
  ok = file.Close() == platform::Error::None && ok;
  if (!ok) platform::DeleteFile(step.path.c_str());
  return true;
}

// A file step whose value is still on disk: copied from that file, or
// decoded from it through a window, into a file made by its name as given
// in a fresh folder, else made or emptied. A file that fails leaves no file;
// a block that does not decode is kDecompressFailed, any other failure
// kWriteFailed.
bool WriteOnDiskFile(Vak::String& error, ExtractStep& step, ExtractStep* fresh, bool lzss) {
  const char* path = step.path.c_str();
  platform::File file;
  if (fresh) {
    if (file.CreateNew(path) == platform::Error::None) {
      fresh->madeNames.emplace_back(StepName(step));
    } else {
      // Something is there after all: the folder is filled the usual way on.
      fresh->fresh = false;
      fresh = nullptr;
    }
  }
  if (!fresh &&
      file.Open(path, platform::File::Access::Write, platform::File::Disposition::CreateAlways) !=
          platform::Error::None) {
    error = kWriteFailed;
    return false;
  }
  const OnDiskResult result = WriteOnDiskValue(*step.onDisk, lzss, file);
  const bool closed = file.Close() == platform::Error::None;
  if (result == OnDiskResult::kOk && closed) return true;
  platform::DeleteFile(path);
  if (fresh) fresh->madeNames.pop_back();
  error = result == OnDiskResult::kDecodeFailed ? kDecompressFailed : kWriteFailed;
  return false;
}

// One file step: the value decoded (unless that was done ahead), then
// written. A value that does not decode leaves no file.
bool WriteStoredFile(Vak::String& error, ExtractStep& step, const Vak::PString& compression,
                     ExtractStep* fresh = nullptr) {
  if (step.onDisk) {
    if ((compression.Length() == 0 || IsLZSS(compression)) && Vak::FilePath::SubstNameLength(step.path.c_str()) < 2)
      return WriteOnDiskFile(error, step, fresh, compression.Length() > 0);
    // Anywhere else the bytes are read in.
    step.stored = step.onDisk->GetData();
    step.storedSize = step.onDisk->GetDataSize();
    step.onDisk = nullptr;
  }
  const uint8_t* bytes = step.stored;
  uint32_t size = step.storedSize;
  if (compression.Length() > 0) {
    if (!IsLZSS(compression)) {
      error = kUnknownCompressionType;
      return false;
    }
    if (platform::AtomicLoad(step.state) != ExtractStep::kDecoded) Decode(step);
    if (!step.decodedOk) {
      error = kDecompressFailed;
      return false;
    }
    bytes = step.decoded.data();
    size = static_cast<uint32_t>(step.decoded.size());
  }
  const char* path = step.path.c_str();
  bool ok = false;
  if (fresh && WriteFresh(step, *fresh, bytes, size, ok)) {
    if (!ok) error = kWriteFailed;
    DropDecoded(step);
    return ok;
  }
  Vak::File file;
  try {
    if (file.Open(path, Vak::File::kWrite | Vak::File::kCreate).Ok()) {
      ok = size == 0 || file.Write(bytes, size, 1) == size;
      ok = file.Flush() && ok;
      ok = file.Close() == 0 && ok;
      if (!ok) Vak::File::Unlink(path);
    }
  } catch (const Vak::Exception&) {
    ok = false;
  }
  if (!ok) error = kWriteFailed;
  DropDecoded(step);
  return ok;
}

// Makes a folder step's folder as Vak::File::Md does. When the folder can be
// made in one step its parent is there, so Md would find every component
// before the last and make just the last; inside a folder this extraction
// made (or found) as a plain path, the same holds when it is there already.
bool MakeStepFolder(ExtractStep& step, std::vector<ExtractStep>& steps, bool madeEmpty) {
  const char* path = step.path.c_str();
  if (madeEmpty && step.parent == ExtractStep::kNoParent && !std::strchr(path, ':')) {
    step.fresh = true;
    return true;
  }
  if (ExtractStep* parent = FreshParent(step, steps)) {
    if (platform::MakeNewFolder(path) == platform::Error::None) {
      parent->madeNames.emplace_back(StepName(step));
      step.fresh = true;
      return true;
    }
    parent->fresh = false;
  }
  // The target folder made empty for the asset just now is filled as fresh.
  if (step.parent == ExtractStep::kNoParent && !std::strchr(path, ':') && platform::IsKeptEmpty(path)) {
    step.fresh = true;
    return true;
  }
  const bool inMade = step.parent != ExtractStep::kNoParent && steps[step.parent].made;
  if ((step.parent != ExtractStep::kNoParent && !inMade) || std::strchr(path, ':')) return Vak::File::Md(path);
  platform::FileInfo info;
  // The target folder is mostly there already (made for the asset before
  // its files come): looked at before any attempt to make it.
  if (step.parent == ExtractStep::kNoParent && platform::Stat(path, info) == platform::Error::None &&
      info.isFolder)
    return true;
  if (platform::MakeFolder(path) == platform::Error::None) {
    step.fresh = step.parent == ExtractStep::kNoParent;
    return true;
  }
  // No walk down from the root.
  if (platform::Stat(path, info) == platform::Error::None && info.isFolder) return true;
  return !inMade && Vak::File::Md(path);
}

} // namespace

bool IsPackageFileType(const char* name) {
  if (!name) return false;
  for (const char* type : kFileTypes)
    if (IsExtension(name, type)) return true;
  return false;
}

bool IsIgnoredPackageFile(const char* name) {
  if (!name) return false;
  const Vak::AnsiString text(name);
  if (text.EqualsIgnoreCase("thumbs.db") || text.EqualsIgnoreCase("pspbrwse.jbf")) return true;
  const std::size_t length = std::strlen(name);
  if (length < 4) return false;
  const char* end = name + length - 4;
  return std::strcmp(end, ".imw") == 0 || std::strcmp(end, ".gmw") == 0;
}

bool IsValidPackageName(const char* name) {
  if (!name || !*name) return false;
  if (*name == ' ' || *name == '.' || *name == '~') return false;
  const char* p = name;
  for (; *p; ++p) {
    const char c = *p;
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && !std::strchr(" $&'()+,-._~", c)) return false;
  }
  return p[-1] != ' ';
}

bool IsSafePackagePath(const char* path) {
  if (!path) return false;
  const char* component = path;
  for (const char* p = path;; ++p) {
    if (*p == '/' || *p == '\\' || *p == 0) {
      // Empty, ".", ".." and any other run of dots alone.
      bool dotsOnly = true;
      for (const char* q = component; q < p; ++q) dotsOnly = dotsOnly && *q == '.';
      if (dotsOnly) return false;
      if (*p == 0) return true;
      component = p + 1;
    }
  }
}

bool ReadPackageFile(ResultsLog& log, const Vak::PString& substitute, const char* fileName,
                     const Vak::PString& compression, ACSChunkPtr& out) {
  out.Release();
  const bool throughSubstitute = substitute.Length() > 0;
  const unsigned long mode = !IsExtension(fileName, "gse") && throughSubstitute && ArchiveFileExists(substitute.c_str())
                                 ? Vak::File::kRead
                                 : Vak::File::kReadStored;
  Vak::File file;
  platform::File* direct = nullptr;
  uint64_t size = 0;
  try {
    const bool opened = throughSubstitute ? file.Open(substitute, fileName, mode).Ok() : file.Open(fileName, mode).Ok();
    if (!opened) {
      Report(log, ResultsLog::kError, kFileReadError, FilePath(), fileName);
      return false;
    }
    // A plain file opened by its own path is read straight from its handle,
    // at the length its open saw: no second look at its size.
    if (!throughSubstitute && Vak::FilePath::SubstNameLength(fileName) < 2 && file.OwnHandle().IsOpen() &&
        file.OwnHandle().OpenedSize() >= 0) {
      direct = &file.OwnHandle();
      size = static_cast<uint64_t>(direct->OpenedSize());
    } else {
      size = file.Size();
      // The kernel's size is 32 bits wide; the stored length of a file with a
      // handle of its own tells whether it wrapped (a packed file's stored
      // length is below its unpacked one).
      const platform::File& handle = file.OwnHandle();
      const int64_t stored = handle.IsOpen() ? handle.Size() : 0;
      if (stored > int64_t{std::numeric_limits<uint32_t>::max()}) size = static_cast<uint64_t>(stored);
    }
  } catch (const Vak::Exception&) {
    Report(log, ResultsLog::kError, kFileReadError, FilePath(), fileName);
    return false;
  }
  const bool compressed = compression.Length() > 0;
  if (compressed && !IsLZSS(compression)) {
    Report(log, ResultsLog::kError, kUnknownCompression, FilePath(), fileName, &CompType(), compression.c_str());
    return false;
  }
  // The stored size is a 32-bit field and so is a value's length.
  const uint64_t limit = PackageFormatLimits::kFileField - (compressed ? kBlockOverhead : 0);
  if (size > limit) {
    ReportOverLimit(log, fileName, size, limit);
    return false;
  }
  const auto length = static_cast<uint32_t>(size);
  AllocBlock content(length);
  if (length && !content.bytes) {
    Report(log, ResultsLog::kError, kFileTooLarge, FilePath(), fileName);
    return false;
  }
  bool read = true;
  try {
    if (length == 0) {
      read = true;
    } else if (direct) {
      std::size_t got = 0;
      read = direct->ReadAt(0, content.bytes, length, got) == platform::Error::None && got == length;
    } else {
      read = file.Read(content.bytes, length, 1) == length;
    }
  } catch (const Vak::Exception&) {
    read = false;
  }
  if (!read) {
    Report(log, ResultsLog::kError, kFileReadError, FilePath(), fileName);
    return false;
  }
  ACSRawDataPtr value;
  if (!compressed) {
    value = ACSRawDataCore::Create(length, content.Take());
  } else {
    std::vector<uint8_t> stored;
    if (!EncodeStored(content.bytes, length, stored)) {
      Report(log, ResultsLog::kError, kFileTooLarge, FilePath(), fileName);
      return false;
    }
    value = ACSRawDataCore::CreateCopy(static_cast<uint32_t>(stored.size()), stored.data());
  }
  out = ACSChunkPtr(new TDBDataTag(kACSRaw, value));
  return true;
}

struct PackageExtraction::Steps {
  std::vector<ExtractStep> list;
  // A file went in the usual way, not by its name as given.
  bool anyOtherWay = false;
};

PackageExtraction::PackageExtraction(const ACSChunkPtr& files, const char* folder, const Vak::PString& compression,
                                     bool madeEmpty)
    : steps_(std::make_unique<Steps>()), compression_(compression), madeEmpty_(madeEmpty) {
  CollectSteps(steps_->list, files, folder ? folder : "");
}

PackageExtraction::~PackageExtraction() = default;

void PackageExtraction::Into(const char* folder) {
  for (ExtractStep& step : steps_->list)
    step.path = step.path.empty() ? std::string(folder) : Vak::JoinPath(folder, step.path.c_str());
}

bool PackageExtraction::Run(Vak::String& error) {
  error = "";
  std::vector<ExtractStep>& steps = steps_->list;
  const bool madeEmpty = madeEmpty_;
  const Vak::PString& compression = compression_;
  const bool lzss = IsLZSS(compression);
  // The target folder's kept listing learns at the end of what went into it
  // by name, however the extraction ends.
  struct NoteTarget {
    std::vector<ExtractStep>& steps;
    bool quiet;
    ~NoteTarget() {
      if (!quiet && !steps.empty() && steps[0].kind == ExtractStep::kFolder && !steps[0].madeNames.empty())
        platform::NoteNewEntries(steps[0].path.c_str(), steps[0].madeNames);
    }
  } note{steps, madeEmpty};
  for (std::size_t first = 0; first < steps.size();) {
    std::size_t end = first;
    uint64_t stored = 0;
    while (end < steps.size() && (end == first || stored < kDecodeBatchBytes)) {
      if (steps[end].kind == ExtractStep::kFile) stored += steps[end].storedSize;
      ++end;
    }
    std::optional<DecodeAhead> ahead;
    if (lzss) ahead.emplace(steps, first, end);
    for (; first < end; ++first) {
      ExtractStep& step = steps[first];
      switch (step.kind) {
      case ExtractStep::kFolder:
        step.made = MakeStepFolder(step, steps, madeEmpty);
        break;
      case ExtractStep::kFile:
        if (ahead) ahead->Await(step);
        {
          ExtractStep* fresh = FreshParent(step, steps);
          if (!fresh) steps_->anyOtherWay = true;
          if (!WriteStoredFile(error, step, compression, fresh)) return false;
        }
        break;
      case ExtractStep::kFail:
        error = step.failure;
        return false;
      }
    }
  }
  return true;
}

bool PackageExtraction::MadeEntries(std::vector<std::pair<std::string, std::vector<std::string>>>& folders) const {
  folders.clear();
  if (steps_->anyOtherWay) return false;
  for (const ExtractStep& step : steps_->list) {
    if (step.kind != ExtractStep::kFolder) continue;
    if (!step.made || !step.fresh) {
      folders.clear();
      return false;
    }
    folders.emplace_back(step.path, step.madeNames);
  }
  return !folders.empty();
}

bool WritePackageFiles(Vak::String& error, const ACSChunkPtr& files, const char* folder,
                       const Vak::PString& compression, bool madeEmpty) {
  return PackageExtraction(files, folder, compression, madeEmpty).Run(error);
}

// ---- coding ahead ----

struct PackageEncoder::Queue : HelperWork {
  std::vector<EncodeJob> jobs;
  uint64_t bytes = 0;
  int trees = 0;
  int32_t next = 0;
  int32_t finished = 0;
  void Run() override {
    for (;;) {
      const int32_t i = platform::AtomicIncrement(next) - 1;
      if (i >= static_cast<int32_t>(jobs.size())) return;
      EncodeJob& job = jobs[static_cast<std::size_t>(i)];
      job.ok = EncodeStored(job.bytes, job.length, job.stored);
      platform::AtomicIncrement(finished);
    }
  }
  bool Done() const { return platform::AtomicLoad(finished) == static_cast<int32_t>(jobs.size()); }
};

PackageEncoder::PackageEncoder(const PackageStreamedFiles* streamed)
    : pending_(std::make_unique<Queue>()), streamed_(streamed) {}

PackageEncoder::~PackageEncoder() { Complete(); }

void PackageEncoder::Add(const ACSChunkPtr& files) {
  CollectEncodeJobs(files, pending_->jobs, pending_->bytes, streamed_);
  ++pending_->trees;
  if (running_ && (running_->Done() || pending_->bytes >= kEncodeAheadBytes)) {
    running_->Run();
    Complete();
  }
  if (!running_ && pending_->bytes >= kEncodeBatchBytes) Launch(false);
}

bool PackageEncoder::Finish() {
  if (running_) running_->Run();
  Complete();
  if (!pending_->jobs.empty()) Launch(true);
  Complete();
  // Trees with nothing to code are done as they are.
  coded_ += pending_->trees;
  pending_->trees = 0;
  return ok_;
}

void PackageEncoder::Launch(bool help) {
  Queue& queue = *pending_;
  static const int processors = platform::ProcessorCount();
  const int wanted = std::min(processors - 1, static_cast<int>(queue.jobs.size()) - (help ? 1 : 0));
  helpers_ = queue.bytes >= kParallelDecodeBytes && wanted > 0 ? PackageHelpers::Instance().Start(queue, wanted) : 0;
  running_ = std::move(pending_);
  pending_ = std::make_unique<Queue>();
  if (help || helpers_ == 0) running_->Run();
}

void PackageEncoder::Complete() {
  if (!running_) return;
  if (helpers_ > 0) PackageHelpers::Instance().Finish(*running_, helpers_);
  helpers_ = 0;
  for (EncodeJob& job : running_->jobs) {
    if (!job.ok) {
      ok_ = false;
      continue;
    }
    job.chunk->SetValue(kACSRaw, ACSRawDataCore::CreateCopy(static_cast<uint32_t>(job.stored.size()), job.stored.data()));
  }
  coded_ += running_->trees;
  running_.reset();
}

bool WritePackageFile(Vak::String& error, const ACSChunkPtr& data, const char* path,
                      const Vak::PString& compression) {
  error = "";
  ExtractStep step;
  step.path = path ? path : "";
  step.SetValue(data);
  return WriteStoredFile(error, step, compression);
}

PackageDecodeAhead::PackageDecodeAhead() : queue_(std::make_unique<Queue>()) {}

PackageDecodeAhead::~PackageDecodeAhead() {
  if (helpers_ == 0) return;
  gDecodeAhead = outerQueue_;
  // A helper waiting for the extraction to catch up leaves at once.
  platform::AtomicStore(queue_->stop, 1);
  queue_->claims.Release();
  PackageHelpers::Instance().Finish(*queue_, helpers_);
}

void PackageDecodeAhead::Add(const ACSChunkPtr& files, const Vak::PString& compression) {
  if (helpers_ == 0 && IsLZSS(compression)) queue_->Collect(files);
}

void PackageDecodeAhead::Start() {
  static const int processors = platform::ProcessorCount();
  if (helpers_ > 0 || processors < 2 || queue_->entries.size() < 2 || queue_->stored < kParallelDecodeBytes) return;
  helpers_ = PackageHelpers::Instance().Start(*queue_, 1);
  if (helpers_ == 0) return;
  outerQueue_ = gDecodeAhead;
  gDecodeAhead = queue_.get();
}

