/*
 * Tests the content file helpers in two groups. The first group covers pure text functions with
 * case tables, each row named through SCOPED_TRACE so a failing row can be found. The second group
 * covers filesystem helpers, run against a throwaway database root inside a temporary folder. The
 * fixture swaps the global database root in SetUp and restores it in TearDown, and it records each
 * substitute it adds so TearDown can drop it from the global substitute list. A substitute maps a
 * data-folder name onto a folder under the root, so most filesystem calls are checked both by
 * absolute path and through a name.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <optional>
#include <string>
#include <vector>

#include "Vak/Bexlorn/FileSubst.h"
#include "Vak/Bexlorn/Log.h"
#include "content/AppGlobals.h"
#include "content/FileHelpers.h"
#include "content/KUIDList.h"
#include "content/PowerOfTwo.h"
#include "content/TextHelpers.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using platform::test::TempFolder;
using Vak::PString;

// A default-constructed PString is null (see LowerCasing), and passing it says "no data folder":
// the path argument then stands alone, and most helpers require it to be absolute.
const PString kNoFolder;

// Copies exactly Size() bytes rather than reading up to a NUL, so the comparison with a
// std::string sees every byte the helper produced.
std::string Str(const Vak::String& s) { return std::string(static_cast<const char*>(s), s.Size()); }

// IsExtension ignores case and an optional leading dot on the extension. It needs a dot just
// before the match, so "acdp" fails, and a bare name equal to the extension fails too. A
// multi-part extension such as "tar.gz" matches as one piece, and null on either side gives false.
TEST(FileHelpersTextTest, Extensions) {
  struct Case {
    const char* path;
    const char* ext;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"a.CDP", ".cdp", true}, {"a.cdp", "cdp", true},     {"acdp", "cdp", false},  {"dir.x/a.cdp", "CDP", true},
      {".cdp", "cdp", true},   {"cdp", "cdp", false},      {"a.cdp2", "cdp", false}, {"a.tar.gz", "tar.gz", true},
      {"a.cdp", nullptr, false}, {nullptr, "cdp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path ? c.path : "<null>") + " / " + (c.ext ? c.ext : "<null>"));
    EXPECT_EQ(IsExtension(c.path, c.ext), c.expected);
  }

  // With a null cursor, NextExtension starts from the path and gives the part after the last dot:
  // for "a.tar.gz" that is "gz".
  const char* path = "a.tar.gz";
  const char* cursor = nullptr;
  ASSERT_TRUE(NextExtension(cursor, path));
  EXPECT_STREQ(cursor, "gz");
  // With no dot in the name the call fails and the cursor is left null.
  const char* none = nullptr;
  EXPECT_FALSE(NextExtension(none, "noext"));
  EXPECT_EQ(none, nullptr);
  // A non-null cursor is searched instead of the path: ".chump" yields "chump" even though the
  // path "x" has no dot.
  const char* dotted = ".chump";
  EXPECT_TRUE(NextExtension(dotted, "x"));
  EXPECT_STREQ(dotted, "chump");
  // A trailing dot gives no extension, because nothing follows it.
  const char* trailing = nullptr;
  EXPECT_FALSE(NextExtension(trailing, "name."));
}

TEST(FileHelpersTextTest, NamesAndPaths) {
  // Only exactly "." and ".." count; "...", ".a" and the empty name do not.
  for (const char* name : {".", ".."}) EXPECT_TRUE(IsDotName(name)) << name;
  for (const char* name : {"", "...", ".a", "a", "a."}) EXPECT_FALSE(IsDotName(name)) << name;
  EXPECT_FALSE(IsDotName(nullptr));

  struct Case {
    const char* text;
    bool expected;
  };
  // Absolute means a drive character followed by a colon and a separator (any character, even
  // '?'), a UNC prefix, or a leading slash or backslash. A drive-relative "C:x" and a bare "C:"
  // are not absolute.
  const std::vector<Case> cases = {
      {"C:\\x", true}, {"c:/x", true},  {"?:/x", true},   {"\\\\server\\share", true}, {"/tmp/x", true},
      {"\\x", true},   {"C:x", false},  {"x/y", false},   {"", false},                 {"C:", false},
      {nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "<null>");
    EXPECT_EQ(IsAbsolutePath(c.text), c.expected);
  }

  struct Sanitise {
    const char* text;
    const char* expected;
  };
  // Anything other than letters, digits, '_' and space becomes '_', including '.', '/', '\' and
  // ':'. Trailing spaces are then dropped while leading ones stay, so "my:asset  " gives
  // "my_asset". A tab is replaced rather than trimmed: in "_  \t " only the final space goes.
  const std::vector<Sanitise> sanitised = {
      {"my:asset  ", "my_asset"}, {"Ok_Name 2", "Ok_Name 2"}, {"a/b\\c.d", "a_b_c_d"},
      {"   ", ""},                {"", ""},                   {" lead", " lead"},
      {"caf\xE9", "caf_"},
      // One '_' for each UTF-8 character, and for each byte that begins no
      // valid sequence.
      {"Lampe \xC3\x96llicht", "Lampe _llicht"},
      {"Gr\xC3\xBC\xC3\x9F" "e", "Gr__e"},
      {"\xE9\xA7\x85\xE5\x90\x8D 1", "__ 1"},
      {"\xF0\x9F\x9A\x82x", "_x"},
      {"a\xC3 b", "a_ b"},
      {"end\xC3", "end_"},
      {"\xE9\xA7z", "__z"},
      {"\x80\x80", "__"},
      {"\xC0\x80", "__"},
      {"\xC3\xA9  \t ", "_  _"},
      {"\xC3\xA9  ", "_"},
  };
  for (const Sanitise& c : sanitised) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Str(SanitiseFileName(c.text)), c.expected);
  }
  // A null name sanitises to an empty string rather than failing.
  EXPECT_EQ(Str(SanitiseFileName(nullptr)), "");

  // The helper counts 0 as a power of two, as these rows expect; the top bit alone passes, and the
  // top bit plus one fails.
  for (uint32_t v : {0u, 1u, 2u, 64u, 0x80000000u}) EXPECT_TRUE(IsPowerOfTwo(v)) << v;
  for (uint32_t v : {3u, 6u, 0xFFFFFFFFu, 0x80000001u}) EXPECT_FALSE(IsPowerOfTwo(v)) << v;

  // Only a "/cache/" prefix with forward slashes matches, in any case. "/cache" without its
  // closing slash, a backslash form and "/caches/" all fail.
  for (const char* text : {"/cache/x", "/CACHE/", "/Cache/a/b"}) EXPECT_TRUE(IsCachePath(text)) << text;
  for (const char* text : {"/cache", "cache/x", "\\cache\\x", "", "/caches/x"}) EXPECT_FALSE(IsCachePath(text)) << text;
  EXPECT_FALSE(IsCachePath(nullptr));
}

// A '?' in the pattern matches any one character, so "a?c" cannot match "a". A full compare needs
// equal lengths. With prefixOnly the text may run longer than the pattern but never shorter, so
// the empty pattern matches any text. Case folding stops at ASCII: the two high bytes in the last
// row compare unequal.
TEST(FileHelpersTextTest, CaseInsensitiveMatching) {
  struct Case {
    const char* pattern;
    const char* text;
    bool prefixOnly;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"ab?", "ABc", false, true}, {"ab", "abc", false, false}, {"ab", "abc", true, true},
      {"abc", "ab", true, false},  {"a?c", "a", true, false},   {"", "", false, true},
      {"", "x", false, false},     {"", "x", true, true},       {"\xC9", "\xE9", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.text);
    EXPECT_EQ(CompareIgnoreCase(c.pattern, c.text, c.prefixOnly), c.expected);
  }

  // The length is the longest leading part of the pattern found anywhere in the text. atStart is
  // set only when the whole pattern matches at the start of the text: "Hello" against "help" gives
  // length 3 at the start, yet atStart is false.
  struct Match {
    const char* text;
    const char* pattern;
    unsigned length;
    bool atStart;
  };
  const std::vector<Match> matches = {
      {"Hello World", "world", 5, false}, {"Hello", "HEL", 3, true},       {"Hello", "help", 3, false},
      {"abcab", "abx", 2, false},         {"xx", "yy", 0, false},          {"", "a", 0, false},
      {"ab ab", "AB", 2, true},           {"aab", "ab", 2, false},
  };
  for (const Match& m : matches) {
    SCOPED_TRACE(std::string(m.text) + " / " + m.pattern);
    // Both outputs start with values no row expects, so each row shows they are overwritten, even
    // when nothing matches.
    unsigned length = 99;
    bool atStart = true;
    MatchLengthIgnoreCase(m.text, m.pattern, length, atStart);
    EXPECT_EQ(length, m.length);
    EXPECT_EQ(atStart, m.atStart);
  }
}

TEST(FileHelpersTextTest, LowerCasing) {
  // A NUL within the given size makes the call succeed. Only ASCII letters are lowered, and the
  // high byte keeps its value.
  char fits[8] = "AbC\xC4";
  EXPECT_TRUE(LowerCaseBuffer(fits, sizeof fits));
  EXPECT_STREQ(fits, "abc\xC4") << "only ASCII letters change";

  // With no terminator in the buffer, the call fails and the final byte is overwritten with NUL,
  // leaving "abc". A size of 0 fails outright.
  char full[4] = {'A', 'B', 'C', 'D'};
  EXPECT_FALSE(LowerCaseBuffer(full, sizeof full));
  EXPECT_STREQ(full, "abc");
  EXPECT_FALSE(LowerCaseBuffer(full, 0));

  // The copy taken before lowering keeps "MiXed", so lowering changes only the string it is given.
  Vak::String text("MiXed");
  Vak::String shared(text);
  LowerCaseString(text);
  EXPECT_EQ(Str(text), "mixed");
  EXPECT_EQ(Str(shared), "MiXed");

  // Lowering a null PString leaves it null; no empty string is created.
  PString name("Data:Meshes");
  LowerCasePString(name);
  EXPECT_EQ(name, PString("data:meshes"));
  PString null;
  LowerCasePString(null);
  EXPECT_TRUE(null.IsNull());
}

// ReplaceFirst takes the search text first, then the target, then the replacement. It changes only
// the first exact-case match and fails on an empty search text or a null target. ReplaceFirstf
// builds the replacement printf-style, so "b" becomes "42!". Replacing the whole text with ""
// leaves a length of 0.
TEST(FileHelpersTextTest, ReplaceFirst) {
  PString text("a-b-c");
  EXPECT_TRUE(ReplaceFirst("-", text, "+"));
  EXPECT_EQ(text, PString("a+b-c"));
  EXPECT_FALSE(ReplaceFirst("B", text, "x")) << "exact case";
  EXPECT_EQ(text, PString("a+b-c"));
  EXPECT_FALSE(ReplaceFirst("", text, "x"));
  EXPECT_TRUE(ReplaceFirstf(text, "b", "%d%s", 42, "!"));
  EXPECT_EQ(text, PString("a+42!-c"));
  EXPECT_TRUE(ReplaceFirst("a+42!-c", text, ""));
  EXPECT_EQ(text.Length(), 0u);
  PString null;
  EXPECT_FALSE(ReplaceFirst("a", null, "b"));
}

// Four adds leave two entries. The repeated KUID is skipped, the KUID differing only in its third
// field is kept, and the null KUID is never stored.
TEST(FileHelpersTextTest, AddKUIDUnique) {
  ChunkedList<KUID, 128> list;
  AddKUIDUnique(KUID(1, 2, 0), list);
  AddKUIDUnique(KUID(1, 2, 0), list);
  AddKUIDUnique(KUID(1, 2, 1), list);
  AddKUIDUnique(KUID::Null(), list);
  EXPECT_EQ(list.Count(), 2u);
  EXPECT_FALSE(list.Find(KUID(1, 2, 1)).IsEnd());
  EXPECT_TRUE(list.Find(KUID::Null()).IsEnd());
}

// A temporary database root; the previous root comes back afterwards.
class FileHelpersTest : public ::testing::Test {
protected:
  // The current root is saved before any change so TearDown can put it back. The folder is created
  // before it is set, and ASSERT stops the test if the set fails, so no case runs against the old
  // root.
  void SetUp() override {
    saved_ = GetDatabaseRootPath();
    root_ = folder_ / "db";
    std::filesystem::create_directories(root_);
    ASSERT_TRUE(SetDatabaseRootPath(root_.c_str()));
  }
  // The root is restored first, then each recorded substitute is removed, including one added
  // outside Mount.
  void TearDown() override {
    SetDatabaseRootPath(saved_);
    for (const PString& name : substitutes_) Vak::FileSubstList::Get().Remove(name, false);
  }

  // A folder layer over root/relative.
  PString Mount(const char* name, const std::string& relative) {
    // The target gets a closing "/" and is created first, so the substitute maps onto an existing
    // folder. Recording the name lets TearDown remove it.
    PString substitute(name);
    std::filesystem::create_directories(root_ + "/" + relative);
    EXPECT_TRUE(Vak::File::Subst(substitute, (root_ + "/" + relative + "/").c_str(), true));
    substitutes_.push_back(substitute);
    return substitute;
  }
  // Has and Write take paths relative to the root, prefixing "db/" because folder_ is the
  // temporary folder that holds the root.
  bool Has(const std::string& relative) const { return folder_.Has("db/" + relative); }
  void Write(const std::string& relative, const std::string& content = "x") const {
    folder_.WriteFile("db/" + relative, content);
  }

  // folder_ owns the temporary tree, root_ is its "db" subfolder, saved_ holds the root to
  // restore, and substitutes_ lists every name TearDown must remove.
  TempFolder folder_;
  std::string root_;
  Vak::File::Path saved_;
  std::vector<PString> substitutes_;
};

// A folder name resolves under the root, backslashes count as separators, and every missing level
// is made.
TEST_F(FileHelpersTest, MakeFolderPathResolvesAgainstTheRoot) {
  EXPECT_TRUE(MakeFolderPath(PString("local"), "a/b\\c"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/local/a/b/c"));
  EXPECT_TRUE(MakeFolderPath(kNoFolder, (root_ + "/abs/d").c_str()));
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/abs/d"));
  // With no folder name, only an absolute path is accepted.
  EXPECT_FALSE(MakeFolderPath(kNoFolder, "relative/x")) << "without a folder name the path must be absolute";
  // The existing "local" and "a" folders are matched regardless of case, so the call succeeds
  // instead of failing on them.
  EXPECT_TRUE(MakeFolderPath(PString("LOCAL"), "A/b")) << "an existing folder, in any case";
  Write("local/file");
  // A file standing where a folder must go fails the call, whether it is the last level or a
  // middle one.
  EXPECT_FALSE(MakeFolderPath(PString("local"), "file")) << "a file is in the way";
  EXPECT_FALSE(MakeFolderPath(PString("local"), "file/sub"));

  // With the root cleared, a folder name would resolve to a relative path, so the call fails.
  // TearDown restores the root afterwards.
  SetDatabaseRootPath("");
  EXPECT_FALSE(MakeFolderPath(PString("local"), "x")) << "no root: the result would be relative";
}

TEST_F(FileHelpersTest, FileExists) {
  Write("data/x.txt");
  const PString data = Mount("cobjdata", "data");
  // With no folder name, a relative path is reported as existing without any lookup, as this row
  // expects.
  EXPECT_TRUE(FileExists(kNoFolder, "relative/never.txt")) << "a relative path counts as existing";
  EXPECT_TRUE(FileExists(kNoFolder, (root_ + "/data/x.txt").c_str()));
  EXPECT_FALSE(FileExists(kNoFolder, (root_ + "/data/y.txt").c_str()));
  EXPECT_TRUE(FileExists(data, "x.txt"));
  // Through a substitute, a leading '/' on the path makes no difference.
  EXPECT_TRUE(FileExists(data, "/x.txt"));
  EXPECT_FALSE(FileExists(data, "y.txt"));
  // A data-folder name with no substitute behind it gives false rather than falling back to some
  // other location.
  EXPECT_FALSE(FileExists(PString("cobjnotmounted"), "x.txt"));
}

// Each row must fail or succeed as listed, and it must leave its survivor in place. The rows share
// one tree and run in order: the file row deletes local/file.txt, and the tree row deletes
// local/tree. The refusals cover the root itself in three spellings, paths that climb out through
// "..", and a sibling whose name starts with "db", which a plain prefix check would let through.
TEST_F(FileHelpersTest, DeleteFileOrFolderStaysStrictlyInsideTheRoot) {
  Write("local/tree/a/b.txt");
  Write("local/file.txt");
  Write("keep/k.txt");
  folder_.WriteFile("outside/o.txt", "o");
  folder_.WriteFile("db-sibling/s.txt", "s");

  struct Case {
    const char* label;
    PString folderName;
    std::string path;
    bool expected;
    // The survivor is relative to the temporary folder, not the root, so files outside the root
    // can be checked.
    std::string survivor;  // relative to the temp folder; must still exist
  };
  const std::vector<Case> cases = {
      {"empty path", kNoFolder, "", false, "db/keep/k.txt"},
      {"the root itself", kNoFolder, root_, false, "db/keep/k.txt"},
      {"the root with a separator", kNoFolder, root_ + "/", false, "db/keep/k.txt"},
      {"the root through '.'", kNoFolder, root_ + "/.", false, "db/keep/k.txt"},
      {"outside the root", kNoFolder, folder_ / "outside", false, "outside/o.txt"},
      {"a sibling sharing the prefix", kNoFolder, folder_ / "db-sibling", false, "db-sibling/s.txt"},
      {"climbing out with ..", kNoFolder, root_ + "/keep/../../outside", false, "outside/o.txt"},
      {"climbing out through a folder name", PString("local"), "../../outside", false, "outside/o.txt"},
      {"a folder name of ..", PString(".."), "outside", false, "outside/o.txt"},
      {"relative without a folder name", kNoFolder, "db/keep", false, "db/keep/k.txt"},
      {"a file by full path", kNoFolder, root_ + "/local/file.txt", true, "db/keep/k.txt"},
      {"a tree by folder name", PString("local"), "tree", true, "db/keep/k.txt"},
      {"nothing there", PString("local"), "missing", false, "db/keep/k.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(DeleteFileOrFolder(c.folderName, c.path.c_str()), c.expected);
    EXPECT_TRUE(folder_.Has(c.survivor));
  }
  // Only the named targets went; their parent "local" still exists.
  EXPECT_FALSE(Has("local/file.txt"));
  EXPECT_FALSE(Has("local/tree"));
  EXPECT_TRUE(Has("local"));

  // With no root set, neither an absolute path nor a folder name is accepted, and the files stay.
  SetDatabaseRootPath("");
  EXPECT_FALSE(DeleteFileOrFolder(kNoFolder, (root_ + "/keep").c_str())) << "no root set";
  EXPECT_FALSE(DeleteFileOrFolder(PString("db"), "keep")) << "no root set";
  EXPECT_TRUE(Has("keep/k.txt"));
}

// Links inside the database, to folders and files outside it, go as links:
// what they point to stays.
TEST_F(FileHelpersTest, DeleteFileOrFolderRemovesLinksNotTargets) {
  namespace fs = std::filesystem;
  folder_.WriteFile("outside/o.txt", "o");
  Write("local/tree/own.txt");
  // One link sits inside a tree being deleted, one is the target itself, and the third links to a
  // file.
  fs::create_directory_symlink(folder_.Path() / "outside", folder_.Path() / "db/local/tree/to-outside");
  fs::create_directory_symlink(folder_.Path() / "outside", folder_.Path() / "db/local/linked");
  fs::create_symlink(folder_.Path() / "outside/o.txt", folder_.Path() / "db/local/linked-file");

  // symlink_status looks at the link itself, so a false exists() shows the link is gone. The
  // unchanged outside file shows the delete never went through any link, including the one nested
  // in "tree".
  for (const char* name : {"tree", "linked", "linked-file"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(DeleteFileOrFolder(PString("local"), name));
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_.Path() / "db/local" / name)));
    EXPECT_EQ(folder_.ReadFile("outside/o.txt"), "o");
  }
}

TEST_F(FileHelpersTest, Rename) {
  Write("editing/e1/config.txt", "cfg");
  // An empty path makes the "local" folder itself, giving the rename a destination parent.
  EXPECT_TRUE(MakeFolderPath(PString("local"), ""));
  // The move carries the folder's contents across data folders, and the source is gone afterwards.
  EXPECT_TRUE(RenameInRoot(PString("editing"), "e1", PString("local"), "l1"));
  EXPECT_EQ(folder_.ReadFile("db/local/l1/config.txt"), "cfg");
  EXPECT_FALSE(Has("editing/e1"));
  // RenameInRoot refuses a side with no folder name and a relative path.
  EXPECT_FALSE(RenameInRoot(kNoFolder, "local/l1", PString("local"), "l2")) << "a relative side";
  EXPECT_TRUE(RenameFile((root_ + "/local/l1").c_str(), (root_ + "/local/l2").c_str()));
  EXPECT_TRUE(Has("local/l2/config.txt"));
  // RenameFile needs absolute paths on both sides; a relative source fails.
  EXPECT_FALSE(RenameFile("local/l2", (root_ + "/local/l3").c_str()));
}

TEST_F(FileHelpersTest, FolderHasFiles) {
  std::filesystem::create_directories(root_ + "/empty/a/b");
  Write("deep/a/b/c/file.bin");
  const PString data = Mount("cobjscan", "deep");
  // A tree holding only folders has no files, while a file several levels deep counts. A missing
  // folder gives false.
  EXPECT_FALSE(FolderHasFiles(kNoFolder, (root_ + "/empty/").c_str())) << "only folders";
  EXPECT_TRUE(FolderHasFiles(kNoFolder, (root_ + "/deep/").c_str()));
  EXPECT_FALSE(FolderHasFiles(kNoFolder, (root_ + "/missing/").c_str()));
  EXPECT_TRUE(FolderHasFiles(data, "a/"));
  // An empty path through a substitute means the substitute's own folder.
  EXPECT_TRUE(FolderHasFiles(data, ""));
  EXPECT_FALSE(FolderHasFiles(data, "zzz/"));
  EXPECT_FALSE(FolderHasFiles(PString("cobjnotmounted"), "a/"));
  // Without the closing separator: the folder itself, not its name's
  // neighbours.
  Write("emptyish2/file.bin");
  std::filesystem::create_directories(root_ + "/emptyish");
  // Without the closing separator only the named folder is searched: "emptyish" stays empty even
  // though the neighbour "emptyish2" holds a file.
  EXPECT_FALSE(FolderHasFiles(kNoFolder, (root_ + "/emptyish").c_str()));
  EXPECT_TRUE(FolderHasFiles(kNoFolder, (root_ + "/emptyish2").c_str()));
  EXPECT_TRUE(FolderHasFiles(kNoFolder, (root_ + "/deep").c_str()));
}

TEST_F(FileHelpersTest, FolderChangeHashFollowsFileChanges) {
  const std::string tree = root_ + "/tree/";
  // A missing folder and an empty one both give 1.
  EXPECT_EQ(FolderChangeHash(kNoFolder, (root_ + "/missing/").c_str()), 1u);
  std::filesystem::create_directories(tree);
  EXPECT_EQ(FolderChangeHash(kNoFolder, tree.c_str()), 1u) << "an empty folder hashes to 0, given as 1";

  Write("tree/a.txt", "one");
  Write("tree/sub/b.txt", "two");
  // Calling twice with no change between must give the same value.
  const uint32_t first = FolderChangeHash(kNoFolder, tree.c_str());
  EXPECT_EQ(FolderChangeHash(kNoFolder, tree.c_str()), first) << "stable while nothing changes";

  // Rewriting a file with different content, or adding a file deeper down, must each move the
  // hash.
  Write("tree/sub/b.txt", "longer content");
  const uint32_t changed = FolderChangeHash(kNoFolder, tree.c_str());
  EXPECT_NE(changed, first);

  Write("tree/sub/deeper/c.txt", "three");
  const uint32_t added = FolderChangeHash(kNoFolder, tree.c_str());
  EXPECT_NE(added, changed);

  const PString data = Mount("cobjhash", "tree");
  // Going through a substitute over the same tree gives the same hash as the absolute path.
  EXPECT_EQ(FolderChangeHash(data, ""), added) << "the same tree through its substitute";
}

// A folder given without its closing separator is searched as "path*" in
// its parent: neighbours whose names begin with its name count too. The
// answer is the one a search through a substitute gives, with a listing
// memo alive or not.
TEST_F(FileHelpersTest, FolderChangeHashOfAPathWithoutSeparator) {
  Write("top/asset/a.txt", "one");
  Write("top/asset/art/b.im", "two two");
  Write("top/asset2/c.txt", "three");
  Write("top/asset.txt", "four");
  Write("top/other/d.txt", "five");
  const PString top = Mount("cobjtop", "top");
  // The searched form takes in "asset", "asset2" and "asset.txt", while the form with a separator
  // sees only the inside of "asset/".
  const uint32_t searched = FolderChangeHash(top, "asset");
  const uint32_t alone = FolderChangeHash(kNoFolder, (root_ + "/top/asset/").c_str());
  EXPECT_NE(searched, alone) << "the neighbours count";
  for (const bool memo : {false, true}) {
    SCOPED_TRACE(memo ? "with a listing memo" : "without a memo");
    // The memo, when present, lives only for one pass of the loop, and the three results must
    // match the pass without it.
    std::optional<Vak::File::ListingMemo> listings;
    if (memo) listings.emplace();
    EXPECT_EQ(FolderChangeHash(kNoFolder, (root_ + "/top/asset").c_str()), searched);
    EXPECT_EQ(FolderChangeHash(kNoFolder, (root_ + "/top/asset/").c_str()), alone);
    // With no entry starting with "none", the search finds nothing and gives 1, like an empty
    // folder.
    EXPECT_EQ(FolderChangeHash(kNoFolder, (root_ + "/top/none").c_str()), 1u);
  }
}

TEST_F(FileHelpersTest, ArchiveFileExists) {
  // The name is resolved against the root with ".va" added, so "packs/base" finds packs/base.va.
  Write("packs/base.va");
  EXPECT_TRUE(ArchiveFileExists("packs/base"));
  EXPECT_FALSE(ArchiveFileExists("packs/other"));
  SetDatabaseRootPath("");
  EXPECT_FALSE(ArchiveFileExists("packs/base"));
}

TEST_F(FileHelpersTest, TemporaryPathPrefersTheSanitisedName) {
  // The data folder "cobjedit" is both root/cobjedit and the substitute over it.
  const PString edit = Mount("cobjedit", "cobjedit");
  // The substitute stays in place while its folder is removed, so the call has to make the folder
  // itself.
  std::filesystem::remove(root_ + "/cobjedit");
  Vak::File::Path path;
  // With "/" as the path, the result is "/" followed by the sanitised preferred name, and the
  // prefix goes unused.
  ASSERT_TRUE(CreateTemporaryFilePath(edit, "/", "edit ", nullptr, "My:Asset  ", path));
  EXPECT_STREQ(path, "/My_Asset");
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/cobjedit")) << "the folder is made";

  // An empty leftover folder of that name is cleared away and the name reused.
  std::filesystem::create_directories(root_ + "/cobjedit/My_Asset/sub");
  // With an empty path, no separator is put in front. The given ".txt" is appended as it stands.
  ASSERT_TRUE(CreateTemporaryFilePath(edit, "", "edit ", ".txt", "My:Asset", path));
  EXPECT_STREQ(path, "My_Asset.txt") << "the extension follows directly";
  ASSERT_TRUE(CreateTemporaryFilePath(edit, "", "edit ", nullptr, "My:Asset", path));
  EXPECT_STREQ(path, "My_Asset");
  // After the leftover folder is cleared, nothing is made at the returned name; it is returned
  // only as a path.
  EXPECT_FALSE(Has("cobjedit/My_Asset"));
}

// Each row must fall back to a random name. The prefix is followed by eight lowercase letters or
// digits and then a decimal counter.
TEST_F(FileHelpersTest, TemporaryPathFallsBackToARandomName) {
  Write("cobjedit/taken/config.txt");
  Write("cobjedit/file");
  const PString edit = Mount("cobjedit", "cobjedit");
  std::filesystem::create_directories(root_ + "/cobjedit/claimed");
  const std::regex form(R"(edit [0-9a-z]{8}[0-9]+)");
  struct Case {
    const char* label;
    const char* preferred;
    // A callback returning true reports the candidate as claimed, so that name is passed over.
    bool (*claimed)(const char*);
  };
  const std::vector<Case> cases = {
      {"no preferred name", nullptr, nullptr},
      {"an empty preferred name", "", nullptr},
      {"a name that sanitises to nothing", "    ", nullptr},
      {"a folder in use", "taken", nullptr},
      {"a file in use", "file", nullptr},
      {"an empty folder the caller claims", "claimed", [](const char*) { return true; }},
      {"a free name the caller claims", "free", [](const char*) { return true; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Vak::File::Path path;
    ASSERT_TRUE(CreateTemporaryFilePath(edit, "", "edit ", nullptr, c.preferred, path, c.claimed));
    EXPECT_TRUE(std::regex_match(static_cast<const char*>(path), form)) << path;
  }
  // A name the caller claims is skipped without clearing it, so the empty folder "claimed"
  // survives.
  EXPECT_TRUE(std::filesystem::is_directory(root_ + "/cobjedit/claimed"));
  Vak::File::Path withExtension;
  // The extension "tmp" is given without a dot, and one is put before it.
  ASSERT_TRUE(CreateTemporaryFilePath(edit, "", "edit ", "tmp", nullptr, withExtension));
  EXPECT_TRUE(std::regex_match(static_cast<const char*>(withExtension), std::regex(R"(edit [0-9a-z]{8}[0-9]+\.tmp)")))
      << withExtension;
  EXPECT_TRUE(Has("cobjedit/taken/config.txt"));
  EXPECT_TRUE(Has("cobjedit/file"));

  // Two calls never give the same name: the counter moves on.
  Vak::File::Path a, b;
  // The same folder is given with and without its closing slash; either way, the separator is
  // added once.
  ASSERT_TRUE(CreateTemporaryFilePath(kNoFolder, (root_ + "/t").c_str(), "x", nullptr, nullptr, a));
  ASSERT_TRUE(CreateTemporaryFilePath(kNoFolder, (root_ + "/t/").c_str(), "x", nullptr, nullptr, b));
  EXPECT_STRNE(a, b);
  // rfind from position 0 is a prefix test: the name must sit directly under root/t and start with
  // the prefix "x".
  EXPECT_EQ(std::string(a).rfind(root_ + "/t/x", 0), 0u) << a;
}

// The folder is made where the name choice lands, with no second look: a
// name in use in any case is passed over, an empty leftover is reused, and
// the parent is made when it is missing.
TEST_F(FileHelpersTest, TemporaryFolderIsMadeWhereTheNameChoiceLands) {
  // "Taken" collides with a preferred "taken" because names in use are compared regardless of
  // case.
  Write("edit/Taken/config.txt");
  Write("edit/file");
  std::filesystem::create_directories(root_ + "/edit/Leftover/sub");
  struct Case {
    const char* label;
    const char* folder;
    const char* preferred;
    const char* expected;  // the name made, else a random one
  };
  const std::vector<Case> cases = {
      {"a free name", "edit", "My:Asset", "My_Asset"},
      {"a folder in use in another case", "edit", "taken", nullptr},
      {"a file in use", "edit", "file", nullptr},
      {"an empty leftover", "edit", "Leftover", "Leftover"},
      {"no preferred name", "edit", nullptr, nullptr},
      {"a missing parent", "new/deeper", "asset", "asset"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Vak::File::Path path;
    const std::string folder = root_ + "/" + c.folder;
    // Each row must yield a path under the given folder, naming a new, empty folder.
    ASSERT_TRUE(CreateTemporaryFolder(folder.c_str(), "edit ", c.preferred, path));
    const std::string made(static_cast<const char*>(path));
    ASSERT_EQ(made.rfind(folder + "/", 0), 0u) << made;
    const std::string name = made.substr(folder.size() + 1);
    if (c.expected) EXPECT_EQ(name, c.expected);
    else EXPECT_TRUE(std::regex_match(name, std::regex(R"(edit [0-9a-z]{8}[0-9]+)"))) << name;
    EXPECT_TRUE(std::filesystem::is_directory(made));
    EXPECT_TRUE(std::filesystem::is_empty(made));
  }
  EXPECT_TRUE(Has("edit/Taken/config.txt"));
  EXPECT_TRUE(Has("edit/file"));
  Vak::File::Path path("unchanged");
  // When the parent is a file, the call fails and the output path keeps its old value.
  EXPECT_FALSE(CreateTemporaryFolder((root_ + "/edit/file").c_str(), "edit ", "x", path));
  EXPECT_STREQ(path, "unchanged");
}

// A candidate the claim finds taken sends the choice on; any other failure
// of the claim ends it.
TEST_F(FileHelpersTest, TemporaryPathClaimsGoOnOnlyPastTakenNames) {
  std::vector<std::string> offered;
  Vak::File::Path path;
  // The claim returns AlreadyExists twice and then None. The third candidate is taken and written
  // to path, and the first two offers differ.
  ASSERT_TRUE(TakeTemporaryPath(root_.c_str(), "content", nullptr, path, [&](const char* candidate) {
    offered.emplace_back(candidate);
    return offered.size() < 3 ? platform::Error::AlreadyExists : platform::Error::None;
  }));
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered.back(), static_cast<const char*>(path));
  EXPECT_NE(offered[0], offered[1]);

  offered.clear();
  Vak::File::Path untouched("unchanged");
  // Any error other than AlreadyExists stops the search after one offer and leaves the output
  // untouched.
  EXPECT_FALSE(TakeTemporaryPath(root_.c_str(), "content", nullptr, untouched, [&](const char* candidate) {
    offered.emplace_back(candidate);
    return platform::Error::AccessDenied;
  }));
  EXPECT_EQ(offered.size(), 1u);
  EXPECT_STREQ(untouched, "unchanged");
}

TEST_F(FileHelpersTest, TemporaryPathGivesUp) {
  Vak::File::Path path("unchanged");
  // Without a folder name a relative folder cannot be made.
  EXPECT_FALSE(CreateTemporaryFilePath(kNoFolder, "relative", "p", nullptr, nullptr, path));
  EXPECT_STREQ(path, "unchanged");

  // No name fits the path: the tries run out and the log hears of it.
  FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  Vak::Log::SetStream(stream);
  // A prefix this long leaves no valid candidate at this root, so every try fails and the limit of
  // 100 is reached.
  const std::string prefix(250, 'p');
  EXPECT_FALSE(CreateTemporaryFilePath(kNoFolder, root_.c_str(), prefix.c_str(), nullptr, nullptr, path));
  Vak::Log::SetStream(nullptr);
  EXPECT_STREQ(path, "unchanged");
  std::rewind(stream);
  std::string text;
  for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
  std::fclose(stream);
  const std::string expected = "CreateTemporaryFilePath> unable to form valid temp path in 100 tries, at path '" +
                               root_ + "' with prefix '" + prefix + "'";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
}

// Writes go to /dev/full: every write fails with the disk full.
class FullDiskLayer : public Vak::FileSubPath {
public:
  using FileSubPath::FileSubPath;
  // Counts OpenWrite calls, so a test can tell a failed open from failed writes.
  int opened = 0;
  // The requested path and disposition are ignored: the file is pointed at /dev/full and opened as
  // an existing file with the requested access, and a failed open returns false.
  bool OpenWrite(Vak::File& file, const char*, platform::File::Access access, platform::File::Disposition) override {
    ++opened;
    file.EditPath() = "/dev/full";
    if (file.OwnHandle().Open("/dev/full", access, platform::File::Disposition::OpenExisting) != platform::Error::None)
      return false;
    file.UseOwnHandle();
    Attach(file);
    return true;
  }
};

TEST_F(FileHelpersTest, CopyFileStream) {
  // The byte pattern shifts every 4096 bytes, so a piece written at the wrong offset would not
  // compare equal.
  std::string big(0x1000000 + 5, '\0');  // one full piece and a short one
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 12));
  Write("src/big.bin", big);
  Write("src/small.txt", "small");
  Write("src/empty.txt", "");
  const PString src = Mount("cobjsrc", "src");
  const PString dst = Mount("cobjdst", "dst");

  EXPECT_TRUE(CopyFileStream(kNoFolder, (root_ + "/src/big.bin").c_str(), kNoFolder, (root_ + "/big.bin").c_str()));
  // The comparison is wrapped in EXPECT_TRUE so that a failure does not print both 16 MiB strings.
  EXPECT_TRUE(folder_.ReadFile("db/big.bin") == big);
  // The missing "sub" folder on the destination side is created by the copy.
  EXPECT_TRUE(CopyFileStream(src, "small.txt", dst, "sub/small.txt"));
  EXPECT_EQ(folder_.ReadFile("db/dst/sub/small.txt"), "small");
  // An empty source still produces the destination file.
  EXPECT_TRUE(CopyFileStream(src, "empty.txt", dst, "empty.txt"));
  EXPECT_TRUE(Has("dst/empty.txt"));

  // A missing source fails without leaving an empty destination behind.
  EXPECT_FALSE(CopyFileStream(src, "missing.txt", dst, "missing.txt"));
  EXPECT_FALSE(Has("dst/missing.txt"));
  // The copy never overwrites an existing destination.
  EXPECT_FALSE(CopyFileStream(src, "small.txt", dst, "sub/small.txt")) << "the destination exists";
  // An unknown data folder never falls back to the working folder.
  EXPECT_FALSE(CopyFileStream(src, "small.txt", PString("cobjnotmounted"), "cobj-stray.txt"));
  // A data-folder name with no substitute fails on either side; nothing is written to the working
  // folder or under the other name.
  EXPECT_FALSE(std::filesystem::exists("cobj-stray.txt"));
  EXPECT_FALSE(CopyFileStream(PString("cobjnotmounted"), "small.txt", dst, "stray.txt"));
  EXPECT_FALSE(Has("dst/stray.txt"));
}

TEST_F(FileHelpersTest, CopyFileStreamFailsOnAShortRead) {
  // A compressed file whose header promises 1000 bytes that are not there.
  const std::string header("CFIL\x02\x01\x00\x00\xE8\x03\x00\x00", 12);
  Write("src/truncated.bin", header);
  {
    // The inner block closes the source again before the copy opens it.
    Vak::File source;
    ASSERT_TRUE(source.Open((root_ + "/src/truncated.bin").c_str(), Vak::File::kRead).Ok());
    ASSERT_EQ(source.Size(), 1000u) << "the source opens and claims its size";
  }
  EXPECT_FALSE(CopyFileStream(kNoFolder, (root_ + "/src/truncated.bin").c_str(), kNoFolder,
                              (root_ + "/copy.bin").c_str()));
  // The copy fails once the read comes up short, and the partly written destination is removed.
  EXPECT_FALSE(Has("copy.bin")) << "no partial copy is left";
}

TEST_F(FileHelpersTest, CopyFileStreamFailsOnAShortWrite) {
  Write("src/data.bin", std::string(100000, 'd'));
  Write("src/tiny.bin", "t");
  std::filesystem::create_directories(root_ + "/full");
  PString full("cobjfull");
  // The layer is handed to the substitute list, which keeps it alive until TearDown removes the
  // name, so disk stays valid for this test.
  auto layer = std::make_unique<FullDiskLayer>((root_ + "/full/").c_str(), true);
  FullDiskLayer* disk = layer.get();
  ASSERT_TRUE(Vak::FileSubstList::Get().Add(full, std::move(layer)));
  substitutes_.push_back(full);
  EXPECT_FALSE(CopyFileStream(kNoFolder, (root_ + "/src/data.bin").c_str(), full, "data.bin"));
  // One open shows the destination was reached, so the false result came from the failed writes.
  EXPECT_EQ(disk->opened, 1) << "the destination opened; the writes failed";
  // Small enough to stay in the file's buffer: the failure shows at close.
  EXPECT_FALSE(CopyFileStream(kNoFolder, (root_ + "/src/tiny.bin").c_str(), full, "tiny.bin"));
  EXPECT_EQ(disk->opened, 2);
}

} // namespace
