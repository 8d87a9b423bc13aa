// The accessors instances and tools read a loaded definition through.
#include "assets3d/VelmarIndexedMeshDefinition.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Vak/Bexlorn/Alloc.h"
#include "engine/kernelx/Matrix3.h"

using Vak::GeometryChunk;
using Vak::PString;
using Vak::Vector3;

// Each per-chunk getter looks the chunk up through chunks_->Get and answers 0 when no chunk comes
// back for that index.
int VelmarIndexedMeshDefinition::GetPrimitiveType(unsigned chunk) const {
  const GeometryChunk* c = chunks_->Get(chunk);
  return c ? c->GetGeometryType() : 0;
}

unsigned VelmarIndexedMeshDefinition::GetIndexCount(unsigned chunk) const {
  const GeometryChunk* c = chunks_->Get(chunk);
  return c ? c->GetIndexCount() : 0;
}

unsigned VelmarIndexedMeshDefinition::GetSecondSize(unsigned chunk) const {
  const GeometryChunk* c = chunks_->Get(chunk);
  return c ? c->GetSecondSize() : 0;
}

// A vertex type that reports more texture coordinate sets than kMaxTexCoordSets is reported as
// kMaxTexCoordSets.
unsigned VelmarIndexedMeshDefinition::GetTextureSetCount(unsigned chunk) const {
  const GeometryChunk* c = chunks_->Get(chunk);
  return c ? std::min<unsigned>(c->GetVertexType().TexCoordSets(), Vak::VertexType::kMaxTexCoordSets) : 0;
}

// Counts entries per vertex over every influence's groups for this chunk and keeps the highest
// count. For example, influence A lists vertices 2 and 5 and influence B lists vertex 5: counts[5]
// reaches 2, so the result is 2. A chunk that no group names gives 0.
unsigned VelmarIndexedMeshDefinition::GetMaxInfluencesOnOneVertex(unsigned chunk) const {
  std::vector<unsigned> counts;
  unsigned most = 0;
  for (const Vak::InfluenceDefinition& influence : influences_)
    for (const Vak::InfluenceDefinition::Group& group : influence.Groups()) {
      if (group.chunk != chunk) continue;
      for (const Vak::InfluenceDefinition::Entry& e : group.entries) {
        // The counts grow to the highest vertex index seen, and the chunk's vertex count doesn't
        // bound them, so every entry is counted.
        if (e.vertex >= counts.size()) counts.resize(e.vertex + 1, 0);
        most = std::max(most, ++counts[e.vertex]);
      }
    }
  return most;
}

namespace {

// Writes one T per vertex, placed stride bytes apart from out, so out needs room for (vertexCount
// - 1) * stride + sizeof(T) bytes. Returns false when the chunk or out is null or the chunk lacks
// the item.
template <class T>
bool CopyItem(const GeometryChunk* chunk, int item, void* out, unsigned stride) {
  if (chunk == nullptr || out == nullptr) return false;
  auto source = chunk->GetItem<T>(item);
  if (!source) return false;
  for (unsigned v = 0; v < chunk->GetVertexCount(); ++v)
    std::memcpy(static_cast<uint8_t*>(out) + std::size_t(v) * stride, source(v), sizeof(T));
  return true;
}

} // namespace

bool VelmarIndexedMeshDefinition::CopyPositions(unsigned chunk, void* out, unsigned stride) const {
  return CopyItem<Vector3>(chunks_->Get(chunk), Vak::kItemPosition, out, stride);
}

// set counts only the texture items the chunk has, not item numbers. With TexCoord0 and TexCoord2
// present, set 1 copies TexCoord2. A set at or beyond the number present gives false.
bool VelmarIndexedMeshDefinition::CopyTextureSet(unsigned chunk, unsigned set, void* out, unsigned stride) const {
  const GeometryChunk* c = chunks_->Get(chunk);
  if (c == nullptr) return false;
  unsigned found = 0;
  for (int item = Vak::kItemTexCoord0; item <= Vak::kItemTexCoord7; ++item) {
    if (!c->GetVertexType().Has(item)) continue;
    // The post-increment compares before counting, so the first present item matches set 0.
    if (found++ == set) return CopyItem<Vak::TexCoord>(c, item, out, stride);
  }
  return false;
}

// Indices are written packed with no stride, so out must hold GetIndexCount() values.
bool VelmarIndexedMeshDefinition::CopyIndices(unsigned chunk, uint16_t* out) const {
  const GeometryChunk* c = chunks_->Get(chunk);
  if (c == nullptr || out == nullptr) return false;
  std::copy(c->GetIndices(), c->GetIndices() + c->GetIndexCount(), out);
  return true;
}

bool VelmarIndexedMeshDefinition::CopyNormals(unsigned chunk, void* out, unsigned stride) const {
  return CopyItem<Vector3>(chunks_->Get(chunk), Vak::kItemNormal, out, stride);
}

// specular picks the specular item instead of the colour item. When the chunk lacks that item,
// fill goes into every vertex slot and the call still returns true. Only a missing chunk or a null
// out gives false.
bool VelmarIndexedMeshDefinition::CopyColours(unsigned chunk, uint32_t* out, unsigned stride, bool specular,
                                              uint32_t fill) const {
  const GeometryChunk* c = chunks_->Get(chunk);
  if (c == nullptr || out == nullptr) return false;
  if (CopyItem<uint32_t>(c, specular ? Vak::kItemSpecular : Vak::kItemColour, out, stride)) return true;
  for (unsigned v = 0; v < c->GetVertexCount(); ++v)
    std::memcpy(reinterpret_cast<uint8_t*>(out) + std::size_t(v) * stride, &fill, 4);
  return true;
}

// Face normals are written packed, GetFaceCount() of them.
bool VelmarIndexedMeshDefinition::CopyFaceNormals(unsigned chunk, Vector3* out) const {
  const GeometryChunk* c = chunks_->Get(chunk);
  if (c == nullptr || out == nullptr) return false;
  std::copy(c->GetFaceNormals(), c->GetFaceNormals() + c->GetFaceCount(), out);
  return true;
}

// Names come from records_, while the flag, value and property getters below read materials_ with
// the same index.
PString VelmarIndexedMeshDefinition::GetMaterialName(unsigned material) const {
  return material < records_.size() ? records_[material].decoratedName : PString();
}

// The pointer refers into records_ and stays valid only while records_ isn't resized.
const std::vector<VelmarIndexedMeshDefinition::Texture>* VelmarIndexedMeshDefinition::GetMaterialTextures(
    unsigned material) const {
  return material < records_.size() ? &records_[material].textures : nullptr;
}

// Only bit 0 of the material's flags is tested.
bool VelmarIndexedMeshDefinition::GetMaterialFlag(unsigned material) const {
  const Vak::Material* m = materials_->Get(material);
  return m != nullptr && (m->GetFlags() & 1u) != 0;
}

float VelmarIndexedMeshDefinition::GetMaterialValue(unsigned material) const {
  const Vak::Material* m = materials_->Get(material);
  return m ? m->GetValue() : 0.0f;
}

Vak::DisplayMaterial VelmarIndexedMeshDefinition::GetDisplayMaterial(unsigned material) const {
  const Vak::Material* m = materials_->Get(material);
  return m ? m->GetDisplayMaterialProperties() : Vak::DisplayMaterial();
}

unsigned VelmarIndexedMeshDefinition::GetMaterialPropertyCount(unsigned material) const {
  const Vak::Material* m = materials_->Get(material);
  return m ? m->GetNumProperties() : 0;
}

// value chooses the property's value text, otherwise its name. The copy is allocated with
// Vak::Alloc::New, including the terminator, and handed to the caller. A missing material or
// out-of-range property gives null.
char* VelmarIndexedMeshDefinition::CopyMaterialProperty(unsigned material, unsigned property, bool value) const {
  const Vak::Material* m = materials_->Get(material);
  if (m == nullptr || property >= m->GetNumProperties()) return nullptr;
  const PString& text = value ? m->GetPropertyValue(property) : m->GetPropertyName(property);
  char* out = static_cast<char*>(Vak::Alloc::New(text.Length() + 1));
  std::memcpy(out, text.c_str(), text.Length() + 1);
  return out;
}

PString VelmarIndexedMeshDefinition::GetInfluenceName(unsigned i) const {
  return i < influences_.size() ? influences_[i].GetName() : PString();
}

PString VelmarIndexedMeshDefinition::GetInfluenceParentName(unsigned i) const {
  return i < influences_.size() ? influences_[i].GetParentName() : PString();
}

Vector3 VelmarIndexedMeshDefinition::GetInfluencePosition(unsigned i) const {
  return i < influences_.size() ? influences_[i].GetPosition() : Vector3();
}

Vak::Quaternion VelmarIndexedMeshDefinition::GetInfluenceRotation(unsigned i) const {
  return i < influences_.size() ? influences_[i].GetRotation() : Vak::Quaternion();
}

unsigned VelmarIndexedMeshDefinition::GetInfluenceGroupCount(unsigned i) const {
  return i < influences_.size() ? influences_[i].GetNumGroups() : 0;
}

// 0 is also a real chunk index, so a 0 result only means a miss once the influence and group
// counts have been checked.
unsigned VelmarIndexedMeshDefinition::GetInfluenceGroupChunk(unsigned i, unsigned group) const {
  return i < influences_.size() && group < influences_[i].GetNumGroups() ? influences_[i].GetGroup(group).chunk : 0;
}

unsigned VelmarIndexedMeshDefinition::GetInfluenceGroupEntryCount(unsigned i, unsigned group) const {
  return i < influences_.size() && group < influences_[i].GetNumGroups()
             ? static_cast<unsigned>(influences_[i].GetGroup(group).entries.size())
             : 0;
}

// out must hold GetInfluenceGroupEntryCount(i, group) entries.
bool VelmarIndexedMeshDefinition::CopyInfluenceGroupEntries(unsigned i, unsigned group,
                                                            Vak::InfluenceDefinition::Entry* out) const {
  if (i >= influences_.size() || group >= influences_[i].GetNumGroups() || out == nullptr) return false;
  const auto& entries = influences_[i].GetGroup(group).entries;
  std::copy(entries.begin(), entries.end(), out);
  return true;
}

PString VelmarIndexedMeshDefinition::GetAttachmentPointName(unsigned i) const {
  return i < attachmentPoints_.size() ? attachmentPoints_[i].name : PString();
}

// The rotation is built from the record's stored matrix floats. An out-of-range index gives a
// default Quaternion.
Vak::Quaternion VelmarIndexedMeshDefinition::GetAttachmentPointRotation(unsigned i) const {
  Vak::Quaternion q;
  if (i < attachmentPoints_.size()) q.Set(Vak::Matrix3::FromFloats(attachmentPoints_[i].matrix));
  return q;
}

Vector3 VelmarIndexedMeshDefinition::GetAttachmentPointPosition(unsigned i) const {
  if (i >= attachmentPoints_.size()) return Vector3();
  const float* p = attachmentPoints_[i].position;
  return Vector3(p[0], p[1], p[2]);
}
