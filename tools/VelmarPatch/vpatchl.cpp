// vpatchl-w32.exe SOURCE DIFFERENCE OUTPUT: applies DIFFERENCE to SOURCE into
// OUTPUT. A difference made by bsdiff goes to bspatch, which takes the old
// file, the new file, then the patch, and runs in this program's place. A
// difference that holds the new file whole behind the head "VPATCH-WHOLE\n"
// (bsdiff refuses an empty side) is copied here. A compiled program rather
// than a shell script: a shell started for each changed file cost more than
// most patches take.
#include "platform/os/Error.h"
#include "platform/os/File.h"
#include "platform/os/Process.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using platform::Error;
using platform::File;

constexpr char kWholeHead[] = "VPATCH-WHOLE\n";
constexpr std::size_t kWholeHeadSize = sizeof(kWholeHead) - 1;

// The head is the difference's first line: "VPATCH-WHOLE" ended by a line
// break or by the end of the file. `head` holds the bytes read so far.
bool IsWhole(const char* head, std::size_t got) {
  if (got == kWholeHeadSize) return std::memcmp(head, kWholeHead, kWholeHeadSize) == 0;
  return got == kWholeHeadSize - 1 && std::memcmp(head, kWholeHead, got) == 0;
}

// Copies the rest of `difference` to a new `output`.
int CopyWhole(File& difference, const char* output) {
  File out;
  if (out.Open(output, File::Access::Write, File::Disposition::CreateAlways) != Error::None) return 1;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    std::size_t got = 0;
    if (difference.Read(buffer.data(), buffer.size(), got) != Error::None) return 1;
    if (got == 0) break;
    if (out.Write(buffer.data(), got) != Error::None) return 1;
  }
  return out.Close() == Error::None ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: vpatchl-w32.exe SOURCE DIFFERENCE OUTPUT\n", stderr);
    return 2;
  }
  const char* source = argv[1];
  const char* differencePath = argv[2];
  const char* output = argv[3];
  {
    // A difference that cannot be read is left to bspatch to report.
    File difference;
    char head[kWholeHeadSize];
    std::size_t got = 0;
    if (difference.Open(differencePath, File::Access::Read, File::Disposition::OpenExisting) == Error::None &&
        difference.Read(head, kWholeHeadSize, got) == Error::None && IsWhole(head, got)) {
      File old;
      if (old.Open(source, File::Access::Read, File::Disposition::OpenExisting) != Error::None) {
        std::fputs("vpatchl-w32.exe: missing source\n", stderr);
        return 1;
      }
      return CopyWhole(difference, output);
    }
  }
  platform::ReplaceProcess({"bspatch", source, output, differencePath});
  std::fputs("vpatchl-w32.exe: cannot start bspatch\n", stderr);
  return 127;
}
