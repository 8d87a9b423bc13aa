#pragma once
// The scanner of one script: flex's scanner class over the script's text in
// memory, read through one input buffer of kInputBufferBytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/os/LargeBuffer.h"

namespace GSCompiler {

class ScriptLexer;

// Tokens as the scanner answered them (ScriptScanner::Record), 16 bits each
// (80 for a token far from the last or long): the units grow ahead of the
// `size` written. A large script's record is megabytes: it takes huge pages.
struct TokenRecord {
  std::vector<uint16_t, platform::WrittenBlockAllocator<uint16_t>> units;
  std::size_t size = 0;
};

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
  // Where the text of the last token starts, its Length() bytes not
  // zero-terminated when tokens are answered again (Replay).
  const char* Start() const;
  // Bytes of the text before the last token.
  uint32_t TokenOffset() const;
  // Scans another text from its start, its lines counted from `line`: a
  // piece of a script, with the lines it has in the whole.
  void Restart(const char* text, std::size_t length, int line);
  // Scans the text again from `offset` on, where the line is `line`.
  void Rewind(uint32_t offset, int line);

  // Appends the last token and every one after it to `record` (null stops;
  // the record's size is right only then), so that a second reading of that
  // text need not scan it again (Replay).
  void Record(TokenRecord* record);
  // Answers again the tokens recorded from `tokens` on, over `text`, the text
  // from the first of them on, its lines counted from `line`; 0 at its end.
  void Replay(const char* text, std::size_t length, int line, const uint16_t* tokens);

private:
  void CountLines() const;
  void Append(int token);
  void GrowRecord();
  int NextRecorded();
  void EndReplay();

  struct Input;
  Input* input_;
  ScriptLexer* lexer_;
  const uint32_t* matched_;  // bytes the lexer matched since it started
  const char* text_;
  std::size_t length_;
  uint32_t base_ = 0;  // where in the text the lexer started
  mutable uint32_t counted_ = 0;  // of those, bytes counted in line_
  mutable int line_ = 1;
  int last_ = 0;  // the last token
  TokenRecord* record_ = nullptr;
  // While recording: where the next token goes, and the end of the room.
  uint16_t* out_ = nullptr;
  uint16_t* room_ = nullptr;
  uint32_t recordedEnd_ = 0;  // where the last token recorded ended
  // While tokens are answered again: the next one, and the place, length
  // and text of the last.
  const uint16_t* replay_ = nullptr;
  uint32_t replayed_ = 0;
  uint32_t replayStart_ = 0;
  uint32_t replayLength_ = 0;
  mutable std::vector<char> replayText_;
};

// The scanner of the script being parsed, while one is.
extern ScriptScanner* gCurrentScanner;

} // namespace GSCompiler
