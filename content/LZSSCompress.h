#pragma once
// The content code's compression plug-in: LZ77 over a sliding window with
// hash chains. A block is a header byte ((window index << 4) | level) and the
// tokens: behind 32-bit flag words for levels 1-6, coded with two adaptive
// Huffman trees for levels 7-9; level 0 stores the bytes as they are.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "content/CompressCursor.h"

namespace Vak {

class LZSSCompress : public Compress {
public:
  static constexpr int kMaxLevel = 9;
  // Inputs this short are always stored.
  static constexpr uint32_t kStoredBelow = 7;

  // Writes `length` bytes from `in` as one block at `level` (above 9 or
  // negative means 9). When coding fails (the output has no room) both
  // cursors go back and the block is stored instead. True when a block was
  // written; false, with the cursors back where they were, when not even the
  // stored block fits or `in` holds fewer than `length` bytes.
  bool Compress(WriteCursor& out, ReadCursor& in, uint32_t length, int level);

  // Decodes the block of `length` bytes at `in`. False for an empty block, a
  // header of no known form, input that ends inside a token (or, for levels
  // 7-9, before the end symbol), a distance 0 or reaching before the start of
  // `out`, and output beyond the room of `out`. On success `in` moves past
  // the block.
  bool Decompress(WriteCursor& out, ReadCursor& in, uint32_t length);

  // The input of a streamed block, pulled a piece at a time.
  class Source {
  public:
    virtual ~Source() = default;
    // Up to `room` bytes into `into`; 0 when no more can be had.
    virtual size_t Read(uint8_t* into, size_t room) = 0;
    // Whether Rewind can take the source back to its first byte, to be read
    // twice: first to learn that coding cannot pay, which then skips it.
    virtual bool Rewindable() const { return false; }
    virtual bool Rewind() { return false; }
  };
  // Codes the `length` bytes `source` gives as one block at `level` into
  // `out`, holding only a window of them at a time in `buffer`: the same
  // bytes Compress codes, without the stored fallback. False when the coding
  // does not fit `out` or is sure to be longer than the block stored
  // (`length` + 1 bytes; the block is then to be stored), or when the source
  // gives fewer than `length` bytes.
  bool CodeStream(LZBlockCoder::Output& out, Source& source, uint32_t length, int level,
                  std::vector<uint8_t>& buffer);
  // The least room CodeStream's buffer is given.
  static constexpr size_t kStreamBufferFloor = size_t{1} << 17;

  // The output of a streamed decode, given a piece at a time.
  class Sink {
  public:
    virtual ~Sink() = default;
    // False stops the decode.
    virtual bool Put(const uint8_t* bytes, size_t count) = 0;
  };
  // Decodes the block of `length` bytes that `source` gives into `sink`,
  // holding only a window of its input (in `buffer`) and of its output: what
  // Decompress would write into a room of `largest` bytes, failing where it
  // fails, and also when the source gives fewer than `length` bytes or the
  // sink refuses. `written` is the count of bytes decoded.
  bool DecodeStream(Source& source, uint32_t length, Sink& sink, uint64_t largest, uint64_t& written,
                    std::vector<uint8_t>& buffer);

  // Releases the hash tables of the last Compress.
  void FreeBuffers();

  // Memory forms. CompressBlock replaces `out` with the block, which is never
  // longer than `length` + 1 (a block that would be is stored). DecompressBlock
  // writes at most `room` bytes to `out` and sets `*written` to the count.
  bool CompressBlock(const void* in, size_t length, int level, std::vector<uint8_t>& out) override;
  bool DecompressBlock(const void* in, size_t length, void* out, size_t room, size_t* written) override;

private:
  // Codes a block at `level` (as Compress takes it) and frees the tables;
  // false when it is to be stored instead: when it does not fit `out`, and,
  // with `onlySmaller`, when it is sure not to fit in the stored size.
  bool Code(LZBlockCoder::Output& out, const uint8_t* data, uint32_t length, int level, bool onlySmaller);
  // The input as Encode sees it: all of it at `data`, or a window of it
  // refilled from `source`.
  struct Input;
  // With `leastBits`, Encode writes nothing and sets it to the least bits
  // the Huffman form can take for the block; false when the form is another
  // or the measure gave up.
  bool Encode(LZBlockCoder::Output& out, Input& in, unsigned level, uint64_t* leastBits = nullptr);
  // Whether coding is certain to come out longer than the block stored, so
  // that it need not be done. The whole block is read for it once, without
  // coding, when it is large and of the Huffman form; reading stops early
  // once what has been read so far looks like it will code smaller.
  bool SurelyLonger(Input& in, unsigned level);

  std::vector<uint16_t> head_;
  std::vector<uint16_t> chain_;
};

} // namespace Vak
