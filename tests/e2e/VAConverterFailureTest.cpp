// VAConverter's refusals and failures: the exit code, the message, and the
// user's files as they were.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/VAConverterSupport.h"

namespace {

using e2e::ConverterInstallation;
using e2e::Listing;
using e2e::SortedLines;

// According to UsageAndExitCodes, kUsage is printed when the operation is missing, unknown or
// given alone. kMoreUsage follows a failure of an operation that has its archives.
const char kUsage[] = "usage: VAConverter patchdiff|patchapply <archive>.va <archive>.va [output path]\n";
const char kMoreUsage[] =
    "usage: VAConverter patchdiff <old>.va <new>.va <output path> | patchapply <archive>.va <patch set>.va\n";
// 4294967295 is 2^32 - 1, the largest 32-bit unsigned value. A 5G file from truncate (5368709120
// bytes) is over it.
const char kOverLargest[] = "over 4294967295 bytes, the most an archive holds of a file";

// data.va in old/ and new/ (a changed, an unchanged, a removed and an added
// file), its patch set in patches/ and a copy of the old archive in apply/.
struct Fixture {
  // inst is declared before base because members are initialised in declaration order, and base is
  // built from inst.Scratch.
  ConverterInstallation inst;
  std::string base = inst.Scratch("work");

  Fixture() {
    // In the old and new trees, a.txt changes and grows, same.bin is identical at 3000 bytes,
    // gone.txt exists only in the old tree and added.txt only in the new one.
    e2e::WriteText(base + "/src-old/a.txt", "the old text of a\n");
    e2e::WriteText(base + "/src-old/same.bin", std::string(3000, 's'));
    e2e::WriteText(base + "/src-old/gone.txt", "gone");
    e2e::WriteText(base + "/src-new/a.txt", "the new, longer text of a\n");
    e2e::WriteText(base + "/src-new/same.bin", std::string(3000, 's'));
    e2e::WriteText(base + "/src-new/added.txt", "added");
    EXPECT_TRUE(inst.Pack(base + "/src-old", base + "/old/data.va"));
    EXPECT_TRUE(inst.Pack(base + "/src-new", base + "/new/data.va"));
    // The patch set lands in patches/ as data-diff.va, which Repack and several cases open.
    const e2e::Result made = inst.Convert({"patchdiff", Path("old/data.va"), Path("new/data.va"), Path("patches")});
    EXPECT_EQ(0, made.code) << made.out;
    std::filesystem::create_directories(Path("apply"));
    // patchapply works on this copy, so old/data.va stays as a reference for later diffs.
    std::filesystem::copy(Path("old/data.va"), Path("apply/data.va"));
  }
  std::string Path(const std::string& relative) const { return base + "/" + relative; }
};

// The fixture's patch set unpacked, one entry replaced, packed again as
// patches/bad.va.
void Repack(Fixture& f, const std::string& entry, const std::string& content) {
  // If an ASSERT in this helper fails, it returns only from Repack. The case still runs against
  // whatever files exist at that point.
  ASSERT_TRUE(f.inst.Unpack(f.Path("patches/data-diff.va"), f.Path("bad")));
  e2e::WriteText(f.Path("bad/" + entry), content);
  ASSERT_TRUE(f.inst.Pack(f.Path("bad"), f.Path("patches/bad.va")));
}

TEST(VAConverterFailureTest, FailuresKeepTheUsersFiles) {
  const struct {
    const char* name;
    std::function<void(Fixture&)> prepare;
    std::vector<std::string> arguments;  // relative to the fixture's folder, after the operation word
    int code;
    std::vector<std::string> lines;     // printed, in any order
    std::vector<std::string> kept;      // files that keep their digest
    std::vector<std::string> absent;    // what the run must not leave
    std::vector<std::string> work = {};  // patchapply: the work files left, where that is told
  } cases[] = {
      {"damaged difference entry",
       [](Fixture& f) { Repack(f, "a.txt", "not a difference"); },
       {"patchapply", "apply/data.va", "patches/bad.va"},
       1,
       {"Unchanged same.bin", "Removed gone.txt", ">>>> PATCH ERROR a.txt", ">>>> EXIT CODE:  1"},
       {"apply/data.va", "patches/bad.va"},
       {"apply/data-tmp.va", "patches/bad-out.va"}},
      {"added path leaving the archive",
       [](Fixture& f) { Repack(f, "addedFiles.txt", "../escape.txt\nd41d8cd98f00b204e9800998ecf8427e\n"); },
       {"patchapply", "apply/data.va", "patches/bad.va"},
       1,
       {">>>> PATH ERROR ../escape.txt", "Patched a.txt", "Unchanged same.bin", "Removed gone.txt"},
       {"apply/data.va", "patches/bad.va"},
       {"apply/data-tmp.va", "escape.txt", "apply/escape.txt"}},
      {"added file without its listed digest",
       [](Fixture& f) { Repack(f, "added.txt", "not what was added"); },
       {"patchapply", "apply/data.va", "patches/bad.va"},
       1,
       {">>>> MD5 ERROR added.txt", "Patched a.txt", "Unchanged same.bin", "Removed gone.txt"},
       {"apply/data.va", "patches/bad.va"},
       {"apply/data-tmp.va"}},
      {"patched file the archive lacks",
       [](Fixture& f) {
         // missing.txt is not in the archive, so opening it fails. a.txt is no longer listed as
         // patched, so it comes out Unchanged.
         const std::string digest(32, '0');
         Repack(f, "patchedFiles.txt", "missing.txt\n" + digest + "\n" + digest + "\n");
       },
       {"patchapply", "apply/data.va", "patches/bad.va"},
       1,
       {">>>> OPEN ERROR missing.txt", "Unchanged a.txt", "Unchanged same.bin", "Removed gone.txt"},
       {"apply/data.va", "patches/bad.va"},
       {"apply/data-tmp.va"}},
      {"patched result of another digest",
       [](Fixture& f) {
         // The first 32 characters of Sum's output serve as a.txt's real source digest, so the
         // source check passes. Only the listed result digest is altered, so the failure comes
         // after the patch has run.
         const std::string old = f.inst.Sum(f.Path("src-old/a.txt")).substr(0, 32);
         Repack(f, "patchedFiles.txt", "a.txt\n" + old + "\n" + std::string(32, '0') + "\n");
       },
       {"patchapply", "apply/data.va", "patches/bad.va"},
       1,
       {"Unchanged same.bin", "Removed gone.txt", ">>>> MD5 ERROR a.txt"},
       {"apply/data.va", "patches/bad.va"},
       {"apply/data-tmp.va", "patches/bad-out.va"}},
      {"patch program missing",
       [](Fixture& f) { std::filesystem::remove(f.inst.PatchProgram()); },
       {"patchapply", "apply/data.va", "patches/data-diff.va"},
       1,
       {"Unchanged same.bin", "Removed gone.txt", ">>>> PATCH ERROR a.txt"},
       {"apply/data.va", "patches/data-diff.va"},
       {"apply/data-tmp.va", "patches/data-out.va"}},
      {"archive of another version",
       [](Fixture& f) {
         // The new archive already holds the new a.txt, so its source digest fails, while
         // added.txt is present and reported Unchanged.
         std::filesystem::create_directories(f.Path("other"));
         std::filesystem::copy(f.Path("new/data.va"), f.Path("other/data.va"));
       },
       {"patchapply", "other/data.va", "patches/data-diff.va"},
       1,
       {"Unchanged same.bin", "Unchanged added.txt", ">>>> MD5 ERROR a.txt"},
       {"other/data.va", "patches/data-diff.va"},
       {"other/data-tmp.va", "patches/data-out.va"},
       // Its source was written for the patch; nothing of the patch itself stays.
       {"srcFile"}},
      {"diff program missing",
       [](Fixture& f) { std::filesystem::remove(f.inst.DiffProgram()); },
       {"patchdiff", "old/data.va", "new/data.va", "out"},
       1,
       {">>>> DIFF ERROR a.txt"},
       {"old/data.va", "new/data.va"},
       {"out/data", "out/data-diff.va", "new/data-out.va"}},
      // The walk goes no further than the file whose difference failed.
      {"diff program failing",
       [](Fixture& f) {
         // The diff program becomes a script that exits with 3, and owner_all gives the owner
         // read, write and execute so it can run. The converter reports 3 but itself exits with 1.
         e2e::WriteText(f.inst.DiffProgram(), "#!/bin/sh\nexit 3\n");
         std::filesystem::permissions(f.inst.DiffProgram(), std::filesystem::perms::owner_all);
       },
       {"patchdiff", "old/data.va", "new/data.va", "out"},
       1,
       {">>>> DIFF ERROR a.txt", ">>>> EXIT CODE:  3"},
       {"old/data.va", "new/data.va"},
       {"out/data", "out/data-diff.va", "new/data-out.va"}},
      // Past what an archive entry holds: a sparse file stands in for 5 GB.
      {"difference over the largest file",
       [](Fixture& f) {
         // truncate makes the program's third argument a sparse 5 GiB file without writing its
         // data, so the size check is reached quickly.
         e2e::WriteText(f.inst.DiffProgram(), "#!/bin/sh\ntruncate -s 5G \"$3\"\n");
         std::filesystem::permissions(f.inst.DiffProgram(), std::filesystem::perms::owner_all);
       },
       {"patchdiff", "old/data.va", "new/data.va", "out"},
       1,
       {std::string(">>>> SIZE ERROR a.txt: ") + kOverLargest},
       {"old/data.va", "new/data.va"},
       {"out/data", "out/data-diff.va", "new/data-out.va"}},
      {"patched result over the largest file",
       [](Fixture& f) {
         // Here the patched output is the oversized file, so the failure is reported while
         // applying rather than while diffing.
         e2e::WriteText(f.inst.PatchProgram(), "#!/bin/sh\ntruncate -s 5G \"$3\"\n");
         std::filesystem::permissions(f.inst.PatchProgram(), std::filesystem::perms::owner_all);
       },
       {"patchapply", "apply/data.va", "patches/data-diff.va"},
       1,
       {"Unchanged same.bin", "Removed gone.txt", std::string(">>>> SIZE ERROR a.txt: ") + kOverLargest},
       {"apply/data.va", "patches/data-diff.va"},
       {"apply/data-tmp.va", "patches/data-out.va"}},
      {"patchdiff without output path",
       nullptr,
       {"patchdiff", "old/data.va", "new/data.va"},
       1,
       {kMoreUsage},
       {"old/data.va", "new/data.va"},
       {"new/data-out.va"}},
      {"second archive's -out name taken",
       [](Fixture& f) { e2e::WriteText(f.Path("new/data-out.va"), "someone's file"); },
       {"patchdiff", "old/data.va", "new/data.va", "out"},
       1,
       {"Archive already exists \"@new/data-out.va\"", kMoreUsage},
       {"old/data.va", "new/data.va", "new/data-out.va"},
       {"out/data", "out/data-diff.va"}},
      // Not a failure: the user's folder stays and the run works beside it.
      {"output path holding a folder named like the archive",
       [](Fixture& f) { e2e::WriteText(f.Path("out/data/keep.txt"), "the user's"); },
       {"patchdiff", "old/data.va", "new/data.va", "out"},
       0,
       {"Diffed a.txt", "Removed gone.txt", "Added added.txt"},
       {"old/data.va", "new/data.va", "out/data/keep.txt"},
       {"out/data-1", "new/data-out.va"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new Fixture and so a new installation; a removed or replaced program cannot
    // affect the next case.
    Fixture f;
    if (c.prepare) c.prepare(f);
    std::vector<std::string> sums;
    // The digests are taken after prepare and before the run, so files that prepare created are
    // also covered.
    for (const std::string& kept : c.kept) sums.push_back(f.inst.Sum(f.Path(kept)));
    std::vector<std::string> arguments;
    // Only an argument with no '/' that starts with "patch" passes as the operation word;
    // everything else becomes absolute under base. "out" has no slash but does not start with
    // "patch", so it becomes base + "/out".
    for (const std::string& argument : c.arguments)
      arguments.push_back(argument.find('/') == std::string::npos && argument.rfind("patch", 0) == 0 ? argument
                                                                                                     : f.Path(argument));
    const e2e::Result run = f.inst.Convert(arguments);
    EXPECT_EQ(c.code, run.code) << run.out;
    std::vector<std::string> lines;
    for (std::string line : c.lines) {
      // The first '@' in an expected line is replaced by base plus "/". The trailing newline is
      // dropped because kMoreUsage ends with one and SortedLines compares line by line.
      const std::size_t at = line.find('@');
      if (at != std::string::npos) line = line.substr(0, at) + f.base + "/" + line.substr(at + 1);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      lines.push_back(line);
    }
    // Both sides are sorted because these cases fix which lines appear, not their order.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, SortedLines(run.out));
    for (std::size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(sums[i], f.inst.Sum(f.Path(c.kept[i]))) << c.kept[i];
    for (const std::string& absent : c.absent) EXPECT_FALSE(std::filesystem::exists(f.Path(absent))) << absent;
    // After a successful run, no file in bin may have a name that begins with a work-file name.
    if (c.code == 0) {
      // Nor the work files of programs that ran side by side.
      for (const auto& entry : std::filesystem::directory_iterator(f.inst.Root() + "/bin"))
        for (const char* work : {"srcFile", "dstFile", "difFile", "outFile"})
          EXPECT_NE(0u, entry.path().filename().string().rfind(work, 0)) << entry.path();
    }
    if (!c.work.empty()) {
      // dstFile is not part of this check. Each of the other three must exist in bin exactly when
      // the case lists it.
      for (const std::string work : {"srcFile", "difFile", "outFile"})
        EXPECT_EQ(std::count(c.work.begin(), c.work.end(), work) != 0,
                  std::filesystem::exists(f.inst.Root() + "/bin/" + work))
            << work;
    }
  }
}

// The names an archive lists, in its order.
std::vector<std::string> Names(const ConverterInstallation& inst, const std::string& archive) {
  // The archive driver's "l" output is read line by line, and whatever follows " ./" is taken as a
  // name, keeping the listing's order.
  const e2e::Result listed = inst.Shell(inst.Scratch(""), "\"" + std::string(E2E_ARCHIVE_DRIVER) + "\" l \"" + archive + "\"");
  std::vector<std::string> names;
  std::istringstream in(listed.out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(" ./");
    if (at != std::string::npos) names.push_back(line.substr(at + 3));
  }
  return names;
}

// A changed file's patch program runs while the files behind it are read
// and checked: their lines and stores still come after its own, in the
// walk's order, whether the patch works or fails.
TEST(VAConverterFailureTest, LinesKeepTheWalkOrderAroundARunningPatch) {
  // The same set-up runs twice: once with every patch working and once with a.txt's difference
  // damaged.
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failing patch" : "working patch");
    Fixture f;
    std::string noise(6000, '\0');
    // b.bin gets the same 6000 bytes on both sides, so it is reported Unchanged between the
    // patched files.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>(i * 2654435761u >> 13);
    for (const char* side : {"src-old", "src-new"}) {
      e2e::WriteText(f.Path(side) + "/b.bin", noise);
      e2e::WriteText(f.Path(side) + "/c.txt", "c");
    }
    // A second changed file: the patches run one after the other, each
    // with its lines in its turn.
    e2e::WriteText(f.Path("src-old/d.bin"), std::string(4000, 'd'));
    // d.bin is 4000 bytes in the old tree and 4007 bytes in the new one, which gives the second
    // changed file.
    e2e::WriteText(f.Path("src-new/d.bin"), std::string(2000, 'd') + "changed" + std::string(2000, 'd'));
    ASSERT_TRUE(f.inst.Pack(f.Path("src-old"), f.Path("old/more.va")));
    ASSERT_TRUE(f.inst.Pack(f.Path("src-new"), f.Path("new/more.va")));
    ASSERT_EQ(0, f.inst.Convert({"patchdiff", f.Path("old/more.va"), f.Path("new/more.va"), f.Path("patches")}).code);
    std::filesystem::copy(f.Path("old/more.va"), f.Path("apply/more.va"));
    std::string set = "patches/more-diff.va";
    if (fails) {
      ASSERT_TRUE(f.inst.Unpack(f.Path(set), f.Path("bad")));
      e2e::WriteText(f.Path("bad/a.txt"), "not a difference");
      set = "patches/bad.va";
      ASSERT_TRUE(f.inst.Pack(f.Path("bad"), f.Path(set)));
    }
    std::string expected;
    bool lastFailed = false;  // the last patch's work files stay
    for (const std::string& name : Names(f.inst, f.Path("old/more.va"))) {
      // lastFailed follows the later of a.txt and d.bin in the walk. If d.bin comes after a.txt,
      // it resets to false even in the failing run, because the later successful patch clears the
      // work files.
      if (name == "a.txt" || name == "d.bin") lastFailed = fails && name == "a.txt";
      if (name == "a.txt")
        expected += fails ? ">>>> PATCH ERROR a.txt\n>>>> EXIT CODE:  1\n" : "Patched a.txt\n";
      else if (name == "d.bin")
        expected += "Patched d.bin\n";
      else if (name == "gone.txt")
        expected += "Removed gone.txt\n";
      else
        expected += "Unchanged " + name + "\n";
    }
    const e2e::Result run = f.inst.Convert({"patchapply", f.Path("apply/more.va"), f.Path(set)});
    EXPECT_EQ(fails ? 1 : 0, run.code);
    // Unlike the first test, this comparison is exact and ordered, so every line must appear in
    // the walk order that Names returned.
    EXPECT_EQ(expected, run.out);
    for (const char* work : {"srcFile", "difFile", "outFile"}) {
      // Each work file exists only if the last patch failed. No other file whose name begins with
      // it may be left in bin.
      EXPECT_EQ(lastFailed, std::filesystem::exists(f.inst.Root() + "/bin/" + work)) << work;
      for (const auto& entry : std::filesystem::directory_iterator(f.inst.Root() + "/bin"))
        EXPECT_FALSE(entry.path().filename() != work && entry.path().filename().string().rfind(work, 0) == 0)
            << entry.path();
    }
    if (!fails) {
      // On success, the patched archive unpacks to the same sums as the new source tree.
      ASSERT_TRUE(f.inst.Unpack(f.Path("apply/more.va"), f.Path("result")));
      EXPECT_EQ(f.inst.TreeSums(f.Path("src-new")), f.inst.TreeSums(f.Path("result")));
    }
  }
}

TEST(VAConverterFailureTest, UsageAndExitCodes) {
  ConverterInstallation inst;
  const std::string missing = inst.Scratch("missing.va");
  const struct {
    std::vector<std::string> arguments;
    std::string printed;
  } cases[] = {
      {{}, kUsage},
      {{"patchdiff"}, kUsage},
      {{"patchmerge", "a.va", "b.va", "out"}, kUsage},
      {{"PatchApply", missing, missing}, "Failed to find input archive \"" + missing + "\"\n" + kMoreUsage},
  };
  for (const auto& c : cases) {
    const e2e::Result run = inst.Convert(c.arguments);
    // Every case here exits with 1, and its whole output must equal the expected text exactly.
    EXPECT_EQ(1, run.code);
    EXPECT_EQ(c.printed, run.out);
  }
}

} // namespace
