// The commands' good paths on fresh installations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/HelpText.h"

namespace {

using e2e::Installation;
using e2e::Result;

// A failing command ends with the same line, carrying its count, e.g. "OK (1 Errors, 0 Warnings)".
const std::string kOk = "OK (0 Errors, 0 Warnings)\n";

// Splits on '\n' and drops the newlines. A last piece without a newline is kept, but a trailing
// newline adds no empty line, so "a\nb\n" and "a\nb" both give two lines, "" gives none, and
// "\n\n" gives two empty lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// The asset's files other than its config, which a package carries in
// binary form.
e2e::Snapshot FilesBesideConfig(const std::string& folder) {
  // Dropping both config names means the comparison holds whichever form of the config each folder
  // keeps.
  e2e::Snapshot files = e2e::TakeSnapshot(folder);
  files.erase("config.txt");
  files.erase("config.chump");
  return files;
}

// Command names are matched without case (help/HeLP, generatekuid/GenerateKUID), and a trailing
// NoRender argument in any case does not change the output.
TEST(VelmarUtilCommandsTest, HelpVersionEchoAndGeneratedKuids) {
  Installation install;
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    int code;
  };
  // echo writes each argument followed by one space. The empty argument gives two spaces in a row,
  // and no arguments gives a bare newline. Generated numbers go up within one installation: 1001,
  // then 1002.
  const Case cases[] = {
      {{"help"}, e2e::kHelpText + "\n", 0},
      {{"HeLP"}, e2e::kHelpText + "\n", 0},
      {{"version"}, "Build 38841\n" + kOk, 0},
      {{"version", "NoRender"}, "Build 38841\n" + kOk, 0},
      {{"echo", "MiXeD", "two words", "", "\"q\""}, "MiXeD two words  \"q\" \n" + kOk, 0},
      {{"echo"}, "\n" + kOk, 0},
      {{"setlanguage", "Fr"}, kOk, 0},
      {{"generatekuid"}, "<KUID2:414141:1001:0>\n" + kOk, 0},
      {{"GenerateKUID", "norender"}, "<KUID2:414141:1002:0>\n" + kOk, 0},
  };
  for (const Case& c : cases) {
    const Result result = install.Run(c.arguments);
    EXPECT_EQ(result.out, c.out) << c.arguments[0];
    EXPECT_EQ(result.err, "") << c.arguments[0];
    EXPECT_EQ(result.code, c.code) << c.arguments[0];
  }
  // The last number handed out is kept in settings/kuid.txt in the lower-case "<kuid:...>" form.
  EXPECT_NE(e2e::ReadText(install.Root() + "/settings/kuid.txt").find("<kuid:414141:1002>"), std::string::npos);
}

TEST(VelmarUtilCommandsTest, InstalledAssetTravelsThroughAPackageToAnotherInstallation) {
  Installation install;
  Result result = install.Run({"installfrompath", install.Samples() + "/assets"});
  ASSERT_EQ(result.code, 0) << result.out;
  EXPECT_NE(result.out.find("+ <kuid:414141:1> : "), std::string::npos) << result.out;

  result = install.Run({"edit", "<kuid:414141:1>"});
  EXPECT_EQ(result.code, 0) << result.out;
  const std::string editLine = "+ <kuid:414141:1> : " + install.Root() + "/editing/";
  // rfind with start 0 only looks for a match at position 0, so this is a starts-with test: the
  // edit line must name a folder under the installation's editing folder.
  EXPECT_EQ(result.out.rfind(editLine, 0), 0u) << result.out;

  EXPECT_EQ(install.Run({"commit", "<kuid:414141:1>"}).code, 0);
  const Result config = install.Run({"printconfig", "<kuid:414141:1>"});
  EXPECT_EQ(config.code, 0);
  EXPECT_EQ(config.out.rfind("+ Start of <kuid:414141:1> dump\n", 0), 0u) << config.out;
  EXPECT_NE(config.out.find("\"Sample Shed\""), std::string::npos) << config.out;
  const std::string end = "+ End of <kuid:414141:1> dump\n" + kOk;
  // Checks the size first, so substr below cannot throw out_of_range on short output.
  ASSERT_GE(config.out.size(), end.size());
  EXPECT_EQ(config.out.substr(config.out.size() - end.size()), end);

  const std::string package = install.Scratch("Shed.cdp");
  result = install.Run({"createcdp", package, "<kuid:414141:1>"});
  EXPECT_EQ(result.code, 0) << result.out << result.err;
  ASSERT_TRUE(std::filesystem::exists(package));

  Installation other("other");
  result = other.Run({"installcdp", package});
  EXPECT_EQ(result.code, 0) << result.out;
  // The second installation must print exactly the same dump as the first, including its framing
  // lines and kOk.
  EXPECT_EQ(other.Run({"printconfig", "<kuid:414141:1>"}).out, config.out);
  const std::string mesh = "mesh data of Sample Shed\n";
  const std::string here = e2e::LocalFolderHolding(install.Root(), "art/body.im", mesh);
  const std::string there = e2e::LocalFolderHolding(other.Root(), "art/body.im", mesh);
  // An empty result is taken as "no such folder", which would make the snapshot comparison
  // meaningless.
  ASSERT_FALSE(here.empty());
  ASSERT_FALSE(there.empty());
  const e2e::Snapshot files = FilesBesideConfig(here);
  EXPECT_EQ(FilesBesideConfig(there), files);
  EXPECT_EQ(files.count("art/body.im"), 1u);
  EXPECT_EQ(files.count("sound.wav"), 1u);
}

// Two spellings of one path, each naming something else: the one typed is
// read; case is folded only for a path that does not exist as typed.
TEST(VelmarUtilCommandsTest, APathThatExistsAsTypedIsReadAsTyped) {
  Installation source("source");
  ASSERT_EQ(source.Run({"installfrompath", source.Samples() + "/assets"}).code, 0);
  const std::string shed = "<kuid:414141:1>";
  const std::string wagon = "<kuid:414141:2>";
  const std::string places = source.Scratch("places");
  // UP and up are two separate folders, so this test expects a file system where case matters.
  std::filesystem::create_directories(places + "/UP");
  std::filesystem::create_directories(places + "/up");
  for (const std::string& kuid : {shed, wagon}) ASSERT_EQ(source.Run({"commit", kuid}).code, 0);
  ASSERT_EQ(source.Run({"createcdp", places + "/UP/Pkg.cdp", shed}).code, 0);
  ASSERT_EQ(source.Run({"createcdp", places + "/up/pkg.cdp", wagon}).code, 0);
  const auto recursive = std::filesystem::copy_options::recursive;
  std::filesystem::create_directories(places + "/Pick/shed");
  std::filesystem::create_directories(places + "/pick/wagon");
  std::filesystem::copy(source.Samples() + "/assets/shed", places + "/Pick/shed", recursive);
  std::filesystem::copy(source.Samples() + "/assets/wagon", places + "/pick/wagon", recursive);

  struct Case {
    std::string command;
    std::string path;
    std::string installed;
    std::string left;
  };
  const Case cases[] = {
      {"installcdp", "/UP/Pkg.cdp", shed, wagon},
      {"installcdp", "/Up/PKG.cdp", shed, wagon},  // not as typed: folded, the first match in byte order
      {"installfrompath", "/Pick", shed, wagon},
      {"installfrompath", "/PICK", shed, wagon},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.path);
    // Each case uses a fresh installation, so the asset left out (c.left) must not appear anywhere
    // in that run's output.
    Installation install;
    const Result result = install.Run({c.command, places + c.path});
    EXPECT_EQ(result.code, 0) << result.out;
    EXPECT_NE(result.out.find("+ " + c.installed + " : "), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(c.left), std::string::npos) << result.out;
  }
}

TEST(VelmarUtilCommandsTest, RevertDiscardsTheEditsAndDeleteRemovesTheAsset) {
  Installation install;
  ASSERT_EQ(install.Run({"installfrompath", install.Samples() + "/assets"}).code, 0);
  ASSERT_EQ(install.Run({"commit", "<kuid:414141:1>"}).code, 0);
  const Result edit = install.Run({"edit", "<kuid:414141:1>"});
  ASSERT_EQ(edit.code, 0);
  const std::string prefix = "+ <kuid:414141:1> : ";
  // The folder is the first output line with the "+ kuid : " prefix removed.
  const std::string folder = edit.out.substr(prefix.size(), edit.out.find('\n') - prefix.size());
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << folder;

  Result result = install.Run({"revert", "<kuid:414141:1>"});
  EXPECT_EQ(result.code, 0) << result.out;
  // revert removes the editing folder but keeps the asset installed, as the printconfig that
  // follows shows.
  EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  EXPECT_EQ(install.Run({"printconfig", "<kuid:414141:1>"}).code, 0);

  result = install.Run({"delete", "<kuid:414141:1>"});
  EXPECT_EQ(result.code, 0) << result.out;
  result = install.Run({"printconfig", "<kuid:414141:1>"});
  // After delete the asset is gone: printconfig reports one error and exits with 255, and a second
  // delete also fails.
  EXPECT_EQ(result.out, "- <kuid:414141:1> : Asset is not local.\nOK (1 Errors, 0 Warnings)\n");
  EXPECT_EQ(result.code, 255);
  EXPECT_EQ(install.Run({"delete", "<kuid:414141:1>"}).code, 255);
}

TEST(VelmarUtilCommandsTest, AnAssetOfTheSameNameGetsAnEditingFolderOfItsOwn) {
  Installation install;
  ASSERT_EQ(install.Run({"installfrompath", install.Samples() + "/assets"}).code, 0);
  ASSERT_EQ(install.Run({"commit", "<kuid:414141:1>"}).code, 0);
  // The first line of an edit names the editing folder.
  auto editFolder = [&](const std::string& kuid) {
    const Result edit = install.Run({"edit", kuid});
    EXPECT_EQ(edit.code, 0) << edit.out;
    const std::string prefix = "+ " + kuid + " : ";
    // Output without the expected prefix is returned whole, so the failing comparison prints it.
    if (edit.out.rfind(prefix, 0) != 0) return edit.out;
    return edit.out.substr(prefix.size(), edit.out.find('\n') - prefix.size());
  };
  const std::string shed = install.Root() + "/editing/Sample Shed";
  ASSERT_EQ(editFolder("<kuid:414141:1>"), shed);
  // The user empties it; the asset stays open for edit.
  for (const auto& entry : std::filesystem::directory_iterator(shed)) std::filesystem::remove_all(entry.path());

  const std::string source = install.Scratch("second/shed");
  e2e::WriteText(source + "/config.txt",
                 "kuid <kuid:414141:4>\r\nkind \"scenery\"\r\nusername \"Sample Shed\"\r\nvelmar-build 3.1\r\n");
  e2e::WriteText(source + "/only.txt", "the only copy\n");
  ASSERT_EQ(install.Run({"installfrompath", install.Scratch("second")}).code, 0);
  const std::string second = editFolder("<kuid:414141:4>");
  // An empty but existing folder still counts as taken, so kuid 4 must get a different folder.
  // kuid 1 reopened must keep its own folder.
  EXPECT_NE(second, shed);
  EXPECT_EQ(editFolder("<kuid:414141:1>"), shed);

  const Result revert = install.Run({"revert", "<kuid:414141:1>"});
  EXPECT_EQ(revert.code, 0) << revert.out;
  // Reverting kuid 1 must not touch the other asset's folder, and kuid 4 must still commit
  // afterwards.
  EXPECT_EQ(e2e::ReadText(second + "/only.txt"), "the only copy\n");
  EXPECT_EQ(install.Run({"commit", "<kuid:414141:4>"}).code, 0);
}

TEST(VelmarUtilCommandsTest, CompressTextureFindsARelativeFolderFromTheProgramFolder) {
  Installation install;
  // The working directory is the program's folder: "../local" is the
  // installation's local folder, which holds no textures to convert.
  const Result result = install.Run({"compresstexture", "../local"});
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.code, 0);
  // A relative folder that does not exist fails with 255.
  EXPECT_EQ(install.Run({"compresstexture", "../no-such-folder"}).code, 255);
}

TEST(VelmarUtilCommandsTest, TheSampleTextureConvertsWhereTheInstallationHoldsIt) {
  Installation install;
  const std::string folder = install.Root() + "/textures";
  const Result result = install.Run({"compresstexture", folder});
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.code, 0);
  // The output takes its name from the description file minus ".txt" (brick.texture.txt gives
  // brick.texture), and it is written beside it.
  EXPECT_TRUE(std::filesystem::exists(folder + "/brick/brick.texture"));
}

// The converted file's one image, level 0 of slice 0: the bytes of its
// "TXDT" chunk after slice, level, width, height and byte count.
std::string FirstImage(const std::string& bytes) {
  const std::size_t at = bytes.find("TXDT");
  // An empty result means the tag was not found or the 32-byte header does not fit. The count is
  // copied in host byte order, and substr stops at the end of the data, so a short file gives
  // fewer bytes instead of throwing.
  if (at == std::string::npos || at + 32 > bytes.size()) return {};
  uint32_t count = 0;
  std::memcpy(&count, bytes.data() + at + 28, 4);
  return bytes.substr(at + 32, count);
}

TEST(VelmarUtilCommandsTest, CompressTextureConvertsEveryDescriptionUnderTheFolder) {
  Installation install;
  const std::filesystem::path local = install.Root() + "/local/textures";
  std::filesystem::create_directories(local / "deeper");
  std::filesystem::copy(install.Root() + "/textures/brick", local / "brick");
  std::filesystem::copy(install.Root() + "/textures/brick", local / "deeper/brick2");
  // The renamed description sits one folder deeper, so its output must be wall.texture there, not
  // brick.texture.
  std::filesystem::rename(local / "deeper/brick2/brick.texture.txt", local / "deeper/brick2/wall.texture.txt");

  Result result = install.Run({"compresstexture", "../local"});
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.code, 0);
  // A 4 x 4 opaque image stays uncompressed: blue, green, red, alpha as in
  // the source, whose rows already run from the top.
  const std::string source = e2e::ReadText(install.Root() + "/textures/brick/brick.tga").substr(18);
  for (const auto& output : {local / "brick/brick.texture", local / "deeper/brick2/wall.texture"}) {
    SCOPED_TRACE(output.string());
    const std::string bytes = e2e::ReadText(output.string());
    ASSERT_EQ(bytes.substr(0, 4), "VIRF");
    EXPECT_EQ(FirstImage(bytes), source);
  }

  // A description whose image is missing fails the command.
  std::filesystem::remove(local / "brick/brick.tga");
  // The old output is removed too, so the check below shows that a failing run writes nothing for
  // that description.
  std::filesystem::remove(local / "brick/brick.texture");
  result = install.Run({"compresstexture", "../local"});
  EXPECT_EQ(result.code, 255);
  // The run fails as a whole with 255 even though deeper/brick2 is still intact.
  EXPECT_NE(result.out.find("- <NULL> : "), std::string::npos) << result.out;
  EXPECT_FALSE(std::filesystem::exists(local / "brick/brick.texture"));
}

// A 256 x 256 32-bit TGA with detail in every block: a ramp under noise,
// alpha 0 or 255 in the lower half when `cutOut`.
std::string NoisyTga(bool cutOut) {
  std::string bytes("\0\0\2\0\0\0\0\0\0\0\0\0\0\1\0\1\40\50", 18);
  uint32_t seed = 12345;
  for (int y = 0; y < 256; ++y) {
    for (int x = 0; x < 256; ++x) {
      const int ramp[3] = {x, y, (x + y) / 2};
      for (const int channel : ramp) {
        // One state step per channel. The top 5 bits (0 to 31) times 6, minus 90, give noise from
        // -90 to 96: top bits 15 add 0, and 31 adds 96 before clamping to 0..255.
        seed = seed * 1664525u + 1013904223u;
        bytes += static_cast<char>(std::clamp(channel + static_cast<int>(seed >> 27) * 6 - 90, 0, 255));
      }
      // Alpha uses the state left by the pixel's third channel. In the lower 128 rows, about one
      // pixel in seven gets alpha 0 when cutOut is set.
      bytes += static_cast<char>(cutOut && y >= 128 && (seed >> 8) % 7 == 0 ? 0 : 255);
    }
  }
  return bytes;
}

TEST(VelmarUtilCommandsTest, CompressTextureGivesTheSameBytesInEveryRun) {
  Installation install;
  const std::string local = install.Root() + "/local/noise";
  e2e::WriteText(local + "/ramp.tga", NoisyTga(false));
  e2e::WriteText(local + "/ramp.texture.txt", "Primary=ramp.tga\r\nFileCompression=dxt1\r\n");
  e2e::WriteText(local + "/cut.tga", NoisyTga(true));
  e2e::WriteText(local + "/cut.texture.txt", "Primary=cut.tga\r\nFileCompression=dxt1\r\nAlphaHint=onebit\r\n");
  std::string first[2];
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    // Every run starts from the same sources, because the outputs are removed after each check.
    const Result result = install.Run({"compresstexture", "../local"});
    ASSERT_EQ(result.out, kOk);
    int i = 0;
    for (const char* name : {"/ramp.texture", "/cut.texture"}) {
      const std::string bytes = e2e::ReadText(local + name);
      // Level 0 alone is 64 x 64 blocks of 8 bytes, which is 32768 bytes, so a larger file also
      // holds the smaller levels.
      ASSERT_GT(bytes.size(), 32768u) << name;  // DXT1 with its mip maps
      if (run == 0) first[i] = bytes;
      else EXPECT_TRUE(bytes == first[i]) << name;
      ++i;
      std::filesystem::remove(local + name);
    }
  }
}

TEST(VelmarUtilCommandsTest, ImportingConsistsTwiceCreatesEachOnce) {
  Installation install;
  const std::string list = install.Samples() + "/consists.txt";
  Result result = install.Run({"importconsists", list});
  EXPECT_EQ(result.code, 0) << result.out;
  result = install.Run({"importconsists", list});
  // The second import creates nothing, so it prints only the status line.
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.code, 0);
  result = install.Run({"searchbycategory", "CN"});
  ASSERT_EQ(result.code, 0);
  const std::vector<std::string> lines = Lines(result.out);
  // Four lines: the count line first, which must report 2, then the rest.
  ASSERT_EQ(lines.size(), 4u) << result.out;
  EXPECT_EQ(lines[0], "+ 2 : assets matching the specified criteria");
  // Both consists are the user's: the author is listed once.
  EXPECT_EQ(install.Run({"authors"}).out, "#414141\n" + kOk);

  // The goods train: three cars, two distinct KUIDs in the table, sorted.
  const std::string goods = install.Run({"printconfig", "<kuid:414141:1001>"}).out;
  EXPECT_NE(goods.find("\"Sample Goods\""), std::string::npos) << goods;
  EXPECT_NE(goods.find("consist-list"), std::string::npos) << goods;
  const std::size_t table = goods.find("kuid-table");
  ASSERT_NE(table, std::string::npos) << goods;
  const std::size_t wagon = goods.find("<kuid:414141:2>", table);
  const std::size_t van = goods.find("<kuid:414141:3>", table);
  ASSERT_NE(wagon, std::string::npos);
  ASSERT_NE(van, std::string::npos);
  EXPECT_LT(wagon, van);
  // Both KUIDs are searched for only after the kuid-table marker. wagon must come before van, and
  // van must not appear a second time.
  EXPECT_EQ(goods.find("<kuid:414141:3>", van + 1), std::string::npos) << "a KUID twice in the table";
}

TEST(VelmarUtilCommandsTest, KeywordsBackupAndImportRoundTrip) {
  Installation install;
  ASSERT_EQ(install.Run({"installfrompath", install.Samples() + "/assets"}).code, 0);
  // An absolute name is taken as it is, a relative one from the program's
  // folder.
  const std::string folder = install.Scratch("backups");
  // An absolute name is taken as it is.
  std::filesystem::create_directories(folder);
  ASSERT_EQ(install.Run({"backupkeywords", folder + "/first.dat"}).code, 0);
  std::string backup = e2e::ReadText(folder + "/first.dat");
  const std::string shedWords = "\"shed;wood\"";
  const std::size_t shed = backup.find(shedWords);
  ASSERT_NE(shed, std::string::npos) << backup;
  // Import and backup again, round after round, change nothing.
  for (int round = 0; round < 2; ++round) {
    // importkeywords takes no argument and reads KeywordsDump.dat in the installation's root.
    e2e::WriteText(install.Root() + "/KeywordsDump.dat", backup);
    const Result result = install.Run({"importkeywords"});
    EXPECT_EQ(result.out, kOk);
    EXPECT_EQ(result.code, 0);
    ASSERT_EQ(install.Run({"backupkeywords", "After.DAT"}).code, 0);
    // The relative "After.DAT" is written under the program's bin folder as the lower-case
    // after.dat.
    EXPECT_EQ(e2e::ReadText(install.Root() + "/bin/after.dat"), backup) << round;
  }

  // Swaps only the shed's keywords in the dump. After the import, its line must hold "red;barn"
  // and no longer "wood".
  backup.replace(shed, shedWords.size(), "\"red;barn\"");
  e2e::WriteText(install.Root() + "/KeywordsDump.dat", backup);
  ASSERT_EQ(install.Run({"importkeywords"}).code, 0);
  ASSERT_EQ(install.Run({"backupkeywords", "After.DAT"}).code, 0);
  // The shed's keywords are the imported ones now.
  const std::string after = e2e::ReadText(install.Root() + "/bin/after.dat");
  const std::size_t line = after.find("<kuid:414141:1>");
  ASSERT_NE(line, std::string::npos) << after;
  // The line runs from the KUID to the next newline. If none follows, find returns npos, and
  // substr keeps the rest of the text.
  const std::string shedLine = after.substr(line, after.find('\n', line) - line);
  EXPECT_NE(shedLine.find("\"red;barn\""), std::string::npos) << shedLine;
  EXPECT_EQ(shedLine.find("wood"), std::string::npos) << shedLine;
}

TEST(VelmarUtilCommandsTest, BatchLinesRunOneAfterAnother) {
  Installation install;
  const Result result = install.RunBatch(
      "version\n"
      "echo \"two words\"  x \r\n"
      "\n"
      "frobnicate\n"
      "echo last");
  // Each command's output is followed by an empty line. Single spaces separate arguments, so the
  // double space gives an empty argument, and the space before "\r\n" gives an empty last one:
  // "two words  x  ". The blank line runs nothing. The unknown command reports an error, but later
  // lines still run, and the error makes the exit code 255.
  EXPECT_EQ(result.out,
            "Build 38841\n" + kOk + "\n" +
            "two words  x  \n" + kOk + "\n" +
            "- <NULL> : Invalid argument, please check the help for the list of valid argument\n\n"
            "OK (1 Errors, 0 Warnings)\n\n" +
            "last \n" + kOk + "\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.code, 255);
}

TEST(VelmarUtilCommandsTest, ABatchFileEndingWithALineEndRunsOnlyItsLines) {
  Installation install;
  for (const char* ending : {"\n", "\r\n"}) {
    SCOPED_TRACE(ending);
    const Result result = install.RunBatch(std::string("version") + ending + "echo done" + ending);
    // A line end after the last line adds no empty command: only two output blocks appear, with
    // exit code 0.
    EXPECT_EQ(result.out, "Build 38841\n" + kOk + "\n" + "done \n" + kOk + "\n");
    EXPECT_EQ(result.code, 0);
  }
}

TEST(VelmarUtilCommandsTest, ALongBatchLineRunsAsOneCommand) {
  Installation install;
  ASSERT_EQ(install.Run({"installfrompath", install.Samples() + "/assets"}).code, 0);
  ASSERT_EQ(install.Run({"commit", "<kuid:414141:1>"}).code, 0);
  // The tail would start exactly at a 512-byte piece's end.
  std::string line = "echo ";
  // "echo " (5 bytes) plus 505 x's plus a space make 511 bytes, so "delete" starts at byte offset
  // 511.
  line += std::string(511 - line.size() - 1, 'x') + " ";
  line += "delete <kuid:414141:1>";
  const Result result = install.RunBatch(line);
  EXPECT_EQ(result.out, line.substr(5) + " \n" + kOk + "\n");
  EXPECT_EQ(result.code, 0);
  // The whole line is echoed back, and the asset still exists, so "delete" never ran as a command
  // of its own.
  EXPECT_EQ(install.Run({"printconfig", "<kuid:414141:1>"}).code, 0);
}

TEST(VelmarUtilCommandsTest, TheDemoTourEndsAsExpected) {
  platform::test::TempFolder work;
  const Result result = e2e::RunProgram(
      {"/bin/bash", std::string(E2E_SOURCE_DIR) + "/scripts/demo", "--tour", E2E_BUILD_DIR, work / "tour"},
      work.Path().string());
  EXPECT_EQ(result.code, 0) << result.out << result.err;
  // The script must exit with 0 and print its closing line.
  EXPECT_NE(result.out.find("demo: every command ended as expected"), std::string::npos);
}

} // namespace
