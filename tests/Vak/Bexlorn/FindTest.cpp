/*
 * Tests the file search built on File::Find against real temporary folders and against substitutes
 * whose layers combine fake archive-like layers with real folders. A search is opened with a path
 * pattern or a substitute-prefixed pattern, then walked with Next until it returns false. The All
 * helper drives that walk, and the tests compare the names and entry fields it collects. A
 * ListingMemo, while it lives on the current thread, serves folder listings that later searches
 * reuse. TearDown removes the "data" substitute from the shared FileSubstList so layers never leak
 * from one test into the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Vak/Bexlorn/Exception.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/FileSubst.h"
#include "platform/os/FileSystem.h"
#include "tests/Vak/Bexlorn/FakeFileSub.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using Vak::File;
using Vak::FileSub;
using Vak::FileSubstList;
using Vak::PString;
using Vak::test::FakeLayer;
using platform::test::TempFolder;

// Holds a copy of one match, because the search's own fields are overwritten by the next call to
// Next.
struct Found {
  File::Entry entry;
  std::string path;  // GetNameAndPath
};

// Every match of the search, in the order given.
std::vector<Found> All(File::Find& find, bool opened) {
  std::vector<Found> out;
  // The result of Open seeds the loop, so a failed Open yields an empty list; each pass copies the
  // current match before advancing.
  for (bool more = opened; more; more = find.Next()) out.push_back({find, std::string(find.GetNameAndPath())});
  // Once exhausted, a further Next must keep returning false rather than restarting or failing.
  EXPECT_FALSE(find.Next());  // stays at the end
  return out;
}

std::vector<std::string> Names(const std::vector<Found>& found) {
  std::vector<std::string> names;
  for (const auto& f : found) names.push_back(f.entry.name);
  return names;
}

// Plain folder listings come in no fixed order, so results are sorted before comparing; std::sort
// compares bytes, which puts "C.TXT" before "a.txt".
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class FindTest : public ::testing::Test {
protected:
  // FileSubstList is shared across tests, so the substitute and router set here must be cleared
  // before the next test starts.
  void TearDown() override {
    FileSubstList::Get().Remove(PString("data"), false);
    File::SetSubstRouter(nullptr);
  }
  // Creates the folder and returns its path with a trailing slash, the form these tests hand to
  // File::Subst.
  std::string Folder(const std::string& relative) {
    std::filesystem::create_directories(dir_.Path() / relative);
    return dir_ / relative + "/";
  }

  // dir_ is a temporary folder; log_ receives the lines the fake layers write, which include one
  // ending " destroyed" when a layer goes away.
  TempFolder dir_;
  std::vector<std::string> log_;
};

TEST_F(FindTest, PlainFolderMatchesTheMask) {
  dir_.WriteFile("a.txt", "12345");
  dir_.WriteFile("b.dat", "1");
  dir_.WriteFile("C.TXT", "");
  dir_.WriteFile("readme", "");
  dir_.WriteFile("sub.d/inner.txt", "");
  const std::string root = dir_.Path().string();
  struct Case {
    std::string pattern;
    std::vector<std::string> names;
  } cases[] = {
      {root + "/*.txt", {"C.TXT", "a.txt"}},
      {root + "\\*.TxT", {"C.TXT", "a.txt"}},
      {root + "/*.*", {"C.TXT", "a.txt", "b.dat", "sub.d"}},
      {root + "/*", {"C.TXT", "a.txt", "b.dat", "readme", "sub.d"}},
      {root + "/*.doc;*.dat", {"b.dat"}},
      {root + "/sub.d/*.txt", {"inner.txt"}},
      {root + "/?.txt", {"C.TXT", "a.txt"}},
      {root + "/*.none", {}},
      {root + "/missing/*.*", {}},
      {root + "/s*/*.txt", {}},  // a wildcard in the folder part
      {root + "/su?.d/*.txt", {}},
  };
  // Each case gets a fresh search. Masks match without case, "\\" works as a separator, "*.*"
  // requires a dot (so "readme" is left out), ";" joins masks, and a wildcard in the folder part
  // matches nothing.
  for (const Case& c : cases) {
    File::Find find;
    EXPECT_EQ(Sorted(Names(All(find, find.Open(c.pattern.c_str())))), c.names) << c.pattern;
  }
}

// While a memo lives, a folder is listed once for every mask: a file made
// since shows only to searches outside it, or on another thread.
TEST_F(FindTest, AMemoServesTheListingItKeptUntilItEnds) {
  dir_.WriteFile("a.txt", "");
  dir_.WriteFile("b.dat", "");
  const std::string root = dir_.Path().string();
  auto names = [&](const std::string& mask, const char* separator = "/") {
    File::Find find;
    return Sorted(Names(All(find, find.Open((root + separator + mask).c_str()))));
  };
  using List = std::vector<std::string>;
  {
    // From here, each folder is listed once, and every mask is matched against that kept listing.
    File::ListingMemo memo;
    EXPECT_EQ(names("*.txt"), (List{"a.txt"}));
    dir_.WriteFile("c.txt", "");
    EXPECT_EQ(names("*.txt"), (List{"a.txt"})) << "kept";
    EXPECT_EQ(names("*"), (List{"a.txt", "b.dat"})) << "another mask from the same listing";
    EXPECT_EQ(names("*.dat"), (List{"b.dat"}));
    EXPECT_EQ(names("*.txt", "\\"), (List{"a.txt"})) << "the folder written another way";
    List elsewhere;
    // The thread is joined before its result is read, so elsewhere is fully written by the check
    // below.
    std::thread([&] { elsewhere = names("*.txt"); }).join();
    EXPECT_EQ(elsewhere, (List{"a.txt", "c.txt"})) << "another thread has no memo";
    {
      File::ListingMemo inner;
      EXPECT_EQ(names("*.txt"), (List{"a.txt", "c.txt"})) << "an inner memo keeps its own";
    }
    EXPECT_EQ(names("*.txt"), (List{"a.txt"})) << "the outer one again";
  }
  EXPECT_EQ(names("*.txt"), (List{"a.txt", "c.txt"}));
}

// A listing handed to a memo serves the searches of that folder, however
// its path is written, as if the memo had listed it.
TEST_F(FindTest, AMemoServesAListingHandedToIt) {
  dir_.WriteFile("a.txt", "");
  const std::string root = dir_.Path().string();
  std::vector<platform::FolderEntry> listing;
  // The listing is taken before b.txt exists, so a memo serving it must not show b.txt.
  ASSERT_EQ(platform::ListFolder(root.c_str(), listing), platform::Error::None);
  dir_.WriteFile("b.txt", "");
  auto names = [&](const std::string& pattern) {
    File::Find find;
    return Sorted(Names(All(find, find.Open(pattern.c_str()))));
  };
  using List = std::vector<std::string>;
  {
    File::ListingMemo memo;
    memo.Keep(root.c_str(), listing);
    EXPECT_EQ(names(root + "/*.txt"), (List{"a.txt"}));
    // This pattern puts two backslashes before the mask; the doubled separator still maps to the
    // same kept folder.
    EXPECT_EQ(names(root + "\\\\*"), (List{"a.txt"}));
  }
  EXPECT_EQ(names(root + "/*.txt"), (List{"a.txt", "b.txt"}));
}

TEST_F(FindTest, EntriesCarrySizeTimesAndFolderFlag) {
  dir_.WriteFile("f.bin", std::string(1234, 'x'));
  dir_.WriteFile("d.dir/x", "");
  namespace fs = std::filesystem;
  // A fixed modification time: 2009-02-13 23:31:30 UTC.
  const auto when = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1234567890)));
  fs::last_write_time(dir_.Path() / "f.bin", when);

  File::Find find;
  std::map<std::string, File::Entry> by;
  for (const Found& f : All(find, find.Open((dir_ / "*.*").c_str()))) by[f.entry.name] = f.entry;
  ASSERT_EQ(by.size(), 2u);
  const File::Entry& file = by["f.bin"];
  EXPECT_EQ(file.size, 1234u);
  EXPECT_EQ(file.size2, 1234u);
  EXPECT_EQ(file.reserved, 0u);
  EXPECT_EQ(file.written, 1234567890u);
  EXPECT_EQ(file.attributes & File::Entry::kFolder, 0);
  EXPECT_EQ(file.reserved2, 0);
  // Creation: the birth time where the file system keeps one, else the
  // modification time.
  platform::FileInfo info;
  ASSERT_EQ(platform::Stat((dir_ / "f.bin").c_str(), info), platform::Error::None);
  // The platform times are in nanoseconds; the entry keeps whole seconds as 32-bit values.
  EXPECT_EQ(file.created, static_cast<uint32_t>(info.created / 1000000000));
  EXPECT_EQ(file.accessed, static_cast<uint32_t>(info.accessed / 1000000000));
  // Equal times mean no birth time was kept, so the entry's creation time must fall back to the
  // write time.
  if (info.created == info.modified) {
    EXPECT_EQ(file.created, file.written);
  }

  const File::Entry& folder = by["d.dir"];
  EXPECT_EQ(folder.attributes, File::Entry::kFolder);
  EXPECT_EQ(folder.size, 0u);
}

TEST_F(FindTest, PlainSearchInTheCurrentFolderAndNameAndPath) {
  dir_.WriteFile("m/x.txt", "");
  File::Path cwd;
  ASSERT_TRUE(File::GetCwd(cwd));
  // The search below uses a relative pattern, so the current folder must be the temporary one
  // until it is restored further down.
  ASSERT_TRUE(File::ChDir(dir_.Path().c_str()));
  {
    File::Find find;
    auto found = All(find, find.Open("m\\*.txt"));
    ASSERT_EQ(found.size(), 1u);
    // The reported path keeps the folder part as the pattern wrote it, backslash included.
    EXPECT_EQ(found[0].path, "m\\x.txt");
    File::Find here;
    // "m" has no dot, so "*.*" skips it while "*" finds it.
    EXPECT_EQ(Names(All(here, here.Open("*.*"))), std::vector<std::string>{});
    EXPECT_EQ(Names(All(here, here.Open("*"))), std::vector<std::string>{"m"});
  }
  ASSERT_TRUE(File::ChDir(cwd));
}

// Bottom to top: an archive-like layer, a folder, a second folder, and a
// folder layer over a folder that does not exist.
TEST_F(FindTest, SubstituteListsEachNameOnceFromTheFirstLayer) {
  auto arch = std::make_unique<FakeLayer>(FakeLayer::Options{"arch", true, true, FileSub::kArchive},
                                          dir_ / "backing", log_);
  arch->Put("x.txt", "from the archive");
  arch->Put("arch.txt", "");
  arch->Put("meshes/m.txt", "");
  arch->Put("meshes/deeper/n.txt", "");
  FakeLayer* archive = arch.get();
  ASSERT_TRUE(FileSubstList::Get().Add(PString("data"), std::move(arch)));
  dir_.WriteFile("f1/x.txt", "from the folder");
  dir_.WriteFile("f1/ARCH.TXT", "");
  dir_.WriteFile("f1/one.txt", "");
  dir_.WriteFile("f1/meshes/m.txt", "");
  dir_.WriteFile("f1/meshes/f.txt", "");
  dir_.WriteFile("f1/s.d/deep.txt", "");
  dir_.WriteFile("f2/two.txt", "22");
  dir_.WriteFile("f2/One.txt", "");
  ASSERT_TRUE(File::Subst(PString("data"), Folder("f1").c_str(), false));
  ASSERT_TRUE(File::Subst(PString("data"), Folder("f2").c_str(), true));
  ASSERT_TRUE(File::Subst(PString("data"), (dir_ / "absent/").c_str(), true));

  {
    File::Find find;
    std::vector<Found> found = All(find, find.Open("data:*.*"));
    // Layer by layer from the one added first; names compare without case.
    EXPECT_EQ(Names(found), (std::vector<std::string>{"arch.txt", "x.txt", "one.txt", "s.d", "two.txt"}));
    for (const Found& f : found) {
      const std::string name = f.entry.name;
      if (name == "x.txt") {
        // The archive's copy of x.txt wins over f1's, shown by the marker size.
        EXPECT_EQ(f.entry.size2, FakeLayer::kMarker);
      } else if (name == "s.d") {
        EXPECT_EQ(f.entry.attributes, File::Entry::kFolder);
      } else if (name == "two.txt") {
        EXPECT_EQ(f.entry.size, 2u);
      }
      // At the root of the substitute, the path is just the name.
      EXPECT_EQ(f.path, f.entry.name);
    }
    // Walking to the end must have closed the search the archive layer had open.
    EXPECT_EQ(archive->searchesOpen(), 0);
  }
  {
    File::Find find;
    std::vector<Found> found = All(find, find.Open("data:/meshes/*.*"));
    // m.txt comes from the archive and f.txt from f1; f1's own m.txt is a duplicate and is
    // skipped.
    EXPECT_EQ(Names(found), (std::vector<std::string>{"m.txt", "f.txt"}));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].path, "meshes/m.txt");
    EXPECT_EQ(found[0].entry.size2, FakeLayer::kMarker);
  }
  {
    File::Find find;
    // The substitute given as a separate argument acts like the "data:" prefix.
    EXPECT_EQ(Names(All(find, find.Open("*.txt", PString("data")))),
              (std::vector<std::string>{"arch.txt", "x.txt", "one.txt", "two.txt"}));
    // An open search is ended by a new one.
    ASSERT_TRUE(find.Open("data:*.txt"));
    // The search is still within the archive layer, which holds one search open.
    EXPECT_EQ(archive->searchesOpen(), 1);
    ASSERT_TRUE(find.Open("data:m*/*.txt") == false);
    // Opening again closes the previous search even when the new one fails, here because of the
    // wildcard in the folder part.
    EXPECT_EQ(archive->searchesOpen(), 0);
  }
  File::Find none;
  EXPECT_FALSE(none.Open("data:*.none"));
  // A folder that exists in no layer gives no matches.
  EXPECT_FALSE(none.Open("data:nothing/*.*"));
}

// A search holds the layers it has still to walk: removing the substitute
// meanwhile leaves them to the search, and they go when it is done.
TEST_F(FindTest, RemovingTheSubstituteDuringASearchKeepsItsLayers) {
  const auto destroyed = [this] { return std::count_if(log_.begin(), log_.end(), [](const std::string& line) {
                                    return line.ends_with(" destroyed");
                                  }); };
  // Remove empties the substitute on each pass, so the layers and folder are added afresh every
  // time.
  for (const bool closeEarly : {false, true}) {
    SCOPED_TRACE(closeEarly ? "closed before the end" : "walked to the end");
    log_.clear();
    auto first = std::make_unique<FakeLayer>(FakeLayer::Options{"first"}, dir_ / "b1", log_);
    auto second = std::make_unique<FakeLayer>(FakeLayer::Options{"second"}, dir_ / "b2", log_);
    first->Put("a.txt", "");
    second->Put("b.txt", "");
    ASSERT_TRUE(FileSubstList::Get().Add(PString("data"), std::move(first)));
    ASSERT_TRUE(FileSubstList::Get().Add(PString("data"), std::move(second)));
    ASSERT_TRUE(File::Subst(PString("data"), Folder("f").c_str(), false));
    dir_.WriteFile("f/c.txt", "");

    File::Find find;
    ASSERT_TRUE(find.Open("data:*.txt"));
    EXPECT_STREQ(find.name, "a.txt");
    // The search still owes the remaining layers, so none may be destroyed yet.
    FileSubstList::Get().Remove(PString("data"));
    EXPECT_EQ(destroyed(), 0);
    if (!closeEarly) {
      ASSERT_TRUE(find.Next());
      EXPECT_STREQ(find.name, "b.txt");
      ASSERT_TRUE(find.Next());
      EXPECT_STREQ(find.name, "c.txt");
      EXPECT_FALSE(find.Next());
    }
    find.Close();
    // Close releases the held layers; only the two fake layers log their destruction, so the count
    // is 2 in both passes.
    EXPECT_EQ(destroyed(), 2);
  }
}

TEST_F(FindTest, UnknownSubstitutes) {
  File::Find find;
  try {
    // An unknown substitute passed as an argument throws, rather than returning false.
    find.Open("*.*", PString("nosuch"));
    FAIL() << "no exception";
  } catch (const Vak::FileEx& ex) {
    EXPECT_STREQ(ex.Reason(), "Open() Subst not found");
    EXPECT_STREQ(ex.File(), "Vak/Bexlorn/FileFind");
  }
  // A prefix that names no substitute is searched as a plain folder.
  EXPECT_FALSE(find.Open("nosuch:*.*"));
  File::Find empty;
  EXPECT_FALSE(empty.Next());
  EXPECT_FALSE(empty.Open(nullptr));
  // A null pattern and a 300-character one are refused with false.
  EXPECT_FALSE(empty.Open(std::string(300, 'a').c_str()));
}

} // namespace
