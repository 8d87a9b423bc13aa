// What a definition works out from its chunks after a load: the totals, the
// bounds, and (when first asked for) the oriented box and texture scale.
#include "assets3d/VelmarIndexedMeshDefinition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/os/PlainMutex.h"

using Vak::GeometryChunk;
using Vak::Vector3;

void VelmarIndexedMeshDefinition::SumTotals() {
  totalVertices_ = totalFaces_ = 0;
  for (unsigned i = 0; i < chunks_->Count(); ++i) {
    if (const GeometryChunk* chunk = chunks_->Get(i)) {
      totalVertices_ += static_cast<int>(chunk->GetVertexCount());
      totalFaces_ += static_cast<int>(chunk->GetFaceCount());
    }
  }
}

namespace {

// The texture scale's running sums, carried from chunk to chunk in order.
struct TextureScaleSums {
  double weighted = 0, total = 0;
  float largest = 0;
};

void AddTextureScale(const GeometryChunk& chunk, TextureScaleSums& sums) {
  // Triangles go a block at a time: their squared edge lengths are gathered
  // first, so that the roots and divisions run over plain arrays; the sums
  // still grow triangle by triangle in index order. The additions wait on
  // one another, so a block's are made during the next block's gathering,
  // which has room for them (two sets of arrays, used in turn).
  constexpr unsigned kBlock = 256;
  float e1[kBlock], e2[kBlock], t1[kBlock], t2[kBlock];
  float r1[kBlock], r2[kBlock], sum[2][kBlock], twice[2][kBlock];
  uint8_t counts[2][kBlock];
  auto pos = chunk.GetItem<Vector3>(Vak::kItemPosition);
  auto uv = chunk.GetItem<Vak::TexCoord>(Vak::kItemTexCoord0);
  const uint16_t* index = chunk.GetIndices();
  if (!pos || !uv || chunk.GetIndexCount() == 0) return;
  // Both items lie in one vertex record: one address per corner serves both.
  const auto* base = reinterpret_cast<const uint8_t*>(pos.Data());
  const std::ptrdiff_t uvAt = reinterpret_cast<const uint8_t*>(uv.Data()) - base;
  const std::size_t stride = pos.Stride();
  const unsigned triangles = chunk.GetIndexCount() / 3;
  // A triangle that does not count adds zero, which leaves a sum as it is
  // (neither sum is ever -0).
  auto add = [&sums](uint8_t counts, float sum, float twice) {
    sums.weighted += counts ? double{sum} : 0.0;
    sums.total += counts ? double{twice} : 0.0;
  };
  unsigned pending = 0, side = 0;  // the block before: its size and arrays
  for (unsigned first = 0; first < triangles; first += kBlock, side ^= 1) {
    const unsigned n = std::min(kBlock, triangles - first);
    const unsigned before = side ^ 1;
    const uint16_t* at = index + 3 * first;
    for (unsigned i = 0; i < n; ++i, at += 3) {
      if (i < pending) add(counts[before][i], sum[before][i], twice[before][i]);
      const uint8_t* f = base + at[0] * stride;
      const uint8_t* d = base + at[1] * stride;
      const uint8_t* y = base + at[2] * stride;
      const Vector3& pf = *reinterpret_cast<const Vector3*>(f);
      const Vector3 a = *reinterpret_cast<const Vector3*>(d) - pf, b = *reinterpret_cast<const Vector3*>(y) - pf;
      const Vak::TexCoord& uf = *reinterpret_cast<const Vak::TexCoord*>(f + uvAt);
      const Vak::TexCoord& ud = *reinterpret_cast<const Vak::TexCoord*>(d + uvAt);
      const Vak::TexCoord& uy = *reinterpret_cast<const Vak::TexCoord*>(y + uvAt);
      const float du1 = ud.u - uf.u, dv1 = ud.v - uf.v;
      const float du2 = uy.u - uf.u, dv2 = uy.v - uf.v;
      e1[i] = a.Dot(a);
      e2[i] = b.Dot(b);
      t1[i] = du1 * du1 + dv1 * dv1;
      t2[i] = du2 * du2 + dv2 * dv2;
    }
    for (unsigned i = n; i < pending; ++i) add(counts[before][i], sum[before][i], twice[before][i]);
    for (unsigned i = 0; i < n; ++i) {
      const float lt1 = std::sqrt(t1[i]), lt2 = std::sqrt(t2[i]);
      const float l1 = std::sqrt(e1[i]), l2 = std::sqrt(e2[i]);
      counts[side][i] = lt1 * lt2 > 0.00001f;
      r1[i] = l1 / lt1;
      r2[i] = l2 / lt2;
      const float w = l1 * l2 * 0.5f;
      sum[side][i] = w * r1[i] + w * r2[i];
      twice[side][i] = 2 * w;
    }
    // The largest ratio does not depend on the order (a NaN never
    // counts), so four runs of it go side by side, written out so that
    // they stay in registers.
    float top[4] = {sums.largest, 0, 0, 0};
    const uint8_t* counted = counts[side];
    auto widen = [&](float& run, unsigned i) {
      const float wider = std::max({run, r1[i], r2[i]});
      run = counted[i] ? wider : run;
    };
    unsigned i = 0;
    for (; i + 4 <= n; i += 4) {
      widen(top[0], i);
      widen(top[1], i + 1);
      widen(top[2], i + 2);
      widen(top[3], i + 3);
    }
    for (; i < n; ++i) widen(top[i & 3], i);
    sums.largest = std::max({top[0], top[1], top[2], top[3]});
    pending = n;
  }
  for (unsigned i = 0; i < pending; ++i) add(counts[side ^ 1][i], sum[side ^ 1][i], twice[side ^ 1][i]);
}

} // namespace

void VelmarIndexedMeshDefinition::CalculateExtents(bool textureScale) {
  // The bounds come from what the read gathered: each chunk's start from the
  // extremes, and std::max keeps the first of equal values, so widening by
  // them in chunk order gives what one fold over all the vertices would.
  Vector3 hi(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f), lo(3.4028235e38f, 3.4028235e38f, 3.4028235e38f);
  bool any = false;
  for (unsigned c = 0; c < chunks_->Count(); ++c) {
    const GeometryChunk* chunk = chunks_->Get(c);
    if (chunk == nullptr || !chunk->GetItem<Vector3>(Vak::kItemPosition)) continue;
    const PositionSums& sums = positionSums_[c];
    any = true;
    hi = Vector3(std::max(hi.x, sums.high.x), std::max(hi.y, sums.high.y), std::max(hi.z, sums.high.z));
    lo = Vector3(std::min(lo.x, sums.low.x), std::min(lo.y, sums.low.y), std::min(lo.z, sums.low.z));
  }
  boundsMax_ = any ? hi : Vector3();
  boundsMin_ = any ? lo : Vector3();
  platform::PlainMutexLock hold(extentsLock_);
  scalePending_ = textureScale;
  extentsPending_.store(true, std::memory_order_release);
}

void VelmarIndexedMeshDefinition::SettleExtents() const {
  if (!extentsPending_.load(std::memory_order_acquire)) return;
  platform::PlainMutexLock hold(extentsLock_);
  if (!extentsPending_.load(std::memory_order_relaxed)) return;
  // One chunk at a time, so that its vertices are still in the cache for
  // each step; what spans chunks is carried over in chunk order.
  TextureScaleSums sums;
  std::vector<Vector3> corners;
  corners.reserve(8 * std::size_t{chunks_->Count()});
  for (unsigned c = 0; c < chunks_->Count(); ++c) {
    const GeometryChunk* chunk = chunks_->Get(c);
    if (chunk == nullptr) continue;
    auto pos = chunk->GetItem<Vector3>(Vak::kItemPosition);
    Vak::OrientedBox box;
    if (pos) box.SetAroundPoints(pos.Data(), chunk->GetVertexCount(), pos.Stride(), positionSums_[c].sum);
    if (scalePending_) AddTextureScale(*chunk, sums);
    corners.resize(corners.size() + 8);
    box.CalcCorners(&corners[corners.size() - 8]);
  }
  if (scalePending_) {
    const double average = sums.total > 0 ? sums.weighted / sums.total : 0;
    textureScale_ = std::min(sums.largest, static_cast<float>(8 * average));
  }
  if (!corners.empty()) bounds_.SetAroundCorners(corners.data(), static_cast<unsigned>(corners.size() / 8));
  extentsPending_.store(false, std::memory_order_release);
}
