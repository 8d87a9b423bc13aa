#pragma once
// The compressed ("CFIL") file form: a head of the magic, a u32 version and
// the u32 content length, then blocks of a u16 word and a payload. Bit 15 of
// the word set: the payload is the piece as it is, (word AND 0x7FFF) bytes;
// clear: the payload is `word` bytes of byte-pair code that expand to a piece
// of kBlockBytes. Every writer and reader of the form goes through here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace Vak::CompressedFile {

inline constexpr char kMagic[4] = {'C', 'F', 'I', 'L'};
inline constexpr uint32_t kVersion = 257;  // what a head is written with
inline constexpr uint32_t kHeadBytes = 12;
// Inside an archive of version 257 only the magic stands before the blocks.
inline constexpr uint32_t kShortHeadBytes = 4;
inline constexpr uint32_t kLayerVersionShortHead = 257;
// What a plain path, or a folder layer, answers as its version.
inline constexpr uint32_t kFolderVersion = 258;
inline constexpr uint32_t kBlockWordBytes = 2;
// Content bytes one block stands for at most.
inline constexpr uint32_t kBlockBytes = 16384;

// The most content `storedBytes` of blocks can stand for: every block takes
// its word and at least one byte, and stands for at most kBlockBytes.
constexpr uint64_t LargestContent(uint64_t storedBytes) {
  return (storedBytes + kBlockWordBytes) / (kBlockWordBytes + 1) * kBlockBytes;
}

// The head a reader expects from a layer of `layerVersion`.
constexpr uint32_t HeadBytes(uint32_t layerVersion) {
  return layerVersion == kLayerVersionShortHead ? kShortHeadBytes : kHeadBytes;
}

// Appends a head of `headBytes` (kHeadBytes or kShortHeadBytes).
void AppendHead(std::vector<uint8_t>& out, uint32_t length, uint32_t headBytes = kHeadBytes);

struct Head {
  uint32_t version = 0;
  bool lengthKnown = false;
  uint32_t length = 0;
};
// Reads a head of `headBytes` from `bytes`; a short head takes `layerVersion`
// as its version and leaves the length unknown, as does a version of 256 or
// less. False when the bytes do not start with the magic.
bool ParseHead(const uint8_t* bytes, uint32_t headBytes, uint32_t layerVersion, Head& out);

struct Block {
  bool stored = false;
  uint32_t payload = 0;  // bytes behind the word
  uint32_t span = 0;     // content bytes the block stands for
};
// Reads a block word; false for one no writer makes: a payload longer than a
// block, or a block that stands for nothing.
bool ParseBlockWord(const uint8_t word[kBlockWordBytes], Block& out);

// Codes `n` (1 to kBlockBytes) content bytes and appends the block: word and
// payload. `scratch` has room for kBlockBytes. Returns the payload's length.
uint32_t AppendBlock(std::vector<uint8_t>& out, const uint8_t* piece, uint32_t n, uint8_t* scratch);

// The content of a block's payload into `out` (room for kBlockBytes): its
// length, or 0 when the payload is damaged. A stored payload is copied only
// when `out` is not `payload` itself.
uint32_t ExpandBlock(const Block& block, const uint8_t* payload, uint8_t* out);

// Calls `work(first, last)` over the pieces [0, count), here and, when
// there are `least` pieces or more for each, on threads kept for the
// program's life (one per processor beside this one at most), each taking
// the next piece not yet taken. Returns when all are done. The calls must
// not touch each other's pieces; a piece may be done again from its start
// on this thread when its thread went away, or when it threw on another
// thread (what it throws then comes from here). `spare` processors are
// left to other work (the caller's own is always used). When other threads
// take parts, `aside(false)` runs here after each part this thread does,
// and once none is left to take, `aside(true)` (which may wait) until it
// answers false; an answer of false stops the calls.
void ForParts(std::size_t count, std::size_t least,
              const std::function<void(std::size_t first, std::size_t last)>& work, std::size_t spare = 0,
              const std::function<bool(bool tail)>& aside = {});
// The threads take the parts of the call first in line: calls made while a
// FirstInLine lives on their thread, then the newest. A long part calls
// HelpNewer between its steps: it does one part of a call before its own in
// line (made inside it, or on another thread), which may be what its own
// caller waits on. False when there was none.
bool HelpNewer();
struct FirstInLine {
  FirstInLine() : outer(here) { here = true; }
  ~FirstInLine() { here = outer; }
  FirstInLine(const FirstInLine&) = delete;
  FirstInLine& operator=(const FirstInLine&) = delete;
  static thread_local bool here;
  const bool outer;
};
// The fewest pieces worth a thread of their own: checking one costs a little
// more than waking a thread, coding one far more.
inline constexpr std::size_t kLeastChecks = 2;
inline constexpr std::size_t kLeastCodings = 1;

// Whether `n` bytes are laid out exactly as AppendHead (of `headBytes`) and
// AppendBlock write `length` content bytes: the head, then one block per
// piece of kBlockBytes (the last shorter), each stored exactly when coding
// would not shorten it, each coded one expanding to its piece, nothing
// behind. The coder's choices inside a coded payload are taken as they are:
// checking them would cost a coding. Each piece goes to `piece` in order,
// with the block (word and payload) that stands for it and the piece's
// Archive::Crc running value from 0 (to Join).
using PieceSink = std::function<void(const uint8_t* piece, uint32_t n, const uint8_t* block, uint32_t blockBytes,
                                     uint32_t crc)>;
bool IsWrittenForm(const uint8_t* bytes, std::size_t n, uint32_t length, uint32_t headBytes, const PieceSink& piece);

// IsWrittenForm in two steps, so that the pieces of many files can be checked
// together: the layout (head, words, lengths, nothing behind), then each
// piece on its own.
struct Piece {
  std::size_t at;  // of the block's word
  Block block;
  uint32_t n;  // content bytes
};
bool LayOut(const uint8_t* bytes, std::size_t n, uint32_t length, uint32_t headBytes, std::vector<Piece>& pieces);
// Whether the piece's block is what the writer makes of its content; `crc`
// gets the piece's CRC from 0. A coded piece expands into `room` (kBlockBytes).
bool CheckPiece(const uint8_t* bytes, const Piece& piece, uint8_t* room, uint32_t& crc);

} // namespace Vak::CompressedFile
