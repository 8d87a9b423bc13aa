#include "gscompiler/Scanner.h"

#include <cstring>
#include <istream>
#include <streambuf>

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

int ScriptScanner::Next() { return lexer_->ScriptLexer::yylex(); }
const char* ScriptScanner::Text() const { return lexer_->YYText(); }
int ScriptScanner::Length() const { return lexer_->YYLeng(); }
uint32_t ScriptScanner::TokenOffset() const { return base_ + lexer_->TokenOffset(); }

namespace {

// Line breaks among the first `bytes` bytes (8 at most) of `word`.
int LineBreaks(uint64_t word, unsigned bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7F;
  const uint64_t x = word ^ (kOnes * '\n');
  // 1 in each byte that is a line break, else 0.
  uint64_t found = ~(((x & kLow7) + kLow7) | x | kLow7) >> 7;
  if (bytes < 8) found &= (uint64_t{1} << (bytes * 8)) - 1;
  return static_cast<int>((found * kOnes) >> 56);
}

} // namespace

void ScriptScanner::CountLines() const {
  const char* text = text_ + base_ + counted_;
  const uint32_t length = *matched_ - counted_;
  int breaks = 0;
  uint32_t i = 0;
  for (; length - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    breaks += LineBreaks(word, 8);
  }
  // The last bytes as one word when the text holds eight from there.
  if (i < length && text_ + length_ - (text + i) >= 8) {
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    breaks += LineBreaks(word, length - i);
  } else {
    for (; i < length; ++i) breaks += text[i] == '\n';
  }
  line_ += breaks;
  counted_ = *matched_;
}

void ScriptScanner::Restart(const char* text, std::size_t length, int line) {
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
  base_ = offset;
  input_->buffer.Reset(text_ + offset, length_ - offset);
  input_->stream.clear();
  lexer_->Restart(&input_->stream, line);
  counted_ = 0;
  line_ = line;
}

} // namespace GSCompiler
