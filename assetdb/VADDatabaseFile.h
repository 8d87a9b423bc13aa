#pragma once
// The asset index file "assets.tdx": a plain 12-byte head (magic, version,
// total size), then, from version 34, a seed and a scrambled body; older
// files have a plain body. The body is a fixed list of blocks (records,
// replacement tables, dependency table, user names, log, stored values,
// settings, global data, persistent records, time marker, station, closing
// values), each read and written by its own codec in VADDatabaseFile.cpp.
// VADAssetIndex::ReadDatabase and WriteDatabase run them; these open the
// file around them.
#include <cstdint>

#include "assetdb/VADLock.h"

class TStream;

namespace vad_file {
constexpr uint32_t kMagic = 0xCEEBA2DB;
constexpr uint32_t kVersion = 36;
constexpr uint32_t kOldestVersion = 20;
// The first version with a seed and a scrambled body.
constexpr uint32_t kFirstScrambled = 34;
// The first version whose files hold replacement table B.
constexpr uint32_t kTableBSince = 26;
constexpr uint32_t kHeaderBytes = 12;
// Bytes after the timestamp that the index does not use: read past, written
// as zeros.
constexpr uint32_t kTrailerBytes = 12;
// The fewest bytes a record takes in any version, so a count can be checked
// against what is left before anything is read.
constexpr uint32_t kMinRecordBytes = 102;
// Runs of the body at least this long are read and unscrambled on two more
// threads while the first walks them; tests set other lengths.
constexpr uint64_t kReadAheadFrom = 2u << 20;
void SetReadAheadFrom(uint64_t bytes);
// A load walks the records in parts of about this many bytes, each on a
// thread of its own, at most kMaxWalkParts and no more than the
// processors; a run shorter than two parts is walked whole (and read
// ahead, from kReadAheadFrom). Tests set other lengths.
constexpr uint64_t kWalkPartBytes = 2u << 20;
constexpr uint32_t kMaxWalkParts = 6;
void SetWalkPartBytes(uint64_t bytes);
// A write of kept records checks them in chunks of about this many bytes on
// threads of their own while the writing thread writes the chunks before;
// a run shorter than two chunks is written on the writing thread alone.
// Tests set other lengths.
constexpr uint64_t kWriteChunkBytes = 512u << 10;
void SetWriteChunkBytes(uint64_t bytes);
} // namespace vad_file

// Creates (or empties) the file and writes the index to it; false when it does
// not open or the write fails. What was written is on the disk (flushed and
// synced) before this returns true.
bool WriteDatabaseFile(const char* path) REQUIRES_SHARED(VADLock::IndexLock());
// False when the file does not open or the read fails (the index is then
// empty).
bool ReadDatabaseFile(const char* path) REQUIRES(VADLock::IndexLock());
// The version in the file's header; 0 when the file does not open or does
// not start with the index's magic.
uint32_t DatabaseFileVersion(const char* path);
