/*
 * Exercises the platform file-system functions against a real temporary folder for each test.
 * Covered are status, existence, times, rename, folder creation and removal, listing, links, tree
 * deletion, read-only flags, the current folder and free space. Paths here are found whatever the
 * case of their names and may use back-slashes as separators. Each result is compared as a
 * platform::Error. `dir / "name"` gives a string path, and its c_str() is passed to the calls.
 */
#include "platform/os/FileSystem.h"
#include "platform/os/NativePath.h"

#include "PrintError.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <tuple>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

using platform::Error;
namespace fs = std::filesystem;

TEST(FileSystem, StatFilesFoldersAndMissingPaths) {
  platform::test::TempFolder dir;
  dir.WriteFile("a.txt", "12345");
  fs::create_directory(dir.Path() / "Sub");

  platform::FileInfo info;
  ASSERT_EQ(platform::Stat((dir / "a.txt").c_str(), info), Error::None);
  EXPECT_FALSE(info.isFolder);
  EXPECT_EQ(info.size, 5u);
  // Lower-case "sub" finds the folder made as "Sub". A folder always reports size 0.
  ASSERT_EQ(platform::Stat((dir / "sub").c_str(), info), Error::None);
  EXPECT_TRUE(info.isFolder);
  EXPECT_EQ(info.size, 0u);

  EXPECT_EQ(platform::Stat((dir / "b.txt").c_str(), info), Error::NotFound);
  // Both a missing middle folder and a file used as a folder give PathNotFound rather than
  // NotFound.
  EXPECT_EQ(platform::Stat((dir / "none/b.txt").c_str(), info), Error::PathNotFound);
  EXPECT_EQ(platform::Stat((dir / "a.txt/b").c_str(), info), Error::PathNotFound);
  EXPECT_EQ(platform::Stat(nullptr, info), Error::InvalidArgument);
  EXPECT_TRUE(platform::Exists((dir / "A.TXT").c_str()));
  EXPECT_TRUE(platform::Exists(dir.Path().c_str()));
  EXPECT_FALSE(platform::Exists((dir / "b.txt").c_str()));
}

TEST(FileSystem, TimesAreNanosecondsSince1970) {
  platform::test::TempFolder dir;
  dir.WriteFile("t", "x");
  const struct timespec times[2] = {{1'000'000'000, 5}, {1'234'567'890, 123'456'789}};  // accessed, modified
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "t").c_str(), times, 0), 0);
  platform::FileInfo info;
  ASSERT_EQ(platform::Stat((dir / "t").c_str(), info), Error::None);
  // The modified time, 1234567890 s and 123456789 ns, becomes 1234567890 × 10^9 + 123456789
  // nanoseconds.
  EXPECT_EQ(info.modified, 1'234'567'890'123'456'789);
  EXPECT_EQ(info.accessed, 1'000'000'000'000'000'005);
}

TEST(FileSystem, CreationTimeIsBirthOrModification) {
  platform::test::TempFolder dir;
  dir.WriteFile("t", "first");
  // The append after the first write can make the modified time later than the birth time. The
  // creation time must still be positive and never later than the modified time.
  std::ofstream(dir.Path() / "t", std::ios::app) << "second";
  platform::FileInfo info;
  ASSERT_EQ(platform::Stat((dir / "t").c_str(), info), Error::None);
  EXPECT_GT(info.created, 0);
  EXPECT_LE(info.created, info.modified);
}

TEST(FileSystem, RenameReplacesTheTarget) {
  platform::test::TempFolder dir;
  dir.WriteFile("new.txt", "new");
  dir.WriteFile("Old.txt", "old");
  // The target is named in another case. The existing "Old.txt" is replaced and keeps its
  // spelling, and no separate "old.TXT" appears.
  ASSERT_EQ(platform::Rename((dir / "new.txt").c_str(), (dir / "old.TXT").c_str()), Error::None);
  EXPECT_FALSE(dir.Has("new.txt"));
  EXPECT_EQ(dir.ReadFile("Old.txt"), "new");  // replaced, not a second file in another case
  EXPECT_FALSE(dir.Has("old.TXT"));

  // A folder moves with its content; back-slashes and case find both ends.
  dir.WriteFile("Src/inner.bin", "i");
  fs::create_directory(dir.Path() / "Dest");
  // "src" and "DEST" differ in case from the folders on disk. "Moved" is a new last component
  // under Dest.
  std::string from = dir.Path().string() + "\\src";
  std::string to = dir.Path().string() + "\\DEST\\Moved";
  ASSERT_EQ(platform::Rename(from.c_str(), to.c_str()), Error::None);
  EXPECT_EQ(dir.ReadFile("Dest/Moved/inner.bin"), "i");

  // Only the case changes.
  ASSERT_EQ(platform::Rename((dir / "Old.txt").c_str(), (dir / "OLD.txt").c_str()), Error::None);
  EXPECT_EQ(dir.ReadFile("OLD.txt"), "new");
  EXPECT_FALSE(dir.Has("Old.txt"));
}

TEST(FileSystem, RenameErrors) {
  platform::test::TempFolder dir;
  dir.WriteFile("a", "a");
  dir.WriteFile("full/x", "x");
  fs::create_directory(dir.Path() / "empty");
  // A missing source name gives NotFound, while a missing folder on either side gives
  // PathNotFound.
  EXPECT_EQ(platform::Rename((dir / "none").c_str(), (dir / "b").c_str()), Error::NotFound);
  EXPECT_EQ(platform::Rename((dir / "none/x").c_str(), (dir / "b").c_str()), Error::PathNotFound);
  EXPECT_EQ(platform::Rename((dir / "a").c_str(), (dir / "nodir/b").c_str()), Error::PathNotFound);
  // A folder can't replace a non-empty folder, and a file can't replace a folder. After every
  // refusal, the source "a" keeps its content.
  EXPECT_EQ(platform::Rename((dir / "empty").c_str(), (dir / "full").c_str()), Error::NotEmpty);
  EXPECT_EQ(platform::Rename((dir / "a").c_str(), (dir / "empty").c_str()), Error::IsFolder);
  EXPECT_EQ(platform::Rename(nullptr, (dir / "b").c_str()), Error::InvalidArgument);
  EXPECT_EQ(dir.ReadFile("a"), "a");
}

// Made or moved only by a name that is new in any case, with or without a
// kept listing of the folder; what is there already is left as it was.
TEST(FileSystem, MakeFolderAndRenameIfNewRefuseANameInAnyCase) {
  // The same checks run twice: once with no ListingCacheScope, and once with one held by the
  // optional for the whole loop body.
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept listing" : "no listing");
    platform::test::TempFolder dir;
    std::optional<platform::ListingCacheScope> scope;
    if (kept) scope.emplace();
    dir.WriteFile("Taken/x", "x");
    dir.WriteFile("file", "f");
    fs::create_directory(dir.Path() / "staged");
    // Made in the listing first, when there is one: the changes below must
    // reach it.
    platform::FileInfo info;
    EXPECT_EQ(platform::Stat((dir / "TAKEN").c_str(), info), Error::None);
    // A name already there in any case refuses the new folder, whether it is a folder or a file.
    EXPECT_EQ(platform::MakeFolderIfNew((dir / "taken").c_str()), Error::AlreadyExists);
    EXPECT_EQ(platform::MakeFolderIfNew((dir / "FILE").c_str()), Error::AlreadyExists);
    EXPECT_EQ(platform::MakeFolderIfNew((dir / "none/new").c_str()), Error::PathNotFound);
    EXPECT_EQ(platform::MakeFolderIfNew((dir / "New").c_str()), Error::None);
    EXPECT_TRUE(fs::is_directory(dir.Path() / "New"));
    // The new folder must be found through the listing made above, in another case, so the make
    // has to update it.
    EXPECT_EQ(platform::Stat((dir / "new").c_str(), info), Error::None);

    // RenameIfNew applies the same any-case refusal to its target, and its source stays put.
    EXPECT_EQ(platform::RenameIfNew((dir / "staged").c_str(), (dir / "TAKEN").c_str()), Error::AlreadyExists);
    EXPECT_EQ(platform::RenameIfNew((dir / "staged").c_str(), (dir / "File").c_str()), Error::AlreadyExists);
    EXPECT_EQ(platform::RenameIfNew((dir / "none").c_str(), (dir / "other").c_str()), Error::NotFound);
    EXPECT_EQ(platform::RenameIfNew((dir / "staged").c_str(), (dir / "Placed").c_str()), Error::None);
    EXPECT_FALSE(fs::exists(dir.Path() / "staged"));
    EXPECT_EQ(platform::Stat((dir / "placed").c_str(), info), Error::None);
    EXPECT_TRUE(info.isFolder);
    // The old name must now be gone from the listing too.
    EXPECT_EQ(platform::Stat((dir / "staged").c_str(), info), Error::NotFound);
    EXPECT_EQ(dir.ReadFile("Taken/x"), "x");
    EXPECT_EQ(dir.ReadFile("file"), "f");
  }
}

TEST(FileSystem, DeleteFile) {
  platform::test::TempFolder dir;
  dir.WriteFile("Gone.txt", "x");
  fs::create_directory(dir.Path() / "folder");
  // Deletes by a name in another case. A second delete then finds nothing.
  ASSERT_EQ(platform::DeleteFile((dir / "gone.TXT").c_str()), Error::None);
  EXPECT_FALSE(dir.Has("Gone.txt"));
  EXPECT_EQ(platform::DeleteFile((dir / "gone.txt").c_str()), Error::NotFound);
  EXPECT_EQ(platform::DeleteFile((dir / "none/x").c_str()), Error::PathNotFound);
  // A folder is refused with IsFolder and stays in place.
  EXPECT_EQ(platform::DeleteFile((dir / "folder").c_str()), Error::IsFolder);
  EXPECT_TRUE(dir.Has("folder"));
}

TEST(FileSystem, MakeAndRemoveFolders) {
  platform::test::TempFolder dir;
  dir.WriteFile("file", "x");
  dir.WriteFile("Full/x", "x");
  // The cases run in order, and later ones depend on earlier ones. For example, "make existing"
  // needs "one" from "make", and "remove" takes that same folder away in another case.
  struct Case {
    const char* label;
    Error (*op)(const char*);
    std::string path;
    Error expected;
  };
  const Case cases[] = {
      {"make", platform::MakeFolder, dir / "one", Error::None},
      {"make existing", platform::MakeFolder, dir / "ONE", Error::AlreadyExists},
      {"make over a file", platform::MakeFolder, dir / "file", Error::AlreadyExists},
      {"make without parent", platform::MakeFolder, dir / "a/b", Error::PathNotFound},
      {"path", platform::MakeFolderPath, dir / "p/q/r", Error::None},
      {"path again, other case, trailing separator", platform::MakeFolderPath, dir / "P\\Q\\R\\", Error::None},
      {"path below an existing one", platform::MakeFolderPath, dir / "P/q/S/t", Error::None},
      {"path over a file", platform::MakeFolderPath, dir / "file", Error::AlreadyExists},
      {"path through a file", platform::MakeFolderPath, dir / "file/x", Error::PathNotFound},
      {"remove", platform::RemoveFolder, dir / "One", Error::None},
      {"remove missing", platform::RemoveFolder, dir / "one", Error::NotFound},
      {"remove non-empty", platform::RemoveFolder, dir / "full", Error::NotEmpty},
      {"remove a file", platform::RemoveFolder, dir / "file", Error::NotFolder},
      {"remove below a file", platform::RemoveFolder, dir / "file/x", Error::PathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.op(c.path.c_str()), c.expected);
  }
  // MakeFolderPath reused the existing p and q when given "P\\Q\\R\\" and "P/q/S/t", so no
  // separate "P" folder exists. Only S and t were made, in the case given.
  EXPECT_FALSE(dir.Has("one"));
  EXPECT_TRUE(fs::is_directory(dir.Path() / "p/q/r"));
  EXPECT_TRUE(fs::is_directory(dir.Path() / "p/q/S/t"));
  EXPECT_FALSE(dir.Has("P"));
  EXPECT_EQ(dir.ReadFile("file"), "x");
  EXPECT_EQ(platform::MakeFolderPath(nullptr), Error::InvalidArgument);
}

TEST(FileSystem, MakeFolderPathFromRelativePath) {
  platform::test::TempFolder dir;
  fs::path before = fs::current_path();
  // The relative path is resolved against the current folder. That folder is restored before any
  // check, so the process never stays inside the temporary folder.
  fs::current_path(dir.Path());
  Error made = platform::MakeFolderPath("rel\\deeper\\");
  fs::current_path(before);
  EXPECT_EQ(made, Error::None);
  EXPECT_TRUE(fs::is_directory(dir.Path() / "rel/deeper"));
}

TEST(FileSystem, ListFolder) {
  platform::test::TempFolder dir;
  dir.WriteFile("List/b.txt", "bb");
  dir.WriteFile("List/A.dat", "aaaa");
  dir.WriteFile("List/sub/inner", "not listed");
  dir.WriteFile("List/.hidden", "");
  fs::create_symlink("nowhere", dir.Path() / "List/dangling");
  // Starts with a stale entry, so the listing must replace the vector's contents rather than
  // append to them.
  std::vector<platform::FolderEntry> entries{{"stale", {}}};
  ASSERT_EQ(platform::ListFolder((dir / "list").c_str(), entries), Error::None);
  struct Expected {
    const char* name;
    bool isFolder;
    uint64_t size;
  };
  // Entries come in name order. The listing includes the hidden file, reports the sub-folder
  // without its content, and leaves out the dangling link.
  const Expected expected[] = {{".hidden", false, 0}, {"A.dat", false, 4}, {"b.txt", false, 2}, {"sub", true, 0}};
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].info.isFolder, expected[i].isFolder);
    EXPECT_EQ(entries[i].info.size, expected[i].size);
    EXPECT_GT(entries[i].info.modified, 0);
    EXPECT_GT(entries[i].info.created, 0);
  }

  // A filter keeps only the names it accepts.
  ASSERT_EQ(platform::ListFolder((dir / "list").c_str(), entries,
                                 [](const char* name) { return std::string_view(name).ends_with(".txt"); }),
            Error::None);
  // The filter sees bare names, and only "b.txt" ends with ".txt".
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "b.txt");
  EXPECT_EQ(entries[0].info.size, 2u);

  fs::create_directory(dir.Path() / "empty");
  ASSERT_EQ(platform::ListFolder((dir / "empty").c_str(), entries), Error::None);
  // An empty folder gives an empty vector, and the failures below add nothing to it.
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(platform::ListFolder((dir / "none").c_str(), entries), Error::NotFound);
  // A file given as the folder yields NotFolder, not NotFound.
  EXPECT_EQ(platform::ListFolder((dir / "List/b.txt").c_str(), entries), Error::NotFolder);
  EXPECT_TRUE(entries.empty());
}

} // namespace

namespace {

// A link is listed as a link and never as a folder, so that nothing walking
// a listing strays out of the tree through it.
TEST(FileSystem, ListFolderReportsLinksAsLinks) {
  platform::test::TempFolder dir;
  dir.WriteFile("target/inner.txt", "12345");
  dir.WriteFile("List/plain.txt", "1");
  fs::create_directory_symlink(dir.Path() / "target", dir.Path() / "List/to-folder");
  fs::create_symlink(dir.Path() / "target/inner.txt", dir.Path() / "List/to-file");
  std::vector<platform::FolderEntry> entries;
  ASSERT_EQ(platform::ListFolder((dir / "List").c_str(), entries), Error::None);
  struct Expected {
    const char* name;
    bool isLink;
    uint64_t size;
  };
  // A link's size is that of what it reaches: 5 for the text file, 0 for the folder. isFolder
  // stays false even for the link to a folder.
  const Expected expected[] = {{"plain.txt", false, 1}, {"to-file", true, 5}, {"to-folder", true, 0}};
  ASSERT_EQ(entries.size(), std::size(expected));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(entries[i].name, expected[i].name);
    EXPECT_EQ(entries[i].info.isLink, expected[i].isLink);
    EXPECT_FALSE(entries[i].info.isFolder);
    EXPECT_EQ(entries[i].info.size, expected[i].size);
    // The identity is what the path reaches, the link's target for a link.
    platform::FileId id;
    // GetFileId follows the link, so each link entry's device and inode must match its target's.
    ASSERT_EQ(platform::GetFileId((dir / ("List/" + entries[i].name)).c_str(), id), Error::None);
    EXPECT_EQ(entries[i].info.device, id.device);
    EXPECT_EQ(entries[i].info.inode, id.inode);
  }
}

// Given every name in a folder, the entries are what its listing gives,
// field for field and in its order, links included; a name not there fails.
TEST(FileSystem, ListMadeEntriesGivesWhatAListingGives) {
  platform::test::TempFolder dir;
  dir.WriteFile("target/inner.txt", "12345");
  dir.WriteFile("List/b.txt", "bb");
  dir.WriteFile("List/A.dat", "aaaa");
  dir.WriteFile("List/sub/inner", "x");
  fs::create_symlink(dir.Path() / "target/inner.txt", dir.Path() / "List/to-file");
  std::vector<platform::FolderEntry> listed, made;
  ASSERT_EQ(platform::ListFolder((dir / "List").c_str(), listed), Error::None);
  // The names are given in another order than the listing's, and the result must still come in the
  // listing's order.
  ASSERT_EQ(platform::ListMadeEntries((dir / "List").c_str(), {"to-file", "sub", "b.txt", "A.dat"}, made), Error::None);
  ASSERT_EQ(made.size(), listed.size());
  for (std::size_t i = 0; i < made.size(); ++i) {
    SCOPED_TRACE(listed[i].name);
    EXPECT_EQ(made[i].name, listed[i].name);
    const platform::FileInfo& a = made[i].info;
    const platform::FileInfo& b = listed[i].info;
    EXPECT_EQ(std::tie(a.isLink, a.isFolder, a.size, a.modified, a.created, a.device, a.inode),
              std::tie(b.isLink, b.isFolder, b.size, b.modified, b.created, b.device, b.inode));
  }
  // One missing name among the given ones makes the whole call fail.
  EXPECT_NE(platform::ListMadeEntries((dir / "List").c_str(), {"b.txt", "gone.txt"}, made), Error::None);
}

// A folder whose names take several reads of the folder is listed whole.
TEST(FileSystem, ListFolderOfManyEntries) {
  platform::test::TempFolder dir;
  fs::create_directory(dir.Path() / "many");
  std::vector<std::string> names;
  // 3000 names of 39 characters each, numbered 10000 to 12999. All have five digits, so name order
  // equals creation order, and the listing can be compared index by index.
  for (int i = 0; i < 3000; ++i) {
    names.push_back("entry-with-a-rather-long-name-" + std::to_string(10000 + i) + ".txt");
    std::ofstream(dir.Path() / "many" / names.back()) << i;
  }
  std::vector<platform::FolderEntry> entries;
  ASSERT_EQ(platform::ListFolder((dir / "many").c_str(), entries), Error::None);
  ASSERT_EQ(entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(entries[i].name, names[i]);
}

TEST(FileSystem, ExistsExactlyLooksForNoOtherCase) {
  platform::test::TempFolder dir;
  dir.WriteFile("File.txt", "1");
  fs::create_symlink("nowhere", dir.Path() / "dangling");
  EXPECT_TRUE(platform::ExistsExactly((dir / "File.txt").c_str()));
  EXPECT_TRUE(platform::Exists((dir / "file.txt").c_str()));
  EXPECT_FALSE(platform::ExistsExactly((dir / "file.txt").c_str()));
  // A dangling link does not count as existing, even with its exact name.
  EXPECT_FALSE(platform::ExistsExactly((dir / "dangling").c_str()));
  EXPECT_FALSE(platform::ExistsExactly(nullptr));
}

TEST(FileSystem, DeleteTreeLeavesWhatLinksPointTo) {
  platform::test::TempFolder dir;
  dir.WriteFile("outside/keep.txt", "k");
  dir.WriteFile("Tree/a/b/c.txt", "c");
  dir.WriteFile("Tree/top.txt", "t");
  fs::create_directory_symlink(dir.Path() / "outside", dir.Path() / "Tree/a/to-outside");
  fs::create_symlink(dir.Path() / "outside/keep.txt", dir.Path() / "Tree/to-file");
  fs::create_symlink("nowhere", dir.Path() / "Tree/dangling");
  fs::create_directory_symlink(dir.Path() / "outside", dir.Path() / "link");

  // A link to a folder is not followed. It counts as NotFolder, the same as a plain file.
  EXPECT_EQ(platform::DeleteTree((dir / "link").c_str()), Error::NotFolder);
  EXPECT_EQ(platform::DeleteTree((dir / "outside/keep.txt").c_str()), Error::NotFolder);
  EXPECT_EQ(platform::DeleteTree((dir / "none").c_str()), Error::NotFound);
  // Lower case and a trailing back-slash still find "Tree".
  EXPECT_EQ(platform::DeleteTree((dir / "tree\\").c_str()), Error::None);
  // symlink_status is used so that even a link left behind under the name would fail the check.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.Path() / "Tree")));
  EXPECT_EQ(dir.ReadFile("outside/keep.txt"), "k");
  // The links inside the tree went with it, while the outside folder and the top-level link to it
  // remain.
  EXPECT_TRUE(fs::is_symlink(dir.Path() / "link"));
}

TEST(FileSystem, ReadOnlyAndCurrentFolder) {
  platform::test::TempFolder dir;
  dir.WriteFile("Sub/x.txt", "x");
  // Starts from owner read-write plus group read, so the test can see which bits the flag changes.
  fs::permissions(dir.Path() / "Sub/x.txt", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(platform::SetReadOnly((dir / "sub/X.TXT").c_str(), true), Error::None);
  // Setting read-only clears only the owner's write bit. Clearing it then gives back only that
  // bit.
  EXPECT_EQ(fs::status(dir.Path() / "Sub/x.txt").permissions(), fs::perms::owner_read | fs::perms::group_read);
  ASSERT_EQ(platform::SetReadOnly((dir / "Sub/x.txt").c_str(), false), Error::None);
  EXPECT_EQ(fs::status(dir.Path() / "Sub/x.txt").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(platform::SetReadOnly((dir / "none").c_str(), true), Error::NotFound);

  std::string before;
  ASSERT_EQ(platform::CurrentFolder(before), Error::None);
  EXPECT_EQ(platform::ChangeFolder((dir / "SUB").c_str()), Error::None);
  std::string now;
  EXPECT_EQ(platform::CurrentFolder(now), Error::None);
  // CurrentFolder is compared with the canonical path, since the temporary folder's path may pass
  // through links.
  EXPECT_EQ(fs::path(now), fs::canonical(dir.Path() / "Sub"));
  EXPECT_EQ(platform::ChangeFolder((dir / "none").c_str()), Error::NotFound);
  // Returns to the folder saved at the start, so later tests run where they began.
  ASSERT_EQ(platform::ChangeFolder(before.c_str()), Error::None);
}

} // namespace

TEST(FileSystem, FreeDiskSpaceOfAFolderAndOfNothing) {
  platform::test::TempFolder dir;
  uint64_t bytes = 0;
  ASSERT_EQ(platform::FreeDiskSpace(dir.Path().c_str(), bytes), Error::None);
  EXPECT_GT(bytes, 0u);
  // A path that does not exist fails, and the call resets bytes to 0 from the positive value left
  // by the first call.
  EXPECT_NE(platform::FreeDiskSpace((dir / "missing/deeper").c_str(), bytes), Error::None);
  EXPECT_EQ(bytes, 0u);
}
