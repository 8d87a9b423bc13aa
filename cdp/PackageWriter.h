#pragma once
// Writing a package without holding its large files: packing leaves each
// file of at least PackageLimits::streamFrom bytes on disk, with a stand-in
// in the tree, and the writer reads, codes and signs it as it reaches it,
// through fixed buffers. The bytes written are those of the whole tree.
#include <cstdint>
#include <string>
#include <unordered_map>

#include "Vak/Bexlorn/PString.h"
#include "Vak/Bexlorn/String.h"
#include "cdp/PackageFiles.h"
#include "cdp/PackageFormatLimits.h"
#include "content/ACSChunkPtr.h"
#include "platform/os/Error.h"

struct PackageLimits {
  uint64_t fileBytes = PackageFormatLimits::kBody;
  uint64_t packageBytes = PackageFormatLimits::kBody;
  // Files of this size or more are read as the package is written.
  uint64_t streamFrom = uint64_t{4} << 20;
  // The buffers each streamed file goes through.
  std::size_t bufferBytes = std::size_t{1} << 20;
};

// The files packing left on disk. A stand-in is a one-byte value, known by
// the address of its byte, which copies of the tree share.
class PackageStreamedFiles {
public:
  explicit PackageStreamedFiles(const PackageLimits& limits = {}) : limits_(limits) {}
  PackageStreamedFiles(const PackageStreamedFiles&) = delete;
  PackageStreamedFiles& operator=(const PackageStreamedFiles&) = delete;

  const PackageLimits& Limits() const { return limits_; }
  // How packing leaves the large files here: a stand-in each, the limit
  // the file's.
  PackOptions Options() {
    PackOptions options;
    options.stayOnDiskFrom = limits_.streamFrom;
    options.largestFile = limits_.fileBytes;
    options.standIns = this;
    return options;
  }
  // The stand-in for the plain file at `path`, of `size` bytes as listed.
  ACSChunkPtr Add(const std::string& path, uint64_t size);
  struct File {
    std::string path;
    uint64_t size = 0;
    ACSRawDataPtr standIn;
  };
  // The file a value stands in for, or null.
  const File* Find(const ACSChunkPtr& value) const;
  bool Empty() const { return files_.empty(); }

private:
  PackageLimits limits_;
  std::unordered_map<const uint8_t*, File> files_;
};

// Why a streamed write failed, beyond the device's own reasons.
// kItem: the feed of a fed write could not make an item, and has said why.
enum class PackageWriteFailure { kNone, kWrite, kFileRead, kFileChanged, kTooLarge, kItem };

// Writes the package tree to `path` as the binary chunk file, replacing it
// whole (a temporary and a rename): the streamed files of an item are
// coded with its "compression" as they are written, and its "dsid", which
// must follow its "files", is the signature of what was written. On failure
// nothing is left at `path` that was not there; `failure` says why, `file`
// the file it concerns (the package for kTooLarge of the whole), and
// `cause` the device's reason.
bool WriteStreamedPackage(const ACSChunkPtr& root, const char* path, const PackageStreamedFiles& streamed,
                          PackageWriteFailure& failure, std::string& file, platform::Error* cause = nullptr);

// The items of a package handed over one at a time, so that each can be let
// go once it is written.
class PackageItemFeed {
public:
  virtual ~PackageItemFeed() = default;
  // From the first item again: a write may have to be made twice.
  virtual void Start() = 0;
  // The next item and its name under "assets"; false when none is left, or
  // when one could not be made (Failed).
  virtual bool Next(Vak::PString& name, ACSChunkPtr& item) = 0;
  virtual bool Failed() const = 0;
  // After the last item: the root, whose children other than "assets" are
  // written after it, in order.
  virtual ACSChunkPtr Rest() = 0;
};

// WriteStreamedPackage of a package whose root holds "assets" first, its
// items coming from `feed`. A failed feed writes nothing (kItem).
bool WriteFedPackage(PackageItemFeed& feed, const char* path, const PackageStreamedFiles& streamed,
                     PackageWriteFailure& failure, std::string& file, platform::Error* cause = nullptr);
