#pragma once
// A package read from its file an asset at a time, for installing it: the
// package's tables when it is opened, each asset's item when it is asked
// for. An item too large to be read whole keeps its large files in the
// package file (ACSFileValue at their offsets), and the extraction copies or
// decodes them from there through a window: memory follows the items in
// hand, not the package or its largest file.
#include <cstdint>
#include <string>
#include <vector>

#include "Vak/Bexlorn/String.h"
#include "cdp/ContentPackage.h"
#include "cdp/PackageFiles.h"
#include "platform/os/File.h"

struct PackageReaderOptions {
  // Items of at most this many bytes are read whole.
  uint32_t wholeItemBytes = uint32_t{4} << 20;
  // In an item read in parts, raw values of at least this many bytes stay
  // in the package file.
  uint64_t stayOnDiskFrom = kStayOnDiskFrom;
};

class PackageReader {
public:
  using Options = PackageReaderOptions;
  explicit PackageReader(const Options& options = Options()) : options_(options) {}

  // Opens `path` and checks it as ContentPackage::Read does, with the same
  // texts: the file's records fit their bytes, the package kind and version,
  // and a contents table for each asset.
  bool Open(Vak::String& error, const char* path);

  int GetAssetCount() const { return static_cast<int>(items_.size()); }
  // The item at `index` as ContentPackage::GetAsset gives it. `held`, when
  // given, is about the memory it takes: its bytes read in, and a share for
  // each file left in the package.
  ContentPackageItem ReadAsset(int index, uint64_t* held = nullptr);

  // A record of the file: where it starts, its size field (the bytes after
  // that field), and what its head says.
  struct Record {
    uint64_t at = 0;
    uint32_t size = 0;
    std::string name;
    uint8_t type = 0;
    uint64_t payload = 0;
    uint32_t payloadSize = 0;
  };

private:
  // The chunk one record of the file reads as.
  ACSChunkPtr ReadNode(const Record& record);
  // A container record rebuilt child by child, each large raw value left in
  // the file.
  ACSChunkPtr ReadContainerInParts(const Record& record, uint64_t& held);

  Options options_;
  Vak::String path_;
  platform::File file_;
  int32_t version_ = 0;
  uint64_t bodyEnd_ = 0;
  // Each asset's record: the first of its name, as the package's tree finds it.
  std::vector<Record> items_;
};
