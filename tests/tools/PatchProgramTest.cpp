// The patch program the converter starts for each changed file, as a
// process: a bsdiff difference is applied as bspatch applies it, a
// whole-file one is copied, and a fault leaves no output.
#include <bzlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/os/FileSystem.h"
#include "platform/os/Process.h"
#include "platform/os/Waitable.h"
#include "tools/VelmarPatch/BsdiffPatch.h"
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
      // Not the head: a longer first line is read as bsdiff's, and refused.
      {"head with more on its line", true, false, "VPATCH-WHOLEx\nx", 1, std::nullopt,
       "vpatchl-w32.exe: corrupt difference\n"},
      {"damaged bsdiff difference", true, true, "cut", 1, std::nullopt, "vpatchl-w32.exe: corrupt difference\n"},
      {"bsdiff difference without its source", false, true, "", 1, std::nullopt,
       "vpatchl-w32.exe: missing source\n"},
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
    EXPECT_EQ(c.error, ReadBytes(folder / "err"));
  }
}

TEST(PatchProgram, WithoutItsDifferenceFails) {
  TempFolder folder;
  ASSERT_TRUE(WriteBytes(folder / "old", "old"));
  EXPECT_EQ(1, Shell(folder.Path(), "'" + kPatchProgram + "' old diff out 2> err"));
  EXPECT_FALSE(platform::Exists((folder / "out").c_str()));
  EXPECT_EQ("vpatchl-w32.exe: missing difference\n", ReadBytes(folder / "err"));
}

// Runs the patch program and bspatch on `difference`; each one's output,
// nullopt where it failed (the patch program then leaving no file and one
// line on standard error).
struct Outputs {
  std::optional<std::string> ours;
  std::optional<std::string> bspatch;
};
Outputs ApplyBoth(const TempFolder& folder, const std::string& old, const std::string& difference) {
  Outputs result;
  EXPECT_TRUE(WriteBytes(folder / "old", old));
  EXPECT_TRUE(WriteBytes(folder / "diff", difference));
  platform::DeleteFile((folder / "out").c_str());
  platform::DeleteFile((folder / "ref").c_str());
  // No bspatch within its reach: it applies the difference itself.
  if (Shell(folder.Path(), "PATH=/nonexistent '" + kPatchProgram + "' old diff out 2> err") == 0) {
    result.ours = ReadBytes(folder / "out");
    EXPECT_EQ("", ReadBytes(folder / "err"));
  } else {
    EXPECT_FALSE(platform::Exists((folder / "out").c_str()));
    const std::string error = ReadBytes(folder / "err");
    EXPECT_TRUE(error.rfind("vpatchl-w32.exe: ", 0) == 0 && error.find('\n') == error.size() - 1) << error;
  }
  if (Shell(folder.Path(), "bspatch old ref diff 2> /dev/null") == 0) result.bspatch = ReadBytes(folder / "ref");
  return result;
}

TEST(PatchProgram, RoundTripsBsdiffAsBspatchDoes) {
  const std::string mega = Pattern(1 << 20, 29);
  std::string edited = mega;
  for (std::size_t at = 1000; at < edited.size(); at += 131071) edited.replace(at, 64, Pattern(64, at % 251));
  const struct {
    const char* name;
    std::string old, changed;
  } cases[] = {
      {"one byte each", "a", "b"},
      {"small", "the quick brown fox", "the quick red fox jumps"},
      {"1 MB with edits", mega, edited},
      // Both streams large enough for a thread of their own each.
      {"new longer", Pattern(150000, 3), Pattern(150000, 3).insert(80000, Pattern(90000, 5))},
      {"new shorter", Pattern(90000, 5), Pattern(90000, 5).substr(7000, 20000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    ASSERT_TRUE(WriteBytes(folder / "old", c.old));
    ASSERT_TRUE(WriteBytes(folder / "new", c.changed));
    ASSERT_EQ(0, Shell(folder.Path(), "bsdiff old new made"));
    const Outputs got = ApplyBoth(folder, c.old, ReadBytes(folder / "made"));
    ASSERT_TRUE(got.ours.has_value());
    EXPECT_TRUE(*got.ours == c.changed);
    EXPECT_TRUE(got.ours == got.bspatch);
  }
}

// A difference put together by hand, to damage it where bsdiff never would.
std::string Packed(int64_t value) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((magnitude >> (8 * i)) & 0xFF);
  if (value < 0) out[7] = static_cast<char>(out[7] | 0x80);
  return out;
}

std::string Bzip2(const std::string& bytes) {
  std::string out(bytes.size() + bytes.size() / 100 + 600, '\0');
  unsigned size = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ_OK, BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(bytes.data()),
                                            static_cast<unsigned>(bytes.size()), 9, 0, 0));
  out.resize(size);
  return out;
}

struct Made {
  std::vector<int64_t> control;  // x, y, z, ...
  std::string difference, extra;
  int64_t newSize;
  // Changes to the packed streams and the head's lengths.
  std::string controlPadding = "";
  std::string tail = "";
  std::optional<int64_t> controlLength = std::nullopt;
  std::optional<int64_t> differenceLength = std::nullopt;
  std::string magic = "BSDIFF40";
};

std::string Build(const Made& m) {
  std::string control;
  for (int64_t v : m.control) control += Packed(v);
  const std::string packedControl = Bzip2(control) + m.controlPadding;
  const std::string packedDifference = Bzip2(m.difference);
  return m.magic + Packed(m.controlLength.value_or(packedControl.size())) +
         Packed(m.differenceLength.value_or(packedDifference.size())) + Packed(m.newSize) + packedControl +
         packedDifference + Bzip2(m.extra) + m.tail;
}

TEST(PatchProgram, TakesWhatBspatchTakesAndRefusesTheRest) {
  const std::string old = "0123456789abcdefghijklmnopqrstuv";
  const std::string adds("\1\1\1\1\1\1\1\1\1\1", 10);
  // The second triple's old bytes run past the source's end, which adds
  // nothing there.
  const std::vector<int64_t> triples = {4, 2, 24, 6, 0, 1000, 0, 3, 0};
  const std::string real = Build({triples, adds, "XYZWV", 15});
  std::string notBzip2 = real;
  notBzip2.replace(real.size() - Bzip2("XYZWV").size(), 4, "BZh0");
  struct Case {
    const char* name;
    std::string difference;
    bool taken;
  };
  std::vector<Case> cases = {
      {"old positions past the source", real, true},
      {"garbage after each stream", Build({triples, adds, "XYZWV", 15, "garbage", "more"}), true},
      {"streams longer than needed", Build({{4, 2, 0, 6, 3, 0}, adds + "spare", "XYZWV" "spare", 15}), true},
      {"empty new file, head alone", "BSDIFF40" + Packed(0) + Packed(0) + Packed(0), true},
      {"bad magic", Build({triples, adds, "XYZWV", 15, "", "", {}, {}, "BSDIFF41"}), false},
      {"cut head", real.substr(0, 20), false},
      {"negative control length", Build({{4, 2, 0, 6, 3, 0}, adds, "XYZWV", 15, "", "", -5}), false},
      {"negative new size", "BSDIFF40" + Packed(0) + Packed(0) + Packed(-1), false},
      {"negative difference length in control", Build({{-4, 2, 0, 6, 3, 0}, adds, "XYZWV", 15}), false},
      // Read as a length of 0 by a decoder that takes 32 bits.
      {"difference length of -2^32 in control", Build({{-(int64_t{1} << 32), 2, 0, 6, 3, 0}, adds, "XYZWV", 15}),
       false},
      {"negative extra length in control", Build({{4, -2, 0, 6, 3, 0}, adds, "XYZWV", 15}), false},
      {"control past the new size", Build({{4, 2, 0, 6, 3, 0}, adds, "XYZWV", 14}), false},
      {"extra past the new size", Build({{4, 2, 0, 6, 5, 0}, adds, "XYZWVuv", 15}), false},
      {"control ends before the new size", Build({{4, 2, 0, 6, 3, 0}, adds, "XYZWV", 16}), false},
      {"difference stream short", Build({{4, 2, 0, 6, 3, 0}, adds.substr(0, 9), "XYZWV", 15}), false},
      {"extra stream short", Build({{4, 2, 0, 6, 3, 0}, adds, "XYZW", 15}), false},
      // Its bytes come before its end: neither looks further.
      {"extra stream without its end", real.substr(0, real.size() - 8), true},
      {"extra stream cut inside its block", real.substr(0, real.size() - Bzip2("XYZWV").size() + 12), false},
      {"cut difference stream", real.substr(0, real.size() - Bzip2("XYZWV").size() - 8), false},
      {"stream that is not bzip2", notBzip2, false},
      {"new size over the largest file", "BSDIFF40" + Packed(0) + Packed(0) + Packed(int64_t{1} << 40), false},
  };
  // More triples than are kept in a list: each pass reads them again.
  std::vector<int64_t> many;
  for (int i = 0; i < 70000; ++i) many.insert(many.end(), {0, 0, 1});
  many.insert(many.end(), {0, 0, 3 - 70000});
  many.insert(many.end(), triples.begin(), triples.end());
  cases.push_back({"70,000 triples", Build({many, adds, "XYZWV", 15}), true});
  TempFolder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outputs got = ApplyBoth(folder, old, c.difference);
    EXPECT_EQ(c.taken, got.ours.has_value());
    EXPECT_EQ(c.taken, got.bspatch.has_value());
    EXPECT_EQ(got.bspatch, got.ours);
  }
  // Old positions before the source add nothing either; bspatch is left out
  // here, as it adds bytes from before its copy of the source.
  const Outputs before = ApplyBoth(folder, old, Build({{4, 2, -8, 6, 0, 0, 0, 3, 0}, adds, "XYZWV", 15}));
  ASSERT_TRUE(before.ours.has_value());
  EXPECT_EQ(std::string("1234XY\1\1\1\1" "12ZWV", 15), *before.ours);
}

// A control stream that expands far past what its triples hold: the room
// for it grows only while the triples that have come hold and the new file
// still wants more, so a short damaged difference costs no more memory
// than libbz2's own reading of it.
TEST(PatchProgram, ControlRoomFollowsTheTriples) {
  const std::string old = "0123456789abcdefghijklmnopqrstuv";
  const std::string adds("\1\1\1\1\1\1\1\1\1\1", 10);
  std::string valid;
  for (int64_t v : {4, 2, 24, 6, 0, 1000, 0, 3, 0}) valid += Packed(v);
  // Four million 0xFF bytes pack into less than 100 bytes; read as triples
  // they are negative lengths.
  const std::string flood = Bzip2(std::string(4 << 20, '\xFF'));
  ASSERT_LT(flood.size(), 100u);
  const std::string corrupt = "BSDIFF40" + Packed(static_cast<int64_t>(flood.size())) + Packed(0) + Packed(15) + flood;
  TempFolder folder;
  const std::string packedZeros = Bzip2(valid + std::string(4 << 20, '\0'));
  const std::string trailing = "BSDIFF40" + Packed(static_cast<int64_t>(packedZeros.size())) +
                               Packed(static_cast<int64_t>(Bzip2(adds).size())) + Packed(15) + packedZeros +
                               Bzip2(adds) + Bzip2("XYZWV");
  const struct {
    const char* name;
    const std::string& difference;
    velmarpatch::PatchFault fault;
  } applied[] = {
      {"a flood where the triples stand", corrupt, velmarpatch::PatchFault::Corrupt},
      {"zeros after the triples", trailing, velmarpatch::PatchFault::None},
  };
  for (const auto& c : applied) {
    SCOPED_TRACE(c.name);
    velmarpatch::ByteBlock out;
    velmarpatch::PatchMeasure measure;
    EXPECT_EQ(c.fault, velmarpatch::ApplyBsdiffPatch(reinterpret_cast<const uint8_t*>(old.data()), old.size(),
                                                     reinterpret_cast<const uint8_t*>(c.difference.data()),
                                                     c.difference.size(), out, velmarpatch::kLargestNewFile,
                                                     &measure));
    EXPECT_LE(measure.controlRoom, std::size_t{64} << 10);
    // The same answer as bspatch's, and the program's own line.
    const Outputs got = ApplyBoth(folder, old, c.difference);
    EXPECT_EQ(got.bspatch, got.ours);
    EXPECT_EQ(c.fault == velmarpatch::PatchFault::None, got.ours.has_value());
  }
  EXPECT_EQ("vpatchl-w32.exe: corrupt difference\n", [&] {
    ApplyBoth(folder, old, corrupt);
    return ReadBytes(folder / "err");
  }());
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
