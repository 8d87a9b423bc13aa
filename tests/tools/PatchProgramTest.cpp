// The patch program the converter starts for each changed file, as a
// process: a bsdiff difference goes through bspatch, a whole-file one is
// copied, and failures give bspatch's code or the program's own.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/FileSystem.h"
#include "platform/os/Process.h"
#include "platform/os/Waitable.h"
#include "tests/tools/ToolTestSupport.h"

namespace {

using tooltest::ReadBytes;
using tooltest::TempFolder;
using tooltest::WriteBytes;

const std::string kPatchProgram = VPATCH_PROGRAM;

// Runs a shell command line in `folder`; the exit code.
int Shell(const std::string& folder, const std::string& script) {
  platform::Process process;
  if (process.Start({"/bin/sh", "-c", "cd '" + folder + "' && " + script}) != platform::Error::None) return -1;
  process.Wait(platform::kInfinite);
  return process.ExitCode();
}

std::string Pattern(std::size_t n, unsigned seed) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += static_cast<char>((i * seed + i / 13) & 0xFF);
  return out;
}

TEST(PatchProgram, AppliesEachFormAndFailsAsBefore) {
  const std::string old = Pattern(20000, 7);
  std::string changed = old;
  changed.replace(5000, 300, Pattern(300, 11));
  changed += "a tail the old file lacks";
  struct Case {
    const char* name;
    bool withSource;
    bool bsdiffMade;       // the difference is bsdiff's of old to new
    std::string difference;  // otherwise these bytes; with bsdiff's, the bytes it keeps (all when empty)
    int code;
    std::optional<std::string> output;  // nullopt: no output file
    std::string error;                  // standard error, when the program writes its own
  };
  const std::vector<Case> cases = {
      {"bsdiff difference", true, true, "", 0, changed, ""},
      {"whole file", true, false, "VPATCH-WHOLE\n" + changed, 0, changed, ""},
      {"whole file, empty", true, false, "VPATCH-WHOLE\n", 0, "", ""},
      {"head alone, no line break", true, false, "VPATCH-WHOLE", 0, "", ""},
      {"whole file without its source", false, false, "VPATCH-WHOLE\nx", 1, std::nullopt,
       "vpatchl-w32.exe: missing source\n"},
      // Not the head: a longer first line goes to bspatch, which refuses it.
      {"head with more on its line", true, false, "VPATCH-WHOLEx\nx", 1, std::nullopt, "?"},
      {"damaged bsdiff difference", true, true, "cut", 1, std::nullopt, "?"},
      {"bsdiff difference without its source", false, true, "", 1, std::nullopt, "?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ASSERT_TRUE(WriteBytes(folder / "old", old));
    ASSERT_TRUE(WriteBytes(folder / "new", changed));
    if (c.bsdiffMade) {
      ASSERT_EQ(0, Shell(folder.Path(), "bsdiff old new diff"));
      if (!c.difference.empty()) {
        ASSERT_TRUE(WriteBytes(folder / "diff", ReadBytes(folder / "diff").substr(0, 40)));
      }
    } else {
      ASSERT_TRUE(WriteBytes(folder / "diff", c.difference));
    }
    if (!c.withSource) platform::DeleteFile((folder / "old").c_str());
    EXPECT_EQ(c.code, Shell(folder.Path(), "'" + kPatchProgram + "' old diff out 2> err"));
    EXPECT_EQ(c.output.has_value(), platform::Exists((folder / "out").c_str()));
    if (c.output) {
      EXPECT_EQ(*c.output, ReadBytes(folder / "out"));
    }
    if (c.error == "?") {
      EXPECT_FALSE(ReadBytes(folder / "err").empty());
    } else {
      EXPECT_EQ(c.error, ReadBytes(folder / "err"));
    }
  }
}

TEST(PatchProgram, TakesExactlyThreeArguments) {
  TempFolder folder;
  for (const char* arguments : {"", " a b", " a b c d"}) {
    SCOPED_TRACE(arguments);
    EXPECT_EQ(2, Shell(folder.Path(), "'" + kPatchProgram + "'" + arguments + " 2> err"));
    EXPECT_EQ("usage: vpatchl-w32.exe SOURCE DIFFERENCE OUTPUT\n", ReadBytes(folder / "err"));
  }
}

} // namespace
