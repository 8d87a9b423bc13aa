#include "cdp/PackageReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Vak/Bexlorn/ByteOrder.h"
#include "cdp/PackageFiles.h"
#include "content/ACSFileValue.h"
#include "content/LZSSCompress.h"
#include "tests/cdp/PackageTestSupport.h"
#include "tests/support/SampleBytes.h"

using cdptest::ListTree;
using cdptest::ReadBytes;
using cdptest::TempFolder;
using cdptest::WriteBytes;

namespace {

using Vak::PString;

std::string AsText(const sample::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A package of one asset holding `files` (names and bytes), packed with
// `compression`, at `path`.
void WritePackage(const TempFolder& temp, const std::vector<std::pair<std::string, std::string>>& files,
                  const char* compression, const std::string& path) {
  for (const auto& [name, bytes] : files) ASSERT_TRUE(WriteBytes(temp / ("in/" + name), bytes));
  ContentPackageItem item;
  item.SetChildKUID(PString("kuid"), KUID(1, 2, 0));
  item.SetChildString(PString("kind"), "scenery");
  item.SetChildString(PString("compression"), compression);
  ResultsLog log;
  ACSChunkPtr tree;
  ASSERT_TRUE(PackFolderFiles(tree, (temp / "in").c_str(), PString(), log, PString(compression)));
  item.SetFiles(tree);
  item.UpdateDSID();
  ContentPackage package;
  Vak::String error;
  ASSERT_TRUE(package.AddAsset(error, item));
  ASSERT_TRUE(package.Write(error, path.c_str())) << static_cast<const char*>(error);
}

// What extracting the item gives: whether it went, the error, and each
// file's bytes (or "<missing>").
struct Extracted {
  bool signature = false;
  bool ok = false;
  std::string error;
  std::vector<std::string> listing;
  std::vector<std::string> bytes;
  bool operator==(const Extracted&) const = default;
};
Extracted Extract(ContentPackageItem item, const std::string& folder,
                  const std::vector<std::pair<std::string, std::string>>& files) {
  Extracted out;
  out.signature = item.VerifyDSID();
  Vak::String error;
  out.ok = WritePackageFiles(error, item.GetFiles(), folder.c_str(), item.GetCompression());
  out.error = static_cast<const char*>(error);
  out.listing = ListTree(folder);
  for (const auto& file : files) out.bytes.push_back(ReadBytes(folder + "/" + file.first));
  return out;
}

// An item read in parts keeps its files in the package and writes them
// through a window: the bytes installed are those of the whole tree, at
// sizes about the window's edges (its input buffer, the output it keeps for
// matches and the room behind it), coded and stored alike.
TEST(PackageReaderTest, FilesLeftInThePackageExtractAsTheWholeTree) {
  const std::size_t kOutputWindow = (std::size_t{1} << 20) + (std::size_t{1} << 16);
  std::vector<std::pair<std::string, std::string>> files = {
      {"empty.txt", ""},
      {"four.txt", "abcd"},
      {"five.txt", "abcde"},
      {"input.txt", AsText(sample::Text(Vak::LZSSCompress::kStreamBufferFloor + 1))},
      {"art/window.txt", AsText(sample::Text(kOutputWindow))},
      {"art/past.txt", AsText(sample::Text(kOutputWindow + 1))},
      {"noise.dat", AsText(sample::Random(kOutputWindow + 3, 9))},
  };
  for (const char* compression : {"LZSS", ""}) {
    SCOPED_TRACE(std::string("compression \"") + compression + "\"");
    TempFolder temp;
    const std::string path = temp / "p.cdp";
    WritePackage(temp, files, compression, path);
    ContentPackage whole;
    Vak::String error;
    ASSERT_TRUE(whole.Read(error, nullptr, path.c_str()));
    // Every item in parts and every value in the package file.
    PackageReader reader(PackageReader::Options{0, 1});
    ASSERT_TRUE(reader.Open(error, path.c_str())) << static_cast<const char*>(error);
    ASSERT_EQ(reader.GetAssetCount(), 1);
    ContentPackageItem item = reader.ReadAsset(0);
    EXPECT_NE(ACSFileValue::OnDisk(item.GetFiles().GetChildContainer(PString("art"))->FindChild(PString("past.txt"))),
              nullptr);

    const Extracted streamed = Extract(item, temp / "streamed", files);
    EXPECT_TRUE(streamed.signature);
    EXPECT_TRUE(streamed.ok) << streamed.error;
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_TRUE(streamed.bytes[i] == files[i].second) << files[i].first;
    EXPECT_EQ(streamed, Extract(whole.GetAsset(0), temp / "whole", files));
  }
}

// A package damaged in a large file's bytes: the signature fails and the
// extraction stops where it stops for the whole tree, leaving no file
// behind that did not decode.
TEST(PackageReaderTest, DamagedFileInThePackageFailsAsInTheWholeTree) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"big.txt", AsText(sample::Text(600000))},
      {"after.txt", "after"},
  };
  TempFolder temp;
  const std::string path = temp / "p.cdp";
  WritePackage(temp, files, "LZSS", path);
  const std::string bytes = ReadBytes(path);
  const std::size_t name = bytes.find("big.txt");
  ASSERT_NE(name, std::string::npos);
  // The record's size field comes before its name; the value after its name
  // and type is the file's 32-bit size, then the coded block.
  const std::size_t block = name + 8 + 1 + 4;
  const std::size_t coded = Vak::GetLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + name - 5) - 10 - 4;
  ASSERT_LT(block + coded, bytes.size());
  int refused = 0;
  // The size field, the header byte, the first tokens, the middle, the end.
  for (const std::size_t at : {block - 2, block, block + 3, block + coded / 2, block + coded - 1}) {
    SCOPED_TRACE(at);
    std::string damaged = bytes;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x5A);
    ASSERT_TRUE(WriteBytes(path, damaged));
    ContentPackage whole;
    Vak::String error;
    ASSERT_TRUE(whole.Read(error, nullptr, path.c_str()));
    PackageReader reader(PackageReader::Options{0, 1});
    ASSERT_TRUE(reader.Open(error, path.c_str()));
    const std::string out = temp / ("streamed-" + std::to_string(at));
    const Extracted streamed = Extract(reader.ReadAsset(0), out, files);
    Extracted fromWhole = Extract(whole.GetAsset(0), temp / ("whole-" + std::to_string(at)), files);
    EXPECT_EQ(streamed.signature, fromWhole.signature);
    EXPECT_EQ(streamed.ok, fromWhole.ok);
    EXPECT_EQ(streamed.error, fromWhole.error);
    EXPECT_EQ(streamed.listing, fromWhole.listing);
    EXPECT_TRUE(streamed.bytes == fromWhole.bytes);
    refused += fromWhole.ok ? 0 : 1;
  }
  EXPECT_GE(refused, 4);
}

} // namespace
