// `validate` and `dlsparse` on installed assets: the findings of the config
// and texture checks as the front end prints them. Findings never fail the
// command.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/E2ESupport.h"

namespace {

using e2e::Installation;
using e2e::Result;

// Stand for the asset's installed folder, and its name, inside an expected
// text.
const std::string kFolder = "<FOLDER>";
const std::string kFolderName = "<FOLDER-NAME>";

// Builds the summary line that ends every output; Count(1, 0) gives "OK (1 Errors, 0 Warnings)\n",
// with the plural kept even for one.
std::string Count(int errors, int warnings) {
  return "OK (" + std::to_string(errors) + " Errors, " + std::to_string(warnings) + " Warnings)\n";
}

// The config.txt below the installation's "local" folder whose own "kuid"
// is `kuid`.
std::string InstalledConfig(const Installation& install, const std::string& kuid) {
  // The "kuid" tag must start the file or a line and be followed by a line end, optionally CRLF,
  // so a config that only mentions the KUID elsewhere does not match.
  const std::regex own("(^|\n)kuid[ \t]+" + kuid + "\r?\n");
  // Walks every folder under "local"; the walk's order is unspecified, so if several configs
  // match, any one of them is returned.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(install.Root() + "/local"))
    if (entry.path().filename() == "config.txt" && std::regex_search(e2e::ReadText(entry.path()), own))
      return entry.path().string();
  // Returns empty when no installed config carries that KUID as its own.
  return "";
}

// One made asset: its folder under the scratch "made" folder, the content number of its KUID, its
// kind and velmar-build values, and extra CRLF-ended config lines appended as they stand.
struct Made {
  const char* folder;
  int content;
  const char* kind;
  const char* build;
  const char* more;
};

// The assets the test makes; their KUIDs are 414141:<content>.
const Made kMade[] = {
    {"water", 20, "water", "3.1", ""},
    {"vector", 21, "scenery", "3.1", "height-range \"1, 2\"\r\n"},
    {"texture28", 22, "scenery", "2.8", ""},
    {"texture29", 23, "scenery", "2.9", ""},
    {"square", 24, "scenery", "3.1", ""},
    {"oblong", 25, "scenery", "3.1", ""},
    {"future", 26, "scenery", "3.11", "colour \"red\"\r\n"},
    {"build310", 27, "scenery", "3.1", ""},
    {"turntable", 28, "turntable", "2.5",
     "asset-filename \"turn\"\r\nmode0 \"base\"\r\nmode1 \"deck\"\r\ntrack <kuid:414141:1>\r\n"},
};

// Every test in the suite shares one installation. SetUpTestSuite builds it once, so each test
// only validates or packages assets and must not change what another test checks.
class VelmarUtilValidateTest : public testing::Test {
protected:
  // Writes each kMade config, adds the texture files, then installs three folders and commits
  // twelve KUIDs in a single batch run.
  static void SetUpTestSuite() {
    install_ = new Installation;
    const std::string made = install_->Scratch("made");
    for (const Made& m : kMade) {
      // {"water", 20, "water", "3.1", ""} becomes "kuid <kuid:414141:20>\r\nkind
      // \"water\"\r\nusername \"Check water\"\r\nvelmar-build 3.1\r\n".
      e2e::WriteText(made + "/" + m.folder + "/config.txt",
                     "kuid <kuid:414141:" + std::to_string(m.content) + ">\r\nkind \"" + m.kind +
                         "\"\r\nusername \"Check " + m.folder + "\"\r\nvelmar-build " + m.build + "\r\n" + m.more);
    }
    // texture28 and texture29 get a .texture file but no wall.texture.txt, which causes the
    // missing-description finding: a warning at build 2.8 and an error at 2.9.
    e2e::WriteText(made + "/texture28/wall.texture", "compressed");
    e2e::WriteText(made + "/texture29/wall.texture", "compressed");
    // square and oblong get a real TGA with a description naming it as Primary; 256 x 128 passes,
    // while 100 is not a power of two and gives an error.
    for (const auto& [folder, size] : {std::pair{"square", "256x128"}, std::pair{"oblong", "256x100"}}) {
      const std::string image = made + "/" + folder + "/wall.tga";
      // xc:red makes an image of one colour at the requested size.
      const Result convert =
          e2e::RunProgram({"/usr/bin/convert-im6.q16", "-size", size, "xc:red", image}, install_->Scratch(""));
      ASSERT_EQ(convert.code, 0) << convert.err;
      e2e::WriteText(made + "/" + folder + "/wall.texture.txt", "Primary=wall.tga\r\n");
    }
    // The samples supply contents 1, 8 and 9, and the made folder supplies 20 to 28.
    std::string batch = "installfrompath " + install_->Samples() + "/assets\n" + "installfrompath " +
                        install_->Samples() + "/validate\n" + "installfrompath " + made + "\n";
    // Every KUID the tests validate or package is committed here first.
    for (int content : {1, 8, 9, 20, 21, 22, 23, 24, 25, 26, 27, 28})
      batch += "commit <kuid:414141:" + std::to_string(content) + ">\n";
    const Result installed = install_->RunBatch(batch);
    ASSERT_EQ(installed.code, 0) << installed.out << installed.err;
  }
  // Deletes the shared installation after the suite's last test; the pointer is reset so nothing
  // is left pointing at freed memory.
  static void TearDownTestSuite() {
    delete install_;
    install_ = nullptr;
  }

  // The installed folder of the asset whose config holds `text`.
  static std::string InstalledFolder(const std::string& text) {
    // Plain substring match; the first config.txt containing the text wins, and its parent folder
    // is returned.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(install_->Root() + "/local"))
      if (entry.path().filename() == "config.txt" && e2e::ReadText(entry.path()).find(text) != std::string::npos)
        return entry.path().parent_path().string();
    // Empty when no config under "local" contains the text.
    return "";
  }

  // Created in SetUpTestSuite and deleted in TearDownTestSuite; it is static so the install batch
  // runs once for all tests.
  static Installation* install_;
};

Installation* VelmarUtilValidateTest::install_ = nullptr;

TEST_F(VelmarUtilValidateTest, FindingsOfEachAsset) {
  struct Case {
    const char* what;
    int content;
    std::string out;  // kFolder stands for the asset's folder
  };
  const Case cases[] = {
      {"clean", 1, Count(0, 0)},
      {"unknown tag", 9, "- <kuid:414141:9> : Unknown tag 'colour' in 'scenery'\n" + Count(1, 0)},
      {"build 3.1 checked", 27, Count(0, 0)},
      {"build 3.11 future", 26,
       "- <kuid:414141:26> : This asset was made for a newer version and cannot be validated\n" + Count(1, 0)},
      {"water", 20, "! <kuid:414141:20> : Water is obsolete in this kind of asset\n" + Count(0, 1)},
      {"vector of three", 21, "- <kuid:414141:21> : 'height-range' must hold 2 values, not 3\n" + Count(1, 0)},
      {"texture without description at 2.8", 22,
       "! <kuid:414141:22> : Texture '" + kFolder + "/wall.texture' has no texture description\n" + Count(0, 1)},
      {"texture without description at 2.9", 23,
       "- <kuid:414141:23> : Texture '" + kFolder + "/wall.texture' has no texture description\n" + Count(1, 0)},
      {"primary 256 x 128", 24, Count(0, 0)},
      {"primary 256 x 100", 25,
       "- <kuid:414141:25> : The width and height of an image must be powers of two\n" + Count(1, 0)},
      // The upgrade's mesh table reaches the mesh check; no mesh is there.
      {"legacy turntable", 28,
       "- <kuid:414141:28> : Mesh '" + kFolderName + "\\base\\base.im' is missing or is not a mesh\n"
       "- <kuid:414141:28> : Mesh '" + kFolderName + "\\deck\\deck.im' is missing or is not a mesh\n" +
           Count(2, 0)},
  };
  // For each asset the whole output is compared, the exit code must be 0 even with findings, and
  // stderr must be empty.
  for (const Case& c : cases) {
    const std::string kuid = "<kuid:414141:" + std::to_string(c.content) + ">";
    const Result result = install_->Run({"validate", kuid});
    EXPECT_EQ(result.code, 0) << c.what;
    std::string expected = c.out;
    // The closing '>' ends the match at the number, so "kuid:414141:2>" would not match 20.
    const std::string folder = InstalledFolder("kuid:414141:" + std::to_string(c.content) + ">");
    // kFolderName takes the folder's last path component, which the mesh findings print before
    // their backslash paths.
    for (const auto& [mark, text] : {std::pair{kFolder, folder},
                                     std::pair{kFolderName, std::filesystem::path(folder).filename().string()}})
      for (std::size_t at = expected.find(mark); at != std::string::npos; at = expected.find(mark, at + text.size()))
        expected.replace(at, mark.size(), text);
    EXPECT_EQ(result.out, expected) << c.what;
    EXPECT_EQ(result.err, "") << c.what;
  }
}

// Validating a legacy asset must leave its installed config byte for byte as it was.
TEST_F(VelmarUtilValidateTest, LegacyAssetValidatesWithoutItsConfigChanging) {
  // The config is found by its username text, not by its KUID.
  const std::string config = InstalledFolder("Sample Old Hut") + "/config.txt";
  const std::string before = e2e::ReadText(config);
  // An empty read means the config was not found; without this guard the final comparison would
  // pass on two empty strings.
  ASSERT_NE(before, "");
  const Result result = install_->Run({"validate", "<kuid:414141:8>"});
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.out, Count(0, 0));
  EXPECT_EQ(e2e::ReadText(config), before);
}

TEST_F(VelmarUtilValidateTest, PackageParseShowsTheFindingAmongTheNotes) {
  const std::string package = install_->Scratch("odd.cdp");
  // createcdp packs the asset with the unknown tag, so that dlsparse has a finding to report.
  ASSERT_EQ(install_->Run({"createcdp", package, "<kuid:414141:9>"}).code, 0);
  const Result result = install_->Run({"dlsparse", package});
  EXPECT_EQ(result.code, 0);
  const std::string finding = "- <kuid:414141:9> : Unknown tag 'colour' in 'scenery'\n";
  const std::size_t at = result.out.find(finding);
  ASSERT_NE(at, std::string::npos) << result.out;
  // The search starts at the finding, so the name note must come after the finding in the output.
  EXPECT_NE(result.out.find("; <kuid:414141:9> : Name: Sample Odd Shed\n", at), std::string::npos) << result.out;
  // The count line only has to appear somewhere in the output.
  EXPECT_NE(result.out.find(Count(1, 0)), std::string::npos) << result.out;
}

// What the programs write, they accept: the consists importconsists makes
// (with their "consist-list" and "kuid-table"), a config edited and
// committed, and the configs an installcdp wrote from a package's summary
// once gave "Unknown tag" findings.
TEST(VelmarUtilWrittenConfigsTest, WhatTheProgramsWriteValidatesClean) {
  Installation install;
  std::string batch = "installfrompath " + install.Samples() + "/assets\n";
  // Commits 1, 2 and 3 so edit and importconsists work on committed assets.
  for (int content : {1, 2, 3}) batch += "commit <kuid:414141:" + std::to_string(content) + ">\n";
  // Edit followed by commit writes the config back, and that written config is then validated.
  batch += "edit <kuid:414141:2>\ncommit <kuid:414141:2>\n";
  batch += "importconsists " + install.Samples() + "/consists.txt\n";
  const Result made = install.RunBatch(batch);
  // The consists get new KUIDs; 1002 appearing in the output shows both consists were made.
  ASSERT_NE(made.out.find("<kuid:414141:1002>"), std::string::npos) << made.out;
  const std::vector<std::string> written = {"<kuid:414141:1>", "<kuid:414141:2>", "<kuid:414141:1001>",
                                            "<kuid:414141:1002>"};
  for (const std::string& kuid : written) {
    // The config is read only for SCOPED_TRACE, so a failure shows the text that was validated.
    const std::string config = e2e::ReadText(InstalledConfig(install, kuid));
    SCOPED_TRACE(config);
    const Result result = install.Run({"validate", kuid});
    EXPECT_EQ(result.out, Count(0, 0));
    EXPECT_EQ(result.code, 0);
  }
  // The same assets installed elsewhere from a package.
  const std::string package = install.Scratch("written.cdp");
  // Packs three of the four written assets; 1002 stays out of the package.
  ASSERT_EQ(install.Run({"createcdp", package, "<kuid:414141:1>", "<kuid:414141:2>", "<kuid:414141:1001>"}).code, 0);
  Installation other("other");
  // installcdp writes each config again from the package, and these rewritten configs are what the
  // loop below validates.
  ASSERT_EQ(other.Run({"installcdp", package}).code, 0);
  for (const std::string& kuid : {"<kuid:414141:1>", "<kuid:414141:2>", "<kuid:414141:1001>"}) {
    const std::string config = e2e::ReadText(InstalledConfig(other, kuid));
    SCOPED_TRACE(config);
    const Result result = other.Run({"validate", kuid});
    EXPECT_EQ(result.out, Count(0, 0));
    EXPECT_EQ(result.code, 0);
  }
}

} // namespace
