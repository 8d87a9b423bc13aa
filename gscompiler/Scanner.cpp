#include "gscompiler/Scanner.h"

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
      line_(lexer_->LineCounter()),
      text_(text),
      length_(length) {
  // The lexer deletes its current buffer when it is destroyed.
  lexer_->yy_switch_to_buffer(lexer_->yy_create_buffer(&input_->stream, kInputBufferBytes));
}

ScriptScanner::~ScriptScanner() {
  delete lexer_;
  delete input_;
}

int ScriptScanner::Next() { return lexer_->yylex(); }
const char* ScriptScanner::Text() const { return lexer_->YYText(); }
int ScriptScanner::Length() const { return lexer_->YYLeng(); }
uint32_t ScriptScanner::TokenOffset() const { return base_ + lexer_->TokenOffset(); }

void ScriptScanner::Restart(const char* text, std::size_t length, int line) {
  text_ = text;
  length_ = length;
  base_ = 0;
  input_->buffer.Reset(text, length);
  input_->stream.clear();
  lexer_->Restart(&input_->stream, line);
}

void ScriptScanner::Rewind(uint32_t offset, int line) {
  base_ = offset;
  input_->buffer.Reset(text_ + offset, length_ - offset);
  input_->stream.clear();
  lexer_->Restart(&input_->stream, line);
}

} // namespace GSCompiler
