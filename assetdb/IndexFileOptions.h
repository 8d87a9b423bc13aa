#pragma once
// How a load and a write of the index file go about its bytes: the lengths
// from which they use threads of their own. The defaults are the program's;
// tests give others, to reach each way with a small file.
#include <cstdint>

namespace vad_file {

struct Options {
  // Runs of the body at least this long are read and unscrambled on two
  // more threads while the first walks them (IndexBytes.h). The records kept
  // in the file after a load are read again with the load's.
  uint64_t readAheadFrom = 2u << 20;
  // A load walks the records in parts of about this many bytes, each on a
  // thread of its own (PartsWalk.h); a run shorter than two parts is walked
  // whole, and read ahead from `readAheadFrom`.
  uint64_t walkPartBytes = 2u << 20;
  // A write of kept records checks them in chunks of about this many bytes
  // on threads of their own while the writing thread writes the chunks
  // before (ChunkQueue.h); a run shorter than two chunks is written on the
  // writing thread alone.
  uint64_t writeChunkBytes = 512u << 10;
};

} // namespace vad_file
