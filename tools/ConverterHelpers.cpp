/*
 * Small stand-alone helpers for the converters: power-of-two rounding, case-blind tag comparison,
 * parsing of length-bounded number text, starting a program from a command line and optionally
 * waiting for it, display text for byte counts, rates and kuids built from interface text keys,
 * reading a config's kuid, a process-wide frame statistic and a non-blocking attempt to enter a
 * reader/writer gate. Only the frame statistics object is kept between calls.
 */
#include "tools/ConverterHelpers.h"

#include <cstring>
#include <string>
#include <vector>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/File.h"
#include "assetdb/InterfaceTextDB.h"
#include "content/ACSChunkPtr.h"
#include "content/PowerOfTwo.h"
#include "content/TextHelpers.h"
#include "content/VelmarEx.h"
#include "platform/os/Process.h"
#include "platform/os/Program.h"
#include "platform/os/NativePath.h"

// Doubles from 1 until the power reaches v, so 5 gives 8; above 2^31 the power shifts past the top
// bit to 0, which ends the loop and is returned.
uint32_t NextPowerOfTwo(uint32_t v) {
  if (IsPowerOfTwo(v)) return v;
  uint32_t power = 1;
  while (power != 0 && power < v) power <<= 1;
  return power;
}

bool CompareTagText(const char* text, int length, const char* tag) {
  // A null text is a plain false; only a null tag is logged.
  if (!text) return false;
  if (!tag) {
    VelmarLogError("comptagstr> null str");
    return false;
  }
  return EqualTextNoCase(text, length, tag, static_cast<int>(std::strlen(tag)));
}

bool EqualTextNoCase(const char* a, int lengthA, const char* b, int lengthB) {
  if (lengthA != lengthB) return false;
  // Lengths must match; two equal lengths of zero or less count as equal without reading either
  // text.
  return lengthA <= 0 || Vak::CodePage::AsciiEqualsIgnoreCase(a, b, static_cast<std::size_t>(lengthA));
}

// Accepts an optional leading "-", digits and at most one "."; any other character, a second "."
// included, makes the whole result 0. Example: "-1.25" adds 1, then 0.2 and 0.05, and negates to
// -1.25.
float ParseFloatText(const char* text, int length) {
  int i = 0;
  const bool negative = length > 0 && text[0] == '-';
  if (negative) i = 1;
  double value = 0;
  double weight = 0;  // 0 before the '.'
  for (; i < length; ++i) {
    const char c = text[i];
    if (c == '.' && weight == 0) {
      weight = 0.1;
    } else if (c >= '0' && c <= '9') {
      if (weight == 0) {
        value = value * 10 + (c - '0');
      } else {
        value += (c - '0') * weight;
        weight /= 10;
      }
    } else {
      return 0.0f;
    }
  }
  return static_cast<float>(negative ? -value : value);
}

// Any non-digit gives 0, and values beyond 32 bits wrap, so "4294967297" gives 1.
int32_t ParseIntText(const char* text, int length) {
  int i = 0;
  const bool negative = length > 0 && text[0] == '-';
  if (negative) i = 1;
  uint32_t value = 0;  // wraps as the 32-bit register does
  for (; i < length; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  // Negating the unsigned value lets "-2147483648" give the smallest int32_t.
  return static_cast<int32_t>(negative ? 0u - value : value);
}

namespace {

// Splits on spaces and tabs; a quote of either kind groups text, blanks included, up to its
// matching quote and is itself dropped, so run "a b"c gives "run" and "a bc"; an unclosed quote
// takes the rest of the text.
std::vector<std::string> SplitWords(const char* text) {
  std::vector<std::string> words;
  if (!text) return words;
  const char* p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    std::string word;
    while (*p && *p != ' ' && *p != '\t') {
      if (*p == '"' || *p == '\'') {
        const char quote = *p++;
        while (*p && *p != quote) word += *p++;
        if (*p) ++p;
      } else {
        word += *p++;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

} // namespace

int RunProgramAndWait(const char* program, const char* commandLine, bool wait) {
  std::vector<std::string> arguments = SplitWords(commandLine);
  // A given program replaces the command line's first word, or becomes the only word when the line
  // is empty.
  if (program) {
    if (arguments.empty()) arguments.emplace_back(program);
    else arguments[0] = program;
  }
  if (arguments.empty()) return -1;
  arguments[0] = platform::ResolvePath(arguments[0].c_str());
  platform::Process process;
  // -1 means there was nothing to start or the start failed; when not waiting, 0 only means the
  // program started.
  if (process.Start(arguments) != platform::Error::None) return -1;
  if (!wait) return 0;
  // The exit code is looked at every 200 ms while the program runs.
  while (!process.Wait(200)) {
  }
  return process.ExitCode();
}

// Changes the working folder to a bin folder derived from the program's path; false when that path
// is unknown, the folder does not exist or the change fails.
bool GetProgramBinFolder() {
  const std::string program = platform::ProgramPath();
  if (program.empty()) return false;
  Vak::File::Path folder(program.c_str());
  folder.DelName(true);
  folder.DelName(false);
  folder.AddPath("bin");
  if (Vak::File::Exists(folder).Value() != 0) return false;
  return Vak::File::SetCwd(folder) == 0;
}

namespace {

Vak::PString Text(const char* key) { return GetInterfaceString(Vak::PString(key)); }

} // namespace

// Below 1024 the count is whole bytes; beyond that it is divided by 1024 per step and shown with
// two decimals, so 1536 gives 1.50 kilobytes, and exactly 1048576 stays at 1024.00 kilobytes
// because a step needs more than 1024.
Vak::PString FormatByteCount(int64_t bytes) {
  if (bytes < 0) return Text("$cm_unknown");
  Vak::PString out;
  if (bytes < 1024) {
    out.Setf("%d %s", static_cast<int>(bytes), Text("$cm_general_bytes").c_str());
    return out;
  }
  double value = bytes / 1024.0;
  const char* unit = "$cm_general_kilobytes";
  if (value > 1024) {
    value /= 1024;
    unit = "$cm_general_megabytes";
    if (value > 1024) {
      value /= 1024;
      unit = "$cm_general_gigabytes";
    }
  }
  out.Setf("%.2f %s", value, Text(unit).c_str());
  return out;
}

// The text is looked up by key and its placeholder replaced by the number; 1024 bytes per second
// already moves to kilobytes, while megabytes need more than 1024 kilobytes.
Vak::PString FormatTransferRate(int64_t bytesPerSecond) {
  double value = static_cast<double>(bytesPerSecond);
  const char* key = "$cm_general_bps";
  const char* parameter = "$(BYTES)";
  if (bytesPerSecond >= 1024) {
    value /= 1024;
    key = "$cm_general_kbps";
    parameter = "$(KILOBYTES)";
    if (value > 1024) {
      value /= 1024;
      key = "$cm_general_mbps";
      parameter = "$(MEGABYTES)";
    }
  }
  Vak::PString text = Text(key);
  ReplaceFirstf(text, parameter, "%.2f", value);
  return text;
}

FrameStatistics& RunFrameStatistics() {
  // A function-local static, so every caller shares one object built on first use.
  static FrameStatistics statistics;
  return statistics;
}

void LogAverageFrameRate() {
  const FrameStatistics& run = RunFrameStatistics();
  // Nothing is logged until some time has been counted, which also keeps the division off zero.
  if (run.seconds > 0) VelmarLogError("VelmarLogEnd> Averaged %ffps over %fsec", run.frames / run.seconds, run.seconds);
}

KUID ReadConfigKuid(const char* path) {
  // The null kuid when the file is missing or its config has no kuid entry.
  if (Vak::File::Exists(path).Value() != 0) return KUID::Null();
  ACSChunkPtr config;
  config.Load(nullptr, path);
  return config.GetChildKUID(Vak::PString("kuid"), KUID::Null());
}

Vak::PString KuidToHtmlText(const KUID& kuid) {
  if (kuid.IsNull()) return Vak::PString("&#60;NULL KUID&#62;");
  // The config text's form with its angle brackets written as entities.
  const Vak::PString config = kuid.ToConfigText();
  // The config text's first and last characters, its angle brackets, are dropped and written back
  // as entities, so a text of <kuid:1:2> becomes &#60;kuid:1:2&#62;.
  const std::string inner(config.c_str() + 1, config.Length() - 2);
  return Vak::PString(("&#60;" + inner + "&#62;").c_str());
}

bool TryAcquireGate(Gate& gate, bool exclusive) {
  gate.lock.Lock();
  // An exclusive request needs no holders at all; a shared one is refused while an exclusive
  // holder is in or any writer waits, so new readers cannot keep a waiting writer out.
  const bool granted = exclusive ? gate.holders == 0 : !(gate.holders > 0 && gate.exclusive) && gate.waitingWriters == 0;
  if (granted) {
    ++gate.holders;
    gate.exclusive = exclusive;
    gate.event.Reset();
  }
  gate.lock.Unlock();
  return granted;
}
