/*
 * Exercises the sorted alpha-blend cache and the unsorted one against a recording Display.
 * MakeChunk puts vertex i at x = i, so every distance the caches measure is known in advance, and
 * At places each entry by translation alone. Each test adds chunks, calls Render, then compares
 * the recorded call names and arguments, either all of them or only the draws that Draws keeps.
 * The rendering-disabled switch is a static on RenderingCache, so the fixture clears it before and
 * after every test that uses it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "assets3d/AlphaBlendCacheUnsorted.h"
#include "assets3d/VelmarAlphaBlendCache.h"
#include "engine/dorvix/Display.h"
#include "engine/dorvix/GeometryChunk.h"
#include "engine/dorvix/Material.h"

namespace {

using Vak::Display;
using Vak::GeometryChunk;
using Vak::Matrix4;
using Vak::Vector3;
using Vak::VelmarAlphaBlendCache;

using ChunkPtr = std::unique_ptr<GeometryChunk, void (*)(GeometryChunk*)>;

// A chunk of `vertices` positions along x (vertex i at x = i), with the
// indices given and the type bits set.
ChunkPtr MakeChunk(unsigned vertices, const std::vector<uint16_t>& indices, uint32_t typeBits,
                   int geometryType = Vak::Material::kTriangleList) {
  // Only a position item is added, so the chunk carries nothing but the positions written below.
  Vak::VertexType type;
  type.Add(Vak::kItemPosition);
  // The index count comes from the vector, so an empty vector makes a chunk with no indices, which
  // the caches draw whole (see DrawsBackToFront).
  auto* chunk = new GeometryChunk(type, vertices, 0, unsigned(indices.size()), 0, geometryType,
                                  Vak::StandardChunkHint());
  // The type bits are set apart from geometryType, which lets a case make the two disagree
  // (list_claiming_more_than_its_indices).
  chunk->SetFlags(typeBits);
  auto positions = chunk->GetItem<Vector3>(Vak::kItemPosition);
  for (unsigned i = 0; i < vertices; ++i) positions[i] = {float(i), 0, 0};
  // Indices are copied as given, even one past the last vertex, as index_past_the_vertices needs.
  std::copy(indices.begin(), indices.end(), chunk->GetIndices());
  // The deleter drops a reference instead of deleting, because the chunk is reference counted.
  return ChunkPtr(chunk, [](GeometryChunk* c) { c->ReleaseReference(); });
}

Matrix4 At(float x, float y, float z) {
  Matrix4 m;
  // Only the translation column (m[0..2][3]) is written, so an entry's measured distance comes
  // from these three numbers.
  m.m[0][3] = x, m.m[1][3] = y, m.m[2][3] = z;
  return m;
}

std::vector<Display::Call> Draws(const Display& display) {
  std::vector<Display::Call> draws;
  // State calls are dropped, so a test can count the draws and read their arguments on their own.
  for (const auto& call : display.GetCalls())
    if (call.name == "RenderGeometry" || call.name == "RenderPrimitives") draws.push_back(call);
  return draws;
}

// Both hooks clear the static disabled flag, so a test that sets it cannot leak it into the next.
struct Fixture : ::testing::Test {
  void SetUp() override { Vak::RenderingCache::SetRenderingDisabled(false); }
  void TearDown() override { Vak::RenderingCache::SetRenderingDisabled(false); }
  Display display;
  Vak::AlphaBlendDrawer drawer;
};

using VelmarAlphaBlendCacheTest = Fixture;
using AlphaBlendCacheUnsortedTest = Fixture;

// The cases fit buckets 5 units wide, clamped at 199: 4.9 / 5 = 0.98 gives 0, 5.5 gives 1, 352 / 5
// = 70.4 gives 70, and 999 / 5 = 199.8, 10000 and 1e18 all give 199.
TEST(VelmarAlphaBlendCacheBuckets, DistanceToBucket) {
  struct Case {
    float distance;
    int bucket;
  };
  const Case cases[] = {{999.0f, 199}, {10000.0f, 199}, {4.9f, 0}, {0.0f, 0}, {5.5f, 1}, {352.0f, 70},
                        {1e18f, 199}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    const float measured = VelmarAlphaBlendCache::Distance({0, 0, c.distance});
    // Distance may approximate within 0.2 %, but at 0 the tolerance is 0, so a point at the eye
    // must measure exactly 0.
    EXPECT_NEAR(measured, c.distance, c.distance * 0.002f);
    EXPECT_EQ(VelmarAlphaBlendCache::BucketOf(measured), c.bucket);
    VelmarAlphaBlendCache cache;
    auto chunk = MakeChunk(3, {0, 1, 2}, GeometryChunk::kTypeTriangleList);
    // The case places the entry along x while Distance was measured along z, so the bucket depends
    // on distance alone, not on the axis; a null drawer is accepted by Add.
    cache.Add(nullptr, chunk.get(), nullptr, At(c.distance, 0, 0));
    EXPECT_EQ(cache.BucketCount(c.bucket), 1u);
    EXPECT_FALSE(cache.IsEmpty());
  }
}

// Near entries draw their sorted primitives; from bucket 70 on the chunk
// draws with its own indices.
TEST_F(VelmarAlphaBlendCacheTest, SortedOnlyBelowBucket70) {
  struct Case {
    float distance;
    const char* drawn;
  };
  // 345 falls in bucket 69 and 352 in bucket 70, so these two cases straddle the point where
  // sorting stops.
  const Case cases[] = {{10.0f, "RenderPrimitives"}, {345.0f, "RenderPrimitives"}, {352.0f, "RenderGeometry"},
                        {999.0f, "RenderGeometry"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    VelmarAlphaBlendCache cache;
    // Two triangles share an edge, so a sorted draw reports a RenderPrimitives call and an
    // unsorted one a RenderGeometry call.
    auto chunk = MakeChunk(4, {0, 1, 2, 1, 2, 3}, GeometryChunk::kTypeTriangleList);
    display.ClearCalls();
    cache.Add(&drawer, chunk.get(), nullptr, At(0, 0, c.distance));
    cache.Render(display, 0);
    auto draws = Draws(display);
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].name, c.drawn);
    // Render draws the entries and then empties the cache.
    EXPECT_TRUE(cache.IsEmpty());
  }
}

// Index sets of the primitives in a sorted buffer, one per primitive.
std::vector<std::vector<double>> Primitives(const Display::Call& draw, unsigned per) {
  std::vector<std::vector<double>> primitives;
  // The first three args are a header (args[1] is the primitive count, args[2] the primitive
  // type); the bound at + per drops any trailing partial group.
  for (std::size_t at = 3; at + per <= draw.args.size(); at += per)
    primitives.emplace_back(draw.args.begin() + long(at), draw.args.begin() + long(at + per));
  return primitives;
}

// Sorted primitives: how many, in which order, with which indices. Vertex i
// sits at x = i; the eye looks from x = -10, so higher indices are farther
// and draw first.
TEST_F(VelmarAlphaBlendCacheTest, PrimitiveSorting) {
  using P = std::vector<std::vector<double>>;
  struct Case {
    const char* name;
    uint32_t bits;
    unsigned vertices;
    std::vector<uint16_t> indices;
    unsigned per;
    P expected;
    int geometryType = Vak::Material::kTriangleList;
  };
  // Worked strip example: 6 indices give 6 − 2 = 4 triangles (0,1,2), (1,2,3), (2,3,4), (3,4,5);
  // the odd ones become (2,1,3) and (4,3,5); their centres lie at x = 1, 2, 3, 4, so the farthest,
  // (4,3,5), comes first. A fan of 5 gives 3 triangles (0,i,i+1).
  const Case cases[] = {
      // Odd strip primitives swap their first two indices, keeping the winding.
      {"strip_of_6_sorts_4", GeometryChunk::kTypeTriangleStrip, 6, {0, 1, 2, 3, 4, 5}, 3,
       P{{4, 3, 5}, {2, 3, 4}, {2, 1, 3}, {0, 1, 2}}},
      {"fan_keeps_its_first_index", GeometryChunk::kTypeTriangleFan, 5, {0, 1, 2, 3, 4}, 3,
       P{{0, 3, 4}, {0, 2, 3}, {0, 1, 2}}},
      {"triangle_list", GeometryChunk::kTypeTriangleList, 6, {0, 1, 2, 3, 4, 5}, 3, P{{3, 4, 5}, {0, 1, 2}}},
      {"points", GeometryChunk::kTypePoints, 3, {1, 0, 2}, 1, P{{2}, {1}, {0}}},
      {"line_list", GeometryChunk::kTypeLineList, 4, {0, 1, 2, 3}, 2, P{{2, 3}, {0, 1}}},
      {"line_strip", GeometryChunk::kTypeLineStrip, 3, {0, 1, 2}, 2, P{{1, 2}, {0, 1}}},
      // Too few indices for one primitive: nothing to sort, drawn whole.
      {"short_strip", GeometryChunk::kTypeTriangleStrip, 2, {0, 1}, 3, P{}},
      {"short_line_strip", GeometryChunk::kTypeLineStrip, 1, {0}, 2, P{}},
      {"empty_fan", GeometryChunk::kTypeTriangleFan, 1, {}, 3, P{}},
      // The chunk claims 5 primitives (a point list) though 7 indices hold
      // two triangles.
      {"list_claiming_more_than_its_indices", GeometryChunk::kTypeTriangleList, 7, {0, 1, 2, 3, 4, 5, 6}, 3,
       P{{3, 4, 5}, {0, 1, 2}}, Vak::Material::kPointList},
      // Index 9 has no vertex: its triangle's centre comes from 0 and 1.
      {"index_past_the_vertices", GeometryChunk::kTypeTriangleList, 4, {0, 1, 9, 1, 2, 3}, 3,
       P{{1, 2, 3}, {0, 1, 9}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VelmarAlphaBlendCache cache;
    auto chunk = MakeChunk(c.vertices, c.indices, c.bits, c.geometryType);
    display.ClearCalls();
    // At(10,0,0) puts every vertex 10 to 14 units from the eye, all below bucket 70, so sorting
    // applies whenever there is a whole primitive.
    cache.Add(&drawer, chunk.get(), nullptr, At(10, 0, 0));
    cache.Render(display, 0);
    auto draws = Draws(display);
    ASSERT_EQ(draws.size(), 1u);
    // With no whole primitive the chunk is not sorted and draws through RenderGeometry.
    if (c.expected.empty()) {
      EXPECT_EQ(draws[0].name, "RenderGeometry");
      continue;
    }
    ASSERT_EQ(draws[0].name, "RenderPrimitives");
    EXPECT_EQ(draws[0].args[1], double(c.expected.size()));  // primitives
    // The recorded type follows the type bits, not the geometryType given to the chunk.
    EXPECT_EQ(draws[0].args[2], double(GeometryChunk::PrimitiveTypeForTypeBits(c.bits)));
    // Three header args, then per indices for each sorted primitive.
    EXPECT_EQ(draws[0].args.size(), 3 + c.expected.size() * c.per);
    EXPECT_EQ(Primitives(draws[0], c.per), c.expected);
  }
}

// SortItem pairs a primitive number with a distance. The greater distance wins first ({7,9} before
// {1,4}); at equal distance the lower primitive wins; identical items give false, so the order
// stays strict.
TEST(VelmarAlphaBlendCacheCompare, FartherFirstThenByPrimitive) {
  using Item = VelmarAlphaBlendCache::SortItem;
  struct Case {
    Item a, b;
    bool before;
  };
  const Case cases[] = {
      {{7, 9.0f}, {1, 4.0f}, true},  {{1, 4.0f}, {7, 9.0f}, false}, {{1, 4.0f}, {7, 4.0f}, true},
      {{7, 4.0f}, {1, 4.0f}, false}, {{3, 4.0f}, {3, 4.0f}, false},
  };
  const VelmarAlphaBlendCache cache;
  const VelmarAlphaBlendCache::Compare compare = cache.GetCompare();
  ASSERT_NE(compare, nullptr);
  for (const Case& c : cases)
    EXPECT_EQ(compare(c.a, c.b), c.before) << c.a.primitive << "@" << c.a.distance << " against " << c.b.primitive
                                           << "@" << c.b.distance;
}

// A cache whose comparison puts the nearest primitive first.
class NearFirstCache : public VelmarAlphaBlendCache {
public:
  Compare GetCompare() const override {
    // The lambda captures nothing, so it converts to the Compare function pointer that Render
    // calls through the virtual GetCompare.
    return [](const SortItem& a, const SortItem& b) { return a.distance < b.distance; };
  }
};

TEST_F(VelmarAlphaBlendCacheTest, PrimitivesSortByTheCachesComparison) {
  NearFirstCache cache;
  // The triangle centres lie at x = 1, 7 and 4; nearest first they come out as (0,1,2), (3,4,5),
  // (6,7,8), which is the reverse of the base cache's order.
  auto chunk = MakeChunk(9, {0, 1, 2, 6, 7, 8, 3, 4, 5}, GeometryChunk::kTypeTriangleList);
  cache.Add(&drawer, chunk.get(), nullptr, At(10, 0, 0));
  cache.Render(display, 0);
  auto draws = Draws(display);
  ASSERT_EQ(draws.size(), 1u);
  ASSERT_EQ(draws[0].name, "RenderPrimitives");
  EXPECT_EQ(Primitives(draws[0], 3), (std::vector<std::vector<double>>{{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}));
}

// Across buckets and inside one, the farthest entry draws first; each
// entry with blend factors (4, 5), inside the cache's blend state.
TEST_F(VelmarAlphaBlendCacheTest, DrawsBackToFront) {
  VelmarAlphaBlendCache cache;
  // Buckets: 20 and 21 both fall in bucket 4, 900 in 180, 400 in 80, 5000 clamps to 199, and 1
  // falls in 0. Hence ids 14, 11, 12, then 13 (21) before 10 (20) inside bucket 4, then 15.
  const float distances[] = {20.0f, 900.0f, 400.0f, 21.0f, 5000.0f, 1.0f};
  std::vector<ChunkPtr> chunks;
  for (std::size_t i = 0; i < std::size(distances); ++i) {
    // Vertex count tells the entries apart; the chunks draw whole.
    chunks.push_back(MakeChunk(unsigned(10 + i), {}, GeometryChunk::kTypeTriangleList));
    cache.Add(&drawer, chunks.back().get(), nullptr, At(0, distances[i], 0));
  }
  cache.Render(display, 0);
  std::vector<double> order;
  for (const auto& draw : Draws(display)) order.push_back(draw.args[0]);
  EXPECT_EQ(order, (std::vector<double>{14, 11, 12, 13, 10, 15}));

  using C = Display::Call;
  // The blend state is entered once, before the first draw.
  std::vector<C> expected = {{"SetAlphaTestMode", {0}}, {"SetAlphaBlendMode", {1}}, {"SetDepthWriteMode", {0}}};
  for (double id : order) {
    // Each entry sets its blend function (4, 5) again right before its own draw.
    expected.push_back({"SetAlphaBlendFunction", {4, 5}});
    expected.push_back({"RenderGeometry", {id, 0}});
  }
  // On the way out the blend function is set to (1, 0), not to what the display held before; the
  // unsorted cache below restores the earlier value instead.
  for (const C& c : std::vector<C>{{"SetAlphaBlendFunction", {1, 0}},
                                   {"SetAlphaBlendMode", {0}},
                                   {"SetAlphaTestMode", {0}},
                                   {"SetDepthWriteMode", {1}}})
    expected.push_back(c);
  // The whole call list must match, so any extra or reordered state call fails.
  EXPECT_EQ(display.GetCalls(), expected);
  EXPECT_TRUE(cache.IsEmpty());
}

TEST_F(VelmarAlphaBlendCacheTest, BucketSetsPushAndPop) {
  VelmarAlphaBlendCache cache;
  auto outer = MakeChunk(3, {}, GeometryChunk::kTypeTriangleList);
  auto inner = MakeChunk(4, {}, GeometryChunk::kTypeTriangleList);
  cache.Add(&drawer, outer.get(), nullptr, At(0, 0, 500));
  // Enter with false leaves the set where it is; with true it pushes, and CurrentSet becomes 200.
  cache.Enter(display, nullptr, false);
  EXPECT_EQ(cache.CurrentSet(), 0u);
  cache.Enter(display, nullptr, true);
  EXPECT_EQ(cache.CurrentSet(), 200u);
  // IsEmpty looks only at the current set: outer is still held in set 0, yet the pushed set
  // reports empty.
  EXPECT_TRUE(cache.IsEmpty());
  cache.Add(&drawer, inner.get(), nullptr, At(0, 0, 500));
  // Leave with true draws the pushed set and pops back to set 0, where outer still waits.
  cache.Leave(display, nullptr, true);
  EXPECT_EQ(cache.CurrentSet(), 0u);
  // Leaving drew the inner set only.
  auto draws = Draws(display);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].args[0], 4);
  EXPECT_FALSE(cache.IsEmpty());
  // A second push reuses the set and starts it empty.
  cache.Enter(display, nullptr, true);
  EXPECT_TRUE(cache.IsEmpty());
  cache.Leave(display, nullptr, true);
  // The calls are cleared so that only Render's draw is counted, which shows the empty second push
  // added nothing.
  display.ClearCalls();
  cache.Render(display, 0);
  draws = Draws(display);
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(draws[0].args[0], 3);
}

TEST_F(VelmarAlphaBlendCacheTest, ResetEmptiesAndDisabledRenderingDrawsNothing) {
  VelmarAlphaBlendCache cache;
  auto chunk = MakeChunk(3, {0, 1, 2}, GeometryChunk::kTypeTriangleList);
  cache.Add(&drawer, chunk.get(), nullptr, At(0, 0, 10));
  Vak::RenderingCache::SetRenderingDisabled(true);
  // With rendering disabled, Render records nothing and keeps its entries; Reset then drops them
  // without drawing.
  cache.Render(display, 0);
  EXPECT_TRUE(display.GetCalls().empty());
  EXPECT_FALSE(cache.IsEmpty());
  cache.Reset();
  EXPECT_TRUE(cache.IsEmpty());
}

TEST_F(VelmarAlphaBlendCacheTest, SortRangeDerivesAFifth) {
  VelmarAlphaBlendCache cache;
  EXPECT_EQ(cache.GetSortRangeDerived(), 50);
  cache.SetSortRange(101.0f);
  // 101 / 5 = 20.2 truncates to 20; the range set is kept as given.
  EXPECT_EQ(cache.GetSortRangeDerived(), 20);
  EXPECT_EQ(cache.GetSortRange(), 101.0f);
}

TEST_F(AlphaBlendCacheUnsortedTest, DrawsInOrderAndRestoresTheBlendFunction) {
  Vak::AlphaBlendCacheUnsorted cache;
  EXPECT_EQ(cache.GetCacheID(), Vak::PString("AlphaBlendCacheUnsorted"));
  auto far = MakeChunk(3, {}, GeometryChunk::kTypeTriangleList);
  auto near = MakeChunk(4, {}, GeometryChunk::kTypeTriangleList);
  // Near is added before far, and the draws follow that order (4 vertices, then 3) whatever the
  // distances.
  cache.Add(&drawer, near.get(), nullptr, At(0, 0, 1));
  cache.Add(&drawer, far.get(), nullptr, At(0, 0, 900));
  display.SetAlphaBlendFunction(2, 3);
  cache.Render(display, 0);
  using C = Display::Call;
  // The first (2, 3) is the test's own call. Render then sets (4, 5) once, before the modes rather
  // than before each draw, and restores the (2, 3) found earlier.
  const std::vector<C> expected = {{"SetAlphaBlendFunction", {2, 3}}, {"SetAlphaBlendFunction", {4, 5}},
                                   {"SetAlphaTestMode", {0}},         {"SetAlphaBlendMode", {1}},
                                   {"SetDepthWriteMode", {0}},        {"RenderGeometry", {4, 0}},
                                   {"RenderGeometry", {3, 0}},        {"SetAlphaBlendFunction", {2, 3}},
                                   {"SetAlphaBlendMode", {0}},        {"SetAlphaTestMode", {0}},
                                   {"SetDepthWriteMode", {1}}};
  EXPECT_EQ(display.GetCalls(), expected);
  // Render does not empty this cache; only Clear does.
  EXPECT_EQ(cache.Count(), 2u);
  cache.Clear();
  EXPECT_EQ(cache.Count(), 0u);
}

TEST_F(AlphaBlendCacheUnsortedTest, DisabledRenderingKeepsEverything) {
  Vak::AlphaBlendCacheUnsorted cache;
  auto chunk = MakeChunk(3, {}, GeometryChunk::kTypeTriangleList);
  cache.Add(&drawer, chunk.get(), nullptr, At(0, 0, 1));
  Vak::RenderingCache::SetRenderingDisabled(true);
  cache.Render(display, 0);
  // While rendering is disabled, Clear is skipped as well as Render, so the entry survives and
  // draws once rendering is back on.
  cache.Clear();
  EXPECT_TRUE(display.GetCalls().empty());
  EXPECT_EQ(cache.Count(), 1u);
  Vak::RenderingCache::SetRenderingDisabled(false);
  cache.Render(display, 0);
  EXPECT_EQ(Draws(display).size(), 1u);
}

} // namespace
