#pragma once
// The records of a long index body walked in parts, each on a thread of its
// own: the load's answer for a run of megabytes, always the one a single
// walk (RecordWalk.h) gives. PartsWalk.cpp says which threads it starts and
// what they share.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vad_file {

class IndexBytes;

// The run of records after their count: [begin, end) of the body, `origin`
// the position the record starts are counted from.
struct RecordRun {
  IndexBytes& bytes;
  uint64_t origin;
  uint64_t begin;
  uint64_t end;
  uint32_t seed;
  bool scrambled;
  uint32_t version;
  // The load's options (IndexFileOptions.h).
  uint64_t readAheadFrom;
  uint64_t partBytes;
};

// What follows the records, read from where a part's walk ran into other
// bytes before its stretch ended: most likely the end of the records.
struct RestRead {
  uint64_t at = 0;
  std::shared_ptr<uint8_t> bytes;
  std::size_t size = 0;
  // The dependency block in it, found from the tables before it: its
  // offset and length (0 when not found).
  std::size_t dependenciesAt = 0;
  std::size_t dependenciesLength = 0;
};

// How many parts a run of `bytes` is walked in, in parts of about
// `partBytes`; 1 for a single walk.
uint32_t WalkParts(uint64_t bytes, uint64_t partBytes);

// The first `count` records of `run` into `kuids`, `starts` (their starts,
// then where the last ends) and `slots`, walked in `parts` parts, each on a
// thread of its own; `meanwhile` runs here while they walk, and makes room
// for all three. False at a damaged or cut record, or a KUID stored twice,
// as the single walk. `rest`: the blocks after the records, when the parts
// read them.
bool WalkRecordsInParts(const RecordRun& run, uint32_t count, uint32_t parts, std::vector<uint64_t>& kuids,
                        std::vector<uint32_t>& starts, std::vector<uint32_t>& slots, RestRead& rest,
                        const std::function<void()>& meanwhile);

} // namespace vad_file
