#pragma once
// The scanner of one script: flex's scanner class over the script's text in
// memory, read through one input buffer of kInputBufferBytes.
#include <cstddef>
#include <cstdint>

namespace GSCompiler {

class ScriptLexer;

inline constexpr int kInputBufferBytes = 16384;

class ScriptScanner {
public:
  // The text must outlive the scanner.
  ScriptScanner(const char* text, std::size_t length);
  ScriptScanner(const ScriptScanner&) = delete;
  ScriptScanner& operator=(const ScriptScanner&) = delete;
  ~ScriptScanner();

  // The next token, 0 at the end of the text.
  int Next();
  // The text of the last token.
  const char* Text() const;
  // Line breaks matched so far, plus the first line. Counted when asked
  // for, over the text matched since the last time.
  int Line() const {
    if (counted_ != *matched_) CountLines();
    return line_;
  }
  // The length of the last token.
  int Length() const;
  // Bytes of the text before the last token.
  uint32_t TokenOffset() const;
  // Scans another text from its start, its lines counted from `line`: a
  // piece of a script, with the lines it has in the whole.
  void Restart(const char* text, std::size_t length, int line);
  // Scans the text again from `offset` on, where the line is `line`.
  void Rewind(uint32_t offset, int line);

private:
  void CountLines() const;

  struct Input;
  Input* input_;
  ScriptLexer* lexer_;
  const uint32_t* matched_;  // bytes the lexer matched since it started
  const char* text_;
  std::size_t length_;
  uint32_t base_ = 0;  // where in the text the lexer started
  mutable uint32_t counted_ = 0;  // of those, bytes counted in line_
  mutable int line_ = 1;
};

// The scanner of the script being parsed, while one is.
extern ScriptScanner* gCurrentScanner;

} // namespace GSCompiler
