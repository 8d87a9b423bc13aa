#pragma once
// The two sizes a package cannot pass, side by side so that each check
// names the one it keeps.
#include <cstdint>
#include <limits>

struct PackageFormatLimits {
  // A file value's size field is 32 bits: the most one file of a tree (a
  // folder's copy, an item's files) holds.
  static constexpr uint64_t kFileField = std::numeric_limits<uint32_t>::max();
  // A reader takes a package body whose length is a positive signed 32-bit
  // number; the writer puts each file in it whole, so this is also the most
  // one file of a package written to disk holds.
  static constexpr uint64_t kBody = std::numeric_limits<int32_t>::max();
};
