#pragma once
// What the units of VelmarIndexedMeshDefinition share: the helpers both the
// file read and the config build use, and the background build of the
// collision tree, which the destructor ends. Only those units include it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "assets3d/OverlappedResource.h"
#include "assets3d/OverlappedResourceSystem.h"
#include "assets3d/VelmarIndexedMeshDefinition.h"

namespace indexed_mesh {

// A weight or colour lane as a fraction of one; a stored NaN counts as none.
inline float UnitFraction(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

// Positions (a GEOM's, or a config chunk's) from records `record` bytes
// apart, with their sums in double in vertex order and their bounds (widened
// by std::min / std::max).
inline void CopyInPositions(const uint8_t* in, uint32_t record, uint32_t vertices, Vak::VertexItem<Vak::Vector3> pos,
                            double sums[3], Vak::Vector3& low, Vak::Vector3& high) {
  double x = sums[0], y = sums[1], z = sums[2];
  Vak::Vector3 lo = low, hi = high;
  for (uint32_t v = 0; v < vertices; ++v, in += record) {
    Vak::Vector3 p;
    std::memcpy(&p, in, 12);
    *pos(v) = p;
    x += p.x;
    y += p.y;
    z += p.z;
    hi = Vak::Vector3(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
    lo = Vak::Vector3(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
  }
  sums[0] = x;
  sums[1] = y;
  sums[2] = z;
  low = lo;
  high = hi;
}

} // namespace indexed_mesh

class VelmarIndexedMeshDefinition::CollisionRequest : public OverlappedResource {
public:
  CollisionRequest(OverlappedResourceSystem* loader, VelmarIndexedMeshDefinition& definition)
      : OverlappedResource(loader, &definition.collisionLink_), definition_(definition) {}
  // A queued build never runs, a running one ends, before this part goes.
  ~CollisionRequest() override {
    if (GetState() == kQueued || GetState() == kRunning) GetSystem()->CancelOrWait(this);
  }
  bool Load() override {
    tree_ = definition_.BuildCollisionTree();
    return true;
  }
  std::unique_ptr<VLAxisBoxTree> TakeTree() { return std::move(tree_); }

private:
  VelmarIndexedMeshDefinition& definition_;
  std::unique_ptr<VLAxisBoxTree> tree_;
};
