// Asset validation: the config check, the container check and the texture
// files of the asset's folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/ACSChunkPtr.h"
#include "content/AppGlobals.h"
#include "content/ResultsLog.h"
#include "datamanager/Container.h"
#include "datamanager/Validate.h"
#include "tests/datamanager/ConfigModelSupport.h"
#include "tests/engine/kernelx/ImageFiles.h"

namespace {

using RUZLib::Container;

// Returns a config whose first line gives the kind "scenery" and whose second gives velmar-build
// as `build`, each ending in CRLF; `more` is appended as it stands, so it must carry its own line
// ends. For example, AssetConfig("3.1", "colour \"red\"\r\n") gives three lines.
std::string AssetConfig(const char* build, const char* more = "") {
  return std::string("kind \"scenery\"\r\nvelmar-build ") + build + "\r\n" + more;
}

// A TGA of the size, as the texture check reads it.
std::string Image(uint32_t width, uint32_t height) {
  return imagefiles::Tga(imagefiles::Pattern(width, height, 0), 24, false);
}

// Each test points the database root at the fixture's folder_ and puts the old root back
// afterwards. Run and Textures write assets under local/NAME of that folder, so every path in an
// expected finding is built from folder_.
class Validate : public datamanager::test::ConfigModelFixture {
protected:
  void SetUp() override {
    // The root is saved before it is replaced so TearDown can restore it; otherwise later tests in
    // the same process would still resolve against this test's folder.
    savedRoot_ = GetDatabaseRootPath();
    // This is a fatal assertion in SetUp, so a test whose root cannot be moved never runs its body
    // and never writes under the previous root.
    ASSERT_TRUE(SetDatabaseRootPath(folder_.Path().c_str()));
    StartWith("validate");
  }
  void TearDown() override {
    SetDatabaseRootPath(savedRoot_);
    ConfigModelFixture::TearDown();
  }

  // Writes the asset's config under local/NAME and validates it the way the
  // asset database does; the results log's lines as "severity:text".
  std::vector<std::string> Run(const std::string& name, const std::string& config, bool archivePresent = false,
                               bool* passed = nullptr) {
    // The config is overwritten on every call, so repeated calls with one name share a folder.
    // TextureFindingsReachTheResultsLog relies on this: wall.texture stays in local/t while the
    // config changes.
    folder_.WriteFile("local/" + name + "/config.txt", config);
    ResultsLog results;
    RUZLib::DataManagerValidation validation;
    // This starts false, so `passed` is true only when ValidateAsset itself reports the kind as
    // unchanged.
    bool kindUnchanged = false;
    const bool loaded = validation.ValidateAsset((folder_ / ("local/" + name)).c_str(), nullptr, "config.txt",
                                                 archivePresent, results, kindUnchanged);
    // The loaded data is purged and the mesh-failure mark cleared after every check, in the same
    // order the written-config test uses at its own call.
    validation.PurgeLoadedData();
    validation.ClearMeshFailureReported();
    // A case passes only when the asset loaded and its kind is unchanged. The "no kind" and
    // "future asset" cases expect false here even though lines are still logged.
    if (passed) *passed = loaded && kindUnchanged;
    return Lines(results);
  }
  // The log's lines are copied only between Lock and Unlock. Each line becomes severity, a colon
  // and the text: severity 3 with "107|colour|scenery" gives "3:107|colour|scenery".
  static std::vector<std::string> Lines(ResultsLog& results) {
    std::vector<std::string> lines;
    results.Lock();
    for (const ResultsLog::Line& line : results.GetLines())
      lines.push_back(std::to_string(line.severity) + ":" + static_cast<const char*>(line.text));
    results.Unlock();
    return lines;
  }
  // The texture check alone over local/NAME at the build.
  std::vector<std::string> Textures(const std::string& name, float build, bool* passed = nullptr) {
    // The records are cleared first, so Records() returns only this check's findings.
    ClearRecords();
    // The build is set before the check because the check's severity follows it. The same missing
    // description gives severity 2 at 2.8 and severity 3 at 2.9.
    Manager().currentBuild = build;
    Container container;
    const bool result = container.CheckTextureFiles((folder_ / ("local/" + name)).c_str());
    if (passed) *passed = result;
    return Records();
  }

  Vak::File::Path savedRoot_;
};

// The expected lines are compared as an ordered vector, so both the order and the count of
// findings matter.
struct ConfigCase {
  const char* what;
  std::string config;
  bool archivePresent;
  bool passes;
  std::vector<std::string> lines;
};

std::vector<ConfigCase> ConfigCases() {
  // The same unrecognised tag is added to several configs, so a case shows whether the config
  // check ran at all. It gives a finding at 2.90 with an archive, but none at 2.80 with an
  // archive.
  const char* const unknown = "colour \"red\"\r\n";
  return {
      {"clean", AssetConfig("3.1"), false, true, {}},
      {"unknown tag", AssetConfig("3.1", unknown), false, true, {"3:107|colour|scenery"}},
      {"build 3.10 is checked", AssetConfig("3.10", unknown), false, true, {"3:107|colour|scenery"}},
      {"build 3.11 is a future asset", AssetConfig("3.11", unknown), false, false, {"3:$ruz_future_asset"}},
      {"water", std::string("kind \"Water\"\r\nvelmar-build 3.1\r\n") + unknown, false, true,
       {"2:$ruz_obsolete_water"}},
      {"dye loft", std::string("kind \"dyeloft-skin\"\r\n") + unknown, false, true, {"2:$ruz_obsolete_dyeloft"}},
      {"archived 2.80 unchecked", AssetConfig("2.80", unknown), true, true, {}},
      {"archived 2.90 checked", AssetConfig("2.90", unknown), true, true, {"3:107|colour|scenery"}},
      {"vector of three values", AssetConfig("3.1", "range \"1, 2\"\r\n"), false, true, {"3:198|range|2|3"}},
      {"no kind", "velmar-build 3.1\r\n", false, false, {"3:115"}},
  };
}

TEST_F(Validate, ConfigChecksFollowTheBuildAndKind) {
  // Every case reuses asset folder "a", and c.what labels a failure with its case.
  for (const ConfigCase& c : ConfigCases()) {
    bool passed = false;
    EXPECT_EQ(Run("a", c.config, c.archivePresent, &passed), c.lines) << c.what;
    EXPECT_EQ(passed, c.passes) << c.what;
  }
}

// The install hands over the config it has just written: the findings are
// those of the file, the file is not read again, and the caller's tree is
// left as it was although the check upgrades a legacy config in place.
TEST_F(Validate, AConfigJustWrittenIsCheckedAsItsFileWithoutReadingItAgain) {
  // The legacy 2.50 config with the unknown tag gives no lines and passes when read from its file.
  // The written-config path must match that, even though the check upgrades it.
  std::vector<ConfigCase> cases = ConfigCases();
  cases.push_back({"legacy 2.50, upgraded", AssetConfig("2.50", "colour \"red\"\r\n"), false, true, {}});
  for (const ConfigCase& c : cases) {
    bool filePassed = false;
    // The run from the file gives the reference lines and the pass result that the written-config
    // check must reproduce.
    const std::vector<std::string> fromFile = Run("w", c.config, c.archivePresent, &filePassed);
    const std::string config = folder_ / "local/w/config.txt";
    ACSChunkPtr written;
    ASSERT_TRUE(written.Load(nullptr, config.c_str())) << c.what;
    ASSERT_TRUE(written.Save(nullptr, (folder_ / "before.txt").c_str()));
    // The file on disk is replaced by a different kind. If ValidateWrittenAsset read the file, its
    // findings would no longer equal fromFile.
    folder_.WriteFile("local/w/config.txt", "kind \"unread\"\r\n");

    ResultsLog results;
    RUZLib::DataManagerValidation validation;
    bool kindUnchanged = false;
    const bool loaded = validation.ValidateWrittenAsset((folder_ / "local/w").c_str(), "config.txt", written,
                                                        c.archivePresent, results, kindUnchanged);
    validation.PurgeLoadedData();
    validation.ClearMeshFailureReported();
    EXPECT_EQ(Lines(results), fromFile) << c.what;
    EXPECT_EQ(loaded && kindUnchanged, filePassed) << c.what;
    // The tree is saved again after the check; equal bytes show that an in-place upgrade did not
    // reach the caller's copy.
    ASSERT_TRUE(written.Save(nullptr, (folder_ / "after.txt").c_str()));
    EXPECT_EQ(folder_.ReadFile("after.txt"), folder_.ReadFile("before.txt")) << c.what;
  }
}

TEST_F(Validate, EachAssetReportsItsOwnMissingMeshes) {
  // An alias silences missing meshes for its own asset only.
  const std::string missing = AssetConfig("3.1", "mesh \"body.im\"\r\n");
  // Assets "a" and "c" share one config and expect the same finding. Running "c" after the aliased
  // "b" shows that b's silencing does not carry over.
  EXPECT_EQ(Run("a", missing), std::vector<std::string>{"3:131|body.im"});
  EXPECT_EQ(Run("b", AssetConfig("3.1", "alias \"x\"\r\nmesh \"body.im\"\r\n")), std::vector<std::string>{"2:119"});
  EXPECT_EQ(Run("c", missing), std::vector<std::string>{"3:131|body.im"});
}

TEST_F(Validate, TextureFindingsReachTheResultsLog) {
  // The .texture file has no description beside it. The finding names it by its full path, which
  // shows that the texture check runs from ValidateAsset.
  folder_.WriteFile("local/t/wall.texture", "compressed");
  EXPECT_EQ(Run("t", AssetConfig("3.1")),
            std::vector<std::string>{"3:186|" + (folder_ / "local/t/wall.texture")});
  // A config without children is not looked at.
  EXPECT_EQ(Run("t", ""), std::vector<std::string>{"3:115"});
}

TEST_F(Validate, TextureFilesOfTheFolderAndItsSubFolders) {
  // The expected paths join this base with "/case/...", because each case writes into local/case.
  const std::string base = folder_ / "local";
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    float build;
    std::vector<std::string> records;
  };
  // "other files" gives no records even though notes.txt holds a Primary line and a.tga is not an
  // image. In "primary 256 x 100", the description names A.TGA for a.tga and the result is not the
  // missing-image finding.
  const Case cases[] = {
      {"texture with its description", {{"a.texture", "x"}, {"a.texture.txt", "Primary=a.tga\r\n"}, {"a.tga", Image(256, 128)}},
       3.1f, {}},
      {"texture without description at 2.8", {{"a.texture", "x"}}, 2.8f, {"2:186|" + base + "/case/a.texture"}},
      {"texture without description at 2.9", {{"a.texture", "x"}}, 2.9f, {"3:186|" + base + "/case/a.texture"}},
      {"in a sub-folder", {{"sub/deeper/a.texture", "x"}}, 3.1f, {"3:186|" + base + "/case/sub/deeper/a.texture"}},
      {"primary 256 x 100", {{"a.texture.txt", "Primary=A.TGA\r\n"}, {"a.tga", Image(256, 100)}}, 3.1f, {"3:190"}},
      {"primary and alpha agree",
       {{"a.texture.txt", "Primary=a.tga\nAlpha=m.bmp\n"}, {"a.tga", Image(64, 32)},
        {"m.bmp", imagefiles::Bmp(imagefiles::Pattern(64, 32, 0), 24)}},
       3.1f, {}},
      {"primary and alpha differ",
       {{"a.texture.txt", "Primary=a.tga\r\nAlpha=m.tga\r\n"}, {"a.tga", Image(64, 32)}, {"m.tga", Image(32, 32)}},
       3.1f, {"3:189"}},
      {"missing image", {{"a.texture.txt", "Primary=gone.tga\r\n"}}, 3.1f, {"3:133|" + base + "/case/gone.tga"}},
      {"unreadable image", {{"a.texture.txt", "Primary=a.tga\r\n"}, {"a.tga", Image(8, 8).substr(0, 40)}}, 3.1f,
       {"3:191|" + base + "/case/a.tga"}},
      {"conversion leftover", {{"b.convert-tex.txt", "x"}}, 3.1f, {"3:191|" + base + "/case/b.convert-tex.txt"}},
      {"other files", {{"notes.txt", "Primary=x.tga"}, {"a.tga", "not an image"}}, 3.1f, {}},
  };
  for (const Case& c : cases) {
    // The case folder is removed and recreated so that files from the previous case cannot add
    // findings.
    std::filesystem::remove_all(folder_ / "local/case");
    std::filesystem::create_directories(folder_ / "local/case");
    for (const auto& [name, content] : c.files) folder_.WriteFile("local/case/" + name, content);
    bool passed = false;
    EXPECT_EQ(Textures("case", c.build, &passed), c.records) << c.what;
    // The check's result must agree with the records: it passes exactly when nothing was recorded.
    EXPECT_EQ(passed, c.records.empty()) << c.what;
  }
}

TEST_F(Validate, ALinkBackToAnAncestorEndsTheWalk) {
  folder_.WriteFile("local/loop/a.texture", "x");
  // local/loop/up links back to local, so following it would reach loop again without end. A
  // single record for a.texture shows the walk stops at the link.
  std::filesystem::create_directory_symlink(folder_ / "local", folder_ / "local/loop/up");
  EXPECT_EQ(Textures("loop", 3.1f), std::vector<std::string>{"3:186|" + (folder_ / "local/loop/a.texture")});
}

} // namespace
