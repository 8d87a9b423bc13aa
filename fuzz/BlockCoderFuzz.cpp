// The expander must stay inside its buffers whatever the payload holds, give
// what it gave before, and whatever it expands must pack and expand back to
// the same bytes. The
// packer must give exactly the plain first version's bytes, and tell the
// same input kept as it is, both for the input as it is and for what it
// expands to.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Vak/Bexlorn/BlockCoder.h"
#include "tests/Vak/Bexlorn/BlockCoderReference.h"

using Vak::BlockCoder;

namespace {

void CodeAsThePlainCoder(const std::vector<uint8_t>& input) {
  const unsigned n = static_cast<unsigned>(input.size());
  std::vector<uint8_t> packed(n), expected(n);
  const unsigned coded = BlockCoder::Code(packed.data(), input.data(), n);
  if (coded != blockcoder_reference::Code(expected.data(), input.data(), n)) __builtin_trap();
  if (coded > 0 && std::memcmp(packed.data(), expected.data(), coded) != 0) __builtin_trap();
  if (BlockCoder::KeepsAsIs(input.data(), n) != blockcoder_reference::KeepsAsIs(input.data(), n)) __builtin_trap();
  if (n > 0 && BlockCoder::Stores(input.data(), n) != (coded == n)) __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0x7FFF) return 0;  // a block header holds 15 bits of length
  const unsigned length = static_cast<unsigned>(size);
  // Exact-size heap copies, so the sanitizer sees a byte read or written past either end.
  const std::vector<uint8_t> payload(data, data + size);
  CodeAsThePlainCoder(payload);
  std::vector<uint8_t> expanded(BlockCoder::kBlockBytes), before(BlockCoder::kBlockBytes);
  const long n = BlockCoder::Expand(expanded.data(), BlockCoder::kBlockBytes, payload.data(), length);
  if (n != blockcoder_reference::Expand(before.data(), BlockCoder::kBlockBytes, payload.data(), length)) __builtin_trap();
  if (n > 0 && std::memcmp(expanded.data(), before.data(), static_cast<size_t>(n)) != 0) __builtin_trap();
  if (n == BlockCoder::kDamaged) return 0;
  if (n < 0 || n > static_cast<long>(BlockCoder::kBlockBytes)) __builtin_trap();
  expanded.resize(static_cast<size_t>(n));

  CodeAsThePlainCoder(expanded);
  const unsigned content = static_cast<unsigned>(n);
  std::vector<uint8_t> packed(content);
  const unsigned coded = BlockCoder::Code(packed.data(), expanded.data(), content);
  if (coded > content) __builtin_trap();
  packed.resize(coded);
  if (coded == content) {
    if (packed != expanded) __builtin_trap();
    return 0;
  }
  std::vector<uint8_t> again(content);
  if (BlockCoder::Expand(again.data(), content, packed.data(), coded) != n) __builtin_trap();
  if (again != expanded) __builtin_trap();
  return 0;
}
