// The asset-list merge over lists the server sends: lines taken from the
// decompressed pieces as they come, and lists past their bounds refused.
#include <gtest/gtest.h>

#include <zlib.h>

#include <string>
#include <vector>

#include "assetdb/VADAssetIndex.h"
#include "net/VADDownloadStation.h"
#include "platform/os/Env.h"
#include "tests/content/LogCapture.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using content::test::LogCapture;
using List = VADDownloadStation::ListResult;

// The line pauses, and only those, are skipped.
class NoPauses : public platform::EnvWrapper {
public:
  NoPauses() : EnvWrapper(platform::Env::Current()) {}
  void SleepMilliseconds(uint32_t) override {}
};

// Writes `parts` one after another, `repeat` times each, into one gzip file;
// a bomb is written without ever being whole in memory.
struct Part {
  std::string text;
  uint64_t repeat = 1;
};
void WriteGzip(const std::string& path, const std::vector<Part>& parts) {
  gzFile out = gzopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  for (const Part& part : parts) {
    for (uint64_t i = 0; i < part.repeat; ++i)
      ASSERT_EQ(gzwrite(out, part.text.data(), static_cast<unsigned>(part.text.size())),
                static_cast<int>(part.text.size()));
  }
  ASSERT_EQ(gzclose(out), Z_OK);
}

std::string Line(int content, const std::string& name) {
  return "<kuid:300:" + std::to_string(content) + "> scenery " + std::to_string(content) + " " + name + "\n";
}

class AssetListTest : public ::testing::Test {
protected:
  void SetUp() override {
    gVadAssetIndex.Clear();
    gVadAssetIndex.ClearDirtyFlags();
  }
  void TearDown() override {
    gVadAssetIndex.Clear();
    gVadAssetIndex.ClearDirtyFlags();
  }
  List Load(const std::vector<Part>& parts) {
    const std::string path = dir_ / "list.gz";
    WriteGzip(path, parts);
    return station_.LoadAssetList(path.c_str());
  }
  static bool Has(int content) { return gVadAssetIndex.Find(KUID(300, content, 0)) != nullptr; }

  platform::test::TempFolder dir_;
  NoPauses env_;
  platform::ScopedEnv useEnv_{env_};
  VADDownloadStation station_{false};
};

TEST_F(AssetListTest, LinesAcrossPiecesMergeWhole) {
  // Lines of every length mod the piece size, so some straddle a piece
  // boundary; the last has no line end.
  std::string text;
  int count = 0;
  while (text.size() < 2 * VADDownloadStation::kListPieceBytes + 1000) {
    ++count;
    text += Line(count, "Name" + std::string(static_cast<size_t>(count % 37), 'n'));
  }
  text.pop_back();
  EXPECT_EQ(Load({{text}}), List::kMerged);
  EXPECT_EQ(gVadAssetIndex.RecordCount(), static_cast<uint32_t>(count));
  for (int i = 1; i <= count; ++i) {
    const VADAssetInfo* record = gVadAssetIndex.Find(KUID(300, i, 0));
    ASSERT_NE(record, nullptr) << i;
    ASSERT_EQ(std::string(record->name), "Name" + std::string(static_cast<size_t>(i % 37), 'n')) << i;
  }
}

TEST_F(AssetListTest, ALineIsBoundedNotTheListBeforeIt) {
  const uint32_t most = VADDownloadStation::kMaxListLineBytes;
  // Padded with blanks to the bound, the line is still a line.
  std::string longest = Line(2, "Longest");
  longest.insert(longest.size() - 1, most - (longest.size() - 1), ' ');
  ASSERT_EQ(longest.size(), most + 1);
  EXPECT_EQ(Load({{Line(1, "First") + longest + Line(3, "Third")}}), List::kMerged);
  EXPECT_TRUE(Has(1) && Has(2) && Has(3));
  EXPECT_EQ(std::string(gVadAssetIndex.Find(KUID(300, 2, 0))->name), "Longest");

  // One byte more refuses the list there.
  gVadAssetIndex.Clear();
  longest.insert(0, " ");
  LogCapture log;
  EXPECT_EQ(Load({{Line(1, "First") + longest + Line(3, "Third")}}), List::kRefused);
  EXPECT_TRUE(Has(1));
  EXPECT_FALSE(Has(2) || Has(3));
  EXPECT_EQ(log.Count("has a line longer than 65536 bytes, list refused"), 1) << log.Text();
}

TEST_F(AssetListTest, ABombOfNulBytesIsRefusedAtItsFirstLine) {
  // 64 MiB of NUL bytes without a line end, in a 64 KiB file.
  LogCapture log;
  const std::string zeros(1 << 20, '\0');
  EXPECT_EQ(Load({{Line(1, "Before")}, {zeros, 64}, {"\n" + Line(2, "After")}}), List::kRefused);
  EXPECT_TRUE(Has(1));
  EXPECT_FALSE(Has(2));
  EXPECT_EQ(log.Count("list refused"), 1) << log.Text();
  // What was merged before the refusal counts as a change.
  EXPECT_NE(gVadAssetIndex.DirtyFlags() & VADAssetIndex::kDirtyRecords, 0u);
}

TEST_F(AssetListTest, ABombOfShortLinesIsRefusedAtTheListBound) {
  // Lines no list holds, each within the line bound, past the list bound;
  // a real line after them is never reached.
  const std::string junk = "x" + std::string(60000, ' ') + "\n";
  const uint64_t lines = VADDownloadStation::kMaxListBytes / junk.size() + 1;
  LogCapture log;
  EXPECT_EQ(Load({{Line(1, "Before")}, {junk, lines}, {Line(2, "After")}}), List::kRefused);
  EXPECT_TRUE(Has(1));
  EXPECT_FALSE(Has(2));
  EXPECT_EQ(log.Count("is larger than 268435456 bytes, list refused"), 1) << log.Text();
}

}  // namespace
