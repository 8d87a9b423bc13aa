#include "gscompiler/Scanner.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <emmintrin.h>
#include <istream>
#include <streambuf>

#include "GSParser.hpp"
#include "gscompiler/ScriptLexer.h"

namespace GSCompiler {

ScriptScanner* gCurrentScanner = nullptr;

namespace {

// A read-only stream buffer over bytes that the caller keeps alive.
class MemoryInput : public std::streambuf {
public:
  MemoryInput(const char* text, std::size_t length) { Reset(text, length); }
  void Reset(const char* text, std::size_t length) {
    char* begin = const_cast<char*>(text);
    setg(begin, begin, begin + length);
  }
};

} // namespace

struct ScriptScanner::Input {
  Input(const char* text, std::size_t length) : buffer(text, length), stream(&buffer) {}
  MemoryInput buffer;
  std::istream stream;
};

ScriptScanner::ScriptScanner(const char* text, std::size_t length)
    : input_(new Input(text, length)),
      lexer_(new ScriptLexer(&input_->stream)),
      matched_(lexer_->MatchedBytes()),
      text_(text),
      length_(length) {
  // The lexer deletes its current buffer when it is destroyed.
  lexer_->yy_switch_to_buffer(lexer_->yy_create_buffer(&input_->stream, kInputBufferBytes));
}

ScriptScanner::~ScriptScanner() {
  delete lexer_;
  delete input_;
}

int ScriptScanner::Next() {
  if (replay_ != nullptr) return NextRecorded();
  last_ = lexer_->ScriptLexer::yylex();
  if (record_ != nullptr && last_ != 0) Append(last_);
  return last_;
}

const char* ScriptScanner::Text() const {
  if (replay_ == nullptr) return lexer_->YYText();
  if (replayText_.size() <= replayLength_) replayText_.resize(replayLength_ + 64);
  std::memcpy(replayText_.data(), text_ + replayStart_, replayLength_);
  replayText_[replayLength_] = '\0';
  return replayText_.data();
}

const char* ScriptScanner::Start() const { return replay_ != nullptr ? text_ + replayStart_ : lexer_->YYText(); }

int ScriptScanner::Length() const {
  return replay_ != nullptr ? static_cast<int>(replayLength_) : lexer_->YYLeng();
}

uint32_t ScriptScanner::TokenOffset() const {
  return base_ + (replay_ != nullptr ? replayStart_ : lexer_->TokenOffset());
}

namespace {

// A token takes a byte in a record: the characters the scanner answers as
// themselves are ASCII, and the named tokens follow them.
constexpr int kNamedShift = KEYWORD_BREAK - 128;
static_assert(KEYWORD_BREAK >= 128 && BODY_AGAIN - kNamedShift <= 255);

// A token's unit: its byte, then four bits each for the gap since the last
// token and its length. Larger ones follow in two units each, the gap's
// bits in the unit then marked.
constexpr uint32_t kShortest = 15;
constexpr std::size_t kMostUnits = 5;

// Room is made ready a step at a time, so that reserved room is touched
// only as it is written.
[[gnu::noinline]] void Grow(decltype(TokenRecord::units)& units) {
  constexpr std::size_t kStep = 32768;
  if (units.capacity() - units.size() < kStep) units.reserve(std::max(2 * units.capacity(), kStep));
  units.resize(units.size() + kStep);
}

// Line breaks among the first `bytes` bytes (16 at most) at `at`, where 16
// bytes can be read. A text holds few of them.
int LineBreaks(const char* at, uint32_t bytes) {
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  auto found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))));
  if (bytes < 16) found &= (uint32_t{1} << bytes) - 1;
  return __builtin_popcount(found);
}

} // namespace

void ScriptScanner::CountLines() const {
  const char* text = text_ + base_ + counted_;
  const uint32_t length = *matched_ - counted_;
  int breaks = 0;
  uint32_t i = 0;
  for (; length - i >= 16; i += 16) breaks += LineBreaks(text + i, 16);
  // The last bytes in one load when the text holds sixteen from there.
  if (i < length && text_ + length_ - (text + i) >= 16) {
    breaks += LineBreaks(text + i, length - i);
  } else {
    for (; i < length; ++i) breaks += text[i] == '\n';
  }
  line_ += breaks;
  counted_ = *matched_;
}

// The record grows ahead of its contents, which are written in place.
[[gnu::noinline]] void ScriptScanner::GrowRecord() {
  auto& units = record_->units;
  const auto size = static_cast<std::size_t>(out_ - units.data());
  Grow(units);
  out_ = units.data() + size;
  room_ = units.data() + units.size();
}

void ScriptScanner::Append(int token) {
  if (room_ - out_ < static_cast<std::ptrdiff_t>(kMostUnits)) [[unlikely]] GrowRecord();
  const uint32_t start = lexer_->TokenOffset();
  const uint32_t gap = start - recordedEnd_;
  const uint32_t length = *matched_ - start;
  const auto code = static_cast<uint32_t>(token < 128 ? token : token - kNamedShift);
  recordedEnd_ = *matched_;
  if (gap < kShortest && length <= kShortest) {
    *out_++ = static_cast<uint16_t>(code | gap << 8 | length << 12);
    return;
  }
  out_[0] = static_cast<uint16_t>(code | kShortest << 8);
  out_[1] = static_cast<uint16_t>(gap);
  out_[2] = static_cast<uint16_t>(gap >> 16);
  out_[3] = static_cast<uint16_t>(length);
  out_[4] = static_cast<uint16_t>(length >> 16);
  out_ += kMostUnits;
}

void ScriptScanner::EndReplay() {
  replay_ = nullptr;
  matched_ = lexer_->MatchedBytes();
  last_ = 0;
}

void ScriptScanner::Record(TokenRecord* record) {
  if (record_ != nullptr) record_->size = static_cast<std::size_t>(out_ - record_->units.data());
  record_ = replay_ == nullptr ? record : nullptr;
  if (record_ == nullptr) return;
  out_ = record_->units.data() + record_->size;
  room_ = record_->units.data() + record_->units.size();
  recordedEnd_ = lexer_->TokenOffset();
  if (last_ != 0) Append(last_);
}

int ScriptScanner::NextRecorded() {
  if (replayed_ >= length_) return 0;
  const uint32_t unit = *replay_++;
  const uint32_t code = unit & 0xFF;
  uint32_t gap = (unit >> 8) & 0xF;
  uint32_t length = unit >> 12;
  if (gap == kShortest) [[unlikely]] {
    gap = replay_[0] | uint32_t{replay_[1]} << 16;
    length = replay_[2] | uint32_t{replay_[3]} << 16;
    replay_ += 4;
  }
  replayStart_ = replayed_ + gap;
  replayLength_ = length;
  replayed_ = replayStart_ + length;
  return code < 128 ? static_cast<int>(code) : static_cast<int>(code) + kNamedShift;
}

void ScriptScanner::Replay(const char* text, std::size_t length, int line, const uint16_t* tokens) {
  text_ = text;
  length_ = length;
  base_ = 0;
  record_ = nullptr;
  replay_ = tokens;
  replayed_ = 0;
  replayStart_ = 0;
  replayLength_ = 0;
  matched_ = &replayed_;
  counted_ = 0;
  line_ = line;
}

void ScriptScanner::Restart(const char* text, std::size_t length, int line) {
  EndReplay();
  text_ = text;
  length_ = length;
  base_ = 0;
  input_->buffer.Reset(text, length);
  input_->stream.clear();
  lexer_->Restart(&input_->stream, line);
  counted_ = 0;
  line_ = line;
}

void ScriptScanner::Rewind(uint32_t offset, int line) {
  EndReplay();
  base_ = offset;
  input_->buffer.Reset(text_ + offset, length_ - offset);
  input_->stream.clear();
  lexer_->Restart(&input_->stream, line);
  counted_ = 0;
  line_ = line;
}

} // namespace GSCompiler
