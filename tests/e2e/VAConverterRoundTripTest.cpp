// patchdiff of an old and a new tree of archives, then patchapply on a copy
// of the old tree, gives the new tree bit for bit.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/VAConverterSupport.h"

namespace {

using e2e::ConverterInstallation;
using e2e::Listing;
using e2e::SortedLines;

// Each byte advances a 32-bit linear congruential state, which wraps modulo 2^32, and keeps that
// state's top 8 bits. The same size and seed always give the same bytes, so the old and new copies
// of Scenery's b/c.bin (seed 11) are equal and count as unchanged.
std::string Random(std::size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  return out;
}

std::string Compressible(std::size_t size, const std::string& word) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += word + " line " + std::to_string(i) + "\n";
  out.resize(size);
  return out;
}

// A random file with a few bytes changed and a piece inserted.
std::string Edited(std::string content) {
  // XORs the bytes at 1000, then every content.size()/5 bytes, while below the size. For k1's 1024
  // bytes the step is 204, so only byte 1000 changes. For the 3145739-byte file the step is
  // 629147, which changes five bytes: 1000, 630147, 1259294, 1888441 and 2517588. Content of 1000
  // bytes or fewer is not changed.
  for (std::size_t at = 1000; at < content.size(); at += content.size() / 5) content[at] ^= 0x5a;
  // The insert comes after the XORs, so every later byte shifts by 14 and the new file is longer
  // than the old one.
  content.insert(content.size() / 2, "inserted piece");
  return content;
}

// An absent content means the file is missing from that tree: no old content means "Added", and no
// new content means "Removed". An empty string is a present, empty file, which is a separate case.
struct TreeFile {
  std::string archive;  // file name of the archive in both trees
  std::string path;
  std::optional<std::string> oldContent;
  std::optional<std::string> newContent;
};

// The random and log contents are built once and reused on both sides, so a file meant to be
// unchanged compares equal byte for byte.
std::vector<TreeFile> Trees() {
  const std::string big = Random(3 * 1024 * 1024 + 11, 7);
  const std::string log = Compressible(2 * 1024 * 1024, "signal");
  const std::string k1 = Random(1024, 3);
  return {
      {"data.va", "zero.bin", "", ""},
      {"data.va", "one.bin", "x", "x"},
      {"data.va", "k1.bin", k1, Edited(k1)},
      {"data.va", "k1plus.bin", Compressible(1025, "plain"), Compressible(1025, "plain")},
      {"data.va", "Big/random.bin", big, Edited(big)},
      {"data.va", "Big/track.log", log, Compressible(2 * 1024 * 1024 + 300, "signal")},
      {"data.va", "notes/readme.txt", "Read me.\r\nOld text.\r\n", "Read me.\r\nNew text, longer.\r\n"},
      {"data.va", "notes/deep/er/noext", Random(3000, 5), Random(2900, 6)},
      {"data.va", "Upper/Name.TXT", "upper", "upper"},
      {"data.va", "lower/name.txt", "lower", "lower, changed"},
      {"data.va", "removed.txt", "going", std::nullopt},
      {"data.va", "removed/empty.dat", "", std::nullopt},
      {"data.va", "added/new.bin", std::nullopt, Random(5000, 9)},
      {"data.va", "added/empty.dat", std::nullopt, ""},
      {"data.va", "becomes-empty.txt", "content", ""},
      {"data.va", "stops-empty.txt", "", "now content"},
      {"Scenery.va", "a.txt", "alpha", "alpha"},
      {"Scenery.va", "b/c.bin", Random(1025, 11), Random(1025, 11)},
      {"Scenery.va", "new/only.txt", std::nullopt, "only in the new tree"},
      {"misc.va", "a.txt", "first", "second"},
      {"misc.va", "gone.bin", Random(2000, 12), std::nullopt},
      // Stored names are Windows-1252.
      {"misc.va", "Stra\xDF" "e/gleich.txt", "same", "same"},
      {"misc.va", "Stra\xDF" "e/caf\xE9.txt", "old", "new"},
  };
}

// A stored name as the converter prints it: UTF-8. The test's names use
// Windows-1252 letters from 0xA0 up only, which are Latin-1 as well.
std::string Shown(const std::string& stored) {
  std::string out;
  for (const unsigned char c : stored) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A byte from 0x80 up becomes a lead byte 0xC0|(c>>6) and a continuation byte 0x80|(c&0x3F).
      // For example, 0xDF gives C3 9F and 0xE9 gives C3 A9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TEST(VAConverterRoundTripTest, PatchSetsTurnTheOldTreeIntoTheNewOne) {
  ConverterInstallation inst;
  const std::string base = inst.Scratch("work");
  const std::vector<TreeFile> files = Trees();
  std::vector<std::string> archives;
  for (const TreeFile& file : files) {
    // Collects the archive names once each, in first-seen order: data.va, Scenery.va, misc.va.
    // Each name gets one diff-and-apply pass below.
    if (std::find(archives.begin(), archives.end(), file.archive) == archives.end()) archives.push_back(file.archive);
    if (file.oldContent) e2e::WriteText(base + "/src-old/" + file.archive + "/" + file.path, *file.oldContent);
    if (file.newContent) e2e::WriteText(base + "/src-new/" + file.archive + "/" + file.path, *file.newContent);
  }
  for (const std::string& archive : archives) {
    // Every later step reads the packed archives, so a failed pack stops the test.
    ASSERT_TRUE(inst.Pack(base + "/src-old/" + archive, base + "/old/" + archive));
    ASSERT_TRUE(inst.Pack(base + "/src-new/" + archive, base + "/new/" + archive));
  }
  // The apply tree is a copy, so patchapply changes only the copy, and old keeps the sums checked
  // after the diff.
  std::filesystem::copy(base + "/old", base + "/apply");

  for (const std::string& archive : archives) {
    SCOPED_TRACE(archive);
    // Drops ".va" and lower-cases what is left: "Scenery.va" gives "scenery", so its patch set
    // must be patches/scenery-diff.va.
    std::string name = archive.substr(0, archive.size() - 3);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::vector<std::string> diffLines, applyLines;
    for (const TreeFile& file : files) {
      if (file.archive != archive) continue;
      // The two commands report different sets. patchdiff prints Removed, Added and Diffed and
      // says nothing of unchanged files. patchapply prints Removed, Patched and Unchanged and does
      // not print added files.
      if (!file.newContent) {
        diffLines.push_back("Removed " + Shown(file.path));
        applyLines.push_back("Removed " + Shown(file.path));
      } else if (!file.oldContent) {
        diffLines.push_back("Added " + Shown(file.path));
      } else if (*file.oldContent == *file.newContent) {
        applyLines.push_back("Unchanged " + Shown(file.path));
      } else {
        diffLines.push_back("Diffed " + Shown(file.path));
        applyLines.push_back("Patched " + Shown(file.path));
      }
    }
    // Both sides are sorted, and SortedLines is compared with them, so the converter's output
    // order is not checked.
    std::sort(diffLines.begin(), diffLines.end());
    std::sort(applyLines.begin(), applyLines.end());

    const std::string oldArchive = base + "/old/" + archive, newArchive = base + "/new/" + archive;
    // The sums taken before the diff show that patchdiff leaves both input archives unchanged.
    const std::string oldSum = inst.Sum(oldArchive), newSum = inst.Sum(newArchive);
    // The operation word in capitals works as well.
    const e2e::Result diffed =
        inst.Convert({archive == "misc.va" ? "PATCHDIFF" : "patchdiff", oldArchive, newArchive, base + "/patches"});
    EXPECT_EQ(0, diffed.code) << diffed.out;
    EXPECT_EQ(diffLines, SortedLines(diffed.out));
    EXPECT_EQ(oldSum, inst.Sum(oldArchive));
    EXPECT_EQ(newSum, inst.Sum(newArchive));

    const std::string patchSet = base + "/patches/" + name + "-diff.va";
    const std::string patchSum = inst.Sum(patchSet);
    const e2e::Result applied = inst.Convert({"patchapply", base + "/apply/" + archive, patchSet});
    EXPECT_EQ(0, applied.code) << applied.out;
    EXPECT_EQ(applyLines, SortedLines(applied.out));
    // patchapply must only read the patch set, so its sum must not change.
    EXPECT_EQ(patchSum, inst.Sum(patchSet));

    ASSERT_TRUE(inst.Unpack(base + "/apply/" + archive, base + "/result/" + archive));
    const std::string expected = inst.TreeSums(base + "/src-new/" + archive);
    // A non-empty sum keeps the next comparison from passing when both trees sum to nothing.
    EXPECT_NE("", expected);
    EXPECT_EQ(expected, inst.TreeSums(base + "/result/" + archive));
  }

  // Only the archives are left: no "-out", "-tmp" or working folders.
  EXPECT_EQ((std::vector<std::string>{"Scenery.va", "data.va", "misc.va"}), Listing(base + "/old"));
  EXPECT_EQ((std::vector<std::string>{"Scenery.va", "data.va", "misc.va"}), Listing(base + "/new"));
  EXPECT_EQ((std::vector<std::string>{"Scenery.va", "data.va", "misc.va"}), Listing(base + "/apply"));
  // The patches folder must hold exactly one lower-cased "-diff.va" set per archive. The names are
  // listed in byte order, where upper-case 'S' comes before lower case.
  EXPECT_EQ((std::vector<std::string>{"data-diff.va", "misc-diff.va", "scenery-diff.va"}),
            Listing(base + "/patches"));
}

} // namespace
