/*
 * Collects blended draws into sets of 200 distance buckets and draws them back to front. Add
 * measures how far away an entry is, takes a pooled or new Entry, sorts the primitives of near
 * entries into a private index list, and files a Slot in the current set's bucket. Render walks
 * that set from the farthest bucket down, orders each bucket by slot distance, draws each entry
 * and returns it to the pool. Enter with push moves to a fresh set above the current one, and
 * Leave with pop renders that set and steps back, so sets stack like nested calls.
 */
#include "assets3d/VelmarAlphaBlendCache.h"

#include <algorithm>
#include <bit>

#include "engine/dorvix/Display.h"
#include "engine/dorvix/GeometryChunk.h"

namespace Vak {

// A pooled draw record; entries stay put in the deque, and only pointers to them move between
// buckets and the pool.
struct VelmarAlphaBlendCache::Entry {
  AlphaBlendDrawer* drawer = nullptr;
  GeometryChunk* chunk = nullptr;
  void* value = nullptr;
  Matrix4 transform;
  // Kept with its capacity while the entry is pooled.
  std::vector<uint16_t> sorted;
  // Says whether sorted holds this entry's own primitive order; Render falls back to DrawCached
  // when it does not.
  bool hasSorted = false;
  unsigned primitiveCount = 0;
  int primitiveType = -1;
  // Set by Add to the translation's length, and replaced by SortPrimitives with the midpoint of
  // its primitives' squared distances.
  float distance = 0.0f;
};

namespace {

constexpr int kSourceFactor = 4;
constexpr int kDestinationFactor = 5;

} // namespace

// Starts with one set of buckets and passes the default range through SetSortRange, so
// rangeDerived_ and the base class agree: 250 gives 50.
VelmarAlphaBlendCache::VelmarAlphaBlendCache() : AlphaBlendCache(AlphaBlendCacheID(), 1) {
  buckets_.resize(kBucketsPerSet);
  SetSortRange(range_);
}

VelmarAlphaBlendCache::~VelmarAlphaBlendCache() = default;

float VelmarAlphaBlendCache::Distance(const Vector3& translation) {
  // A reciprocal square root is estimated and refined once, then multiplied back: squared times
  // 1/sqrt(squared) is the length. For (3, 4, 0) squared is 25 and the result lies close to 5.
  const float squared = translation.Dot(translation);
  const float r0 = std::bit_cast<float>(0x5F3759DFu - (std::bit_cast<uint32_t>(squared) >> 1));
  const float r = r0 * (1.5f - 0.5f * squared * r0 * r0);
  return squared * r;
}

int VelmarAlphaBlendCache::BucketOf(float distance) {
  // Each bucket spans kFarDistance / kBucketsPerSet = 5 units; a distance of 12.3 gives 2.46,
  // truncated to bucket 2.
  const float bucket = distance * float(kBucketsPerSet) / kFarDistance;
  // Distances of 995 and beyond all share the last bucket, 199.
  if (!(bucket < float(kBucketsPerSet - 1))) return kBucketsPerSet - 1;  // NaN too
  // Zero and negative distances go to bucket 0.
  return bucket > 0.0f ? int(bucket) : 0;
}

unsigned VelmarAlphaBlendCache::BucketCount(int bucket) const {
  // The current set's buckets start at current_, which is always a multiple of kBucketsPerSet.
  return static_cast<unsigned>(buckets_[current_ + unsigned(bucket)].size());
}

bool VelmarAlphaBlendCache::IsEmpty() const {
  for (int b = 0; b < kBucketsPerSet; ++b)
    if (!buckets_[current_ + unsigned(b)].empty()) return false;
  return true;
}

void VelmarAlphaBlendCache::SetSortRange(float range) {
  range_ = range;
  // Truncated: 250 * 0.2 gives 50, and 7 * 0.2 gives 1.
  rangeDerived_ = int(range * kRangeFraction);
  AlphaBlendCache::SetSortRange(range);
}

void VelmarAlphaBlendCache::ReleaseBucket(std::vector<Slot>& bucket) {
  for (const Slot& slot : bucket) {
    Entry* entry = slot.entry;
    // The vector is cleared, not freed, so a reused entry keeps its capacity for its next sort.
    entry->sorted.clear();
    entry->hasSorted = false;
    pool_.push_back(entry);
  }
  bucket.clear();
}

void VelmarAlphaBlendCache::Reset() {
  // Only the current set is emptied; sets below it keep their entries until their own Leave.
  for (int b = 0; b < kBucketsPerSet; ++b) ReleaseBucket(buckets_[current_ + unsigned(b)]);
}

void VelmarAlphaBlendCache::Add(AlphaBlendDrawer* drawer, GeometryChunk* chunk, void* value,
                                const Matrix4& transform) {
  // A draw without a chunk is dropped before any entry is taken.
  if (!chunk) return;
  const float distance = Distance(transform.Translation());
  const int bucket = BucketOf(distance);
  Entry* entry;
  if (pool_.empty()) {
    // A deque does not move its existing elements when it grows at the back, so the pointers held
    // in buckets and the pool stay valid.
    entry = &entries_.emplace_back();
  } else {
    entry = pool_.back();
    pool_.pop_back();
  }
  entry->drawer = drawer;
  entry->chunk = chunk;
  entry->value = value;
  entry->transform = transform;
  entry->distance = distance;
  entry->primitiveCount = chunk->GetPrimitiveCount();
  entry->primitiveType = GeometryChunk::PrimitiveTypeForTypeBits(chunk->GetTypeBits());
  // Buckets below 70 hold distances under 350. The bucket comes from the translation's length even
  // though sorting may change entry->distance.
  if (bucket < kSortBucketLimit) SortPrimitives(*entry);
  std::vector<Slot>& slots = buckets_[current_ + unsigned(bucket)];
  // The slot takes the distance as it stands after any sort. Its order is the bucket's size before
  // the push, so arrivals are numbered 0, 1, 2 within the bucket.
  slots.push_back({entry->distance, uint32_t(slots.size()), entry});
}

void VelmarAlphaBlendCache::SortPrimitives(Entry& entry) {
  GeometryChunk& chunk = *entry.chunk;
  const unsigned indices = chunk.GetIndexCount();
  unsigned per, step, count;
  const uint32_t bits = chunk.GetTypeBits();
  // per is the number of indices in a primitive and step the gap between the first indices of
  // consecutive primitives. A strip of 6 indices gives 4 triangles, and a line strip of 5 gives 4
  // lines.
  switch (bits) {
  case GeometryChunk::kTypePoints: per = 1, step = 1, count = indices; break;
  case GeometryChunk::kTypeLineList: per = 2, step = 2, count = indices / 2; break;
  case GeometryChunk::kTypeLineStrip: per = 2, step = 1, count = indices > 1 ? indices - 1 : 0; break;
  // The chunk's own count may claim more triangles than its indices hold.
  case GeometryChunk::kTypeTriangleList: per = 3, step = 3, count = std::min(entry.primitiveCount, indices / 3); break;
  case GeometryChunk::kTypeTriangleStrip:
  case GeometryChunk::kTypeTriangleFan: per = 3, step = 1, count = indices > 2 ? indices - 2 : 0; break;
  // Any other type is left unsorted, with hasSorted false.
  default: return;
  }
  const VertexItem<Vector3> positions = chunk.GetItem<Vector3>(kItemPosition);
  if (count == 0 || !positions) return;
  const bool fan = bits == GeometryChunk::kTypeTriangleFan;
  const bool strip = bits == GeometryChunk::kTypeTriangleStrip;
  const uint16_t* source = chunk.GetIndices();
  const unsigned vertices = chunk.GetVertexCount();

  // The origin of the space the transform maps into, brought back into the object's space with the
  // rotation's transpose used as its inverse, so the positions need no transforming.
  const Vector3 eye = -(entry.transform.Rotation().Transposed() * entry.transform.Translation());

  // scratch_ only grows, and every sort reuses it.
  if (scratch_.size() < count) scratch_.resize(count);
  // The indices of primitive i, in the order they are drawn.
  auto corners = [&](unsigned i, uint16_t out[3]) {
    if (fan) {
      // Triangle i of a fan is the hub source[0] with indices i+1 and i+2.
      out[0] = source[0], out[1] = source[i + 1], out[2] = source[i + 2];
    } else if (strip && (i & 1u)) {  // keeps the strip's winding
      // For i = 1 this gives source[2], source[1], source[3].
      out[0] = source[i + 1], out[1] = source[i], out[2] = source[i + 2];
    } else {
      for (unsigned k = 0; k < per; ++k) out[k] = source[i * step + k];
    }
  };
  for (unsigned i = 0; i < count; ++i) {
    uint16_t corner[3];
    corners(i, corner);
    // An index past the vertices has no position to add.
    Vector3 centre;
    unsigned used = 0;
    for (unsigned k = 0; k < per; ++k) {
      if (corner[k] >= vertices) continue;
      centre += positions[corner[k]];
      ++used;
    }
    // With one usable corner the centre is that corner's position; the average is taken only over
    // corners that were added.
    if (used > 1) centre = centre * (1.0f / float(used));
    const Vector3 d = centre - eye;
    // A squared distance is enough to order primitives.
    scratch_[i] = {int32_t(i), d.Dot(d)};
  }
  std::sort(scratch_.begin(), scratch_.begin() + count, GetCompare());
  // The midpoint of the farthest and nearest squared distances, which sit at the two ends after
  // the farthest-first sort.
  entry.distance = (scratch_[0].distance + scratch_[count - 1].distance) / 2.0f;

  // Each primitive is written whole, so a strip or fan of n triangles becomes a list of 3n indices
  // in drawing order.
  entry.sorted.resize(std::size_t(count) * per);
  uint16_t* out = entry.sorted.data();
  for (unsigned n = 0; n < count; ++n, out += per) {
    uint16_t corner[3];
    corners(unsigned(scratch_[n].primitive), corner);
    std::copy_n(corner, per, out);
  }
  entry.primitiveCount = count;
  entry.hasSorted = true;
}

VelmarAlphaBlendCache::Compare VelmarAlphaBlendCache::GetCompare() const {
  // A captureless lambda converts to the function-pointer type. Breaking ties by primitive number
  // gives std::sort the same result on every run.
  return [](const SortItem& a, const SortItem& b) {
    return a.distance > b.distance || (a.distance == b.distance && a.primitive < b.primitive);
  };
}

void VelmarAlphaBlendCache::BeginBlendState(Display& display) {
  display.SetAlphaTestMode(false);
  display.SetAlphaBlendMode(true);
  display.SetDepthWriteMode(false);
}

void VelmarAlphaBlendCache::EndBlendState(Display& display) {
  display.SetAlphaBlendFunction(1, 0);
  display.SetAlphaBlendMode(false);
  display.SetAlphaTestMode(false);
  display.SetDepthWriteMode(true);
}

void VelmarAlphaBlendCache::Render(Display& display, int) {
  if (IsRenderingDisabled()) return;
  BeginBlendState(display);
  // From the last bucket down to bucket 0, so farther buckets draw first.
  for (int b = kBucketsPerSet - 1; b >= 0; --b) {
    std::vector<Slot>& bucket = buckets_[current_ + unsigned(b)];
    if (bucket.empty()) continue;
    // Farthest first; equal distances in the order they came.
    std::sort(bucket.begin(), bucket.end(), [](const Slot& x, const Slot& y) {
      return x.distance > y.distance || (x.distance == y.distance && x.order < y.order);
    });
    // Entries lie in the pool's order, not the drawing order: fetch ahead.
    constexpr std::size_t kAhead = 4;
    for (std::size_t i = 0; i < bucket.size(); ++i) {
      // A GCC and Clang hint that only asks for the entry's memory early.
      if (i + kAhead < bucket.size()) __builtin_prefetch(bucket[i + kAhead].entry);
      Entry* entry = bucket[i].entry;
      // The blend function is set again for every entry, before its drawer runs.
      display.SetAlphaBlendFunction(kSourceFactor, kDestinationFactor);
      if (entry->drawer && entry->hasSorted)
        entry->drawer->DrawCachedPrimitives(display, entry->chunk, entry->value, entry->transform,
                                            entry->sorted.data(), unsigned(entry->sorted.size()),
                                            entry->primitiveCount, entry->primitiveType);
      else if (entry->drawer)
        entry->drawer->DrawCached(display, entry->chunk, entry->value, entry->transform);
      // Drawn or not, each entry goes back to the pool, so Render empties the current set.
      entry->sorted.clear();
      entry->hasSorted = false;
      pool_.push_back(entry);
    }
    bucket.clear();
  }
  EndBlendState(display);
}

void VelmarAlphaBlendCache::Enter(Display&, void*, bool push) {
  if (!push) return;
  // Moves to the next set. The vector grows by one set only when that set does not exist yet, and
  // Reset empties whatever the new set still holds.
  current_ += kBucketsPerSet;
  if (buckets_.size() <= current_) buckets_.resize(current_ + kBucketsPerSet);
  Reset();
}

void VelmarAlphaBlendCache::Leave(Display& display, void*, bool pop) {
  if (!pop) return;
  // The set is drawn before stepping back; at set 0, current_ stays where it is.
  Render(display, 0);
  if (current_ >= unsigned(kBucketsPerSet)) current_ -= kBucketsPerSet;
}

} // namespace Vak
