#include "cdp/PackageWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Vak/Bexlorn/String.h"
#include "cdp/ContentPackage.h"
#include "cdp/PackageFiles.h"
#include "cdp/PackageKeys.h"
#include "content/ACSFile.h"
#include "content/ResultsLog.h"
#include "tests/cdp/PackageTestSupport.h"

namespace {

using cdptest::Lines;
using cdptest::ReadBytes;
using cdptest::TempFolder;
using cdptest::WriteBytes;

const Vak::PString kNone;

// Limits that stream files far smaller than the real ones, through the
// smallest buffers, so that every file here crosses a buffer several times.
PackageLimits SmallLimits() {
  PackageLimits limits;
  limits.streamFrom = 100 * 1024;
  limits.bufferBytes = 0;
  return limits;
}

std::string Noise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string Text(std::size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += "signal " + std::to_string(i % 1013) + " track\r\n";
  text.resize(size);
  return text;
}

// An asset folder with large files that code smaller and that do not,
// sizes that end inside a word, small files and a sub-folder.
void MakeAsset(const std::string& folder) {
  ASSERT_TRUE(WriteBytes(folder + "/big.txt", Text(200 * 1024 + 3)));
  ASSERT_TRUE(WriteBytes(folder + "/art/noise.dat", Noise(180 * 1024 + 1, 7)));
  ASSERT_TRUE(WriteBytes(folder + "/art/small.im", Text(5000)));
  ASSERT_TRUE(WriteBytes(folder + "/tiny.txt", "abc"));
  ASSERT_TRUE(WriteBytes(folder + "/zz.wav", Noise(120 * 1024 + 2, 9)));
}

// A package of the folder once per compression, made as createcdp makes
// it: packed as stored, coded by the encoder, signed last.
void MakePackage(ContentPackage& package, const std::string& folder, PackageStreamedFiles* streamed) {
  const char* compressions[] = {"LZSS", ""};
  int content = 1;
  PackageEncoder encoder(streamed);
  for (const char* compression : compressions) {
    ResultsLog log;
    ACSChunkPtr files;
    ASSERT_TRUE(PackFolderFiles(files, folder.c_str(), kNone, log, kNone, nullptr, streamed));
    ContentPackageItem item;
    item.SetChildKUID(CDPKeys::Kuid(), KUID(414141, content++, 0));
    item.SetChildString(CDPKeys::Kind(), "scenery");
    // Tables with something in them: one dependency outside the package,
    // one inside, and an obsoleted asset.
    ACSChunkPtr table;
    table.SetChildKUID(Vak::PString("0"), KUID(414141, 90, 0));
    table.SetChildKUID(Vak::PString("1"), KUID(414141, 1, 0));
    item.SetChild(CDPKeys::KuidTable(), table);
    item.SetChildKUID(CDPKeys::ObsoletesKuid(), KUID(414141, 80 + content, 0));
    item.SetChildString(CDPKeys::Compression(), compression);
    item.SetFiles(files);
    Vak::String error;
    ASSERT_TRUE(package.AddAsset(error, item)) << static_cast<const char*>(error);
    if (*compression) encoder.Add(package.GetAsset(package.GetAssetCount() - 1).GetFiles());
  }
  ASSERT_TRUE(encoder.Finish());
  for (int i = 0; i < package.GetAssetCount(); ++i) package.GetAsset(i).UpdateDSID();
}

// The package of the folder written whole, from memory.
std::string WholeTreeBytes(const std::string& folder) {
  ContentPackage whole;
  MakePackage(whole, folder, nullptr);
  const std::vector<uint8_t> bytes = ChunkFileBinaryBytes(whole.Root().Get());
  return std::string(bytes.begin(), bytes.end());
}

// The items of a package one at a time, and the tables built as they pass;
// each written item's files are let go of, as createcdp does.
class ItemsOf final : public PackageItemFeed {
public:
  explicit ItemsOf(ContentPackage& package) : package_(package) {}
  void Start() override {
    next_ = 0;
    tables_ = PackageTables();
  }
  bool Next(Vak::PString& name, ACSChunkPtr& item) override {
    if (next_ > 0) package_.GetAsset(next_ - 1).RemoveChild(CDPKeys::Files());
    if (next_ == package_.GetAssetCount()) return false;
    ContentPackageItem asset = package_.GetAsset(next_++);
    Vak::String error;
    EXPECT_TRUE(tables_.Add(error, asset)) << static_cast<const char*>(error);
    name = asset.GetChildKUID(CDPKeys::Kuid(), KUID::Null()).ToConfigText();
    item = asset;
    return true;
  }
  bool Failed() const override { return false; }
  ACSChunkPtr Rest() override {
    ACSChunkPtr root;
    root.MakeContainer();
    tables_.SetOn(root);
    return root;
  }

private:
  ContentPackage& package_;
  PackageTables tables_;
  int next_ = 0;
};

// Written from the whole tree with its large files streamed, or item by
// item with or without them: the bytes of the whole tree written from memory.
TEST(PackageWriterTest, StreamedAndItemByItemWritesGiveTheBytesOfTheWholeTree) {
  TempFolder temp;
  MakeAsset(temp / "asset");
  const std::string expected = WholeTreeBytes(temp / "asset");

  const struct {
    const char* name;
    bool streaming;
    bool itemByItem;
  } cases[] = {{"streamed", true, false}, {"item by item", false, true}, {"item by item, streamed", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PackageStreamedFiles streamed(c.streaming ? SmallLimits() : PackageLimits());
    ContentPackage package;
    MakePackage(package, temp / "asset", &streamed);
    ASSERT_EQ(streamed.Empty(), !c.streaming);
    ItemsOf feed(package);
    PackageWriteFailure failure;
    std::string file;
    const std::string path = temp / (std::string(c.name) + ".cdp");
    ASSERT_TRUE(c.itemByItem ? WriteFedPackage(feed, path.c_str(), streamed, failure, file)
                             : WriteStreamedPackage(package.Root(), path.c_str(), streamed, failure, file));
    EXPECT_EQ(failure, PackageWriteFailure::kNone);
    const std::string written = ReadBytes(path);
    EXPECT_TRUE(written == expected) << written.size() << " bytes written, " << expected.size() << " expected";

    ContentPackage read;
    Vak::String error;
    ASSERT_TRUE(read.Read(error, "", path.c_str()));
    ASSERT_EQ(read.GetAssetCount(), 2);
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(read.GetAsset(i).VerifyDSID()) << i;
    EXPECT_GT(read.Root().GetChildContainer(CDPKeys::KuidTable()).GetChildCount(), 0);
    EXPECT_GT(read.Root().GetChildContainer(CDPKeys::ObsoleteTable()).GetChildCount(), 0);
  }
}

// The lines of a log whose keys give their parameters, in that order.
class ParameterText {
public:
  ParameterText() : earlier_(ResultsLog::GetTextResolver()) {
    ResultsLog::SetTextResolver([](const Vak::PString&) { return Vak::PString("$(FILE_PATH) $(FILE_SIZE) $(LIMIT)"); });
  }
  ~ParameterText() { ResultsLog::SetTextResolver(earlier_); }

private:
  ResultsLog::TextResolver earlier_;
};

// A file larger than a package holds is refused while packing, naming the
// file, its size and the limit; the limit given stands in for the format's.
TEST(PackageWriterTest, FileLargerThanAPackageHoldsIsRefusedWhilePacking) {
  TempFolder temp;
  const std::string big = temp / "asset/big.dat";
  ASSERT_TRUE(WriteBytes(big, Text(2000)));
  ASSERT_TRUE(WriteBytes(temp / "asset/small.txt", Text(100)));
  PackageLimits limits;
  limits.fileBytes = 1999;
  limits.streamFrom = 1000;
  PackageStreamedFiles streamed(limits);
  ParameterText parameters;
  ResultsLog log;
  ACSChunkPtr files;
  EXPECT_FALSE(PackFolderFiles(files, (temp / "asset").c_str(), kNone, log, kNone, nullptr, &streamed));
  EXPECT_EQ(Lines(log), std::vector<std::string>{"3 " + big + " 2000 1999"});
  EXPECT_TRUE(streamed.Empty());

  // The format's own limit, met by a file with no bytes on disk.
  const std::string huge = temp / "huge/huge.dat";
  ASSERT_TRUE(WriteBytes(huge, ""));
  {
    platform::File file;
    ASSERT_EQ(file.Open(huge.c_str(), platform::File::Access::Write, platform::File::Disposition::OpenExisting),
              platform::Error::None);
    ASSERT_EQ(file.Seek(int64_t{PackageFormatLimits::kBody} + 1, platform::File::Origin::Begin), platform::Error::None);
    ASSERT_EQ(file.SetEndOfFile(), platform::Error::None);
  }
  PackageStreamedFiles real;
  ResultsLog hugeLog;
  EXPECT_FALSE(PackFolderFiles(files, (temp / "huge").c_str(), kNone, hugeLog, kNone, nullptr, &real));
  EXPECT_EQ(Lines(hugeLog), std::vector<std::string>{"3 " + huge + " " + std::to_string(PackageFormatLimits::kBody + 1) +
                                                     " " + std::to_string(PackageFormatLimits::kBody)});
}

// A package that would pass the limit is not written: a file of that name
// stays as it was, and none is made where there was none.
TEST(PackageWriterTest, PackageLargerThanTheLimitIsNotWritten) {
  TempFolder temp;
  MakeAsset(temp / "asset");
  const struct {
    const char* what;
    bool before;
  } cases[] = {{"no file before", false}, {"a file before", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PackageLimits limits = SmallLimits();
    limits.packageBytes = 400 * 1024;
    PackageStreamedFiles streamed(limits);
    ContentPackage package;
    MakePackage(package, temp / "asset", &streamed);
    const std::string path = temp / "over.cdp";
    if (c.before) {
      ASSERT_TRUE(WriteBytes(path, "earlier"));
    }
    PackageWriteFailure failure;
    std::string file;
    EXPECT_FALSE(WriteStreamedPackage(package.Root(), path.c_str(), streamed, failure, file));
    EXPECT_EQ(failure, PackageWriteFailure::kTooLarge);
    EXPECT_EQ(ReadBytes(path), c.before ? "earlier" : "<missing>");
    std::vector<std::string> left = cdptest::ListTree(temp.Path());
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& e) { return e.find('/') == std::string::npos; }),
              c.before ? 1 : 0);
  }
}

// A streamed file that changed size since it was packed is not written.
TEST(PackageWriterTest, StreamedFileChangedSincePackingFailsTheWrite) {
  TempFolder temp;
  MakeAsset(temp / "asset");
  PackageStreamedFiles streamed(SmallLimits());
  ContentPackage package;
  MakePackage(package, temp / "asset", &streamed);
  ASSERT_TRUE(WriteBytes(temp / "asset/big.txt", Text(1000)));
  PackageWriteFailure failure;
  std::string file;
  const std::string path = temp / "changed.cdp";
  EXPECT_FALSE(WriteStreamedPackage(package.Root(), path.c_str(), streamed, failure, file));
  EXPECT_EQ(failure, PackageWriteFailure::kFileChanged);
  EXPECT_EQ(file, temp / "asset/big.txt");
  EXPECT_EQ(ReadBytes(path), "<missing>");
}

} // namespace
