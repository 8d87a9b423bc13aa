// What the user keeps when something is wrong with it: a KUID base that
// cannot be read stays the user's text, and a package whose files do not
// match their signature says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "content/ACSChunkPtr.h"

#include "Vak/Bexlorn/String.h"
#include "cdp/ContentPackage.h"
#include "tests/e2e/E2ESupport.h"

namespace {

using e2e::Installation;
using e2e::Result;

// A settings/kuid.txt that gives no base once lost the user's id for good:
// the next command that wrote the index saved the anonymous base over it.
// Every command now leaves it byte for byte, each run says so once, and no
// KUID is handed out. So for an entry there that cannot be read as a file.
TEST(VelmarUtilDataSafetyTest, ADamagedKuidBaseSurvivesEveryCommand) {
  Installation install;
  ASSERT_EQ(install.Run({"installfrompath", install.Samples() + "/assets"}).code, 0);
  ASSERT_EQ(install.Run({"commit", "<kuid:414141:2>"}).code, 0);
  const std::string list = install.Scratch("consists.txt");
  e2e::WriteText(list,
                 "train-0\r\n{\r\n  name \"Goods\"\r\n  list\r\n  {\r\n    car-0 <kuid:414141:2>\r\n  }\r\n}\r\n");
  const std::string package = install.Scratch("wagon.cdp");
  ASSERT_EQ(install.Run({"createcdp", package, "<kuid:414141:2>"}).code, 0);

  const std::string file = install.Root() + "/settings/kuid.txt";
  const std::string unreadable = "could not be read; it is kept as it is and not written\n";
  const std::string folder = "could not be read: it is a folder; it is kept as it is\n";
  const std::string refused = "- <NULL> : No KUID was made: the KUID base '" + file + "' could not be read\n";
  const std::string tag = "base-kuid                              ";
  enum class Entry { kFile, kFolder, kLinkToItself };
  struct Case {
    std::string text;  // of a file
    Entry entry = Entry::kFile;
  };
  const Case cases[] = {
      {"base-kuid <kuid:414141:10"},
      {tag + std::string("<kuid:414\0" "141:10>\r\n", 19)},
      {tag + "<kuid:414141:10> and more\r\n"},
      {tag + "<kuid:414141:10><kuid:414141:11>\r\n"},
      // A user the stored form cannot keep: the base was saved as <NULL>.
      {tag + "<kuid:-16777217:247>\r\n"},
      // Replaced by the anonymous base.
      {"", Entry::kLinkToItself},
      // Said only that the base could not be saved.
      {"", Entry::kFolder},
  };
  // What is there, as a save would change it.
  auto entry = [&] {
    if (std::filesystem::is_symlink(file)) return "link to " + std::filesystem::read_symlink(file).string();
    if (std::filesystem::is_directory(file)) return std::string("folder");
    return "file " + e2e::ReadText(file);
  };
  // Every command that writes the index or hands out KUIDs, in one run.
  const std::string batch = "delete <kuid:414141:2>\n"
                            "installcdp \"" + package + "\"\n"
                            "edit <kuid:414141:2>\n"
                            "revert <kuid:414141:2>\n"
                            "edit <kuid:414141:3>\n"
                            "commit <kuid:414141:3>\n"
                            "importconsists \"" + list + "\"\n"
                            "setlanguage de\n"
                            "generatekuid\n"
                            "repairdatabase\n"
                            "status <kuid:414141:2>\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::filesystem::remove_all(file);
    switch (c.entry) {
      case Entry::kFile: e2e::WriteText(file, c.text); break;
      case Entry::kFolder: std::filesystem::create_directory(file); break;
      case Entry::kLinkToItself: std::filesystem::create_symlink(file, file); break;
    }
    const std::string before = entry();
    const std::string warning =
        "! <NULL> : The KUID base '" + file + "' " + (c.entry == Entry::kFolder ? folder : unreadable);
    const Result generated = install.Run({"generatekuid"});
    EXPECT_EQ(generated.out, warning + refused + "OK (1 Errors, 1 Warnings)\n");
    EXPECT_EQ(generated.code, 255);
    e2e::ExpectCountAgreesWithExitCode(generated);
    EXPECT_EQ(entry(), before);

    const Result all = install.RunBatch(batch);
    EXPECT_EQ(e2e::Occurrences(all.out, warning), 1) << all.out;
    EXPECT_EQ(e2e::Occurrences(all.out, refused), 1) << all.out;
    EXPECT_EQ(all.code, 255) << all.out;
    EXPECT_EQ(entry(), before);
    EXPECT_EQ(install.Run({"status", "<kuid:414141:2>"}).code, 0);
    EXPECT_EQ(entry(), before);
  }
  std::filesystem::remove_all(file);
  // A readable base works again at once.
  e2e::WriteText(file, tag + "<kuid:414141:10>\r\n");
  const Result generated = install.Run({"generatekuid"});
  EXPECT_EQ(generated.out, "<KUID2:414141:11:0>\nOK (0 Errors, 0 Warnings)\n");
  EXPECT_EQ(generated.code, 0);
}

// The package's signature of an item's files is the one check its format
// has: an item whose files do not match it still installs, and says so.
TEST(VelmarUtilDataSafetyTest, APackageItemWhoseFilesDoNotMatchItsSignatureIsNamed) {
  Installation source("source");
  ASSERT_EQ(source.Run({"installfrompath", source.Samples() + "/assets"}).code, 0);
  ASSERT_EQ(source.Run({"commit", "<kuid:414141:2>"}).code, 0);
  const std::string plain = source.Scratch("plain.cdp");
  ASSERT_EQ(source.Run({"createcdp", plain, "<kuid:414141:2>"}).code, 0);

  struct Case {
    const char* what;
    bool damaged;
    std::string warning;
  };
  const Case cases[] = {
      {"signature holds", false, ""},
      {"signature does not hold",
       true,
       "! <kuid:414141:2> : The files of asset <kuid:414141:2> do not match the package's signature\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContentPackage package;
    Vak::String error;
    ASSERT_TRUE(package.Read(error, "", plain.c_str())) << static_cast<const char*>(error);
    ContentPackageItem item = package.GetAsset(0);
    item.UpdateDSID();
    // The sum of the files as stored, one off: as a flipped bit in them.
    const Vak::PString dsid("dsid");
    if (c.damaged) item.SetChildString(dsid, ("1" + std::string(item.GetChildString(dsid).c_str())).c_str());
    const std::string written = source.Scratch(std::string(c.damaged ? "damaged" : "signed") + ".cdp");
    ASSERT_TRUE(package.Write(error, written.c_str())) << static_cast<const char*>(error);

    Installation install;
    const Result result = install.Run({"installcdp", written});
    EXPECT_EQ(result.out, c.warning + "+ <kuid:414141:2> : Committed asset <kuid:414141:2>\n"
                                      "+ <kuid:414141:2> : Installed asset <kuid:414141:2>\nOK (0 Errors, " +
                              std::string(c.damaged ? "1" : "0") + " Warnings)\n");
    EXPECT_EQ(result.code, 0);
  }
}

// createcdp signs every item, so a bit flipped in a file's stored bytes on
// the way is seen where the package is installed: every flip the signature
// sees names the asset in a warning, or the asset is refused. The format's
// signature is blind to some flips (the top bit of its sum drops out at
// each word), and so is every reader of the format: those are only counted.
TEST(VelmarUtilDataSafetyTest, EveryBitFlippedInAFileOfACreatedPackageIsSeen) {
  Installation source("source");
  const std::string folder = source.Scratch("flip");
  const std::string kuid = "<kuid:414141:77>";
  const std::string text = "one two three one two three four one two three four five six seven\r\n";
  e2e::WriteText(folder + "/config.txt", "kuid " + kuid + "\r\nkind \"scenery\"\r\nusername \"Flip\"\r\n");
  e2e::WriteText(folder + "/words.txt", text);
  ASSERT_EQ(source.Run({"installfrompath", folder}).code, 0);
  ASSERT_EQ(source.Run({"commit", kuid}).code, 0);
  const std::string package = source.Scratch("flip.cdp");
  const Result created = source.Run({"createcdp", package, kuid});
  ASSERT_EQ(created.code, 0) << created.out;

  ContentPackage read;
  Vak::String error;
  ASSERT_TRUE(read.Read(error, "", package.c_str())) << static_cast<const char*>(error);
  const ContentPackageItem item = read.GetAsset(0);
  ASSERT_TRUE(item.VerifyDSID());
  const Vak::PString words("words.txt");
  const ACSChunkPtr value = item.GetFiles()->FindChild(words);
  ASSERT_FALSE(value.IsNull());
  const std::string stored(reinterpret_cast<const char*>(value->GetData()), value->GetDataSize());
  const auto signature = [](const std::string& bytes) {
    return ComputeBlockChecksum(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
  };

  // One package per bit, each the created item under a KUID and file name
  // of its own, so that one batch installs them all and each line and file
  // tells which flip it comes from.
  const std::size_t bits = stored.size() * 8;
  std::string batch;
  std::vector<bool> blind(bits);
  for (std::size_t bit = 0; bit < bits; ++bit) {
    ContentPackage flipped;
    ContentPackageItem copy;
    copy.Assign(item);
    copy.SetChildKUID(Vak::PString("kuid"), KUID(414141, static_cast<int32_t>(1000 + bit), 0));
    ACSChunkPtr files = copy.GetFiles();
    files.SetChild(Vak::PString(("w" + std::to_string(bit) + ".txt").c_str()), files->FindChild(words));
    files.RemoveChild(words);
    ASSERT_TRUE(flipped.AddAsset(error, copy)) << static_cast<const char*>(error);
    const std::string path = source.Scratch("flip" + std::to_string(bit) + ".cdp");
    ASSERT_TRUE(flipped.Write(error, path.c_str())) << static_cast<const char*>(error);
    std::string bytes = e2e::ReadText(path);
    const std::size_t at = bytes.find(stored);
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(bytes.find(stored, at + 1), std::string::npos);
    bytes[at + bit / 8] = static_cast<char>(bytes[at + bit / 8] ^ (1 << (bit % 8)));
    blind[bit] = signature(bytes.substr(at, stored.size())) == signature(stored);
    e2e::WriteText(path, bytes);
    batch += "installcdp \"" + path + "\"\n";
  }

  Installation install;
  const Result result = install.RunBatch(batch);
  int damaged = 0;
  for (std::size_t bit = 0; bit < bits; ++bit) {
    SCOPED_TRACE("bit " + std::to_string(bit));
    const std::string flip = KUID(414141, static_cast<int32_t>(1000 + bit), 0).ToConfigText().c_str();
    const bool named = result.out.find("! " + flip + " : The files of asset " + flip +
                                       " do not match the package's signature\n") != std::string::npos;
    const bool refused = result.out.find("- " + flip + " : ") != std::string::npos;
    const std::string file = "w" + std::to_string(bit) + ".txt";
    if (!blind[bit]) {
      EXPECT_TRUE(named || refused) << result.out;
    } else if (!refused && e2e::LocalFolderHolding(install.Root(), file, text).empty()) {
      ++damaged;
    }
  }
  // What no check of the format can see, for the record.
  std::printf("%d of %zu flips the signature cannot see installed a damaged file\n", damaged, bits);
}

} // namespace
