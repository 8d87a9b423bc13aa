#include "assetdb/VADDependencyTable.h"

#include "BlockBytes.h"
#include "assetdb/KuidTable.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "Vak/Bexlorn/ByteOrder.h"
#include "content/DynamicBuffer.h"
#include "content/TStream.h"

namespace {

using Table = VADDependencyTable;

KUID K(int n) { return KUID(100, n, 0); }

KUIDList ListOf(std::initializer_list<KUID> kuids) {
  KUIDList list;
  for (const KUID& k : kuids) list.Append(k);
  return list;
}

std::vector<KUID> Items(const KUIDList& list) {
  std::vector<KUID> out;
  for (auto it = list.Begin(); !it.IsEnd(); ++it) out.push_back(*it);
  return out;
}

std::set<int> Contents(const KUIDList& list) {
  std::set<int> out;
  for (const KUID& k : Items(list)) out.insert(k.content);
  return out;
}

std::set<int> DependenciesOf(const Table& table, int n) {
  KUIDList list;
  table.GetDependencies(K(n), list);
  return Contents(list);
}

std::set<int> DependantsOf(const Table& table, int n, const KuidTable& replacements = KuidTable()) {
  KUIDList list;
  table.GetDependants(K(n), replacements, list);
  return Contents(list);
}

struct Flags {
  bool hasDependencies;
  bool hasDependants;
  bool operator==(const Flags&) const = default;
};

struct FakeRecords : VADDependencyRecords {
  std::set<int> known;       // content ids the index holds a record of
  std::map<int, Flags> flags;
  void SetDependencyFlags(const KUID& kuid, bool hasDependencies, bool hasDependants) override {
    if (known.count(kuid.content)) flags[kuid.content] = {hasDependencies, hasDependants};
  }
};

TEST(VADDependencyTableTest, KeepsBothDirectionsInStep) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::vector<int>>> sets;  // SetDependencies calls in order
    int asset;
    std::set<int> dependencies;
    std::set<int> dependants;
  };
  const Case cases[] = {
      {"an asset listing itself is its own dependant", {{1, {1, 2}}}, 1, {1, 2}, {1}},
      {"a replaced list leaves the old dependencies", {{1, {2, 3}}, {1, {3, 4}}}, 2, {}, {}},
      {"a dependency kept in the new list is added back", {{1, {2, 3}}, {1, {3, 4}}}, 3, {}, {1}},
      {"an empty list clears", {{1, {2}}, {1, {}}}, 2, {}, {}},
      {"several dependants", {{1, {3}}, {2, {3}}}, 3, {}, {1, 2}},
      {"a KUID never seen", {{1, {2}}}, 9, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table;
    for (const auto& [asset, deps] : c.sets) {
      KUIDList list;
      for (int d : deps) list.Append(K(d));
      table.SetDependencies(K(asset), list);
    }
    EXPECT_EQ(DependenciesOf(table, c.asset), c.dependencies);
    EXPECT_EQ(DependantsOf(table, c.asset), c.dependants);
  }
}

TEST(VADDependencyTableTest, NullKUIDsAreIgnoredAndListsKeepWhatTheyHold) {
  Table table;
  table.SetDependencies(KUID::Null(), ListOf({K(1)}));
  EXPECT_EQ(table.Count(), 0u);
  table.SetDependencies(K(1), ListOf({KUID::Null(), K(2), K(2)}));
  EXPECT_EQ(DependenciesOf(table, 1), std::set<int>{2});

  KUIDList list = ListOf({K(2)});
  table.GetDependencies(K(1), list);
  EXPECT_EQ(Items(list).size(), 1u) << "no duplicate appended";
  table.GetDependencies(KUID::Null(), list);
  EXPECT_EQ(Items(list).size(), 1u);
}

TEST(VADDependencyTableTest, DependantsOfWhatAnAssetReplaces) {
  Table table;
  table.SetDependencies(K(10), ListOf({K(1)}));  // 10 needs the old asset 1
  table.SetDependencies(K(11), ListOf({K(2)}));  // 11 needs 2, which replaces 1
  table.SetDependencies(K(12), ListOf({K(3)}));  // unrelated
  KuidTable replacements;
  ASSERT_TRUE(replacements.Insert(K(1), K(2)));
  EXPECT_EQ(DependantsOf(table, 2, replacements), (std::set<int>{10, 11}));
  EXPECT_EQ(DependantsOf(table, 1, replacements), (std::set<int>{10, 11}));
  EXPECT_EQ(DependantsOf(table, 3, replacements), std::set<int>{12});
}

TEST(VADDependencyTableTest, RecordsGetFlagsFromTheFinalSets) {
  Table table;
  FakeRecords records;
  records.known = {1, 2, 3};
  table.SetRecords(&records);
  table.SetDependencies(K(2), ListOf({K(3)}));
  table.SetDependencies(K(1), ListOf({K(2), K(7)}));  // 7 has no record
  EXPECT_EQ(records.flags[1], (Flags{true, false}));
  EXPECT_EQ(records.flags[2], (Flags{true, true}));
  EXPECT_EQ(records.flags[3], (Flags{false, true}));
  EXPECT_EQ(records.flags.count(7), 0u);

  table.SetDependencies(K(1), KUIDList());
  EXPECT_EQ(records.flags[1], (Flags{false, false}));
}

TEST(VADDependencyTableTest, RandomEditsKeepTheInvariant) {
  std::mt19937 rng(7);
  Table table;
  for (int round = 0; round < 400; ++round) {
    KUIDList list;
    const int n = static_cast<int>(rng() % 6);
    for (int i = 0; i < n; ++i) list.Append(K(static_cast<int>(rng() % 30)));
    table.SetDependencies(K(static_cast<int>(rng() % 30)), list);
  }
  for (auto it = table.Table().Begin(); !it.IsEnd(); ++it) {
    const auto& a = static_cast<const Table::DependencyInfo&>(*it.Node());
    for (const Table::DependencyInfo* b : a.dependencies) EXPECT_TRUE(b->dependants.count(const_cast<Table::DependencyInfo*>(&a)));
    for (const Table::DependencyInfo* b : a.dependants) EXPECT_TRUE(b->dependencies.count(const_cast<Table::DependencyInfo*>(&a)));
  }
}

using blocktest::AppendKuid;
using blocktest::Bytes;
using blocktest::ReadBlock;
using blocktest::WriteBlock;

// A block of the entries given: each a KUID, its dependencies and its
// dependants.
using StoredEntry = std::tuple<KUID, std::vector<KUID>, std::vector<KUID>>;
Bytes BlockOf(const std::vector<StoredEntry>& entries) {
  Bytes block;
  Vak::AppendLE16(block, 1);
  Vak::AppendLE32(block, static_cast<uint32_t>(entries.size()));
  for (const auto& [self, deps, dependants] : entries) {
    AppendKuid(block, self);
    Vak::AppendLE32(block, static_cast<uint32_t>(deps.size()));
    for (const KUID& k : deps) AppendKuid(block, k);
    Vak::AppendLE32(block, static_cast<uint32_t>(dependants.size()));
    for (const KUID& k : dependants) AppendKuid(block, k);
  }
  return block;
}

TEST(VADDependencyTableTest, BlockLayoutAndRoundTrip) {
  Table table;
  table.SetDependencies(K(1), ListOf({K(2)}));
  // Bucket order: 100 ^ (2 << 5) = 36 comes before 100 ^ (1 << 5) = 68.
  const Bytes expected = BlockOf({{K(2), {}, {K(1)}}, {K(1), {K(2)}, {}}});
  const Bytes bytes = WriteBlock(table);
  EXPECT_EQ(bytes, expected);

  Table again;
  ASSERT_TRUE(ReadBlock(again, bytes));
  EXPECT_EQ(WriteBlock(again), bytes);
  EXPECT_EQ(DependantsOf(again, 2), std::set<int>{1});
}

// A block in another order than the table's own (as another writer may
// leave it): saved without a question it goes back as read; after one, in the
// table's order, with the same answers either way.
TEST(VADDependencyTableTest, BlockNeverAskedIsWrittenBackAsRead) {
  const Bytes stored = BlockOf({{K(1), {K(2)}, {}}, {K(2), {}, {K(1)}}});
  Table reference;
  reference.SetDependencies(K(1), ListOf({K(2)}));

  Table table;
  ASSERT_TRUE(ReadBlock(table, stored));
  EXPECT_EQ(WriteBlock(table), stored);
  EXPECT_EQ(DependantsOf(table, 2), std::set<int>{1});
  EXPECT_EQ(table.Count(), 2u);
  EXPECT_EQ(WriteBlock(table), WriteBlock(reference));
}

TEST(VADDependencyTableTest, MalformedBlocksFailAndLeaveTheTableEmpty) {
  Table source;
  source.SetDependencies(K(1), ListOf({K(2), K(3)}));
  const Bytes good = WriteBlock(source);

  Bytes version2 = good;
  version2[0] = 2;
  Bytes zero;
  Vak::AppendLE16(zero, 1);
  Vak::AppendLE32(zero, 0);
  Bytes hugeCount(good.begin(), good.begin() + 2);
  Vak::AppendLE32(hugeCount, 0xFFFFFFFFu);

  Table table;
  EXPECT_TRUE(ReadBlock(table, zero));
  EXPECT_EQ(table.Count(), 0u);
  for (const Bytes& bad : {version2, hugeCount, Bytes()}) {
    table.SetDependencies(K(5), ListOf({K(6)}));
    EXPECT_FALSE(ReadBlock(table, bad));
    EXPECT_EQ(table.Count(), 0u);
  }
  for (std::size_t cut = 0; cut < good.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(ReadBlock(table, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut))));
    EXPECT_EQ(table.Count(), 0u);
  }
}

// Read where a view holds the bytes or from a copy of a stream's rest, a
// block gives the same table and leaves the stream just after it; a cut
// block fails either way. So does its length found without a read.
TEST(VADDependencyTableTest, InPlaceAndCopiedReadsAgreeAndStopAfterTheBlock) {
  Table source;
  source.SetDependencies(K(1), ListOf({K(2), K(3)}));
  source.SetDependencies(K(4), ListOf({K(1)}));
  const Bytes block = WriteBlock(source);
  Bytes followed = block;
  Vak::AppendLE32(followed, 0xC0FFEEu);
  const auto asView = [](const Bytes& b) {
    return std::unique_ptr<TStream>(new TView(b.data(), static_cast<uint32_t>(b.size())));
  };
  const auto asBuffer = [](const Bytes& b) {
    auto stream = std::make_unique<TBuffer>();
    stream->GetBuffer().Write(b.data(), static_cast<uint32_t>(b.size()));
    stream->GetBuffer().SetPosition(0);
    return std::unique_ptr<TStream>(std::move(stream));
  };
  for (const auto& make : {std::function<std::unique_ptr<TStream>(const Bytes&)>(asView), std::function<std::unique_ptr<TStream>(const Bytes&)>(asBuffer)}) {
    Table table;
    const std::unique_ptr<TStream> stream = make(followed);
    ASSERT_TRUE(table.Read(*stream));
    EXPECT_EQ(stream->ReadInt(), 0xC0FFEEu);
    EXPECT_EQ(WriteBlock(table), block);
    EXPECT_EQ(DependantsOf(table, 1), std::set<int>{4});
    const Bytes cut(block.begin(), block.end() - 1);
    EXPECT_FALSE(table.Read(*make(cut)));
    EXPECT_EQ(table.Count(), 0u);
  }
  // The length found ahead of a read is the read's own, and a read given it
  // keeps the same block; what the read refuses has none.
  std::size_t length = 0;
  ASSERT_TRUE(Table::BlockLength(followed.data(), followed.size(), length));
  EXPECT_EQ(length, block.size());
  // The same with the bytes there a few at a time, asked for no further
  // than the walk needs.
  std::size_t asked = 0;
  ASSERT_TRUE(Table::BlockLength(followed.data(), followed.size(), length, [&](std::size_t n) {
    asked = std::max(asked, n);
    return std::min(followed.size(), n + 3);
  }));
  EXPECT_EQ(length, block.size());
  EXPECT_LE(asked, block.size());
  Table table;
  TView stream(followed.data(), static_cast<uint32_t>(followed.size()));
  ASSERT_TRUE(table.Read(stream, nullptr, length));
  EXPECT_EQ(stream.ReadInt(), 0xC0FFEEu);
  EXPECT_EQ(WriteBlock(table), block);
  EXPECT_EQ(DependantsOf(table, 1), std::set<int>{4});
  Bytes version2 = block;
  version2[0] = 2;
  EXPECT_FALSE(Table::BlockLength(version2.data(), version2.size(), length));
  for (std::size_t cut = 0; cut < block.size(); ++cut) EXPECT_FALSE(Table::BlockLength(block.data(), cut, length));
}

// A question or change on a kept block makes only the entries it touches:
// the block stays kept, and the answers, the records' flags and the written
// bytes are those of the table read whole first, also when the block was
// indexed ahead on another thread. A block in another form than the table's
// own is read whole at the first question.
TEST(VADDependencyTableTest, EntriesMadeAloneAnswerAndWriteAsTheWholeTable) {
  Table source;
  for (int n = 2; n <= 40; ++n) source.SetDependencies(K(n), ListOf({K(n - 1), K(n % 7 + 50)}));
  source.SetDependencies(K(60), ListOf({K(3), K(20), K(51)}));
  // Entry order other than the table's own (which is 3, 2, 1).
  const Bytes foreign = BlockOf({{K(1), {K(3), K(2)}, {}}, {K(2), {}, {K(1)}}, {K(3), {}, {K(1)}}});
  const Bytes twice = BlockOf({{K(3), {}, {K(1)}}, {K(2), {}, {K(1)}}, {K(1), {K(2), K(3), K(2)}, {}}});
  const Bytes unnamed = BlockOf({{K(3), {}, {K(1)}}, {K(1), {K(3), K(2)}, {}}});
  // A negative asset is a question about the asset.
  struct Step {
    int asset;
    std::vector<KUID> dependencies;
  };
  struct Case {
    const char* what;
    Bytes block;
    bool kept;  // whether the block stays kept after the steps
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a question only", WriteBlock(source), true, {{-3, {}}}},
      {"new dependencies of a stored asset", WriteBlock(source), true, {{20, {K(5), K(70)}}}},
      {"a new asset on stored ones", WriteBlock(source), true, {{80, {K(60), K(2), K(1)}}}},
      {"dependencies dropped", WriteBlock(source), true, {{60, {}}, {2, {}}}},
      {"another entry order", foreign, false, {{3, {K(2)}}}},
      {"a set naming a KUID twice", twice, false, {{3, {K(2)}}}},
      {"a KUID named without an entry", unnamed, false, {{-1, {}}}},
  };
  const std::vector<int> asked = {1, 2, 3, 20, 51, 60, 70, 80, 99};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Alone, whole, alone after indexing ahead.
    Bytes written[3];
    std::map<int, std::pair<std::set<int>, std::set<int>>> answers[3];
    std::map<int, Flags> flags[3];
    for (const int mode : {0, 1, 2}) {
      const bool whole = mode == 1;
      Table table;
      FakeRecords records;
      for (int n = 0; n < 100; ++n) records.known.insert(n);
      table.SetRecords(&records);
      ASSERT_TRUE(ReadBlock(table, c.block));
      if (whole) table.Count();
      if (mode == 2) table.IndexAhead();
      for (const Step& step : c.steps) {
        KUIDList list;
        for (const KUID& k : step.dependencies) list.Append(k);
        if (step.asset < 0) DependantsOf(table, -step.asset);
        else table.SetDependencies(K(step.asset), list);
      }
      if (!whole) {
        EXPECT_EQ(table.HoldsStoredBlock(), c.kept);
      }
      written[mode] = WriteBlock(table);
      flags[mode] = records.flags;
      for (int n : asked) answers[mode][n] = {DependenciesOf(table, n), DependantsOf(table, n)};
      EXPECT_EQ(WriteBlock(table), written[mode]);
    }
    for (const int mode : {0, 2}) {
      EXPECT_EQ(answers[mode], answers[1]) << mode;
      EXPECT_EQ(flags[mode], flags[1]) << mode;
      EXPECT_EQ(written[mode], written[1]) << mode;
    }
  }
}

// A block read again while the one before is indexed ahead replaces it
// whole; one read whole at once has nothing to index.
TEST(VADDependencyTableTest, ABlockReadAgainWhileIndexedAheadReplacesIt) {
  Table first, second;
  for (int n = 2; n <= 300; ++n) first.SetDependencies(K(n), ListOf({K(n - 1), K(n % 7 + 500)}));
  for (int n = 2; n <= 30; ++n) second.SetDependencies(K(n), ListOf({K(n + 1)}));
  const Bytes before = WriteBlock(first), after = WriteBlock(second);
  Table table, reference;
  ASSERT_TRUE(ReadBlock(table, before));
  table.IndexAhead();
  ASSERT_TRUE(ReadBlock(table, after));
  ASSERT_TRUE(ReadBlock(reference, after));
  reference.Count();
  for (Table* t : {&table, &reference}) t->SetDependencies(K(40), ListOf({K(2)}));
  EXPECT_EQ(DependantsOf(table, 2), DependantsOf(reference, 2));
  EXPECT_EQ(WriteBlock(table), WriteBlock(reference));
  table.Count();
  table.IndexAhead();
  EXPECT_FALSE(table.HoldsStoredBlock());
}

} // namespace
