// vpatchl-w32.exe SOURCE DIFFERENCE OUTPUT: applies DIFFERENCE to SOURCE into
// OUTPUT, exit code 0. A difference made by bsdiff is applied here, as
// bspatch would apply it; one that holds the new file whole behind the head
// "VPATCH-WHOLE\n" (bsdiff refuses an empty side) is copied. Any fault gives
// one line on standard error, exit code 1 and no OUTPUT. The converter runs
// it once per changed file and waits for it, so it starts no other program
// and reads and writes each file in one piece.
#include "platform/os/Error.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"
#include "tools/VelmarPatch/BsdiffPatch.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

using platform::Error;
using platform::File;

constexpr char kWholeHead[] = "VPATCH-WHOLE\n";
constexpr std::size_t kWholeHeadSize = sizeof(kWholeHead) - 1;

// The head is the difference's first line: "VPATCH-WHOLE" ended by a line
// break or by the end of the file.
bool IsWhole(const uint8_t* difference, std::size_t size) {
  if (size >= kWholeHeadSize) return std::memcmp(difference, kWholeHead, kWholeHeadSize) == 0;
  return size == kWholeHeadSize - 1 && std::memcmp(difference, kWholeHead, size) == 0;
}

// Reads `path` whole, in one read; false when it cannot be opened or read.
bool ReadWhole(const char* path, velmarpatch::ByteBlock& bytes) {
  File file;
  if (file.Open(path, File::Access::Read, File::Disposition::OpenExisting) != Error::None) return false;
  const int64_t length = file.OpenedSize();
  if (length < 0) return false;
  bytes.Allocate(static_cast<std::size_t>(length));
  std::size_t got = 0;
  return file.Read(bytes.Data(), bytes.Size(), got) == Error::None && got == bytes.Size();
}

int Fail(const char* why) {
  std::fprintf(stderr, "vpatchl-w32.exe: %s\n", why);
  return 1;
}

// Writes `size` bytes as the new file `path`, in one write; one that cannot
// be written whole is removed.
int WriteOutput(const char* path, const uint8_t* data, std::size_t size) {
  File out;
  if (out.Open(path, File::Access::Write, File::Disposition::CreateAlways) != Error::None) {
    return Fail("cannot write the output");
  }
  const bool written = out.Write(data, size) == Error::None;
  if (out.Close() == Error::None && written) return 0;
  platform::DeleteFile(path);
  return Fail("cannot write the output");
}

int Apply(const char* source, const char* differencePath, const char* output) {
  velmarpatch::ByteBlock difference;
  if (!ReadWhole(differencePath, difference)) return Fail("missing difference");
  const std::size_t differenceSize = difference.Size();
  if (IsWhole(difference.Data(), differenceSize)) {
    File old;
    if (old.Open(source, File::Access::Read, File::Disposition::OpenExisting) != Error::None) {
      return Fail("missing source");
    }
    const std::size_t head = differenceSize < kWholeHeadSize ? differenceSize : kWholeHeadSize;
    return WriteOutput(output, difference.Data() + head, differenceSize - head);
  }
  velmarpatch::ByteBlock old;
  if (!ReadWhole(source, old)) return Fail("missing source");
  velmarpatch::ByteBlock patched;
  switch (velmarpatch::ApplyBsdiffPatch(old.Data(), old.Size(), difference.Data(), differenceSize, patched)) {
    case velmarpatch::PatchFault::None: break;
    case velmarpatch::PatchFault::Corrupt: return Fail("corrupt difference");
    case velmarpatch::PatchFault::TooLarge: return Fail("new file too large");
    case velmarpatch::PatchFault::NoMemory: return Fail("out of memory");
  }
  return WriteOutput(output, patched.Data(), patched.Size());
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: vpatchl-w32.exe SOURCE DIFFERENCE OUTPUT\n", stderr);
    return 2;
  }
  try {
    return Apply(argv[1], argv[2], argv[3]);
  } catch (const std::bad_alloc&) {
    return Fail("out of memory");
  }
}
