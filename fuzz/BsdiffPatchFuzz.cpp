// Applies arbitrary bytes as a bsdiff difference: the first two bytes give
// the length of the old file (little-endian), whose bytes follow; the rest is
// the difference. A new file of up to 1 MB is made, so that the fuzzer's
// memory limit is not what stops it. What is taken has the size its head
// gives, and applying it again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Vak/Bexlorn/ByteOrder.h"
#include "tools/VelmarPatch/BsdiffPatch.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t oldSize = data[0] | std::size_t{data[1]} << 8;
  if (oldSize > size - 2) oldSize = size - 2;
  const uint8_t* old = data + 2;
  const uint8_t* patch = old + oldSize;
  const std::size_t patchSize = size - 2 - oldSize;
  velmarpatch::ByteBlock first;
  const velmarpatch::PatchFault fault =
      velmarpatch::ApplyBsdiffPatch(old, oldSize, patch, patchSize, first, std::size_t{1} << 20);
  if (fault != velmarpatch::PatchFault::None) return 0;
  Check(patchSize >= velmarpatch::kBsdiffHeadSize);
  Check((Vak::GetLE64(patch + 24) & INT64_MAX) == first.Size());
  velmarpatch::ByteBlock second;
  Check(velmarpatch::ApplyBsdiffPatch(old, oldSize, patch, patchSize, second, std::size_t{1} << 20) ==
        velmarpatch::PatchFault::None);
  Check(second.Size() == first.Size() && std::memcmp(first.Data(), second.Data(), first.Size()) == 0);
  return 0;
}
