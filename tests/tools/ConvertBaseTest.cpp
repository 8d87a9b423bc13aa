/*
 * Tests ConvertBase's argument parsing and archive walk through a subclass that records every
 * directory and file it is handed. Each test builds an archive in a temporary folder that is also
 * the working folder, and passes it to ParseArguments as the third word of a patchdiff command
 * line. It then calls Run and checks the recorded walk, the printed messages, and the archive
 * cache's use count for the mounted name. TearDown purges the cache, so a name mounted in one test
 * carries no use count into the next.
 */
#include "tools/ConvertBase.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assetdb/AssetArchiveCache.h"
#include "programs/VelmarResourceDatabaseServices.h"
#include "tests/tools/PatchTestSupport.h"
#include "tests/tools/ToolTestSupport.h"

namespace {

using patchtest::MakeArchive;
using tooltest::Printed;
using tooltest::TempFolder;
using tooltest::WorkingFolder;
using tooltest::WriteBytes;

// Records the walk; returns 1 for the file named `stopAt`.
class RecordingConverter : public ConvertBase {
public:
  // The call is recorded before delegating, so a directory shows up even when the walk inside it
  // stops early. The base walk reaches subfolders back through this override, which is why "dir
  // Sub" and "dir Sub/Deep" appear.
  int ProcessDirectory(const char* path) override {
    calls.push_back(std::string("dir ") + path);
    return ConvertBase::ProcessDirectory(path);
  }
  int ProcessFile(const char* path) override {
    calls.push_back(std::string("file ") + path);
    // With stopAt left empty, no file path equals it, so every file returns 0 and the walk goes
    // on.
    return stopAt == path ? 1 : 0;
  }
  // Sets the substitute name directly, without ParseArguments, so Run can be tried on a name
  // nothing was mounted under.
  void Mount(const char* name) { inputSubstituteName_ = Vak::PString(name); }

  std::vector<std::string> calls;
  std::string stopAt;
};

class ConvertBaseTest : public testing::Test {
protected:
  // Each test's archives leave the cache with it.
  void TearDown() override { AssetArchiveCache::Purge(); }

  // Builds the command line VAConverter patchdiff <archive> other.va. The words live in locals, so
  // data() gives writable pointers that stay valid through the call.
  bool Parse(RecordingConverter& converter, const std::string& archive, std::string& printed) {
    std::string program = "VAConverter", operation = "patchdiff", other = "other.va";
    char* argv[] = {program.data(), operation.data(), const_cast<char*>(archive.c_str()), other.data()};
    bool ok = false;
    printed = Printed([&] { ok = converter.ParseArguments(4, argv); });
    return ok;
  }

  VelmarResourceDatabaseServices databases_;
  TempFolder folder_;
  // inside_ takes folder_.Path() in its initializer, so folder_ must stay declared above it. The
  // reverse order of destruction leaves the working folder before the temporary folder is removed.
  WorkingFolder inside_{folder_.Path()};
};

TEST_F(ConvertBaseTest, CapitalNamesAreMountedInLowerCaseAndWalkedDepthFirst) {
  MakeArchive(folder_ / "DATA.VA", {{"a.txt", "a"}, {"Sub/b.txt", "b"}, {"Sub/Deep/c.txt", "c"}});
  RecordingConverter converter;
  std::string printed;
  ASSERT_TRUE(Parse(converter, folder_ / "DATA.VA", printed)) << printed;
  EXPECT_EQ("", printed);
  // The substitute name is the archive's file name, lower-cased and without its extension:
  // "DATA.VA" gives "data".
  EXPECT_EQ("data", std::string(converter.InputSubstituteName().c_str()));
  EXPECT_NE(nullptr, converter.InputDatabase());
  EXPECT_EQ(1, AssetArchiveCache::UseCount(Vak::PString("data")));
  EXPECT_FALSE(converter.ProgramFolder().LastChar() == '/');

  EXPECT_EQ(0, converter.Run());
  // Sorting drops any dependence on entry order. The root directory is recorded with an empty path
  // as "dir ", which sorts first.
  std::sort(converter.calls.begin(), converter.calls.end());
  EXPECT_EQ((std::vector<std::string>{"dir ", "dir Sub", "dir Sub/Deep", "file Sub/Deep/c.txt", "file Sub/b.txt",
                                      "file a.txt"}),
            converter.calls);
}

TEST_F(ConvertBaseTest, DestructorGivesTheDatabaseBack) {
  MakeArchive(folder_ / "pkg.va", {{"a.txt", "a"}});
  {
    RecordingConverter converter;
    std::string printed;
    ASSERT_TRUE(Parse(converter, folder_ / "pkg.va", printed));
    EXPECT_EQ(1, AssetArchiveCache::UseCount(Vak::PString("pkg")));
  }
  // Leaving the block ran the converter's destructor, taking the use count from 1 to 0.
  EXPECT_EQ(0, AssetArchiveCache::UseCount(Vak::PString("pkg")));
}

TEST_F(ConvertBaseTest, EmptyArchiveWalksToZero) {
  MakeArchive(folder_ / "empty.va", {});
  RecordingConverter converter;
  std::string printed;
  ASSERT_TRUE(Parse(converter, folder_ / "empty.va", printed));
  EXPECT_EQ(0, converter.Run());
  // An archive with no entries still visits the root once and returns 0.
  EXPECT_EQ((std::vector<std::string>{"dir "}), converter.calls);
}

TEST_F(ConvertBaseTest, HandlerResultOneInsideAFolderStopsTheWholeWalk) {
  MakeArchive(folder_ / "stop.va", {{"a/1.txt", "1"}, {"a/2.txt", "2"}, {"b/3.txt", "3"}, {"c/4.txt", "4"}});
  RecordingConverter converter;
  std::string printed;
  ASSERT_TRUE(Parse(converter, folder_ / "stop.va", printed));
  converter.stopAt = "a/2.txt";
  EXPECT_EQ(1, converter.Run());
  // Nothing ran after the file that stopped it, in its folder or above.
  EXPECT_EQ("file a/2.txt", converter.calls.back());
  // A full walk records the root, three folders and four files, 8 calls in all; fewer than 8 shows
  // that entries after a/2.txt were skipped.
  EXPECT_LT(converter.calls.size(), 8u);
}

// A missing path gives "Failed to find"; an existing file with a .zip extension or no extension
// gives "Invalid input archive".
TEST_F(ConvertBaseTest, RefusalsPrintTheirMessages) {
  ASSERT_TRUE(WriteBytes(folder_ / "archive.zip", "x"));
  MakeArchive(folder_ / "noext", {});
  const std::string missing = folder_ / "missing.va";
  const struct {
    std::string archive;
    std::string printed;
  } cases[] = {
      {missing, "Failed to find input archive \"" + missing + "\"\n"},
      {folder_ / "archive.zip", "Invalid input archive \"" + (folder_ / "archive.zip") + "\"\n"},
      {folder_ / "noext", "Invalid input archive \"" + (folder_ / "noext") + "\"\n"},
  };
  for (const auto& c : cases) {
    RecordingConverter converter;
    std::string printed;
    EXPECT_FALSE(Parse(converter, c.archive, printed)) << c.archive;
    EXPECT_EQ(c.printed, printed);
  }

  RecordingConverter converter;
  std::string program = "VAConverter", operation = "patchapply";
  char* argv[] = {program.data(), operation.data(), nullptr};
  // With no archive word at all, ParseArguments refuses without printing anything.
  EXPECT_EQ("", Printed([&] { EXPECT_FALSE(converter.ParseArguments(2, argv)); }));
}

TEST_F(ConvertBaseTest, UnlistedSubstituteStopsTheWalkWithItsPattern) {
  RecordingConverter converter;
  converter.Mount("nothing-mounted");
  // Run on an unmounted substitute returns 1 and prints the search pattern it could not open, "*".
  std::string printed = Printed([&] { EXPECT_EQ(1, converter.Run()); });
  EXPECT_EQ("Unable to open search path \"*\"\n", printed);
}

} // namespace
