#include "engine/kernelx/WholeFile.h"

#include <algorithm>
#include <cstdint>

#include "Vak/Bexlorn/CompressedFileFormat.h"
#include "Vak/Bexlorn/File.h"

namespace Vak {

bool ReadWholeFile(const char* path, std::string& bytes) {
  bytes.clear();
  File file;
  if (path == nullptr || !file.Open(path, File::kRead).Ok()) return false;
  // A packed file declares its unpacked size in a header that may be
  // damaged, so the buffer grows with what is read, never ahead of it.
  const uint32_t declared = file.Size();
  constexpr std::size_t kBlock = 65536;
  // Reserving takes the allocator's work on all of it (under the
  // sanitizers, clearing it too), so a packed file gets no more at first
  // than its stored bytes can expand to; the cap bounds even that.
  constexpr std::size_t kReserveCap = std::size_t{256} << 20;
  bool whole = true;
  try {
    uint64_t reserve = uint64_t{declared} + 1;
    if ((file.Mode() & File::kReadMask) == File::kReadCompressed && declared > kBlock) {
      File stored;
      reserve = stored.Open(path, File::kReadStored).Ok()
                    ? std::min<uint64_t>(reserve, CompressedFile::LargestContent(stored.Size()) + 1)
                    : kBlock;
    }
    bytes.reserve(static_cast<std::size_t>(std::min<uint64_t>(reserve, kReserveCap)));
    for (;;) {
      const std::size_t at = bytes.size();
      bytes.resize(at + kBlock);
      const unsigned long got = file.Read(bytes.data() + at, kBlock, 1);
      bytes.resize(at + got);
      if (got < kBlock) break;
      if (bytes.size() > declared) {
        whole = false;
        break;
      }
    }
  } catch (...) {
    whole = false;
  }
  whole = whole && !file.ReadFailed() && bytes.size() == declared;
  file.Close();
  if (whole) return true;
  bytes.clear();
  return false;
}

} // namespace Vak
