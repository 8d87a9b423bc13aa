#pragma once
// Writes a script of exactly `lines` lines, either in the script language or
// as Lua with the same shape line for line: classes of up to 20 functions
// (a Lua comment line in place of each class's first and last line), each
// function 38 lines long, with declarations, then five times a condition,
// arithmetic, a call and a loop, then a return. Functions this long, with
// string constants shared between them, keep a script of a million lines
// below the functions and strings a library can number, so it compiles at
// every size. Lines that no whole function fills are comments at the end.
#include <iterator>
#include <string>
#include <vector>

namespace bench {

enum class ScriptLanguage { Script, Lua };

inline std::string GenerateScript(ScriptLanguage language, int lines) {
  // One function, line by line in both languages; '@' stands for its number.
  static const char* const kHead[][2] = {
      {"  int f@(int a, int b) {", "function f@(a, b)"},
      {"    int x = a * 3 + b - @;", "  local x = a * 3 + b - @"},
      {"    string s = \"text\" + \"more\";", "  local s = \"text\" .. \"more\""},
  };
  static const char* const kStep[][2] = {
      {"    if (x > 10 and b < 5) {", "  if x > 10 and b < 5 then"},
      {"      x = x - 1;", "    x = x - 1"},
      {"    } else {", "  else"},
      {"      x = f@(x, b) + 2.5;", "    x = f@(x, b) + 2.5"},
      {"    }", "  end"},
      {"    while (x > 0) x = x / 2;", "  while x > 0 do x = x // 2 end"},
      {"    s = s + \"step\";", "  s = s .. \"step\""},
  };
  static const char* const kTail[][2] = {
      {"    return x + @;", "  return x + @"},
      {"  }", "end"},
  };
  constexpr int kSteps = 5;
  std::vector<const char* const*> kFunction;
  for (const auto& line : kHead) kFunction.push_back(line);
  for (int i = 0; i < kSteps; ++i)
    for (const auto& line : kStep) kFunction.push_back(line);
  for (const auto& line : kTail) kFunction.push_back(line);
  const int kFunctionLines = static_cast<int>(kFunction.size());
  const int column = language == ScriptLanguage::Lua ? 1 : 0;
  constexpr int kFunctionsPerClass = 20;
  const char* const open[] = {"class Bench@ {", "-- class Bench@"};
  const char* const pad[] = {"// padding", "-- padding"};
  const char* const close[] = {"};", "-- end"};

  std::string out;
  auto put = [&](const char* line, int number) {
    const std::string id = std::to_string(number);
    for (const char* c = line; *c != '\0'; ++c) {
      if (*c == '@') {
        out += id;
      } else {
        out += *c;
      }
    }
    out += '\n';
  };
  int written = 0;
  int functions = 0;
  // A class at least, even when no function fits.
  for (int cls = 0; cls == 0 || written + 2 + kFunctionLines <= lines; ++cls) {
    put(open[column], cls);
    ++written;
    for (int k = 0; k < kFunctionsPerClass && written + kFunctionLines + 1 <= lines; ++k, ++functions) {
      for (const auto& line : kFunction) put(line[column], functions);
      written += kFunctionLines;
    }
    put(close[column], cls);
    ++written;
  }
  for (; written < lines; ++written) put(pad[column], 0);
  return out;
}

} // namespace bench
