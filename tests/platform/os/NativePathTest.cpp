#include "platform/os/NativePath.h"

#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

#include "PrintError.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::Error;
using platform::ResolvePath;
namespace fs = std::filesystem;

TEST(NativePath, ResolvesComponentsWithoutRegardToCase) {
  platform::test::TempFolder dir;
  dir.WriteFile("Data/Meshes/Train.IM", "t");
  dir.WriteFile("\xC9t\xE9/Caf\xC9.txt", "c");  // Windows-1252 letters in both cases
  dir.WriteFile("\xD7/x", "");                    // the multiplication sign is no letter
  const std::string root = dir.Path().string();
  // Where the folder of the last component was read, whether it holds no
  // entry of that name (-1: not asked).
  struct Case {
    const char* given;
    const char* expected;
    int absent = -1;
  };
  const Case cases[] = {
      {"/Data/Meshes/Train.IM", "/Data/Meshes/Train.IM"},
      {"\\data\\meshes\\train.im", "/Data/Meshes/Train.IM"},
      {"/DATA/mEsHeS/", "/Data/Meshes/"},
      {"/data//meshes", "/Data//Meshes"},
      {"/data/./MESHES/../meshes/TRAIN.im", "/Data/./Meshes/../Meshes/Train.IM"},
      {"/data/meshes/New.txt", "/Data/Meshes/New.txt"},
      {"/data/NewDir/sub/train.im", "/Data/NewDir/sub/train.im"},
      {"/\xE9T\xC9/caf\xE9.TXT", "/\xC9t\xE9/Caf\xC9.txt"},
      {"/\xF7/x", "/\xF7/x"},
      {"/Data/Meshes/Train.IMX", "/Data/Meshes/Train.IMX"},
      // The folder exists as written; only the last component differs.
      {"/Data/Meshes/TRAIN.im", "/Data/Meshes/Train.IM"},
      {"/Data/Meshes/../Meshes/train.im", "/Data/Meshes/../Meshes/Train.IM"},
      {"/Data//Meshes/train.IM", "/Data//Meshes/Train.IM"},
      {"/Data/Meshes/Train.IM/", "/Data/Meshes/Train.IM/"},
      {"/Data/meshes/..", "/Data/Meshes/.."},
      {"/Data/Meshes/Train.IM/x", "/Data/Meshes/Train.IM/x"},
      {"/\xC9t\xE9/CAF\xE9.txt", "/\xC9t\xE9/Caf\xC9.txt"},
      // A folder named with trailing separators is looked for in its parent
      // like any other entry.
      {"/Data/meshes/", "/Data/Meshes/", 0},
      {"/Data/MESHES//", "/Data/Meshes//", 0},
      {"/Data/None/", "/Data/None/", 1},
      {"/Data/none//", "/Data/none//", 1},
  };
  // Kept listings give the same answers, asked once and again.
  for (const int kept : {0, 1}) {
    std::optional<platform::ListingCacheScope> scope;
    if (kept) scope.emplace();
    for (int pass = 0; pass <= kept; ++pass) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.given) + (kept ? " kept" : ""));
        bool absent = c.absent == 0;
        EXPECT_EQ(ResolvePath((root + c.given).c_str(), absent), root + c.expected);
        if (c.absent >= 0) {
          EXPECT_EQ(absent, c.absent == 1);
        }
      }
    }
  }
}

TEST(NativePath, SeveralMatchesPreferExactThenByteOrder) {
  platform::test::TempFolder dir;
  for (const char* name : {"dup", "Dup", "DUP"}) fs::create_directory(dir.Path() / name);
  const std::string root = dir.Path().string() + "/";
  for (const int kept : {0, 1}) {
    SCOPED_TRACE(kept);
    std::optional<platform::ListingCacheScope> scope;
    if (kept) scope.emplace();
    EXPECT_EQ(ResolvePath((root + "Dup").c_str()), root + "Dup");
    EXPECT_EQ(ResolvePath((root + "dup").c_str()), root + "dup");
    EXPECT_EQ(ResolvePath((root + "dUp").c_str()), root + "DUP");
    EXPECT_EQ(ResolvePath((root + "dUp/x").c_str()), root + "DUP/x");
  }
}

// With listings kept, every change made through the layer shows at once in
// the folder's kept listing, and a folder changed from outside is listed
// again.
TEST(NativePath, KeptListingsFollowChanges) {
  platform::test::TempFolder dir;
  dir.WriteFile("Folder/Old.txt", "o");
  dir.WriteFile("Folder/Gone/Inner", "i");
  const std::string root = dir.Path().string() + "/Folder/";
  auto at = [&](const char* name) { return ResolvePath((root + name).c_str()); };
  auto write = [&](const char* name) {
    platform::File file;
    ASSERT_EQ(file.Open((root + name).c_str(), platform::File::Access::Write,
                        platform::File::Disposition::CreateAlways),
              Error::None);
  };
  platform::ListingCacheScope scope;
  ASSERT_EQ(at("OLD.TXT"), root + "Old.txt");  // the folder's listing is kept from here on

  struct Step {
    const char* what;
    std::function<void()> change;
    const char* asked;
    const char* expected;
  };
  const Step steps[] = {
      {"folder made", [&] { ASSERT_EQ(platform::MakeFolder((root + "NewDir").c_str()), Error::None); }, "newdir",
       "NewDir"},
      {"file made", [&] { write("New.txt"); }, "NEW.TXT", "New.txt"},
      // A folder the layer made is kept as empty; what is made in it next
      // joins its listing.
      {"file made in a folder just made",
       [&] {
         ASSERT_EQ(platform::MakeFolder((root + "Made").c_str()), Error::None);
         write("Made/Inner.txt");
       },
       "MADE/inner.TXT", "Made/Inner.txt"},
      {"renamed away", [&] { ASSERT_EQ(platform::Rename((root + "New.txt").c_str(), (root + "Moved.txt").c_str()),
                                       Error::None); },
       "new.TXT", "new.TXT"},
      {"renamed to", [] {}, "moved.txt", "Moved.txt"},
      {"file deleted", [&] { ASSERT_EQ(platform::DeleteFile((root + "Moved.txt").c_str()), Error::None); },
       "MOVED.txt", "MOVED.txt"},
      {"tree deleted", [&] { ASSERT_EQ(platform::DeleteTree((root + "NewDir").c_str()), Error::None); }, "newDIR",
       "newDIR"},
      {"path made", [&] { ASSERT_EQ(platform::MakeFolderPath((root + "Deep/Er").c_str()), Error::None); },
       "deep/er", "Deep/Er"},
      {"folder removed", [&] { ASSERT_EQ(platform::RemoveFolder((root + "Deep/Er").c_str()), Error::None); },
       "DEEP/ER", "Deep/ER"},
      {"made from outside", [&] { fs::create_directory(dir.Path() / "Folder/Outside"); }, "OUTSIDE", "Outside"},
      // A folder made where one was deleted (perhaps with its inode) starts
      // empty.
      {"deleted, then made anew",
       [&] {
         ASSERT_EQ(at("gone/INNER"), root + "Gone/Inner");
         ASSERT_EQ(platform::DeleteTree((root + "Gone").c_str()), Error::None);
         ASSERT_EQ(platform::MakeFolder((root + "Fresh").c_str()), Error::None);
       },
       "fresh/inner", "Fresh/inner"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(at(step.asked), root + step.expected);
  }
}

// Entries the layer made in a folder it made are answered from the kept
// listing; the answers are those the disk gives once nothing is kept.
TEST(NativePath, KeptListingAnswersAsTheDisk) {
  platform::test::TempFolder dir;
  const std::string root = dir.Path().string() + "/";
  auto make = [&](const std::string& name) {
    platform::File file;
    ASSERT_EQ(file.Open((root + name).c_str(), platform::File::Access::Write, platform::File::Disposition::CreateNew),
              Error::None);
  };
  const char* asked[] = {"Made/Dup", "Made/dup", "Made/DUP", "Made/dUp/x", "Made/new", "Made/other", "Made/OTHER",
                         "Else/moved", "Made/Gone", "made/inner/FILE", "Made/Inner/File"};
  std::vector<std::string> kept;
  {
    platform::ListingCacheScope scope;
    ASSERT_EQ(platform::MakeFolder((root + "Made").c_str()), Error::None);
    ASSERT_EQ(platform::MakeFolder((root + "Else").c_str()), Error::None);
    ASSERT_EQ(platform::MakeFolder((root + "Made/Inner").c_str()), Error::None);
    // Names that differ in case only come from outside: the layer would
    // open the first for the second.
    dir.WriteFile("Made/dup", "");
    dir.WriteFile("Made/Dup", "");
    for (const char* name : {"Made/Other", "Made/Gone", "Made/Inner/File"}) make(name);
    // A change of case in one folder, a move to another.
    ASSERT_EQ(platform::Rename((root + "Made/Other").c_str(), (root + "Made/OTHER").c_str()), Error::None);
    ASSERT_EQ(platform::Rename((root + "Made/Gone").c_str(), (root + "Else/Moved").c_str()), Error::None);
    for (const char* name : asked) kept.push_back(ResolvePath((root + name).c_str()));
  }
  for (std::size_t i = 0; i < std::size(asked); ++i) {
    SCOPED_TRACE(asked[i]);
    EXPECT_EQ(kept[i], ResolvePath((root + asked[i]).c_str()));
  }
  EXPECT_EQ(kept[2], root + "Made/Dup");
  EXPECT_EQ(kept[5], root + "Made/OTHER");
  EXPECT_EQ(kept[7], root + "Else/Moved");
  EXPECT_EQ(kept[8], root + "Made/Gone");
}

// A folder made empty while listings are kept says so until anything comes
// into it, from outside too; entries made in it by their names as given,
// once noted, are answered from its listing in any case.
TEST(NativePath, FolderFilledAsFreshIsListedWithItsEntries) {
  platform::test::TempFolder dir;
  const std::string root = dir.Path().string() + "/";
  platform::ListingCacheScope scope;
  ASSERT_EQ(platform::MakeFolder((root + "Outside").c_str()), Error::None);
  dir.WriteFile("Outside/x.txt", "x");
  EXPECT_FALSE(platform::IsKeptEmpty((root + "Outside").c_str()));
  EXPECT_FALSE(platform::IsKeptEmpty((root + "Made").c_str()));
  ASSERT_EQ(platform::MakeFolder((root + "Made").c_str()), Error::None);
  EXPECT_TRUE(platform::IsKeptEmpty((root + "Made").c_str()));
  EXPECT_TRUE(platform::IsKeptEmpty((root + "Made/").c_str()));
  ASSERT_EQ(platform::MakeNewFolder((root + "Made/Sub").c_str()), Error::None);
  EXPECT_FALSE(platform::IsKeptEmpty((root + "Made").c_str()));
  EXPECT_EQ(platform::MakeNewFolder((root + "Made/Sub").c_str()), Error::AlreadyExists);
  EXPECT_EQ(platform::MakeNewFolder((root + "Made/none/Sub").c_str()), Error::PathNotFound);
  {
    platform::File file;
    ASSERT_EQ(file.CreateNew((root + "Made/File.txt").c_str()), Error::None);
    ASSERT_EQ(file.Write("abc", 3), Error::None);
  }
  platform::File again;
  EXPECT_EQ(again.CreateNew((root + "Made/File.txt").c_str()), Error::AlreadyExists);
  platform::NoteNewEntries((root + "Made").c_str(), {"Sub", "File.txt"});
  EXPECT_EQ(ResolvePath((root + "made/FILE.TXT").c_str()), root + "Made/File.txt");
  EXPECT_EQ(ResolvePath((root + "MADE/sub").c_str()), root + "Made/Sub");
  EXPECT_EQ(ResolvePath((root + "Made/none.TXT").c_str()), root + "Made/none.TXT");
  EXPECT_EQ(dir.ReadFile("Made/File.txt"), "abc");
}

// Nothing is kept without a scope.
TEST(NativePath, NoFolderIsKeptEmptyWithoutAScope) {
  platform::test::TempFolder dir;
  ASSERT_EQ(platform::MakeFolder((dir / "Made").c_str()), Error::None);
  EXPECT_FALSE(platform::IsKeptEmpty((dir / "Made").c_str()));
}

TEST(NativePath, RelativePathsAndDegenerateInput) {
  platform::test::TempFolder dir;
  dir.WriteFile("Sub/File.txt", "");
  fs::path before = fs::current_path();
  fs::current_path(dir.Path());
  std::string relative = ResolvePath("sub\\file.TXT");
  std::string dotted = ResolvePath(".\\SUB");
  std::string inFolder = ResolvePath("Sub\\FILE.txt");
  fs::current_path(before);
  EXPECT_EQ(relative, "Sub/File.txt");
  EXPECT_EQ(dotted, "./Sub");
  EXPECT_EQ(inFolder, "Sub/File.txt");
  EXPECT_EQ(ResolvePath(nullptr), "");
  EXPECT_EQ(ResolvePath(""), "");
  EXPECT_EQ(ResolvePath("\\"), "/");
}

TEST(NativePath, ExistsAsWrittenFoldsNoCase) {
  platform::test::TempFolder dir;
  dir.WriteFile("Up/Pkg.cdp", "");
  const std::string root = dir.Path().string();
  struct Case {
    std::string given;
    bool exists;
  };
  const Case cases[] = {
      {root + "/Up/Pkg.cdp", true}, {root + "\\Up\\Pkg.cdp", true}, {root + "/Up", true},
      {root + "/up/pkg.cdp", false}, {root + "/Up/PKG.cdp", false}, {root + "/Up/Other.cdp", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::ExistsAsWritten(c.given.c_str()), c.exists) << c.given;
  EXPECT_FALSE(platform::ExistsAsWritten(nullptr));
}

// Reads, status and listings try the path as written before resolving it:
// every answer is the one the resolved path gives, with listings kept or not.
TEST(NativePath, WrittenPathFirstAnswersAsResolved) {
  platform::test::TempFolder dir;
  dir.WriteFile("Folder/File.txt", "file");
  dir.WriteFile("Folder/Dup", "exact");
  dir.WriteFile("Folder/DUP", "other");
  dir.WriteFile("Folder/Sub/Inner", "inner");
  fs::create_symlink(dir.Path() / "Folder/Nothing", dir.Path() / "Folder/Dangling");
  fs::create_symlink(dir.Path() / "Folder/File.txt", dir.Path() / "Folder/Link");
  const std::string root = dir.Path().string();
  struct Seen {
    Error stat, id, open, list;
    platform::FileInfo info;
    platform::FileId fileId;
    std::string content;
    std::vector<std::string> names;
  };
  auto see = [](const std::string& path) {
    Seen seen;
    seen.stat = platform::Stat(path.c_str(), seen.info);
    seen.id = platform::GetFileId(path.c_str(), seen.fileId);
    platform::File file;
    seen.open = file.Open(path.c_str(), platform::File::Access::Read, platform::File::Disposition::OpenExisting);
    if (seen.open == Error::None) {
      seen.content.resize(64);
      std::size_t read = 0;
      EXPECT_EQ(file.Read(seen.content.data(), seen.content.size(), read), Error::None);
      seen.content.resize(read);
    }
    std::vector<platform::FolderEntry> entries;
    seen.list = platform::ListFolder(path.c_str(), entries);
    for (const platform::FolderEntry& entry : entries) seen.names.push_back(entry.name);
    return seen;
  };
  const char* given[] = {"/Folder/File.txt", "\\Folder\\File.txt", "/folder/FILE.TXT", "/Folder/Dup", "/Folder/DUP",
                         "/Folder/dup", "/Folder/Sub", "/FOLDER/sub/", "/Folder/Missing", "/Folder/File.txt/x",
                         "/Folder/Dangling", "/Folder/link", "/Folder/Link"};
  for (const bool kept : {false, true}) {
    std::optional<platform::ListingCacheScope> scope;
    if (kept) scope.emplace();
    for (const char* name : given) {
      SCOPED_TRACE(std::string(name) + (kept ? " (kept)" : ""));
      const Seen got = see(root + name);
      const Seen want = see(ResolvePath((root + name).c_str()));
      EXPECT_EQ(got.stat, want.stat);
      EXPECT_EQ(got.info.isFolder, want.info.isFolder);
      EXPECT_EQ(got.info.size, want.info.size);
      EXPECT_EQ(got.id, want.id);
      EXPECT_TRUE(got.fileId == want.fileId);
      EXPECT_EQ(got.open, want.open);
      EXPECT_EQ(got.content, want.content);
      EXPECT_EQ(got.list, want.list);
      EXPECT_EQ(got.names, want.names);
    }
  }
}

TEST(NativePath, OperationsFindAndCreateThroughMixedCase) {
  platform::test::TempFolder dir;
  dir.WriteFile("Assets/\xC9T\xC9/Config.TXT", "kind");
  const std::string root = dir.Path().string();

  platform::FileInfo info;
  ASSERT_EQ(platform::Stat((root + "\\assets\\\xE9t\xE9\\config.txt").c_str(), info), Error::None);
  EXPECT_EQ(info.size, 4u);

  // New entries keep the name as given, inside the folders that exist.
  platform::File file;
  ASSERT_EQ(file.Open((root + "\\ASSETS\\\xE9t\xE9\\New.Txt").c_str(), platform::File::Access::Write,
                      platform::File::Disposition::CreateNew),
            Error::None);
  file.Close();
  ASSERT_EQ(platform::MakeFolderPath((root + "/assets/\xE9T\xE9/Deep/Er").c_str()), Error::None);
  EXPECT_TRUE(dir.Has("Assets/\xC9T\xC9/New.Txt"));
  EXPECT_TRUE(fs::is_directory(dir.Path() / "Assets/\xC9T\xC9/Deep/Er"));
  std::size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(dir.Path()); it != fs::recursive_directory_iterator(); ++it) {
    ++entries;
  }
  EXPECT_EQ(entries, 6u);  // Assets, ÉTÉ, Config.TXT, New.Txt, Deep, Er: nothing made twice
}

} // namespace
