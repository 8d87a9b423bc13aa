// A definition's skeleton and influences: the root bone, the bones made from
// the influences, the instance's attachment points, and the influences
// written into the chunks' weight and blend-index items.
#include "assets3d/VelmarIndexedMeshDefinition.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "assets3d/VelmarIndexedMeshParts.h"
#include "engine/elthrac/ParticleBone.h"
#include "engine/elthrac/ParticleStructure.h"
#include "engine/kernelx/Matrix3.h"

using Vak::GeometryChunk;
using Vak::PString;
using Vak::Vector3;
using indexed_mesh::UnitFraction;

// Takes ownership of root and deletes the previous bone. Passing the bone already held keeps it,
// and passing null deletes it and leaves none.
void VelmarIndexedMeshDefinition::ReplaceRootBone(Vak::ParticleBone* root) {
  if (rootBone_ != root) delete rootBone_;
  rootBone_ = root;
}

// Builds one bone per influence and fills parents in the same order, so index i matches in both
// vectors. With no influences, or when LinkBones finds no root, the current root bone stays.
void VelmarIndexedMeshDefinition::BuildSkeletonFromInfluences() {
  if (influences_.empty()) return;
  std::vector<Vak::ParticleBone*> bones;
  std::vector<PString> parents;
  for (const Vak::InfluenceDefinition& influence : influences_) {
    auto* bone = new Vak::ParticleBone(influence.GetName());
    bone->SetPosition(influence.GetPosition());
    bone->SetOrientation(influence.GetRotation());
    bone->FixFrame();
    bones.push_back(bone);
    parents.push_back(influence.GetParentName());
  }
  if (Vak::ParticleBone* root = LinkBones(bones, parents)) ReplaceRootBone(root);
}

// The first bone with an empty parent name becomes the root, and any later parentless bone gets
// the root's name written into parents. Each other bone hangs below the first other bone whose
// name matches; an unknown name goes to the root. Example: A(""), B("A"), C("X"), D("") gives root
// A, with B, C and D all below A. With no parentless bone, every bone is deleted and null
// returned.
Vak::ParticleBone* VelmarIndexedMeshDefinition::LinkBones(const std::vector<Vak::ParticleBone*>& bones,
                                                          std::vector<PString>& parents) {
  Vak::ParticleBone* root = nullptr;
  for (std::size_t i = 0; i < bones.size(); ++i) {
    if (parents[i].Length() != 0) continue;
    if (root == nullptr) root = bones[i];
    else parents[i] = root->GetName();
  }
  if (root == nullptr) {
    for (Vak::ParticleBone* bone : bones) delete bone;
    return nullptr;
  }
  for (std::size_t i = 0; i < bones.size(); ++i) {
    if (bones[i] == root) continue;
    Vak::ParticleBone* parent = nullptr;
    for (Vak::ParticleBone* candidate : bones)
      if (candidate != bones[i] && candidate->GetName() == parents[i]) {
        parent = candidate;
        break;
      }
    if (parent == nullptr) {
      parent = root;
      parents[i] = root->GetName();
    }
    // A bone may not hang below itself through a loop of parent names.
    for (Vak::Particle* up = parent; up != nullptr; up = up->Parent())
      if (up == bones[i]) parent = root;
    parent->AddChild(bones[i]);
  }
  return root;
}

// Only records whose names begin with 'a' or 'A' become points. GetSubNames splits the stored name
// into the point's name and its bone's name.
void VelmarIndexedMeshDefinition::AddAttachmentPoints(Vak::ParticleStructure& structure) const {
  for (const AttachmentPoint& record : attachmentPoints_) {
    const char first = record.name.c_str()[0];
    if (first != 'a' && first != 'A') continue;
    PString name, bone;
    Vak::AttachmentPoint::GetSubNames(record.name, name, bone);
    auto* point = new Vak::AttachmentPoint(name, bone);
    Vector3 position(record.position[0], record.position[1], record.position[2]);
    Vak::Quaternion rotation;
    rotation.Set(Vak::Matrix3::FromFloats(record.matrix));
    if (rootBone_ == nullptr) {
      structure.AddAttachmentPoint(point, 0);
    } else if (structure.AddAttachmentPoint(point, 1)) {
      // The file gives the point in the mesh's frame; below a bone it
      // keeps its place.
      point->GlobalToLocal(position, rotation);
    } else {
      // When the structure doesn't take the point, it becomes a plain child and keeps the
      // mesh-frame values.
      structure.AddChild(point);
    }
    point->SetPosition(position);
    point->SetOrientation(rotation);
  }
}

// An influence's bone index is its own position, or, when boneNames_ is set, the index of its name
// in that table; influences missing from the table are skipped. taken is shared by all influences,
// so lanes fill in influence order.
void VelmarIndexedMeshDefinition::PrepareInfluences() {
  // Lanes taken per vertex of each chunk; a vertex has four.
  std::vector<std::vector<uint8_t>> taken(chunks_->Count());
  for (unsigned i = 0; i < influences_.size(); ++i) {
    unsigned bone = i;
    if (boneNames_ != nullptr) {
      const auto at = std::find(boneNames_->begin(), boneNames_->end(), influences_[i].GetName());
      if (at == boneNames_->end()) continue;
      bone = static_cast<unsigned>(at - boneNames_->begin());
    }
    for (const Vak::InfluenceDefinition::Group& group : influences_[i].Groups())
      WriteInfluenceGroup(*chunks_, bone, group, taken);
  }
}

// Skips chunks that are missing or software skinned, and groups with more entries than the chunk
// has vertices. The float weight item is the highest present from kItemWeights4 down to
// kItemWeights1, and floatLanes is its distance from kItemWeights1 plus one.
void VelmarIndexedMeshDefinition::WriteInfluenceGroup(SharedRefArray<GeometryChunk>& chunks, unsigned i,
                                                      const Vak::InfluenceDefinition::Group& group,
                                                      std::vector<std::vector<uint8_t>>& taken) {
  GeometryChunk* chunk = chunks.Get(group.chunk);
  if (chunk == nullptr || chunk->IsSoftwareSkinned() || chunk->GetVertexCount() < group.entries.size()) return;
  if (taken.size() <= group.chunk) taken.resize(group.chunk + 1);
  auto blend = chunk->GetItem<uint32_t>(Vak::kItemBlendIndices);
  auto packed = chunk->GetItem<uint32_t>(Vak::kItemPackedWeights);
  int weightItem = 0;
  for (int item = Vak::kItemWeights4; item >= Vak::kItemWeights1 && weightItem == 0; --item)
    if (chunk->GetVertexType().Has(item)) weightItem = item;
  if (!blend) return;
  // A negative slot means no matrix was added. Otherwise the written index is three times the
  // slot, for example slot 5 gives 15.
  const int slot = chunk->AddInfluenceMatrix(i);
  if (slot < 0) return;
  const uint8_t index = static_cast<uint8_t>(3 * slot);
  const unsigned floatLanes = weightItem ? unsigned(weightItem - Vak::kItemWeights1 + 1) : 0;
  auto floats = chunk->GetItem<float>(weightItem);
  std::vector<uint8_t>& used = taken[group.chunk];
  // Resizing keeps counts from earlier groups and influences and zeroes new ones.
  used.resize(chunk->GetVertexCount(), 0);
  for (const Vak::InfluenceDefinition::Entry& entry : group.entries) {
    // An entry past the chunk's vertices, or a fifth on one vertex, has no lane.
    if (entry.vertex >= chunk->GetVertexCount() || used[entry.vertex] >= 4) continue;
    const unsigned lane = used[entry.vertex]++;
    auto* indices = reinterpret_cast<uint8_t*>(blend(entry.vertex));
    // Lane 0 clears the vertex's four index bytes, and the packed weights too, so earlier bytes
    // don't mix with the new ones.
    if (lane == 0) std::memset(indices, 0, 4);
    if (packed) {
      auto* weights = reinterpret_cast<uint8_t*>(packed(entry.vertex));
      if (lane == 0) std::memset(weights, 0, 4);
      // The weight is clamped to a fraction and truncated into a byte: 0.5 gives 127, 1.3 gives
      // 255, NaN gives 0.
      weights[lane] = static_cast<uint8_t>(UnitFraction(entry.weight) * 255.0f);
      indices[lane] = index;
      // The next lane's index byte gets 0xFE until a later entry fills it, so after lanes 0 and 1
      // the bytes read i0, i1, 0xFE, 0.
      if (lane < 3) indices[lane + 1] = 0xFE;
    } else if (floats && lane < floatLanes) {
      float* weights = floats(entry.vertex);
      if (lane == 0) std::fill(weights, weights + floatLanes, 0.0f);
      weights[lane] = entry.weight;
      indices[lane] = index;
    }
  }
}
