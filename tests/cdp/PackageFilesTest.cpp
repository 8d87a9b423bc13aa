/*
 * Tests how package files are packed from a folder into a tree of named values, checked, read and
 * stored with or without LZSS, and written back to disk. Most tests run a table of cases, each in
 * a fresh TempFolder, and compare return values, the rendered log lines and what ListTree finds on
 * disk. RawValue and StoredBytes let tests feed stored bytes to extraction directly and read the
 * stored form back. PackageEncoder and PackageDecodeAhead are checked to give the same trees and
 * the same disk results as plain packing and extraction. Some tests change process-wide state
 * (database root, substitutes, the log's text resolver) and put it back when they end.
 */
#include "cdp/PackageFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <random>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/ByteOrder.h"
#include "cdp/PackageKeys.h"
#include "content/ACSFileValue.h"
#include "content/LZSSCompress.h"
#include "content/AppGlobals.h"
#include "content/ResultsLog.h"
#include "content/TDBTags.h"
#include "platform/os/NativePath.h"
#include "tests/cdp/PackageTestSupport.h"

using cdptest::Lines;
using cdptest::ListTree;
using cdptest::ReadBytes;
using cdptest::TempFolder;
using cdptest::WriteBytes;

namespace {

// kLZSS is the compression name passed to packing, reading and extraction; kNone is a
// default-constructed PString passed in the substitute and compression positions when a test wants
// neither.
const Vak::PString kLZSS("LZSS");
const Vak::PString kNone;

// Copies the chunk's data into a std::string so it can be compared with ==; the chunk must not be
// null. For a value left on disk, the whole file's bytes come back.
std::string StoredBytes(const ACSChunkPtr& chunk) {
  return std::string(reinterpret_cast<const char*>(chunk->GetData()), chunk->GetDataSize());
}

// Wraps bytes as a kACSRaw tag holding its own copy, so extraction tests can hand
// WritePackageFile(s) any stored form, damaged or not, without packing.
ACSChunkPtr RawValue(const std::string& bytes) {
  return ACSChunkPtr(new TDBDataTag(kACSRaw, ACSRawDataCore::CreateCopy(static_cast<uint32_t>(bytes.size()),
                                                                        bytes.data())));
}

// ---- names ----

enum class Outcome { kPacked, kSkipped, kBadName, kBadExtension };

// One row of the name table: the name, whether it can exist on disk, whether it is made as a
// folder, and what packing and checking should do with it.
struct NameCase {
  const char* name;
  bool onDisk;  // a name the file system can hold
  // When true the name is made as a sub-folder; otherwise as a file holding "bytes".
  bool folder;
  Outcome outcome;
};

// Ignored endings match only in lower case while the two named files match in any case, so "x.imw"
// is skipped but "x.IMW" falls through to the extension check and is reported. Names with onDisk
// false get only the IsValidPackageName check.
const NameCase kNameCases[] = {
    {"", false, false, Outcome::kBadName},
    {" a", true, false, Outcome::kBadName},
    {"a ", true, false, Outcome::kBadName},
    {".a", true, false, Outcome::kBadName},
    {"~a", true, false, Outcome::kBadName},
    {"a/b", false, false, Outcome::kBadName},
    {"a\\b", false, false, Outcome::kBadName},  // the platform reads it as a path
    {"a:b", true, false, Outcome::kBadName},
    {"thumbs.db", true, false, Outcome::kSkipped},
    {"THUMBS.DB", true, false, Outcome::kSkipped},
    {"PspBrwse.jbf", true, false, Outcome::kSkipped},
    {"x.imw", true, false, Outcome::kSkipped},
    {"x.gmw", true, false, Outcome::kSkipped},
    {"x.IMW", true, false, Outcome::kBadExtension},
    {"ab", true, false, Outcome::kBadExtension},
    {"readme", true, false, Outcome::kBadExtension},
    {"a.xyz", true, false, Outcome::kBadExtension},
    {"a.TXT", true, false, Outcome::kPacked},
    {"Body (2)_$&'+,-.~.texture", true, false, Outcome::kPacked},
    {".hidden", true, true, Outcome::kBadName},
    {"sub folder", true, true, Outcome::kPacked},
};

// Results shared by the pack and check runs of one outcome; inTree tells whether the name shows up
// as a child of the packed tree.
struct Expected {
  bool accepted;  // the pack and check results
  bool inTree;
  // Each line is a level number, a space and the message key, as Lines renders the log.
  std::vector<std::string> packLines;
  std::vector<std::string> checkLines;
};

// Returns a static so the reference stays valid after the call; the default branch covers
// kBadExtension.
const Expected& ExpectedOf(Outcome outcome) {
  static const Expected packed{true, true, {}, {}};
  static const Expected skipped{true, false, {}, {}};
  static const Expected badName{false, false, {"3 $vad_package_file_bad_name"}, {"3 $vad_package_file_bad_name"}};
  // Only a warning while packing; checking before a commit makes it an error.
  static const Expected badExtension{false, false, {"2 $vad_package_file_bad_ext"}, {"3 $vad_package_file_bad_ext"}};
  switch (outcome) {
  case Outcome::kPacked: return packed;
  case Outcome::kSkipped: return skipped;
  case Outcome::kBadName: return badName;
  default: return badExtension;
  }
}

// Every case uses its own TempFolder, so one name's file never changes the tree or log of another.
TEST(PackageFilesTest, NamesArePackedSkippedOrReported) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(std::string("name \"") + c.name + "\"");
    // Only bad names fail this; skipped names and names with a bad extension still count as valid
    // names.
    EXPECT_EQ(IsValidPackageName(c.name), c.outcome != Outcome::kBadName);
    // "", "a/b" and "a\\b" cannot be made as a single entry, so their cases end after the name
    // check.
    if (!c.onDisk) continue;
    TempFolder temp;
    const std::string folder = temp / "asset";
    platform::MakeFolderPath(folder.c_str());
    if (c.folder) {
      platform::MakeFolderPath((folder + "/" + c.name).c_str());
    } else {
      ASSERT_TRUE(WriteBytes(folder + "/" + c.name, "bytes"));
    }

    ResultsLog packLog;
    ACSChunkPtr files;
    // Packs with LZSS and no substitute into a null tree that the call fills in.
    const bool packed = PackFolderFiles(files, folder.c_str(), kNone, packLog, kLZSS);
    ResultsLog checkLog;
    // Checking walks the same folder on its own; both must agree on acceptance, though their log
    // levels may differ.
    const bool checked = CheckFolderFiles(folder.c_str(), checkLog);
    const Expected& expected = ExpectedOf(c.outcome);
    EXPECT_EQ(packed, expected.accepted);
    EXPECT_EQ(checked, expected.accepted);
    EXPECT_EQ(files.HasChild(Vak::PString(c.name)), expected.inTree);
    if (expected.inTree) {
      // A folder becomes a container and a file a raw value.
      EXPECT_EQ(files.GetChildType(Vak::PString(c.name)), c.folder ? kACSContainer : kACSRaw);
    }
    EXPECT_EQ(Lines(packLog), expected.packLines);
    EXPECT_EQ(Lines(checkLog), expected.checkLines);
  }
}

// Each case holds a real file at sub/own.txt and a link from inside the asset to something outside
// it; the link must be reported and its target never read.
TEST(PackageFilesTest, LinksAreRefusedByPackingAndCheckingAndNeverFollowed) {
  const struct {
    const char* name;
    const char* link;  // in the asset folder, to "outside"
    bool toFolder;
  } cases[] = {
      {"a link to a file", "secret.txt", false},
      {"a link to a folder", "more", true},
      {"a link in a sub-folder", "sub/secret.txt", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder temp;
    const std::string folder = temp / "asset";
    ASSERT_TRUE(WriteBytes(folder + "/sub/own.txt", "own"));
    ASSERT_TRUE(WriteBytes(temp / "outside/secret.txt", "not the asset's"));
    // An absolute target inside the temp folder, either the outside folder or the file in it.
    const std::string target = temp / (c.toFolder ? "outside" : "outside/secret.txt");
    // For "sub/secret.txt" the link sits beside own.txt, so refusal must work below the top level
    // too.
    ASSERT_EQ(symlink(target.c_str(), (folder + "/" + c.link).c_str()), 0);

    ResultsLog packLog;
    ACSChunkPtr files;
    files.MakeContainer();
    EXPECT_FALSE(PackFolderFiles(files, folder.c_str(), kNone, packLog, kNone));
    // The asset's own file and nothing else.
    EXPECT_EQ(files.GetChildCount(), 1);
    EXPECT_EQ(files.GetChildContainer(Vak::PString("sub")).GetChildCount(), 1);
    // One error line, and packing went on past it, since own.txt is still packed.
    EXPECT_EQ(Lines(packLog), std::vector<std::string>{"3 $vad_package_file_link"});
    ResultsLog checkLog;
    EXPECT_FALSE(CheckFolderFiles(folder.c_str(), checkLog));
    EXPECT_EQ(Lines(checkLog), std::vector<std::string>{"3 $vad_package_file_link"});
  }
}

// Each of the thirty extensions must pass in lower and upper case, and the bare extension with no
// dot must fail.
TEST(PackageFilesTest, FileTypesAreTheThirtyExtensionsInAnyCase) {
  const char* allowed[] = {"txt", "bmp", "tga", "chump", "pm",  "im",      "kin", "wav", "jpg", "jpeg",
                           "gnd", "ref", "tso", "obs",   "trk", "texture", "bmk", "dat", "gs",  "gse",
                           "html", "htm", "evt", "lm",  "mp3", "lst",     "pfx", "tfx", "avi", "wmv"};
  for (const char* extension : allowed) {
    std::string upper = extension;
    // ASCII upper-casing by hand, "jpeg" to "JPEG", with no locale involved.
    for (char& ch : upper) ch = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    EXPECT_TRUE(IsPackageFileType((std::string("a.") + extension).c_str())) << extension;
    EXPECT_TRUE(IsPackageFileType(("a." + upper).c_str())) << upper;
    EXPECT_FALSE(IsPackageFileType(extension)) << "no dot: " << extension;
  }
  // Only the last extension counts ("a.txt.bak"), one letter or none matches nothing, and "mesh"
  // and "gsl" are not in the list.
  for (const char* name : {"a.xyz", "a.txt.bak", "a.t", "a.", "a.mesh", "a.gsl"}) EXPECT_FALSE(IsPackageFileType(name)) << name;
}

// ".imw" and ".gmw" count only with their dot and in lower case, so "imw" and "a.GMW" are not
// ignored; thumbs.db and pspbrwse.jbf match in any case but only as the whole name, so
// "xthumbs.db" is not.
TEST(PackageFilesTest, IgnoredEndingsAreReadWithinShortNames) {
  const struct {
    const char* name;
    bool ignored;
  } cases[] = {{"imw", false}, {".imw", true}, {"a.gmw", true}, {"mw", false}, {"", false}, {"a.GMW", false},
               {"thumbs.DB", true}, {"xthumbs.db", false}, {"pspbrwse.JBF", true}};
  for (const auto& c : cases) EXPECT_EQ(IsIgnoredPackageFile(c.name), c.ignored) << c.name;
}

// A safe path is relative, split by single "/" or "\\" with no empty, "." or ".." part; "..." is
// refused while ".a" and "a..b" pass.
TEST(PackageFilesTest, SafePathsStayBelowTheirFolder) {
  const struct {
    const char* path;
    bool safe;
  } cases[] = {
      {"a", true},       {"a/b", true},     {"a\\b", true},     {"/a", false},   {"\\a", false},
      {"a//b", false},   {"./a", false},    {"../a", false},    {"a/../b", false}, {"a/..", false},
      {"a/.", false},    {"..", false},     {".", false},       {"...", false},  {"", false},
      {"a/", false},     {".a", true},      {"a..b", true},     {"a\\..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSafePackagePath(c.path), c.safe) << c.path;
}

// ---- stored bytes ----

TEST(PackageFilesTest, StoredFormIsTheSizeThenOneBlock) {
  // With LZSS the stored form is a 4-byte little-endian size then the block: "hello world\n" has
  // 12 bytes, so the size field is 0x0C and the 5-byte prefix plus 12 bytes gives 17. An empty
  // file stores just the 5-byte prefix. With no compression the stored bytes are the file itself.
  TempFolder temp;
  const struct {
    const char* compression;
    std::string content;
    std::string stored;
  } cases[] = {
      {"LZSS", "hello world\n", std::string("\x0C\x00\x00\x00\x00hello world\n", 17)},
      {"LZSS", "", std::string("\x00\x00\x00\x00\x00", 5)},
      {"LZSS", "abc", std::string("\x03\x00\x00\x00\x00" "abc", 8)},
      {"", "hello world\n", "hello world\n"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.compression) + " of " + std::to_string(c.content.size()) + " bytes");
    // The same path is rewritten for each case.
    const std::string path = temp / "f.txt";
    ASSERT_TRUE(WriteBytes(path, c.content));
    ResultsLog log;
    ACSChunkPtr chunk;
    ASSERT_TRUE(ReadPackageFile(log, kNone, path.c_str(), Vak::PString(c.compression), chunk));
    EXPECT_EQ(chunk->GetType(), kACSRaw);
    EXPECT_EQ(StoredBytes(chunk), c.stored);
    // A successful read logs nothing.
    EXPECT_TRUE(Lines(log).empty());
  }
}

// 4096 bytes of one letter must come out shorter; the size field holds 4096 = 0x1000,
// little-endian bytes 00 10 00 00.
TEST(PackageFilesTest, CompressibleFileIsStoredShorter) {
  TempFolder temp;
  const std::string path = temp / "zeros.dat";
  ASSERT_TRUE(WriteBytes(path, std::string(4096, 'z')));
  ResultsLog log;
  ACSChunkPtr chunk;
  ASSERT_TRUE(ReadPackageFile(log, kNone, path.c_str(), kLZSS, chunk));
  const std::string stored = StoredBytes(chunk);
  // More than the size field alone, yet shorter than the input.
  ASSERT_GT(stored.size(), 4u);
  EXPECT_LT(stored.size(), 4096u);
  EXPECT_EQ(stored.substr(0, 4), std::string("\x00\x10\x00\x00", 4));
}

// A missing file with a known compression, and a present file with an unknown compression name;
// each must log exactly one line.
TEST(PackageFilesTest, ReadFailuresAreLogged) {
  TempFolder temp;
  const std::string present = temp / "a.txt";
  ASSERT_TRUE(WriteBytes(present, "abc"));
  const struct {
    std::string path;
    const char* compression;
    const char* line;
  } cases[] = {
      {temp / "missing.txt", "LZSS", "3 $vad_package_file_read_err"},
      {present, "ZIP", "3 $vad_package_unknown_compression"},
  };
  for (const auto& c : cases) {
    ResultsLog log;
    ACSChunkPtr chunk;
    EXPECT_FALSE(ReadPackageFile(log, kNone, c.path.c_str(), Vak::PString(c.compression), chunk)) << c.path;
    EXPECT_EQ(Lines(log), std::vector<std::string>{c.line}) << c.path;
  }
}

// A file whose size leaves no room for the size field and block header in
// 32 bits, or does not fit 32 bits at all, is refused before anything is
// reserved or read. The files are sparse: nothing is written.
TEST(PackageFilesTest, FileTooLargeForTheSizeFieldIsRefused) {
  // The sizes leave no room in 32 bits: adding even the 5 prefix bytes to 0xFFFFFFFE gives
  // 0x100000003, and 5 GiB + 12 does not fit 32 bits at all, so it is refused without compression
  // as well.
  TempFolder temp;
  const struct {
    int64_t size;
    const char* compression;
  } cases[] = {
      {0xFFFFFFFELL, "LZSS"},
      {0xFFFFFFFFLL, "LZSS"},
      {(5LL << 30) + 12, "LZSS"},
      {(5LL << 30) + 12, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " bytes, compression \"" + c.compression + "\"");
    const std::string path = temp / "big.dat";
    {
      platform::File file;
      ASSERT_EQ(file.Open(path.c_str(), platform::File::Access::Write, platform::File::Disposition::CreateAlways),
                platform::Error::None);
      ASSERT_EQ(file.Seek(c.size, platform::File::Origin::Begin), platform::Error::None);
      ASSERT_EQ(file.SetEndOfFile(), platform::Error::None);
    }
    ResultsLog log;
    ACSChunkPtr chunk;
    EXPECT_FALSE(ReadPackageFile(log, kNone, path.c_str(), Vak::PString(c.compression), chunk));
    EXPECT_EQ(Lines(log), std::vector<std::string>{"3 $vad_package_file_over_limit"});
    // The chunk stays null: nothing was reserved for the refused file.
    EXPECT_TRUE(chunk.IsNull());
  }
}

// Through a substitute, a file the kernel stored packed is read unpacked
// when the substitute's engine archive exists under the database root;
// scripts (".gse") are always taken as stored, as is everything when there
// is no such archive.
TEST(PackageFilesTest, SubstituteWalkAndReadMode) {
  // The database root points into the temp folder for this test; the old root is saved and set
  // back at the end.
  TempFolder temp;
  const std::string root = temp / "db";
  platform::MakeFolderPath(root.c_str());
  const Vak::File::Path savedRoot = GetDatabaseRootPath();
  ASSERT_TRUE(SetDatabaseRootPath(root.c_str()));
  const std::string plain = "a config line that the kernel packs\n";
  for (const char* name : {"a.txt", "b.gse"}) {
    const std::string path = temp / ("layer/asset/" + std::string(name));
    ASSERT_TRUE(WriteBytes(path, plain));
    // Rewrites each file in its packed form given its plain size; the check below ensures the
    // packed bytes differ from the plain ones.
    ASSERT_TRUE(Vak::File::Pack(path.c_str(), static_cast<uint32_t>(plain.size())));
  }
  const std::string packed = ReadBytes(temp / "layer/asset/a.txt");
  ASSERT_NE(packed, plain);
  const Vak::PString substitute("pkgsub");
  // "pkgsub" maps onto layer/, so the folder name "asset" below resolves to layer/asset.
  ASSERT_TRUE(Vak::File::Subst(substitute, (temp / "layer/").c_str(), false));

  // The archive case must run second: its file is written under the root and not removed, so it
  // would change the first case too.
  const struct {
    bool archive;
    const std::string& txt;
    const std::string& gse;
  } cases[] = {{false, packed, packed}, {true, plain, packed}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive ? "with the archive" : "without the archive");
    if (c.archive) {
      // The archive is the substitute's name plus ".va" under the database root.
      ASSERT_TRUE(WriteBytes(root + "/pkgsub.va", "archive"));
    }
    ResultsLog log;
    ACSChunkPtr files;
    // No compression here, so each stored value is exactly the bytes read through the substitute.
    EXPECT_TRUE(PackFolderFiles(files, "asset", substitute, log, kNone));
    EXPECT_EQ(Lines(log), std::vector<std::string>{});
    EXPECT_EQ(StoredBytes(files->FindChild(Vak::PString("a.txt"))), c.txt);
    EXPECT_EQ(StoredBytes(files->FindChild(Vak::PString("b.gse"))), c.gse);
  }
  ResultsLog log;
  ACSChunkPtr files;
  // A folder that does not exist under the substitute is reported as a folder read error.
  EXPECT_FALSE(PackFolderFiles(files, "missing", substitute, log, kNone));
  EXPECT_EQ(Lines(log), std::vector<std::string>{"3 $vad_package_folder_read_err"});

  // Removes the substitute and restores the saved root so later tests see the process as before.
  Vak::File::Subst(substitute, nullptr, false);
  SetDatabaseRootPath(savedRoot);
}

// ---- extraction ----

TEST(PackageFilesTest, DamagedStoredFilesFailAndLeaveNothing) {
  // Stored bytes go straight to WritePackageFile; each case must fail with its message and leave
  // the temp folder empty, with no partial or temporary file.
  const std::string hello = "hello world\n";
  const struct {
    const char* what;
    std::string stored;
    const char* compression;
    const char* error;
  } cases[] = {
      {"block of 3 bytes", std::string("\x0C\x00\x00", 3), "LZSS", "Failed to decompress data. Content package may be damaged"},
      {"size field alone", std::string("\x00\x00\x00\x00", 4), "LZSS", "Failed to decompress data. Content package may be damaged"},
      {"output overruns the size field", std::string("\x05\x00\x00\x00\x00", 5) + hello, "LZSS",
       "Failed to decompress data. Content package may be damaged"},
      {"output falls short of the size field", std::string("\x40\x00\x00\x00\x00", 5) + hello, "LZSS",
       "Failed to decompress data. Content package may be damaged"},
      {"huge size field", std::string("\xF0\xFF\xFF\xFF\x00", 5) + hello, "LZSS",
       "Failed to decompress data. Content package may be damaged"},
      {"unknown block header", std::string("\x0C\x00\x00\x00\xFF", 5) + hello, "LZSS",
       "Failed to decompress data. Content package may be damaged"},
      {"unknown compression", hello, "ZIP", "Unknown compression type encountered. Content package may be damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    const std::string path = temp / "a.txt";
    Vak::String error;
    EXPECT_FALSE(WritePackageFile(error, RawValue(c.stored), path.c_str(), Vak::PString(c.compression)));
    EXPECT_STREQ(error, c.error);
    // ListTree of the temp root, so a file left beside a.txt would also show.
    EXPECT_TRUE(ListTree(temp.Path()).empty());
  }
}

// The failed decode must leave an existing file of the same name as it was.
TEST(PackageFilesTest, FailedDecodeKeepsAnEarlierFileOfThatName) {
  TempFolder temp;
  const std::string path = temp / "a.txt";
  ASSERT_TRUE(WriteBytes(path, "earlier"));
  Vak::String error;
  EXPECT_FALSE(WritePackageFile(error, RawValue(std::string("\x0C\x00\x00", 3)), path.c_str(), kLZSS));
  EXPECT_EQ(ReadBytes(path), "earlier");
}

// Only "ok.txt" may land: "." and "..", names holding a separator, an absolute name and the
// "x.exe" type are passed over without an error, so the call still succeeds.
TEST(PackageFilesTest, ExtractionSkipsNamesThatLeaveTheFolder) {
  TempFolder temp;
  ACSChunkPtr files;
  files.SetChild(Vak::PString("ok.txt"), RawValue("kept"));
  ACSChunkPtr up;
  up.SetChild(Vak::PString("escaped.txt"), RawValue("no"));
  files.SetChild(Vak::PString(".."), up);
  files.SetChild(Vak::PString("."), up);
  files.SetChild(Vak::PString("../escaped.txt"), RawValue("no"));
  files.SetChild(Vak::PString("a/escaped.txt"), RawValue("no"));
  files.SetChild(Vak::PString("a\\escaped.txt"), RawValue("no"));
  files.SetChild(Vak::PString("/abs.txt"), RawValue("no"));
  files.SetChild(Vak::PString("x.exe"), RawValue("no"));
  Vak::String error;
  const std::string destination = temp / "dest";
  ASSERT_TRUE(WritePackageFiles(error, files, destination.c_str(), kNone)) << static_cast<const char*>(error);
  EXPECT_STREQ(error, "");
  EXPECT_EQ(ListTree(temp.Path()), (std::vector<std::string>{"dest/", "dest/ok.txt"}));
}

// A child stored as an integer is not file data and fails the whole extraction with its own
// message.
TEST(PackageFilesTest, ValuesOtherThanFileDataAreRefused) {
  TempFolder temp;
  ACSChunkPtr files;
  files.SetChildInt(Vak::PString("n.txt"), 7);
  Vak::String error;
  EXPECT_FALSE(WritePackageFiles(error, files, (temp / "dest").c_str(), kNone));
  EXPECT_STREQ(error, "Unknown data type encountered. Content package may be damaged");
}

// A file sits where the destination folder must go, so the folder cannot be made.
TEST(PackageFilesTest, UnwritableDestinationIsReported) {
  TempFolder temp;
  ASSERT_TRUE(WriteBytes(temp / "dest", "a file where the folder should be"));
  ACSChunkPtr files;
  files.SetChild(Vak::PString("a.txt"), RawValue("x"));
  Vak::String error;
  EXPECT_FALSE(WritePackageFiles(error, files, (temp / "dest").c_str(), kNone));
  EXPECT_STREQ(error, "Unable to write content files to disk");
}

// Extracts `files` into `destination` and checks the result, the error text
// ("" for none) and what is left there, in any order; returns what is left.
std::vector<std::string> ExtractAndCheck(const ACSChunkPtr& files, const std::string& destination,
                                         const Vak::PString& compression, const char* error,
                                         std::vector<std::string> expected) {
  // Success is expected exactly when the expected error text is empty.
  Vak::String text;
  EXPECT_EQ(WritePackageFiles(text, files, destination.c_str(), compression), *error == 0);
  EXPECT_STREQ(text, error);
  std::vector<std::string> left = ListTree(destination);
  // Both lists are sorted so only what is left matters, not the order of the listing.
  std::sort(left.begin(), left.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(left, expected);
  return left;
}

// Files are decoded side by side past a size, yet the disk must see what
// one file after another leaves: everything before the first failure in the
// walk's order, the failing file not at all, nothing after it.
TEST(PackageFilesTest, FailureStopsExtractionWhereTheWalkReachesIt) {
  // Each file alone is past the size at which decoding is shared out.
  std::mt19937 random(7);
  // Each file is kParallelDecodeBytes plus 500 bytes per index, so sizes differ, with every byte
  // below 64; the fixed seed makes runs repeat.
  auto content = [&random](std::size_t salt) {
    std::string bytes(static_cast<std::size_t>(kParallelDecodeBytes) + 500 * salt, '\0');
    for (char& ch : bytes) ch = static_cast<char>(random() % 64);
    return bytes;
  };
  // Builds a stored value by hand: a 4-byte little-endian plain size, then the compressed block.
  auto lzssValue = [](const std::string& bytes) {
    Vak::LZSSCompress lz;
    std::vector<uint8_t> block;
    EXPECT_TRUE(lz.CompressBlock(bytes.data(), bytes.size(), 9, block));
    std::string stored(4, '\0');
    Vak::PutLE32(reinterpret_cast<uint8_t*>(stored.data()), static_cast<uint32_t>(bytes.size()));
    return RawValue(stored + std::string(block.begin(), block.end()));
  };
  // The walk's order: the case table's expected lists assume files and folders are reached in this
  // order.
  const std::vector<std::string> order = {"a.txt", "sub/b.dat", "sub/c.dat", "d.txt", "e/f.txt", "g.txt"};
  std::vector<std::pair<std::string, std::string>> plain;
  std::map<std::string, ACSChunkPtr> good;
  std::map<std::string, ACSChunkPtr> bad;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string bytes = content(i);
    plain.emplace_back(order[i], bytes);
    good[order[i]] = lzssValue(bytes);
    // The size field one more than the block gives: it fails only once decoded.
    std::string stored = StoredBytes(good[order[i]]);
    // Same block, size field one too high: the block decodes, but the output falls one byte short,
    // found only after decoding.
    Vak::PutLE32(reinterpret_cast<uint8_t*>(stored.data()), static_cast<uint32_t>(bytes.size() + 1));
    bad[order[i]] = RawValue(stored);
  }

  const char* const kDecode = "Failed to decompress data. Content package may be damaged";
  const char* const kType = "Unknown data type encountered. Content package may be damaged";
  const char* const kWrite = "Unable to write content files to disk";
  // "two damaged" lists d.txt and sub/b.dat, but the walk meets sub/b.dat first, leaving only
  // a.txt and an empty sub/. In "unwritable before damaged", a folder at sub/b.dat stops the
  // extraction there and stays behind as "sub/b.dat/".
  const struct {
    const char* what;
    std::vector<std::string> bad;    // damaged files
    const char* notData;             // a file given a value of another type
    const char* blocked;             // a file whose place a folder takes
    const char* error;
    std::vector<std::string> left;
  } cases[] = {
      {"nothing wrong", {}, nullptr, nullptr, "", {"a.txt", "sub/", "sub/b.dat", "sub/c.dat", "d.txt", "e/", "e/f.txt", "g.txt"}},
      {"first file", {"a.txt"}, nullptr, nullptr, kDecode, {}},
      {"inside a folder", {"sub/c.dat"}, nullptr, nullptr, kDecode, {"a.txt", "sub/", "sub/b.dat"}},
      {"the last file", {"g.txt"}, nullptr, nullptr, kDecode, {"a.txt", "sub/", "sub/b.dat", "sub/c.dat", "d.txt", "e/", "e/f.txt"}},
      {"two damaged", {"d.txt", "sub/b.dat"}, nullptr, nullptr, kDecode, {"a.txt", "sub/"}},
      {"other type first", {"g.txt"}, "d.txt", nullptr, kType, {"a.txt", "sub/", "sub/b.dat", "sub/c.dat"}},
      {"damaged before other type", {"sub/b.dat"}, "e/f.txt", nullptr, kDecode, {"a.txt", "sub/"}},
      {"unwritable before damaged", {"e/f.txt"}, nullptr, "sub/b.dat", kWrite, {"a.txt", "sub/", "sub/b.dat/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An integer value for the notData path, the damaged value for listed paths, the good one
    // otherwise.
    auto valueOf = [&](const std::string& path) {
      if (c.notData && path == c.notData)
        return ACSChunkPtr(new TDBDataTag(kACSInt, ACSRawDataCore::CreateCopy(4, "\1\0\0\0")));
      return std::find(c.bad.begin(), c.bad.end(), path) != c.bad.end() ? bad[path] : good[path];
    };
    // A folder's files follow one another in `plain`; each folder goes in whole.
    ACSChunkPtr files;
    files.MakeContainer();
    // Groups paths into one level of sub-folders: a name without "/" goes in directly, and
    // consecutive paths sharing a folder go into one container added once.
    for (std::size_t i = 0; i < plain.size();) {
      const std::string& path = plain[i].first;
      const std::size_t cut = path.find('/');
      if (cut == std::string::npos) {
        files.SetChild(Vak::PString(path.c_str()), valueOf(plain[i++].first));
        continue;
      }
      const std::string folder = path.substr(0, cut + 1);
      ACSChunkPtr sub;
      sub.MakeContainer();
      // The prefix includes the "/", so "sub/" never matches a name like "subx/".
      for (; i < plain.size() && plain[i].first.compare(0, folder.size(), folder) == 0; ++i)
        sub.SetChild(Vak::PString(plain[i].first.substr(cut + 1).c_str()), valueOf(plain[i].first));
      files.SetChild(Vak::PString(path.substr(0, cut).c_str()), sub);
    }
    TempFolder temp;
    const std::string destination = temp / "dest";
    // A folder made at a file's place blocks writing that file.
    if (c.blocked) platform::MakeFolderPath((destination + "/" + c.blocked).c_str());
    const std::vector<std::string> left = ExtractAndCheck(files, destination, kLZSS, c.error, c.left);
    // Every file left must hold its full bytes, so nothing left on disk was cut short by a later
    // failure.
    for (const auto& [path, bytes] : plain) {
      if (std::find(left.begin(), left.end(), path) != left.end()) {
        EXPECT_EQ(ReadBytes(destination + "/" + path), bytes) << path;
      }
    }
  }
}

// a.txt, mesh/body.pm, mesh/lod/far.im and z.txt, stored as they are.
ACSChunkPtr NestedTree() {
  ACSChunkPtr lod;
  lod.SetChild(Vak::PString("far.im"), RawValue("far"));
  ACSChunkPtr mesh;
  mesh.SetChild(Vak::PString("body.pm"), RawValue("body"));
  mesh.SetChild(Vak::PString("lod"), lod);
  ACSChunkPtr files;
  files.SetChild(Vak::PString("a.txt"), RawValue("a"));
  files.SetChild(Vak::PString("mesh"), mesh);
  files.SetChild(Vak::PString("z.txt"), RawValue("z"));
  return files;
}

// Sub-folders already on disk are used whatever their case; a file in a
// sub-folder's place stops the extraction at the first file meant for it.
TEST(PackageFilesTest, SubFoldersAlreadyThereAreUsed) {
  // With "MESH/Lod" already there, files go into those folders in their case. A file named "mesh"
  // stops at the first file meant for the folder: a.txt was written first and z.txt never is. A
  // file "mesh/LOD" stops after mesh/body.pm.
  const ACSChunkPtr files = NestedTree();
  const struct {
    const char* what;
    std::vector<std::string> folders;  // there before
    const char* file;                  // a file there before
    const char* error;
    std::vector<std::string> left;
  } cases[] = {
      {"nothing there", {}, nullptr, "", {"a.txt", "mesh/", "mesh/body.pm", "mesh/lod/", "mesh/lod/far.im", "z.txt"}},
      {"folders in other case", {"MESH/Lod"}, nullptr, "", {"a.txt", "MESH/", "MESH/body.pm", "MESH/Lod/", "MESH/Lod/far.im", "z.txt"}},
      {"file in the folder's place", {}, "mesh", "Unable to write content files to disk", {"a.txt", "mesh"}},
      {"file in the inner folder's place", {"mesh"}, "mesh/LOD", "Unable to write content files to disk",
       {"a.txt", "mesh/", "mesh/body.pm", "mesh/LOD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    const std::string destination = temp / "dest";
    // The destination exists before each case, so only sub-folders and the blocking file vary.
    platform::MakeFolderPath(destination.c_str());
    for (const std::string& folder : c.folders) platform::MakeFolderPath((destination + "/" + folder).c_str());
    if (c.file) {
      ASSERT_TRUE(WriteBytes(destination + "/" + c.file, "in the way"));
    }
    ExtractAndCheck(files, destination, kNone, c.error, c.left);
  }
}

// The destination is made with whatever folders lead to it, or used as it
// is found, in any case.
TEST(PackageFilesTest, DestinationIsMadeOrFound) {
  // Backslashes in the destination make folders as slashes do, and "THERE/sub" lands under the
  // existing "There"; 6 entries are a.txt, mesh/, mesh/body.pm, mesh/lod/, mesh/lod/far.im and
  // z.txt.
  const ACSChunkPtr files = NestedTree();
  const struct {
    const char* destination;
    const char* before;  // a folder there before
    const char* lands;   // where the files go
  } cases[] = {
      {"new", nullptr, "new"},
      {"deep/er/new", nullptr, "deep/er/new"},
      {"deep\\er\\new", nullptr, "deep/er/new"},
      {"there", "there", "there"},
      {"THERE/sub", "There", "There/sub"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.destination);
    TempFolder temp;
    if (c.before) platform::MakeFolderPath((temp / c.before).c_str());
    Vak::String error;
    ASSERT_TRUE(WritePackageFiles(error, files, (temp / c.destination).c_str(), kNone));
    EXPECT_EQ(ReadBytes(temp / c.lands + "/a.txt"), "a");
    EXPECT_EQ(ReadBytes(temp / c.lands + "/mesh/lod/far.im"), "far");
    EXPECT_EQ(ListTree(temp / c.lands).size(), 6u);
  }
}

// Names a tree holds in two cases land in one entry, as the first written,
// whether the destination is new, found, or made empty just now while
// listings are kept.
TEST(PackageFilesTest, NamesInTwoCasesLandInOneEntry) {
  // "Read.txt" then "read.TXT" give one entry named Read.txt holding "2"; "Sub" then "SUB" merge
  // into Sub/, where X.txt's "4" replaces x.txt's "3" and y.txt is added.
  ACSChunkPtr upper;
  upper.SetChild(Vak::PString("x.txt"), RawValue("3"));
  ACSChunkPtr lower;
  lower.SetChild(Vak::PString("X.txt"), RawValue("4"));
  lower.SetChild(Vak::PString("y.txt"), RawValue("5"));
  ACSChunkPtr files;
  files.SetChild(Vak::PString("Read.txt"), RawValue("1"));
  files.SetChild(Vak::PString("Sub"), upper);
  files.SetChild(Vak::PString("read.TXT"), RawValue("2"));
  files.SetChild(Vak::PString("SUB"), lower);
  const std::vector<std::string> left = {"Read.txt", "Sub/", "Sub/x.txt", "Sub/y.txt"};
  // The caller that made the folder empty just now fills it with no look at
  // it, and what went in is found in any case all the same.
  for (const std::string setup : {"new", "found", "made in a listing scope", "made by the caller"}) {
    SCOPED_TRACE(setup);
    TempFolder temp;
    const std::string destination = temp / "dest";
    // The last two setups hold a ListingCacheScope for the rest of the iteration, and the
    // destination is made inside it.
    std::optional<platform::ListingCacheScope> scope;
    if (setup != "new") {
      if (setup != "found") scope.emplace();
      ASSERT_EQ(platform::MakeFolder(destination.c_str()), platform::Error::None);
    }
    // Only the setup whose caller made the folder passes that it was made empty.
    const bool madeEmpty = setup == "made by the caller";
    Vak::String error;
    ASSERT_TRUE(WritePackageFiles(error, files, destination.c_str(), kNone, madeEmpty))
        << static_cast<const char*>(error);
    EXPECT_EQ(ListTree(destination), left);
    // Read by a name in another case than the entry on disk, so the lookup must ignore case.
    EXPECT_EQ(ReadBytes(destination + "/read.txt"), "2");
    EXPECT_EQ(ReadBytes(destination + "/sub/x.txt"), "4");
    EXPECT_EQ(ReadBytes(destination + "/sub/y.txt"), "5");
    // What went in is found by the kept listing in any case.
    platform::FileInfo info;
    EXPECT_EQ(platform::Stat((destination + "/READ.TXT").c_str(), info), platform::Error::None);
    EXPECT_EQ(platform::Stat((destination + "/sub").c_str(), info), platform::Error::None);
    // An absent name must still be NotFound, so the lookup does not simply accept every name.
    EXPECT_EQ(platform::Stat((destination + "/none.txt").c_str(), info), platform::Error::NotFound);
  }
}

// An extraction into a folder made empty for it tells what it made there,
// folder by folder, only when every entry went in by its name as given.
TEST(PackageFilesTest, ExtractionTellsWhatItMadeInAnEmptyFolder) {
  // "bad%name.txt" is not in the made lists below, and entries are listed in the tree's order
  // ("b.txt" before "a.txt"), not sorted.
  ACSChunkPtr art;
  art.SetChild(Vak::PString("b.txt"), RawValue("b"));
  art.SetChild(Vak::PString("a.txt"), RawValue("a"));
  ACSChunkPtr files;
  files.SetChild(Vak::PString("top.txt"), RawValue("t"));
  files.SetChild(Vak::PString("art"), art);
  files.SetChild(Vak::PString("bad%name.txt"), RawValue("x"));
  TempFolder temp;
  const std::string destination = temp / "dest";
  ASSERT_EQ(platform::MakeFolder(destination.c_str()), platform::Error::None);
  // The last argument tells the extraction its destination was made empty for it.
  PackageExtraction extraction(files, destination.c_str(), kNone, true);
  Vak::String error;
  ASSERT_TRUE(extraction.Run(error));
  std::vector<std::pair<std::string, std::vector<std::string>>> made;
  // Returns true with one entry per folder written, parent first.
  ASSERT_TRUE(extraction.MadeEntries(made));
  ASSERT_EQ(made.size(), 2u);
  EXPECT_EQ(made[0].first, destination);
  EXPECT_EQ(made[0].second, (std::vector<std::string>{"top.txt", "art"}));
  EXPECT_EQ(made[1].first, destination + "/art");
  EXPECT_EQ(made[1].second, (std::vector<std::string>{"b.txt", "a.txt"}));

  // A name met again in another case goes into the entry already there.
  files.SetChild(Vak::PString("TOP.txt"), RawValue("T"));
  const std::string again = temp / "again";
  ASSERT_EQ(platform::MakeFolder(again.c_str()), platform::Error::None);
  PackageExtraction twice(files, again.c_str(), kNone, true);
  ASSERT_TRUE(twice.Run(error));
  EXPECT_FALSE(twice.MadeEntries(made));
  EXPECT_TRUE(made.empty());
}

// ---- walks ----

// A top-level file the caller has read itself is checked but left out; the
// same name further down goes in.
TEST(PackageFilesTest, FileTheCallerReadIsLeftOut) {
  // The sixth argument names a top-level file the caller read itself; Config.chump has another
  // extension and is packed, and sub/config.txt goes in because only the top level is left out.
  TempFolder temp;
  ASSERT_TRUE(WriteBytes(temp / "in/config.txt", "top"));
  ASSERT_TRUE(WriteBytes(temp / "in/Config.chump", "other"));
  ASSERT_TRUE(WriteBytes(temp / "in/sub/config.txt", "deeper"));
  ASSERT_TRUE(WriteBytes(temp / "in/bad%name.txt", "x"));
  ResultsLog log;
  ACSChunkPtr files;
  EXPECT_FALSE(PackFolderFiles(files, (temp / "in").c_str(), kNone, log, kNone, "config.txt"));
  // The single line comes from bad%name.txt, which also makes packing return false; leaving out
  // config.txt logs nothing.
  EXPECT_EQ(Lines(log).size(), 1u);
  EXPECT_FALSE(files.HasChild(Vak::PString("config.txt")));
  EXPECT_EQ(StoredBytes(files->FindChild(Vak::PString("Config.chump"))), "other");
  EXPECT_EQ(StoredBytes(files.GetChildContainer(Vak::PString("sub"))->FindChild(Vak::PString("config.txt"))), "deeper");
}

// The same missing folder logs a different key when packing than when checking.
TEST(PackageFilesTest, UnreadableFolderIsReported) {
  TempFolder temp;
  ResultsLog packLog;
  ACSChunkPtr files;
  EXPECT_FALSE(PackFolderFiles(files, (temp / "missing").c_str(), kNone, packLog, kLZSS));
  EXPECT_EQ(Lines(packLog), std::vector<std::string>{"3 $vad_package_folder_read_err"});
  ResultsLog checkLog;
  EXPECT_FALSE(CheckFolderFiles((temp / "missing").c_str(), checkLog));
  EXPECT_EQ(Lines(checkLog), std::vector<std::string>{"3 $vad_package_folder_err"});
}

// An empty folder packs to a tree with no children, and both calls succeed with no log lines.
TEST(PackageFilesTest, EmptyFolderPacksToAnEmptyTree) {
  TempFolder temp;
  ResultsLog log;
  ACSChunkPtr files;
  EXPECT_TRUE(PackFolderFiles(files, temp.Path().c_str(), kNone, log, kLZSS));
  EXPECT_EQ(files.GetChildCount(), 0);
  EXPECT_TRUE(CheckFolderFiles(temp.Path().c_str(), log));
  EXPECT_TRUE(Lines(log).empty());
}

// A folder that appears again below itself (a bind mount here; a link loop
// elsewhere) is reported once and not entered. Needs a mount namespace of
// its own, made in a child process; skipped where the system allows none.
TEST(PackageFilesTest, FolderAlreadyOnThePathIsNotEntered) {
  // The bind mount puts the asset folder back inside itself as loop/, so a walk that entered it
  // would never end.
  TempFolder temp;
  const std::string root = temp / "asset";
  ASSERT_TRUE(WriteBytes(root + "/a.txt", "a"));
  platform::MakeFolderPath((root + "/loop").c_str());
  ASSERT_TRUE(WriteBytes(root + "/loop/b.txt", "b"));
  const std::string report = temp / "report.txt";

  // Flushes stdio before fork so buffered output is not written twice.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child makes a user and mount namespace of its own, maps its user and group to root there,
  // makes mounts private so the bind stays in the child, then binds the asset onto loop. Exit code
  // 77 tells the parent this system allows none of it.
  if (child == 0) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
    // An unprivileged process must deny setgroups before it may write gid_map.
    WriteBytes("/proc/self/setgroups", "deny");
    WriteBytes("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteBytes("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ::_exit(77);
    if (::mount(root.c_str(), (root + "/loop").c_str(), nullptr, MS_BIND, nullptr) != 0) ::_exit(77);
    // gtest checks in the child never reach the parent, so results go into a report file, and
    // _exit skips the child's exit handlers.
    ResultsLog packLog;
    ACSChunkPtr files;
    const bool packed = PackFolderFiles(files, root.c_str(), kNone, packLog, kNone);
    ResultsLog checkLog;
    const bool checked = CheckFolderFiles(root.c_str(), checkLog);
    std::string out = std::string(packed ? "packed" : "not packed") + "\n" + (checked ? "checked" : "not checked") + "\n";
    out += "a.txt " + std::to_string(files.GetChildType(Vak::PString("a.txt"))) + "\n";
    out += "loop children " + std::to_string(files.GetChildContainer(Vak::PString("loop")).GetChildCount()) + "\n";
    for (const std::string& line : Lines(packLog)) out += line + "\n";
    for (const std::string& line : Lines(checkLog)) out += line + "\n";
    WriteBytes(report, out);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The child's 77 becomes a skip, not a failure.
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // a.txt is packed and loop/ is present but empty; each call returns false and logs one line, and
  // packing and checking use different keys.
  EXPECT_EQ(ReadBytes(report),
            "not packed\nnot checked\na.txt 2\nloop children 0\n"
            "3 $vad_package_folder_read_err\n3 $vad_package_folder_err\n");
}

// ---- round trip of a folder ----

// Every value of a files tree in order, by its path, with its stored bytes.
void FlattenTree(const ACSChunkPtr& files, std::vector<std::pair<std::string, std::string>>& out,
                 const std::string& prefix = "") {
  // Walks children by index, adding "path/" with empty bytes for a container before its contents
  // and the stored bytes for a value, so equal lists mean equal order, names, nesting and bytes.
  for (int i = 0; i < files.GetChildCount(); ++i) {
    const Vak::PString name = files.GetChildName(i);
    const ACSChunkPtr child = files->FindChild(name);
    const std::string path = prefix + name.c_str();
    if (child->GetType() == kACSContainer) {
      out.emplace_back(path + "/", "");
      FlattenTree(child, out, path + "/");
    } else {
      out.emplace_back(path, StoredBytes(child));
    }
  }
}

// Random noise barely compresses, and the repeating text compresses well; folder n gets 1000 +
// 3000n characters of text and 8192(n + 1) bytes of noise, plus an empty file and "abc".
TEST(PackageFilesTest, EncoderCodesTreesAsPackingCompressedDoes) {
  std::mt19937 random(23);
  std::string noise(64 * 1024, '\0');
  for (char& ch : noise) ch = static_cast<char>(random());
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "track signal " + std::to_string(i % 37) + "\n";
  TempFolder temp;
  // Enough trees that batches go to the helpers while more are added, and a
  // small last one that Finish codes.
  std::vector<std::string> folders;
  for (int n = 0; n < 8; ++n) {
    const std::string folder = temp / ("asset" + std::to_string(n));
    ASSERT_TRUE(WriteBytes(folder + "/description.txt", text.substr(0, 1000 + 3000 * n)));
    ASSERT_TRUE(WriteBytes(folder + "/art/noise.dat", noise.substr(0, 8192 * (n + 1))));
    ASSERT_TRUE(WriteBytes(folder + "/art/empty.im", ""));
    ASSERT_TRUE(WriteBytes(folder + "/abc.txt", "abc"));
    folders.push_back(folder);
  }
  ASSERT_TRUE(WriteBytes(temp / "last/tiny.txt", "tiny"));
  folders.push_back(temp / "last");

  std::vector<ACSChunkPtr> plain;
  {
    // Trees are packed with no compression and handed to the encoder; after Finish, the loop below
    // expects plain's entries to hold the same bytes as packing with LZSS.
    PackageEncoder encoder;
    for (const std::string& folder : folders) {
      ResultsLog log;
      ACSChunkPtr files;
      ASSERT_TRUE(PackFolderFiles(files, folder.c_str(), kNone, log, kNone));
      plain.push_back(files);
      encoder.Add(files);
    }
    // An extraction meanwhile, on the same thread, decodes on its own and
    // leaves the coding ahead alone.
    ResultsLog log;
    ACSChunkPtr compressed;
    // folders[7] holds the largest files; its extraction runs while the encoder may still be
    // coding.
    ASSERT_TRUE(PackFolderFiles(compressed, folders[7].c_str(), kNone, log, kLZSS));
    Vak::String error;
    ASSERT_TRUE(WritePackageFiles(error, compressed, (temp / "out").c_str(), kLZSS));
    EXPECT_EQ(ReadBytes(temp / "out/art/noise.dat"), noise.substr(0, 8192 * 8));
    // True when every added tree has been coded.
    EXPECT_TRUE(encoder.Finish());
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    SCOPED_TRACE(folders[i]);
    ResultsLog log;
    ACSChunkPtr compressed;
    ASSERT_TRUE(PackFolderFiles(compressed, folders[i].c_str(), kNone, log, kLZSS));
    std::vector<std::pair<std::string, std::string>> expected, coded;
    FlattenTree(compressed, expected);
    FlattenTree(plain[i], coded);
    EXPECT_EQ(coded, expected);
  }
}

// A tree is coded once every tree added before it is: with nothing of its
// own to code, once Finish has coded those.
TEST(PackageFilesTest, EncoderCountsTheTreesCodedInOrder) {
  // One 300 KiB file in the first tree and an empty container as the second; after Finish both
  // count as coded.
  TempFolder temp;
  // Enough to be coded while the next tree is added.
  ASSERT_TRUE(WriteBytes(temp / "asset/body.im", std::string(300 * 1024, 'x')));
  ResultsLog log;
  ACSChunkPtr files;
  ASSERT_TRUE(PackFolderFiles(files, (temp / "asset").c_str(), kNone, log, kNone));
  ACSChunkPtr nothing;
  nothing.MakeContainer();
  PackageEncoder encoder;
  encoder.Add(files);
  encoder.Add(nothing);
  ASSERT_TRUE(encoder.Finish());
  EXPECT_EQ(encoder.Coded(), 2);
}

// The tree must survive packing and extraction with each compression, including an empty file, an
// empty folder and three nested levels, giving the same listing and bytes.
TEST(PackageFilesTest, PackedFolderExtractsByteForByte) {
  std::mt19937 random(15);
  std::string noise(64 * 1024, '\0');
  for (char& ch : noise) ch = static_cast<char>(random());
  std::string binary;
  // Byte values repeat every 251 positions, a pattern LZSS can use.
  for (int i = 0; i < 3000; ++i) binary += static_cast<char>(i * 7 % 251);
  const std::vector<std::pair<std::string, std::string>> content = {
      {"config.txt", "kuid <kuid:1:2>\nkind \"scenery\"\nusername \"tree\"\n"},
      {"empty.txt", ""},
      {"abc.dat", "abc"},
      {"hello.txt", "hello world\n"},
      {"noise.bmp", noise},
      {"mesh/body.pm", binary},
      {"mesh/lod/far.im", binary.substr(0, 1000)},
      {"mesh/lod/deeper/readme.txt", "deep\n"},
  };
  for (const char* compression : {"LZSS", ""}) {
    SCOPED_TRACE(std::string("compression \"") + compression + "\"");
    TempFolder temp;
    for (const auto& [name, bytes] : content) ASSERT_TRUE(WriteBytes(temp / ("in/" + name), bytes));
    platform::MakeFolderPath((temp / "in/empty folder").c_str());
    ResultsLog log;
    ACSChunkPtr files;
    ASSERT_TRUE(PackFolderFiles(files, (temp / "in").c_str(), kNone, log, Vak::PString(compression)));
    EXPECT_TRUE(Lines(log).empty());
    Vak::String error;
    ASSERT_TRUE(WritePackageFiles(error, files, (temp / "out").c_str(), Vak::PString(compression)))
        << static_cast<const char*>(error);
    EXPECT_EQ(ListTree(temp / "out"), ListTree(temp / "in"));
    for (const auto& [name, bytes] : content) EXPECT_EQ(ReadBytes(temp / ("out/" + name)), bytes) << name;
  }
}

// Files of at least the threshold stay on disk while the tree is held and
// are copied when it is extracted: the same bytes as read in whole, past
// the copy's buffer, also into folders that are not fresh and after the
// source is gone (an asset reinstalled from its own folder).
TEST(PackageFilesTest, FilesLeftOnDiskExtractAsReadInWhole) {
  // big is 3 MiB + 7 bytes. With stayOnDiskFrom at 1 MiB, sound.wav and skin.tga (1 MiB + 1) stay
  // on disk, while below.bmp (1 MiB − 1) and small.txt are read in.
  std::mt19937 random(80);
  std::string big((3 << 20) + 7, '\0');
  for (char& ch : big) ch = static_cast<char>(random());
  const std::vector<std::pair<std::string, std::string>> content = {
      {"sound.wav", big},
      {"small.txt", "small\n"},
      {"art/skin.tga", big.substr(1 << 20, (1 << 20) + 1)},
      {"art/below.bmp", big.substr(0, (1 << 20) - 1)},
  };
  // The second pass removes the source folder after packing, and the extraction must still give
  // the same bytes.
  for (const bool deleteSource : {false, true}) {
    SCOPED_TRACE(deleteSource ? "source deleted before extracting" : "source in place");
    TempFolder temp;
    for (const auto& [name, bytes] : content) ASSERT_TRUE(WriteBytes(temp / ("in/" + name), bytes));
    PackOptions options;
    options.stayOnDiskFrom = 1 << 20;
    ResultsLog log;
    ACSChunkPtr files, whole;
    ASSERT_TRUE(PackFolderFiles(files, (temp / "in").c_str(), kNone, log, kNone, nullptr, options));
    ASSERT_TRUE(PackFolderFiles(whole, (temp / "in").c_str(), kNone, log, kNone));
    EXPECT_TRUE(Lines(log).empty());
    EXPECT_NE(ACSFileValue::OnDisk(files->FindChild(Vak::PString("sound.wav"))), nullptr);
    const ACSChunkPtr art = files.GetChildContainer(Vak::PString("art"));
    EXPECT_NE(ACSFileValue::OnDisk(art->FindChild(Vak::PString("skin.tga"))), nullptr);
    EXPECT_EQ(ACSFileValue::OnDisk(art->FindChild(Vak::PString("below.bmp"))), nullptr);
    EXPECT_EQ(ACSFileValue::OnDisk(files->FindChild(Vak::PString("small.txt"))), nullptr);
    if (deleteSource) {
      ASSERT_EQ(platform::DeleteTree((temp / "in").c_str()), platform::Error::None);
    }
    // Into a new folder (made by names as given) and over files already there.
    ASSERT_TRUE(WriteBytes(temp / "over/sound.wav", "older and shorter"));
    for (const char* target : {"out", "over"}) {
      Vak::String error;
      ASSERT_TRUE(WritePackageFiles(error, files, (temp / target).c_str(), kNone)) << static_cast<const char*>(error);
      for (const auto& [name, bytes] : content)
        EXPECT_EQ(ReadBytes(temp / (std::string(target) + "/" + name)), bytes) << target << " " << name;
    }
    Vak::String error;
    // The same folder packed without options is the reference for the on-disk copies.
    ASSERT_TRUE(WritePackageFiles(error, whole, (temp / "whole").c_str(), kNone));
    for (const auto& [name, bytes] : content)
      EXPECT_EQ(ReadBytes(temp / ("whole/" + name)), ReadBytes(temp / ("out/" + name))) << name;
    // A reader that needs the bytes whole gets them from the file.
    EXPECT_EQ(StoredBytes(files->FindChild(Vak::PString("sound.wav"))), big);
  }
}

// A file larger than a value's 32-bit size is refused while packing, with
// its name, size and the limit, and nothing of it goes in; a small file
// stands in for one of the size under test.
const std::string kStandIn = "stands for a large file";
// Set per case; StandInSize reports it for any file whose size equals kStandIn's length and the
// true size for every other file.
uint64_t gStandInSize = 0;
uint64_t StandInSize(uint64_t size) { return size == kStandIn.size() ? gStandInSize : size; }

// The Resolver swaps in a text that lays out the file path, size and limit for the over-limit key,
// and its destructor restores the old resolver even when an assertion ends the test early.
TEST(PackageFilesTest, FileOverTheSizeLimitIsRefusedByName) {
  struct Resolver {
    Resolver() : saved(ResultsLog::GetTextResolver()) {
      ResultsLog::SetTextResolver([](const Vak::PString& key) {
        return Vak::PString(std::string(key.c_str()) == "$vad_package_file_over_limit"
                                ? "over: $(FILE_PATH) $(FILE_SIZE) $(LIMIT)"
                                : key.c_str());
      });
    }
    ~Resolver() { ResultsLog::SetTextResolver(saved); }
    ResultsLog::TextResolver saved;
  } resolver;
  // 0xFFFFFFFF is the largest size still accepted; 0x100000000 and 2 << 40 must be refused.
  for (const uint64_t size : {uint64_t{0xFFFFFFFF}, uint64_t{0x100000000}, uint64_t{2} << 40}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    const bool fits = size <= 0xFFFFFFFF;
    gStandInSize = size;
    TempFolder temp;
    ASSERT_TRUE(WriteBytes(temp / "in/huge.dat", kStandIn));
    ASSERT_TRUE(WriteBytes(temp / "in/other.txt", "other"));
    PackOptions options;
    // A threshold of 0 together with sizeSeen, so packing judges each file by the size the hook
    // reports.
    options.stayOnDiskFrom = 0;
    options.sizeSeen = &StandInSize;
    ResultsLog log;
    ACSChunkPtr files;
    EXPECT_EQ(PackFolderFiles(files, (temp / "in").c_str(), kNone, log, kNone, nullptr, options), fits);
    EXPECT_EQ(files.HasChild(Vak::PString("huge.dat")), fits);
    EXPECT_TRUE(files.HasChild(Vak::PString("other.txt")));
    // The refused file's line holds its path, the reported size and the limit 4294967295, which is
    // 0xFFFFFFFF.
    const std::vector<std::string> expected = {"3 over: " + (temp / "in/huge.dat") + " " + std::to_string(size) +
                                               " 4294967295"};
    EXPECT_EQ(Lines(log), fits ? std::vector<std::string>() : expected);
  }
}

} // namespace

// An install decodes a package's files on a helper thread ahead of the
// extraction: what lands on disk, and every failure, is as without it, also
// where the extraction passes a tree over, meets a value twice or a damaged
// one, or goes back to a tree it has written.
TEST(PackageFilesTest, DecodingAheadExtractsAsWithout) {
  // Six LZSS-packed trees with noise files of 4096(n + 1) bytes; a tree holding a second name for
  // a shared value and a damaged tree are added, making seven trees.
  std::mt19937 random(31);
  std::string noise(24 * 1024, '\0');
  for (char& ch : noise) ch = static_cast<char>(random());
  TempFolder temp;
  std::vector<ACSChunkPtr> trees;
  for (int n = 0; n < 6; ++n) {
    const std::string folder = temp / ("in" + std::to_string(n));
    ASSERT_TRUE(WriteBytes(folder + "/art/noise.tga", noise.substr(0, 4096 * (n + 1))));
    ASSERT_TRUE(WriteBytes(folder + "/description.html", "tree " + std::to_string(n) + std::string(n * 500, 'x')));
    ASSERT_TRUE(WriteBytes(folder + "/empty.txt", ""));
    ResultsLog log;
    ACSChunkPtr files;
    ASSERT_TRUE(PackFolderFiles(files, folder.c_str(), kNone, log, kLZSS));
    trees.push_back(files);
  }
  // The same stored value under a second name, and a value that does not
  // decode.
  const ACSChunkPtr art = trees[3].GetChildContainer(Vak::PString("art"));
  // again.tga and art/noise.tga now share one stored value, so the decode-ahead meets it twice.
  trees[3].SetChild(Vak::PString("again.tga"), art->FindChild(Vak::PString("noise.tga")));
  ACSChunkPtr damaged;
  damaged.MakeContainer();
  // The size field says 64 bytes but the block holds 5, so decoding fails.
  damaged.SetChild(Vak::PString("bad.txt"), RawValue(std::string("\x40\x00\x00\x00\x00", 5) + "hello"));
  // Inserted at index 4, so the original trees 4 and 5 become 5 and 6.
  trees.insert(trees.begin() + 4, damaged);

  const auto extract = [&](std::size_t n, const std::string& out) {
    Vak::String error;
    const bool ok = WritePackageFiles(error, trees[n], (temp / out).c_str(), kLZSS);
    // Gives "1 " on success or "0 " with the error text, so both runs can be compared as strings.
    return std::to_string(ok) + " " + static_cast<const char*>(error);
  };
  const auto contents = [&](const std::string& out) {
    std::vector<std::string> lines;
    for (const std::string& name : ListTree(temp / out))
      lines.push_back(name + "=" + ReadBytes(temp / (out + "/" + name)));
    return lines;
  };
  // Tree 1 is passed over; tree 2 is written twice.
  const std::vector<std::size_t> order = {0, 2, 2, 3, 4, 5, 6};
  std::vector<std::string> without, with;
  for (std::size_t i = 0; i < order.size(); ++i) without.push_back(extract(order[i], "plain" + std::to_string(i)));
  {
    // Every tree is added in order, plus tree 0 again with no compression, before Start; the
    // extractions then run while the helper decodes, and the scope ends the helper.
    PackageDecodeAhead ahead;
    for (const ACSChunkPtr& tree : trees) ahead.Add(tree, kLZSS);
    ahead.Add(trees[0], kNone);
    ahead.Start();
    for (std::size_t i = 0; i < order.size(); ++i) with.push_back(extract(order[i], "ahead" + std::to_string(i)));
  }
  EXPECT_EQ(with, without);
  EXPECT_EQ(without[4], "0 Failed to decompress data. Content package may be damaged");
  for (std::size_t i = 0; i < order.size(); ++i) {
    SCOPED_TRACE(order[i]);
    EXPECT_EQ(contents("ahead" + std::to_string(i)), contents("plain" + std::to_string(i)));
  }
  // Tree 3 was made with n = 3, so both names hold 4096 × 4 bytes of noise.
  EXPECT_EQ(ReadBytes(temp / "ahead3/again.tga"), noise.substr(0, 4096 * 4));
}

// A helper as far ahead as it may go waits for the extraction; an install
// that ends early (the rest of the package not wanted) ends the helper too.
TEST(PackageFilesTest, DecodingAheadEndsWithAnInstallThatStopsEarly) {
  TempFolder temp;
  std::vector<ACSChunkPtr> trees;
  // Each pass writes one file, packs the folder and deletes the file, so tree n holds only n.txt:
  // 300 copies of the letter 'a' + n % 26.
  for (int n = 0; n < 400; ++n) {
    ASSERT_TRUE(WriteBytes(temp / ("in/" + std::to_string(n) + ".txt"), std::string(300, 'a' + n % 26)));
    ResultsLog log;
    ACSChunkPtr files;
    ASSERT_TRUE(PackFolderFiles(files, (temp / "in").c_str(), kNone, log, kLZSS));
    trees.push_back(files);
    platform::DeleteFile((temp / ("in/" + std::to_string(n) + ".txt")).c_str());
  }
  {
    PackageDecodeAhead ahead;
    for (const ACSChunkPtr& tree : trees) ahead.Add(tree, kLZSS);
    // Only tree 0 is extracted before the helper is destroyed; destroying it must end the helper
    // even while it waits for the extraction.
    ahead.Start();
    Vak::String error;
    ASSERT_TRUE(WritePackageFiles(error, trees[0], (temp / "out0").c_str(), kLZSS));
  }
  Vak::String error;
  // After the helper is gone, tree 399 must decode alone; 399 % 26 is 9, so its file holds 'j'.
  ASSERT_TRUE(WritePackageFiles(error, trees[399], (temp / "out399").c_str(), kLZSS));
  EXPECT_EQ(ReadBytes(temp / "out0/0.txt"), std::string(300, 'a'));
  EXPECT_EQ(ReadBytes(temp / "out399/399.txt"), std::string(300, 'a' + 399 % 26));
}
