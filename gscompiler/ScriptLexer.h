#pragma once
// flex's scanner class as the script scanner runs it: it knows where in the
// text each token starts, and its line count can start at any line, so that
// a piece of a script scans with the lines it has in the whole.
#include <cstdint>
#include <istream>

// The generated scanner has read flex's header already, and it may not be
// read twice there.
#ifndef yyFlexLexerOnce
#include <FlexLexer.h>
#endif

namespace GSCompiler {

class ScriptLexer : public yyFlexLexer {
public:
  explicit ScriptLexer(std::istream* input) : yyFlexLexer(input) {}
  int yylex() override;

  // Bytes of the text before the last token.
  uint32_t TokenOffset() const { return tokenOffset_; }
  // Bytes of the text matched so far.
  const uint32_t* MatchedBytes() const { return &offset_; }
  // Scans `input` from its start, outside any comment, counting lines from
  // `line`.
  void Restart(std::istream* input, int line);

private:
  uint32_t offset_ = 0;
  uint32_t tokenOffset_ = 0;
};

} // namespace GSCompiler
