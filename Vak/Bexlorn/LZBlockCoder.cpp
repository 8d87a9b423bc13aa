/*
 * Codes LZ output in one of two forms, picked by the level table. In the flag-bit form, each batch
 * is a little-endian 32-bit flag word followed by the data bytes its flags describe. In the
 * Huffman form, literals and match-length classes share one adaptive tree, the high part of each
 * distance uses a second tree, and raw extra bits are packed into little-endian 16-bit words.
 * AdaptiveHuffman keeps its nodes in non-decreasing weight order, with siblings in adjacent slots.
 * In measuring mode no bytes are written: symbols are counted into HuffmanCostBound and a callback
 * is asked at checkpoints whether to continue. A form is set before coding, and FinishBatch or
 * FinishBits ends the output.
 */
#include "Vak/Bexlorn/LZBlockCoder.h"
#include "Vak/Bexlorn/ByteOrder.h"

#include <algorithm>
#include <vector>

namespace Vak {

namespace {

constexpr uint16_t kNoParent = 0xFFFF;
constexpr uint16_t kUnassigned = 0xFFFE;

bool IsLeaf(uint16_t child) { return (child & AdaptiveHuffman::kLeaf) != 0; }

} // namespace

// ---------------------------------------------------------------------------
// AdaptiveHuffman

void AdaptiveHuffman::Init(unsigned symbols) {
  // Odd counts are rounded up to even, so 5 symbols give 6 leaves and 11 nodes.
  symbols = std::clamp(symbols, 2u, kMaxSymbols);
  leaves_ = (symbols + 1) & ~1u;
  nodes_ = 2 * leaves_ - 1;
  for (unsigned i = 0; i < leaves_; ++i) {
    weight_[i] = 1;
    child_[i] = static_cast<uint16_t>(kLeaf | i);
    leaf_[i] = static_cast<uint16_t>(i);
  }
  runEnd_.fill(0);
  // Internal node leaves_ + k joins slots 2k and 2k+1, so weights rise with the index; with 6
  // leaves the weights are 1,1,1,1,1,1,2,2,2,4,6.
  for (unsigned k = 0; leaves_ + k < nodes_; ++k) {
    const unsigned node = leaves_ + k;
    weight_[node] = weight_[2 * k] + weight_[2 * k + 1];
    child_[node] = static_cast<uint16_t>(2 * k);
    parent_[2 * k] = parent_[2 * k + 1] = static_cast<uint16_t>(node);
  }
  parent_[Root()] = kNoParent;
}

void AdaptiveHuffman::Attach(unsigned node) {
  // child_ holds kLeaf | symbol for a leaf, or else the left child's slot (the right child is at
  // the next slot); this refreshes leaf_ or the two children's parent_ after a slot's content has
  // moved.
  const uint16_t c = child_[node];
  if (IsLeaf(c)) {
    leaf_[c & ~kLeaf] = static_cast<uint16_t>(node);
  } else {
    parent_[c] = parent_[c + 1] = static_cast<uint16_t>(node);
  }
}

// Only contents move: parent_ belongs to the slot, so each swapped subtree takes over the parent
// of its new slot.
void AdaptiveHuffman::Exchange(unsigned a, unsigned b) {
  std::swap(weight_[a], weight_[b]);
  std::swap(child_[a], child_[b]);
  Attach(a);
  Attach(b);
}

// The last node before the root lighter than `w`, the node after `node`
// being one. With the weights in order that is the end of the run of weight
// w - 1 that `node` left, which a hint remembers; the hint is only believed
// when the nodes around it show it is that end.
unsigned AdaptiveHuffman::LastLighter(unsigned node, uint32_t w) const {
  const unsigned root = Root();
  const unsigned hint = runEnd_[(w - 1) % kRunHints];
  // The hint is taken only if it lies after `node`, holds w - 1 and is followed by the root or by
  // a weight of at least w.
  if (hint > node && hint < root && weight_[hint] == w - 1 && (hint + 1 == root || weight_[hint + 1] >= w))
    return hint;
  unsigned last = node + 1;
  // Runs of equal weight are long (every leaf starts at 1), so they are
  // passed eight nodes at a time, without a branch per node.
  while (last + 8 < root) {
    // Reading last + 1 to last + 8 is in range because the loop keeps last + 8 below the root.
    const uint32_t* next = &weight_[last + 1];
    unsigned lighter = 0;
    for (unsigned k = 0; k < 8; ++k) lighter += next[k] < w;
    if (lighter != 8) break;
    last += 8;
  }
  while (last + 1 < root && weight_[last + 1] < w) ++last;
  return last;
}

void AdaptiveHuffman::Update(unsigned symbol) {
  const unsigned root = Root();
  // Once the root weight passes kMaxWeight, the weights are halved before this count is added.
  if (weight_[root] > kMaxWeight) Rebuild();
  unsigned node = leaf_[symbol];
  while (node != root) {
    const uint32_t w = ++weight_[node];
    // The increment broke the order, so the node swaps with the last node still lighter than it;
    // its parent is never chosen, because the parent weighs at least w.
    if (w > weight_[node + 1]) {
      // Move behind every node that is now lighter, keeping the order.
      const unsigned last = LastLighter(node, w);
      Exchange(node, last);
      // The node taken from `last` keeps the run of w - 1 going up to it.
      runEnd_[(w - 1) % kRunHints] = static_cast<uint16_t>(last - 1);
      node = last;
    }
    // When the next node is not of weight w, this node ends the run of weight w.
    if (weight_[node + 1] != w) runEnd_[w % kRunHints] = static_cast<uint16_t>(node);
    node = parent_[node];
  }
  // The loop stops below the root, so the root is counted here.
  ++weight_[root];
}

// In place: pairs are taken from the front, each new internal node goes into
// the next free internal slot, after any lighter leaves pulled in front of it
// or, when earlier nodes are heavier, in front of them.
void AdaptiveHuffman::Rebuild() {
  const unsigned root = Root();
  for (unsigned n = 0; n <= root; ++n) {
    // Leaf weights are halved rounding up, e.g. 5 becomes 3 and 1 stays 1, so no leaf drops to
    // zero; internal weights are recomputed below.
    if (IsLeaf(child_[n])) weight_[n] = (weight_[n] + 1) / 2;
    // kUnassigned marks a node still waiting to be paired under a parent.
    parent_[n] = kUnassigned;
  }
  unsigned pair = 0;
  unsigned slot = 0;
  unsigned leavesLeft = leaves_;
  for (;;) {
    unsigned p = pair;
    while (p < root && parent_[p] != kUnassigned) ++p;
    if (p >= root) break;
    pair = p + 2;

    // Skips leaves and finds the next internal slot free for the new node, counting how many
    // leaves lie behind it.
    while (slot <= root) {
      if (!IsLeaf(child_[slot]) && parent_[slot] == kUnassigned) break;
      if (IsLeaf(child_[slot])) --leavesLeft;
      ++slot;
    }
    // A free slot is always left for each pair still to join.
    if (slot > root || slot == 0) break;

    const uint32_t f = weight_[p] + weight_[p + 1];
    unsigned at;
    unsigned next;
    // The new weight is lighter than the slot before it, so heavier nodes move up one slot until
    // the new node fits in order.
    if (f < weight_[slot - 1]) {
      at = slot;
      while (at > 0 && weight_[at - 1] > f) {
        weight_[at] = weight_[at - 1];
        child_[at] = child_[at - 1];
        Attach(at);
        --at;
      }
      next = slot + 1;
    } else {
      at = slot;
      unsigned scan = slot + 1;
      // Leaves after the slot that are lighter than the new weight are pulled in front of it,
      // leaving their old slots empty for later internal nodes.
      while (leavesLeft > 0) {
        while (scan <= root && !IsLeaf(child_[scan])) ++scan;
        if (scan > root || weight_[scan] >= f) break;
        weight_[at] = weight_[scan];
        child_[at] = child_[scan];
        parent_[at] = kUnassigned;
        Attach(at);
        child_[scan] = 0;  // an empty internal slot now
        parent_[scan] = kUnassigned;
        ++at;
        ++scan;
        --leavesLeft;
      }
      next = at + 1;
    }
    weight_[at] = f;
    child_[at] = static_cast<uint16_t>(p);
    parent_[p] = parent_[p + 1] = static_cast<uint16_t>(at);
    slot = next;
  }
  // Every other node was given a parent by a pair; only the root is left.
  parent_[root] = kNoParent;
}

// ---------------------------------------------------------------------------
// HuffmanCostBound

void HuffmanCostBound::Init(unsigned leaves) {
  leaves_ = std::min(leaves, AdaptiveHuffman::kMaxSymbols);
  // Every leaf starts at count 1; start_ holds the cost of that flat start, so LeastBits counts
  // only what the added symbols cost.
  std::fill(weight_.begin(), weight_.begin() + leaves_, 1u);
  total_ = leaves_;
  closed_ = 0;
  start_ = Cost();
}

void HuffmanCostBound::Halve() {
  // The cost so far is banked in closed_ before halving, because halving lowers Cost().
  closed_ += Cost() - start_;
  total_ = 0;
  for (unsigned i = 0; i < leaves_; ++i) {
    weight_[i] = (weight_[i] + 1) / 2;
    total_ += weight_[i];
  }
}

uint64_t HuffmanCostBound::LeastBits() const { return closed_ + Cost() - start_; }

// Returns the bits a static Huffman code would spend on the counts, i.e. the sum of the merged
// weights: counts 1,1,2 merge to 2 and then 4, giving 6 bits (depths 2,2,1).
uint64_t HuffmanCostBound::Cost() const {
  std::array<uint64_t, AdaptiveHuffman::kMaxSymbols> leaves;
  std::array<uint64_t, AdaptiveHuffman::kMaxSymbols> merged;
  std::copy(weight_.begin(), weight_.begin() + leaves_, leaves.begin());
  std::sort(leaves.begin(), leaves.begin() + leaves_);
  // Merged weights come out in order, so the two lightest are always at the
  // fronts of the two queues.
  unsigned l = 0, m = 0, made = 0;
  uint64_t cost = 0;
  auto lightest = [&] {
    if (l < leaves_ && (m == made || leaves[l] <= merged[m])) return leaves[l++];
    return merged[m++];
  };
  for (unsigned k = 1; k < leaves_; ++k) {
    const uint64_t w = lightest() + lightest();
    merged[made++] = w;
    cost += w;
  }
  return cost;
}

// ---------------------------------------------------------------------------
// Level table and length classes

namespace {

// Each row gives a level's two form numbers and its match and literal coders; the first six rows
// use the flag-bit form and the rest the Huffman form.
const LZBlockCoder::Level kLevelTable[LZBlockCoder::kLevels] = {
    {1, 8, &LZBlockCoder::FlagMatch, &LZBlockCoder::FlagLiterals},
    {1, 16, &LZBlockCoder::FlagMatch, &LZBlockCoder::FlagLiterals},
    {1, 32, &LZBlockCoder::FlagMatch, &LZBlockCoder::FlagLiterals},
    {2, 64, &LZBlockCoder::FlagMatch, &LZBlockCoder::FlagLiterals},
    {2, 128, &LZBlockCoder::FlagMatch, &LZBlockCoder::FlagLiterals},
    {2, 256, &LZBlockCoder::FlagMatch, &LZBlockCoder::FlagLiterals},
    {2, 64, &LZBlockCoder::HuffmanMatch, &LZBlockCoder::HuffmanLiterals},
    {2, 128, &LZBlockCoder::HuffmanMatch, &LZBlockCoder::HuffmanLiterals},
    {2, 256, &LZBlockCoder::HuffmanMatch, &LZBlockCoder::HuffmanLiterals},
};

} // namespace

// Class c covers v = length - kMinMatch from kLengthBase[c] up to kLengthBase[c] +
// 2^kLengthExtra[c] - 1; the ranges meet with no gaps, and the last class reaches 256.
const std::array<uint16_t, LZBlockCoder::kLengthClasses> LZBlockCoder::kLengthBase = {
    0, 1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129};
const std::array<uint8_t, LZBlockCoder::kLengthClasses> LZBlockCoder::kLengthExtra = {
    0, 0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 7};

const LZBlockCoder::Level& LZBlockCoder::LevelRow(int level) {
  // Levels out of range are clamped, so 0 takes the first row and anything above kLevels takes the
  // last.
  return kLevelTable[std::clamp(level, 1, kLevels) - 1];
}

unsigned LZBlockCoder::LengthClass(unsigned length) {
  // The table is built once, at the first call. E.g. v = 10 is in class 7 (base 9), which sends 1
  // in 2 extra bits.
  static const auto kClassOf = [] {
    std::array<uint8_t, kMaxMatch - kMinMatch + 1> table{};
    unsigned cls = 0;
    for (unsigned v = 0; v < table.size(); ++v) {
      while (cls + 1 < kLengthClasses && kLengthBase[cls + 1] <= v) ++cls;
      table[v] = static_cast<uint8_t>(cls);
    }
    return table;
  }();
  // The caller must keep length within kMinMatch..kMaxMatch, as HuffmanMatch checks first.
  return kClassOf[length - kMinMatch];
}

// ---------------------------------------------------------------------------
// Flag-bit form

void LZBlockCoder::SetFlagForm(bool word, unsigned lengthShift, unsigned largestLength,
                               unsigned smallestRun) {
  word_ = word;
  lengthShift_ = std::min(lengthShift, 16u);
  largestLength_ = largestLength;
  // Runs shorter than kMinMatch could not be stated by the run's length byte, which holds run -
  // kMinMatch.
  smallestRun_ = std::max(smallestRun, kMinMatch);
  flags_ = 0;
  flagBit_ = 1;
  data_ = 0;
}

bool LZBlockCoder::Advance() {
  flagBit_ <<= 1;
  // The flag bit becomes zero once it is shifted past the top of the 32-bit word; that is when the
  // batch is full.
  if (flagBit_ != 0) return true;
  return FinishBatch();
}

bool LZBlockCoder::FinishBatch() {
  // An empty batch writes nothing, so calling it twice at the end is harmless.
  if (flagBit_ == 1 && data_ == 0) return true;
  PutLE32(batch_.data(), flags_);
  const size_t size = size_t{4} + data_;
  // The state is reset before the write, so a failed write still leaves an empty batch.
  flags_ = 0;
  flagBit_ = 1;
  data_ = 0;
  return out_.Write(batch_.data(), size) == size;
}

bool LZBlockCoder::Literal(uint8_t b) {
  if (word_ && !Advance()) return false;  // the first of two clear flags
  Byte(b);
  return Advance();
}

bool LZBlockCoder::FlagLiterals(const uint8_t* bytes, unsigned count) {
  // consumed_ counts the input bytes that have been coded, including those sent in runs.
  consumed_ += count;
  // Runs longer than a length byte can say are split.
  while (count >= smallestRun_) {
    // Each run takes two flag positions, a length byte and its raw bytes; a count of kMaxMatch + 2
    // with smallestRun_ above 2 gives one full run, and the 2 bytes left go as literals.
    const unsigned run = std::min(count, kMaxMatch);
    if (!Advance()) return false;
    Flag(true);
    Byte(static_cast<uint8_t>(run - kMinMatch));
    std::copy(bytes, bytes + run, batch_.data() + 4 + data_);
    data_ += run;
    if (!Advance()) return false;
    bytes += run;
    count -= run;
  }
  for (unsigned i = 0; i < count; ++i) {
    if (!Literal(bytes[i])) return false;
  }
  return true;
}

bool LZBlockCoder::FlagMatch(unsigned length, unsigned distance) {
  if (length < kMinMatch || length > kMaxMatch || distance == 0) return false;
  const unsigned v = length - kMinMatch;
  if (!word_) {
    if (distance > 0xFF) return false;
    Flag(true);
    if (!Advance()) return false;
    // The byte form spends four flag positions: one set, then three length bits, low bit first.
    // The value 7 means an extra byte holds v, so v = 3 sends 1,1,0 and v = 9 sends 1,1,1 and then
    // the byte 9.
    const unsigned bits = v < 7 ? v : 7;
    for (unsigned i = 0; i < 3; ++i) {
      Flag((bits >> i) & 1);
      if (i < 2 && !Advance()) return false;
    }
    if (bits == 7) Byte(static_cast<uint8_t>(v));
    Byte(static_cast<uint8_t>(distance));
    return Advance();
  }
  // The word form puts the distance in the low lengthShift_ bits and the capped length above it.
  // E.g. shift 12, cap 15, v = 20 and distance 100 give the word 0xF064, then the byte 20.
  if ((distance >> lengthShift_) != 0) return false;
  Flag(true);
  const unsigned field = v < largestLength_ ? v : largestLength_;
  PutLE16(batch_.data() + 4 + data_, static_cast<uint16_t>(distance | (field << lengthShift_)));
  data_ += 2;
  if (field == largestLength_) Byte(static_cast<uint8_t>(v));
  return Advance();
}

// ---------------------------------------------------------------------------
// Huffman form

void LZBlockCoder::SetHuffmanForm(unsigned symbols, unsigned firstLengthSymbol,
                                  unsigned distanceSymbols, unsigned lowDistanceBits) {
  literals_.Init(symbols);
  distances_.Init(distanceSymbols);
  firstLengthSymbol_ = firstLengthSymbol;
  // Taken from the tree, whose leaf count is rounded up to even, so matches are checked against
  // the count that is actually coded.
  distanceSymbols_ = distances_.Leaves();
  lowDistanceBits_ = std::min(lowDistanceBits, 16u);
  bitBuffer_ = 0;
  bitCount_ = 0;
  pendingCount_ = 0;
}

void LZBlockCoder::MeasureOnly(uint64_t checkBytes, KeepGoing keepGoing) {
  measuring_ = true;
  literalBound_.Init(literals_.Leaves());
  distanceBound_.Init(distances_.Leaves());
  fixedBits_ = 0;
  covered_ = 0;
  // The minimum of 1 keeps nextCheck_ moving forward.
  checkBytes_ = std::max<uint64_t>(checkBytes, 1);
  nextCheck_ = checkBytes_;
  keepGoing_ = keepGoing;
}

bool LZBlockCoder::Checkpoint(uint64_t bytes) {
  covered_ += bytes;
  if (covered_ < nextCheck_) return true;
  nextCheck_ = covered_ + checkBytes_;
  // Checks run about every checkBytes_ input bytes; a false answer from keepGoing_ makes the coder
  // return false and stop.
  return keepGoing_ == nullptr || keepGoing_(LeastBits(), covered_);
}

bool LZBlockCoder::FlushBytes() {
  const size_t n = pendingCount_;
  // The count is cleared before the write, so a failure does not leave the same bytes pending.
  pendingCount_ = 0;
  return n == 0 || out_.Write(pending_.data(), n) == n;
}

bool LZBlockCoder::Bits(uint32_t value, unsigned count) {
  if (measuring_) {
    fixedBits_ += count;
    return true;
  }
  // Bits pack from the lowest up: Bits(5,3) then Bits(1,14) make 13 in 17 bits, and the word
  // 0x000D goes out with one bit left over.
  bitBuffer_ |= static_cast<uint64_t>(value) << bitCount_;
  bitCount_ += count;
  while (bitCount_ >= 16) {
    if (pendingCount_ + 2 > pending_.size() && !FlushBytes()) return false;
    PutLE16(pending_.data() + pendingCount_, static_cast<uint16_t>(bitBuffer_));
    pendingCount_ += 2;
    bitBuffer_ >>= 16;
    bitCount_ -= 16;
  }
  return true;
}

// The code is read from the leaf up, so the decision at the root ends in the
// lowest bit and goes out first.
bool LZBlockCoder::Code(AdaptiveHuffman& tree, unsigned symbol) {
  if (measuring_) {
    (&tree == &literals_ ? literalBound_ : distanceBound_).Count(symbol);
    return true;
  }
  const unsigned root = tree.Root();
  unsigned node = tree.LeafOf(symbol);
  uint32_t code = 0;
  unsigned length = 0;
  while (node != root && length < 32) {
    const unsigned parent = tree.Parent(node);
    // Siblings share adjacent slots, so the bit is 0 for a left child and 1 for a right child.
    code = (code << 1) | (node - tree.Child(parent));
    ++length;
    node = parent;
  }
  bool ok;
  if (node == root) {
    ok = Bits(code, length);
  } else {
    // A code longer than 32 bits: collect it whole, then send it root first.
    std::vector<uint8_t> path;
    for (node = tree.LeafOf(symbol); node != root; node = tree.Parent(node))
      path.push_back(static_cast<uint8_t>(node - tree.Child(tree.Parent(node))));
    ok = true;
    for (size_t i = path.size(); ok && i-- > 0;) ok = Bits(path[i], 1);
  }
  // The code has already been sent for the counts before this symbol is added.
  tree.Update(symbol);
  return ok;
}

bool LZBlockCoder::HuffmanSymbol(unsigned symbol) {
  if (symbol >= literals_.Leaves()) return false;
  return Code(literals_, symbol);
}

bool LZBlockCoder::HuffmanLiterals(const uint8_t* bytes, unsigned count) {
  consumed_ += count;
  if (measuring_) {
    for (unsigned i = 0; i < count; ++i) literalBound_.Count(bytes[i]);
    return Checkpoint(count);
  }
  for (unsigned i = 0; i < count; ++i) {
    if (!Code(literals_, bytes[i])) return false;
  }
  return true;
}

bool LZBlockCoder::HuffmanMatch(unsigned length, unsigned distance) {
  if (length < kMinMatch || length > kMaxMatch || distance == 0) return false;
  // E.g. with 6 low bits, distance 300 codes high part 4 in the distance tree and sends 44 as raw
  // bits.
  const unsigned high = distance >> lowDistanceBits_;
  const unsigned cls = LengthClass(length);
  if (high >= distanceSymbols_ || firstLengthSymbol_ + cls >= literals_.Leaves()) return false;
  return Code(literals_, firstLengthSymbol_ + cls) &&
         Bits(length - kMinMatch - kLengthBase[cls], kLengthExtra[cls]) && Code(distances_, high) &&
         Bits(distance & ((1u << lowDistanceBits_) - 1), lowDistanceBits_) && (!measuring_ || Checkpoint(length));
}

bool LZBlockCoder::FinishBits() {
  if (measuring_) return true;
  // Pads with zero bits to the next 16-bit word, e.g. 11 zeros after 5 pending bits, then writes
  // what is pending.
  if (bitCount_ > 0 && !Bits(0, 16 - bitCount_)) return false;
  return FlushBytes();
}

} // namespace Vak
