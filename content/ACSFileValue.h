#pragma once
// A raw value whose bytes stay in a file on disk until someone asks for
// them: a files tree can name a large file and hand it on to be copied
// (platform::File::CopyFrom) without holding its bytes in memory. The file
// is held open, so the value keeps its bytes when the file is moved or
// deleted meanwhile (an asset reinstalled from its own folder).
#include <cstdint>

#include "content/TDBTags.h"
#include "platform/os/File.h"

class ACSFileValue : public TDBDataTag {
public:
  // `size` bytes of `file`, open for reading, from `offset` (a value inside
  // a larger file, as a package holds it).
  ACSFileValue(platform::File file, uint32_t size, uint64_t offset = 0);
  ~ACSFileValue() override;

  // Reads the bytes in on the first call, for a reader that needs them
  // whole; a file that cannot be read then gives no bytes and size 0.
  const uint8_t* GetData() override;
  uint32_t GetDataSize() override;
  // A value set here replaces the file's bytes.
  void SetValue(int type, const ACSRawDataPtr& data) override;

  platform::File& Source() { return file_; }
  // Where the bytes start in Source.
  uint64_t Offset() const { return offset_; }
  // The chunk as a value still on disk, or null.
  static ACSFileValue* OnDisk(const ACSChunkPtr& chunk);

private:
  platform::File file_;
  uint32_t size_;
  uint64_t offset_;
  bool onDisk_ = true;
};
