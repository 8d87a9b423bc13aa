// The read of an indexed mesh file into a definition, chunk by chunk, and the
// definition's making and ending.
#include "assets3d/VelmarIndexedMeshDefinition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Vak/Bexlorn/ByteOrder.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/OS.h"
#include "Vak/Bexlorn/String.h"
#include "Vak/Cindrel/ResourceDatabase.h"
#include "assets3d/MeshFile.h"
#include "assets3d/OverlappedResourceSystem.h"
#include "assets3d/VelmarIndexedMeshParts.h"
#include "engine/dorvix/Display.h"
#include "engine/dorvix/MaterialManager.h"
#include "engine/elthrac/ParticleBone.h"
#include "engine/elthrac/ParticleVisibleBoundingBox.h"
#include "engine/kernelx/Matrix3.h"

using Vak::GeometryChunk;
using Vak::MemoryFile;
using Vak::PString;
using Vak::Vector3;
using namespace MeshFile;
using indexed_mesh::CopyInPositions;

namespace {

// Sizes of the smallest records, for the checks that a count's data fits.
constexpr uint64_t kMinString = 4;
// The smallest influence: two strings, a 12-byte position, a 36-byte matrix and a 4-byte group
// count.
constexpr uint64_t kMinInfluence = 2 * kMinString + 12 + 36 + 4;
// A group starts with its chunk index and its entry count, four bytes each.
constexpr uint64_t kGroupHeader = 8;
// Each entry is a vertex, a weight and a 12-byte offset, 20 bytes in all.
constexpr uint64_t kEntry = 4 + 4 + 12;
// The smallest attachment point: a name, nine matrix floats and three position floats.
constexpr uint64_t kMinAttachment = kMinString + 36 + 12;

// The resource's file name: the name it was loaded by when it has no file
// name of its own.
PString ResourceFile(const VelmarMeshResource* resource) {
  if (resource == nullptr) return PString();
  // Uses the resource's own file name when it has one; otherwise the name it was loaded by.
  return resource->GetFileName().IsNull() ? resource->GetName() : resource->GetFileName();
}

// The folder part of a file name, without its trailing separator.
std::string FolderOf(const char* path) {
  // Cuts at the last separator of either kind. For example, "a/b\\c.im" gives "a/b", and a name
  // with no separator gives an empty folder.
  const std::string text = path;
  const std::size_t cut = text.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : text.substr(0, cut);
}

// Three floats per vertex into `item` (skipped without it), for as many
// vertices as whole records remain.
void ReadVertexVectors(MemoryFile& file, Vak::VertexItem<Vector3> item, uint32_t vertices) {
  // Reads only whole 12-byte records. For example, 100 vertices with 600 bytes left read 50, and
  // the rest of the item is not written. The cursor still advances past those records when `item`
  // is absent.
  const uint32_t n = std::min(vertices, file.Remaining() / 12);
  if (item) {
    const uint8_t* at = file.Cursor();
    for (uint32_t v = 0; v < n; ++v, at += 12) std::memcpy(item(v), at, 12);
  }
  file.Skip(n * 12);
}

// The copies of a GEOM's arrays into a chunk take their counts by value: the
// reader's own were read through pointers, so any store into the chunk could
// have changed them and each loop reloaded them from memory.

template <typename T>
void CopyInRecords(const uint8_t* in, uint32_t record, uint32_t vertices, Vak::VertexItem<T> item) {
  // Copies sizeof(T) bytes from each record, stepping `record` bytes between vertices.
  for (uint32_t v = 0; v < vertices; ++v, in += record) std::memcpy(item(v), in, sizeof(T));
}

template <typename T>
void FillItem(Vak::VertexItem<T> item, uint32_t vertices, T value) {
  for (uint32_t v = 0; v < vertices; ++v) item[v] = value;
}

// Returns the largest index, checked once after the copy so that the copy
// needs no branch.
uint16_t CopyInIndices(const uint8_t* in, uint32_t count, uint16_t* out) {
  // Reads little-endian 16-bit values while keeping a running maximum. An empty list returns 0.
  uint16_t largest = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t index = Vak::GetLE16(in + 2 * i);
    out[i] = index;
    largest = index > largest ? index : largest;
  }
  return largest;
}

Vak::Colour ReadColour(MemoryFile& file, const Vak::Colour& start, bool& ok) {
  Vak::Colour c = start;
  // Reads only r, g and b, so alpha keeps `start`'s value. Once `ok` is false no more reads happen
  // and `start` comes back unchanged, so a chain of calls stops at the first failure.
  ok = ok && file.Read(c.r) && file.Read(c.g) && file.Read(c.b);
  return c;
}

int GeometryTypeOf(uint32_t primitive) {
  // Only the low five bits count, and only a single recognised value maps to a type. A combination
  // such as 3 or 5 gives -1, which ReadGeometry rejects as malformed.
  switch (primitive & 31) {
  case 0: return 5;
  case 1: return 3;
  case 2: return 4;
  case 4: return 0;
  case 8: return 1;
  case 16: return 2;
  default: return -1;
  }
}

} // namespace

// Both arrays are created here and released through ReleaseReference in the destructor.
VelmarIndexedMeshDefinition::VelmarIndexedMeshDefinition(const MeshGeometryOptions& options)
    : chunks_(new SharedRefArray<GeometryChunk>), materials_(new SharedRefArray<Vak::Material>), options_(options) {}

VelmarIndexedMeshDefinition::~VelmarIndexedMeshDefinition() {
  // A build running on the loader reads the chunks: it ends first.
  collisionRequest_.reset();
  // Each pending binding holds the reference BindChunkMaterial added, and it is dropped here.
  for (MaterialBinding& binding : pendingBindings_)
    if (binding.material != nullptr) binding.material->ReleaseReference();
  chunks_->ReleaseReference();
  materials_->ReleaseReference();
  // Drops the bone tree that ReadBoneChunk installed.
  ReplaceRootBone(nullptr);
}

// Resolves the name like LoadConfigFile does, copies the opened file into memoryFile_ and closes
// the disk file. Returns false for a null path or a failed open.
bool VelmarIndexedMeshDefinition::LoadMemoryFile(VelmarMeshResource* resource, const char* name) {
  PString path(name);
  if (resource != nullptr && resource->GetDatabase() != nullptr) path = resource->GetDatabase()->GetFileName(path);
  Vak::File file;
  if (path.IsNull() || !file.Open(path.c_str(), Vak::File::kRead).Ok()) return false;
  memoryFile_.Open(file, false, 0);
  file.Close();
  return true;
}

void VelmarIndexedMeshDefinition::AskDisplay(Vak::Display* display) {
  // False whenever there is no display, which keeps ChunkHint from choosing hardware skinning.
  capability26_ = display != nullptr && display->SupportsCapability(26);
}

// Reads, in this order: the container header, INFO, one CHNK group per chunk, any influence or
// skeleton chunks, then any attachment chunks. It returns a code, not a pointer.
unsigned long VelmarIndexedMeshDefinition::ReadIndexedSequence(Vak::Display* display, Vak::MaterialManager* manager,
                                                               VelmarMeshResource* resource, uint32_t defaultColour) {
  SetReadContext(display, manager, resource, defaultColour);
  MemoryFile& file = memoryFile_;
  if (Result r = ReadContainerHeader(file, kIndexedMesh, containerEnd_); r != kOk) return r;
  unsigned long code = kOk;
  if (*ReadInfoChunk(&code, file) != kOk) return code;
  // Every group needs at least its CHNK, MATL and GEOM headers.
  if (!CountFits(file, static_cast<uint32_t>(chunkCount_), 3 * 12)) return kMalformed;
  // Clears earlier chunks, materials and sums so that the slots are filled from 0.
  chunks_->Resize(0);
  materials_->Resize(0);
  positionSums_.clear();
  // `i` advances only when the chunk is kept. An empty chunk truncates every per-slot array to `i`
  // and lowers chunkCount_, so the next group refills the same slot. For example, with 3 groups
  // and group 2 empty, group 3 lands in slot 1 and the count ends at 2.
  for (unsigned i = 0; i < static_cast<unsigned>(chunkCount_);) {
    if (*ReadChunkChunk(&code, file, i) != kOk) return code;
    const GeometryChunk* chunk = chunks_->Get(i);
    if (chunk == nullptr || chunk->GetVertexCount() == 0 || chunk->GetFaceCount() == 0 ||
        chunk->GetIndexCount() == 0) {
      chunks_->Resize(i);
      materials_->Resize(i);
      if (chunkNames_.size() > i) chunkNames_.resize(i);
      if (records_.size() > i) records_.resize(i);
      if (storedRecords_.size() > i) storedRecords_.resize(i);
      if (positionSums_.size() > i) positionSums_.resize(i);
      --chunkCount_;
      continue;
    }
    ++i;
  }
  // Influence and skeleton chunks may come in any order and number. The loop ends at the first
  // other tag.
  while (BytesRemain(file)) {
    uint32_t tag = 0;
    if (!PeekTag(file, tag) || (tag != kInfluences && tag != kSkeleton)) break;
    if (*ReadInfluenceChunk(&code, file) != kOk) return code;
  }
  while (BytesRemain(file) && NextTagIs(file, kAttachments))
    if (*ReadAttachmentChunk(&code, file) != kOk) return code;
  return kOk;
}

unsigned long* VelmarIndexedMeshDefinition::ReadMeshFile(unsigned long* result, Vak::Display* display,
                                                         Vak::MaterialManager* manager, VelmarMeshResource* resource,
                                                         const char*, uint32_t defaultColour) {
  // A null manager returns before anything is read.
  if (manager == nullptr) return Done(result, kNoMaterialManager);
  AskDisplay(display);
  // Raises the matrix limit before any GEOM is read, because ChunkHint compares maxMatrices_
  // against it.
  if (capability26_) matrixLimit_ = 24;
  if (unsigned long code = ReadIndexedSequence(display, manager, resource, defaultColour); code != kOk)
    return Done(result, code);
  SumTotals();
  // After the totals, the cursor must sit exactly at the container's end. Both trailing data and a
  // short read give kMalformed.
  if (memoryFile_.Tell() != containerEnd_) return Done(result, kMalformed);
  BuildSkeletonFromInfluences();
  PrepareInfluences();
  CalculateExtents(true);
  // The tree is requested at load only when a background loader exists. Otherwise GetCollisionTree
  // builds it on first use.
  if (OverlappedResourceSystem::Get() != nullptr) RequestCollisionTree();
  memoryFile_.Close();
  return Done(result, kOk);
}

unsigned long* VelmarIndexedMeshDefinition::ReadInfoChunk(unsigned long* result, MemoryFile& file) {
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kInfo, containerEnd_, h); r != kOk) return Done(result, r);
  // Accepts versions 100 to 104. Versions from 102 add the two maxima, and 104 adds 24 bytes that
  // are skipped.
  if (h.version < 100 || h.version > 104) return Done(result, kBadVersion);
  uint32_t count = 0;
  bool ok = file.Read(position_.x) && file.Read(position_.y) && file.Read(position_.z) &&
            file.Read(orientation_.x) && file.Read(orientation_.y) && file.Read(orientation_.z) &&
            file.Read(orientation_.w) && file.Read(count);
  // Reset so that versions below 102 leave both at 0. ChunkHint needs maxInfluences_ above 0 for
  // hardware skinning.
  maxInfluences_ = maxMatrices_ = 0;
  if (ok && h.version >= 102) ok = file.Read(maxInfluences_) && file.Read(maxMatrices_);
  if (ok && h.version == 104) ok = file.Skip(24);
  // Counts above 0x7FFFFFFF are refused because chunkCount_ is an int.
  if (!ok || count > 0x7FFFFFFF) return Done(result, kMalformed);
  chunkCount_ = static_cast<int>(count);
  return Done(result, kOk);
}

// A version-100 CHNK holds one ignored 32-bit field, a MATL and a GEOM. It is followed by a
// neighbour chunk only if the cursor is still inside the CHNK's end.
unsigned long* VelmarIndexedMeshDefinition::ReadChunkChunk(unsigned long* result, MemoryFile& file, unsigned slot) {
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kChunk, containerEnd_, h); r != kOk) return Done(result, r);
  if (h.version != 100) return Done(result, kBadVersion);
  uint32_t ignored;
  if (!file.Read(ignored)) return Done(result, kMalformed);
  if (*ReadMaterialChunk(result, file, slot) != kOk) return result;
  if (*ReadGeometryChunk(result, file, slot) != kOk) return result;
  if (file.Tell() < h.end && NextTagIs(file, kNeighbours)) return ReadNeighbourChunk(result, file, slot);
  return Done(result, kOk);
}

bool VelmarIndexedMeshDefinition::ReadMaterialFields(MemoryFile& file, MaterialRecord& record) {
  if (!ReadPaddedString(file, record.decoratedName)) return false;
  uint32_t count = 0;
  // Each property needs at least two strings, which is checked before the loop.
  if (!file.Read(count) || !CountFits(file, count, 2 * kMinString)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    PString key, value;
    if (!ReadPaddedString(file, key) || !ReadPaddedString(file, value)) return false;
    record.properties.emplace_back(key, value);
  }
  bool ok = file.Read(record.flag) && file.Read(record.value);
  Vak::DisplayMaterial& d = record.display;
  d.diffuse = ReadColour(file, d.diffuse, ok);
  d.ambient = ReadColour(file, d.ambient, ok);
  d.specular = ReadColour(file, d.specular, ok);
  d.emissive = ReadColour(file, d.emissive, ok);
  // Each texture needs at least its kind, a string and its value: 4 + 4 + 4 bytes.
  ok = ok && file.Read(d.power) && file.Read(count) && CountFits(file, count, 4 + kMinString + 4);
  if (!ok) return false;
  for (uint32_t i = 0; i < count; ++i) {
    Texture texture;
    if (!file.Read(texture.kind) || !ReadPaddedString(file, texture.file) || !file.Read(texture.value)) return false;
    record.textures.push_back(texture);
  }
  return true;
}

VelmarIndexedMeshDefinition::MaterialRecord VelmarIndexedMeshDefinition::DecorateMaterial(
    const MaterialRecord& stored) const {
  MaterialRecord record = stored;
  const PString resourceFile = ResourceFile(resource_);
  const std::string folder = FolderOf(resourceFile.c_str());
  // Owner, folder and stored name are joined by asterisks. For example, owner "Props", file
  // "meshes\\rock.im" and name "Stone" give "Props*meshes*Stone".
  record.decoratedName = PString(resource_ ? resource_->GetOwnerName().c_str() : "") + "*" + folder.c_str() + "*" +
                         stored.decoratedName;
  for (Texture& texture : record.textures) {
    // Each texture keeps only its file part and moves into the resource's folder. For example,
    // "art\\rock.dds" becomes "meshes\\rock.dds", and an empty folder leaves the bare file part.
    std::string placed = folder.empty() ? std::string() : folder + "\\";
    placed += FileNamePart(texture.file.c_str());
    texture.file = placed.c_str();
  }
  Vak::DisplayMaterial& d = record.display;
  // Halves the emissive colour, the opposite of the doubling BuildFromConfig applies to its stored
  // record.
  d.emissive = {d.emissive.r * 0.5f, d.emissive.g * 0.5f, d.emissive.b * 0.5f, d.emissive.a * 0.5f};
  return record;
}

unsigned long* VelmarIndexedMeshDefinition::ReadMaterialChunk(unsigned long* result, MemoryFile& file, unsigned slot) {
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kMaterial, containerEnd_, h); r != kOk) return Done(result, r);
  if (h.version != 102 && h.version != 103) return Done(result, kBadVersion);
  MaterialRecord stored;
  if (!ReadMaterialFields(file, stored)) return Done(result, kMalformed);
  MaterialRecord record = DecorateMaterial(stored);
  Vak::DisplayMaterial& d = record.display;
  // Version 102 has no usable specular, so it is zeroed and the power set to 10. Version 103
  // raises any power below 10 to 10. The stored record keeps the values read from the file.
  if (h.version == 102) {
    d.specular = {0, 0, 0, 0};
    d.power = 10.0f;
  } else if (d.power < 10.0f) {
    d.power = 10.0f;
  }
  KeepRecords(slot, record, stored);
  return BindChunkMaterial(result, manager_, resource_, slot, records_[slot]);
}

void VelmarIndexedMeshDefinition::KeepRecords(unsigned slot, const MaterialRecord& bound,
                                              const MaterialRecord& stored) {
  // Grows both arrays to reach the slot, so slots can be filled in any order.
  if (records_.size() <= slot) records_.resize(slot + 1);
  if (storedRecords_.size() <= slot) storedRecords_.resize(slot + 1);
  records_[slot] = bound;
  storedRecords_[slot] = stored;
}

unsigned long* VelmarIndexedMeshDefinition::BindChunkMaterial(unsigned long* result, Vak::MaterialManager* manager,
                                                              VelmarMeshResource* resource, unsigned slot,
                                                              const MaterialRecord& record) {
  Vak::Material* material = nullptr;
  if (manager != nullptr) {
    // On failure the name is added to the resource's failed list. Without fall-back, that is the
    // result. With fall-back, the decoration is loaded with the manager's fall-back part, and the
    // material keeps the original name as its request name.
    const Vak::MaterialManager::Result found = manager->Load(record.decoratedName, material);
    if (found != Vak::MaterialManager::kOk) {
      if (resource != nullptr) resource->AddFailedMaterialName(record.decoratedName);
      if (resource == nullptr || !resource->AllowsMaterialFallBack())
        return Done(result, found == Vak::MaterialManager::kNotFound ? kMaterialNotFound : kMaterialFailed);
      PString decoration, part;
      Vak::MaterialManager::SplitDecoratedMaterialName(record.decoratedName.c_str(), decoration, part);
      if (manager->Load(decoration + manager->GetFallbackPart(), material) != Vak::MaterialManager::kOk)
        return Done(result, kMaterialFailed);
      material->SetRequestName(record.decoratedName);
    }
    if (resource != nullptr) material->SetResourcePriority(resource->GetPriority());
  } else {
    // Without a manager, a NullMaterial named by the part after the decoration stands in for the
    // chunk.
    PString decoration, part;
    Vak::MaterialManager::SplitDecoratedMaterialName(record.decoratedName.c_str(), decoration, part);
    material = new Vak::NullMaterial(part);
    material->SetCreationType(part);
  }
  material->SetDisplayMaterialProperties(record.display);
  // Only bit 0 of the flags follows record.flag; the other bits are kept.
  material->SetFlags(record.flag != 0 ? material->GetFlags() | 1u : material->GetFlags() & ~1u);
  material->SetValue(record.value);
  for (const auto& [key, value] : record.properties) material->AddProperty(key, value);
  materials_->Set(slot, material);
  // This extra reference belongs to the pending binding below and is released in the destructor.
  material->AddReference();
  // Textures are not loaded here. They wait in pendingBindings_ until the resource prepares its
  // materials.
  pendingBindings_.push_back(MaterialBinding{record.textures, resource, material, record.decoratedName, manager});
  return Done(result, kOk);
}

Vak::StandardChunkHint VelmarIndexedMeshDefinition::ChunkHint(uint32_t sets, uint32_t weights, bool withDatabase) {
  Vak::StandardChunkHint hint(2, 0);
  if (options_.softwareLighting.SetAndTrue()) hint.flags |= Vak::StandardChunkHint::kSoftwareLighting;
  // Vertex and index usage default to 2 unless the options set them.
  hint.vertexUsage = options_.dynamicVertex.isSet ? options_.dynamicVertex.value : 2;
  hint.indexUsage = options_.dynamicIndex.isSet ? options_.dynamicIndex.value : 2;
  hint.textureSets = sets;
  hint.database = resource_ && withDatabase ? resource_->GetDatabase() : nullptr;
  hint.weightsPerVertex = weights;
  if (weights > 0) {
    // Hardware skinning needs 1 to 4 influences, maxMatrices_ within matrixLimit_, capability26_,
    // and software animation not forced. Once one chunk sets hardwareSkinning_, it stays set for
    // every later chunk.
    if (maxInfluences_ > 0 && maxInfluences_ <= 4 && maxMatrices_ <= matrixLimit_ && capability26_ &&
        !options_.softwareAnimation.SetAndTrue())
      hardwareSkinning_ = true;
    hint.flags |= Vak::StandardChunkHint::kSkinned;
    if (hardwareSkinning_) {
      hint.skinningMode = Vak::StandardChunkHint::kHardwareSkinning;
      hint.matrixLimit = matrixLimit_;
      if (options_.hardwareAnimationFloatPrecision.SetAndTrue()) hint.flags |= Vak::StandardChunkHint::kFloatWeights;
    } else {
      hint.flags |= Vak::StandardChunkHint::kSoftwareSkinning;
    }
  }
  return hint;
}

void VelmarIndexedMeshDefinition::PresetWeights(GeometryChunk& chunk, const Vak::StandardChunkHint& hint,
                                                uint32_t vertices, uint32_t weights) const {
  // Does nothing without vertices, without weights, or when skinning is not on hardware.
  if (vertices == 0 || !hardwareSkinning_ || weights == 0) return;
  auto blend = chunk.GetItem<uint32_t>(Vak::kItemBlendIndices);
  if (!(hint.flags & Vak::StandardChunkHint::kFloatWeights)) {
    auto packed = chunk.GetItem<uint32_t>(Vak::kItemPackedWeights);
    // Packed weights are each set to 0xff000000.
    for (uint32_t v = 0; packed && v < vertices; ++v) packed[v] = 0xff000000u;
  } else {
    // Float weights use at most four lanes per vertex: the first is 1 and the others are 0.
    auto lanes = chunk.GetItem<float>(Vak::VertexType::WeightItem(std::min(weights, 4u)));
    for (uint32_t v = 0; lanes && v < vertices; ++v) {
      float* w = lanes(v);
      w[0] = 1.0f;
      for (uint32_t k = 1; k < std::min(weights, 4u); ++k) w[k] = 0.0f;
    }
  }
  // Every vertex starts on blend index 0.
  for (uint32_t v = 0; blend && v < vertices; ++v) blend[v] = 0;
}

unsigned long* VelmarIndexedMeshDefinition::ReadGeometryChunk(unsigned long* result, MemoryFile& file, unsigned slot) {
  return ReadGeometry(result, file, slot, false);
}

unsigned long* VelmarIndexedMeshDefinition::ReadGeometry(unsigned long* result, MemoryFile& file, unsigned slot,
                                                         bool level) {
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kGeometry, containerEnd_, h); r != kOk) return Done(result, r);
  // Accepts versions 101 to 201. Flags exist only from 201, the set count only for chunks from 103
  // to 199, and weights from 102.
  if (h.version < 101 || h.version > 201) return Done(result, kBadVersion);
  uint32_t primitive = 0, flags = 0, vertices = 0, second = 0, indices = 0, faces = 0, sets = 1, weights = 0;
  float value = 0;
  bool ok = file.Read(primitive) && (h.version < 201 || file.Read(flags)) && file.Read(value) &&
            file.Read(vertices) && file.Read(second) && file.Read(indices) && file.Read(faces);
  // A level's geometry has one texture set and no colours; its name starts at 103.
  const bool colours = !level && h.version >= 104 && h.version <= 199;
  if (ok && !level && h.version >= 103 && h.version <= 199) ok = file.Read(sets);
  if (ok && h.version >= 102) ok = file.Read(weights);
  if (!ok) return Done(result, kMalformed);
  const int type = GeometryTypeOf(primitive);
  if (type < 0) return Done(result, kMalformed);

  Vak::StandardChunkHint hint = ChunkHint(sets, weights, !level);
  hint.value = value;
  hint.tangents = (flags & 1) != 0;
  PString name;
  // The name is present from version 200 for a chunk and from 103 for a level.
  if (h.version >= (level ? 103u : 200u) && !ReadPaddedString(file, name)) return Done(result, kMalformed);
  if (name.Length() == 0) name = PString();
  if (chunkNames_.size() <= slot) chunkNames_.resize(slot + 1);
  chunkNames_[slot] = name;

  // Each array must fit in what remains before anything is made for it.
  const uint64_t record = 12 + 8 * uint64_t{sets};
  if (!CountFits(file, vertices, record) || !CountFits(file, indices, 2) || !CountFits(file, faces, 12))
    return Done(result, kMalformed);
  // The index array follows the vertices: each fitting alone is not enough.
  if (uint64_t{vertices} * record + uint64_t{indices} * 2 > file.Remaining()) return Done(result, kMalformed);
  Vak::Material* material = materials_->Get(slot);
  if (material == nullptr) return Done(result, kMalformed);
  GeometryChunk* chunk = material->CreateGeometryChunk(vertices, second, indices, faces, type, hint);
  if (chunk == nullptr) return Done(result, kMalformed);
  chunks_->Set(slot, chunk);

  PresetWeights(*chunk, hint, vertices, weights);
  if (vertices > 0) {
    auto pos = chunk->GetItem<Vector3>(Vak::kItemPosition);
    auto colour = chunk->GetItem<uint32_t>(Vak::kItemColour);
    Vak::VertexItem<Vak::TexCoord> uv[Vak::VertexType::kMaxTexCoordSets];
    const uint32_t usable = std::min<uint32_t>(sets, Vak::VertexType::kMaxTexCoordSets);
    for (uint32_t j = 0; j < usable; ++j) uv[j] = chunk->GetItem<Vak::TexCoord>(Vak::kItemTexCoord0 + int(j));
    // The position sums and bounds are made here, while the positions pass
    // through anyway, rather than in passes of their own after the load.
    PositionSums sums;
    // Positions and coordinates are read from the same records. Set j starts 12 + 8j bytes into
    // each record.
    const uint8_t* in = file.Cursor();
    if (pos) CopyInPositions(in, static_cast<uint32_t>(record), vertices, pos, sums.sum, sums.low, sums.high);
    // Colours start at the default and are replaced only if per-vertex colours follow.
    if (colour) FillItem(colour, vertices, defaultColour_);
    for (uint32_t j = 0; j < usable; ++j)
      if (uv[j]) CopyInRecords(in + 12 + 8 * j, static_cast<uint32_t>(record), vertices, uv[j]);
    file.Skip(static_cast<uint32_t>(vertices * record));
    if (positionSums_.size() <= slot) positionSums_.resize(slot + 1);
    positionSums_[slot] = sums;
  }
  if (indices > 0) {
    // Every index must be below the vertex count. For example, with 4 vertices an index of 4 is
    // malformed, and with no vertices any index is.
    if (CopyInIndices(file.Cursor(), indices, chunk->GetIndices()) >= vertices) return Done(result, kMalformed);
    file.Skip(indices * 2);
  }
  if (vertices > 0) ReadVertexVectors(file, chunk->GetItem<Vector3>(Vak::kItemNormal), vertices);
  // Per-vertex colours are read only when the whole array remains. Otherwise nothing is skipped
  // and the default stays.
  if (colours && vertices > 0 && file.Remaining() / 4 >= vertices) {
    auto colour = chunk->GetItem<uint32_t>(Vak::kItemColour);
    if (colour) {
      std::vector<uint32_t> colours(vertices);
      const uint8_t* at = file.Cursor();
      for (uint32_t v = 0; v < vertices; ++v) colours[v] = Vak::GetLE32(at + 4 * v);
      if (display_ != nullptr) display_->ConvertColorArray(colours.data(), vertices);
      for (uint32_t v = 0; v < vertices; ++v) colour[v] = colours[v];
    }
    file.Skip(vertices * 4);
  }
  // Face normals are read only if all of them fit. Otherwise the chunk keeps what it was created
  // with.
  if (faces > 0 && file.Remaining() / 12 >= faces) file.Read(chunk->GetFaceNormals(), faces * 12);
  if ((flags & 1) && vertices > 0) ReadVertexVectors(file, chunk->GetItem<Vector3>(Vak::kItemTangent), vertices);
  // Moving to the chunk's end skips any data inside the GEOM that was left unread.
  file.MoveTo(h.end);
  return Done(result, kOk);
}

unsigned long* VelmarIndexedMeshDefinition::ReadNeighbourChunk(unsigned long* result, MemoryFile& file, unsigned slot) {
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kNeighbours, containerEnd_, h); r != kOk) return Done(result, r);
  if (h.version != 100) return Done(result, kBadVersion);
  GeometryChunk* chunk = chunks_->Get(slot);
  // The face count comes from the chunk, not the file. A missing chunk or one with no faces leaves
  // the chunk unread, and `ok` is returned.
  const uint32_t faces = chunk ? chunk->GetFaceCount() : 0;
  if (faces == 0) return Done(result, kOk);
  if (!CountFits(file, faces, 12)) return Done(result, kMalformed);
  auto* neighbours = new GeometryChunk::FaceNeighborArray(faces);
  const uint8_t* at = file.Cursor();
  for (uint32_t f = 0; f < faces; ++f)
    for (int k = 0; k < 3; ++k) neighbours->records[f].face[k] = Vak::GetLE32(at + 12 * f + 4 * k);
  file.Skip(faces * 12);
  chunk->SetFaceNeighborArray(neighbours);
  // The chunk now holds the array, so the reference from its creation is dropped.
  neighbours->ReleaseReference();
  return Done(result, kOk);
}

unsigned long* VelmarIndexedMeshDefinition::ReadAttachmentChunk(unsigned long* result, MemoryFile& file) {
  // Returns ok without reading when the next tag is not an attachment chunk.
  if (!NextTagIs(file, kAttachments)) return Done(result, kOk);
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kAttachments, containerEnd_, h); r != kOk) return Done(result, r);
  if (h.version != 100) return Done(result, kBadVersion);
  uint32_t count = 0;
  if (!file.Read(count) || !CountFits(file, count, kMinAttachment)) return Done(result, kMalformed);
  for (uint32_t i = 0; i < count; ++i) {
    AttachmentPoint point;
    if (!ReadPaddedString(file, point.name) || !ReadFloats(file, point.matrix, 9) ||
        !ReadFloats(file, point.position, 3))
      return Done(result, kMalformed);
    attachmentPoints_.push_back(point);
  }
  return Done(result, kOk);
}

unsigned long* VelmarIndexedMeshDefinition::ReadInfluenceChunk(unsigned long* result, MemoryFile& file) {
  uint32_t tag = 0;
  if (!PeekTag(file, tag) || (tag != kInfluences && tag != kSkeleton)) return Done(result, kOk);
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, tag, containerEnd_, h); r != kOk) return Done(result, r);
  // Any version other than 100 steps the cursor back and returns ok, which ends the caller's loop.
  if (h.version != 100) {
    file.StepBack(4);
    return Done(result, kOk);
  }
  // A skeleton chunk holds a bone tree with the root at depth 0.
  if (tag == kSkeleton) return ReadBoneChunk(result, file, nullptr, 0);
  uint32_t count = 0;
  if (!file.Read(count) || !CountFits(file, count, kMinInfluence)) return Done(result, kMalformed);
  for (uint32_t i = 0; i < count; ++i) {
    PString name, parent;
    float position[3], matrix[9];
    uint32_t groups = 0;
    if (!ReadPaddedString(file, name) || !ReadPaddedString(file, parent) || !ReadFloats(file, position, 3) ||
        !ReadFloats(file, matrix, 9) || !file.Read(groups) || !CountFits(file, groups, kGroupHeader))
      return Done(result, kMalformed);
    Vak::InfluenceDefinition influence(name, parent, Vector3(position[0], position[1], position[2]),
                                       Vak::Matrix3::FromFloats(matrix));
    for (uint32_t g = 0; g < groups; ++g) {
      Vak::InfluenceDefinition::Group group;
      if (!ReadInfluenceGroup(file, group)) return Done(result, kMalformed);
      // Groups without entries are dropped, as in BuildConfigInfluences.
      if (group.entries.empty()) continue;
      influence.AddGroup(std::move(group));
    }
    influences_.push_back(std::move(influence));
  }
  // The records must end exactly at the chunk's end.
  if (file.Tell() != h.end) return Done(result, kMalformed);
  return Done(result, kOk);
}

bool VelmarIndexedMeshDefinition::ReadInfluenceGroup(MemoryFile& file, Vak::InfluenceDefinition::Group& group) {
  uint32_t entries = 0;
  // The entry count is checked against 20 bytes per entry before the vector is sized, which bounds
  // the allocation.
  if (!file.Read(group.chunk) || !file.Read(entries) || !CountFits(file, entries, kEntry)) return false;
  group.entries.resize(entries);
  for (Vak::InfluenceDefinition::Entry& e : group.entries) {
    file.Read(e.vertex);
    file.Read(e.weight);
    file.Read(&e.offset, 12);
  }
  return true;
}

unsigned long* VelmarIndexedMeshDefinition::ReadBoneChunk(unsigned long* result, MemoryFile& file,
                                                          Vak::ParticleBone* parent, unsigned depth) {
  // Each child recurses: a crafted file must not nest deeper than this.
  if (depth >= kMaxBoneDepth) return Done(result, kMalformed);
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kBone, containerEnd_, h); r != kOk) return Done(result, r);
  if (h.version != 1 && h.version != 20 && h.version != 50 && h.version != 100 && h.version != 102)
    return Done(result, kBadVersion);
  PString name;
  float position[3], rotation[4];
  uint32_t children = 0;
  if (!ReadPaddedString(file, name) || !ReadFloats(file, position, 3) || !ReadFloats(file, rotation, 4) ||
      !file.Read(children) || !CountFits(file, children, 12))
    return Done(result, kMalformed);
  auto* bone = new Vak::ParticleBone(name);
  bone->SetPosition(Vector3(position[0], position[1], position[2]));
  bone->SetOrientation(Vak::Quaternion(rotation[0], rotation[1], rotation[2], rotation[3]));
  bone->AttachBoundingBox(new Vak::ParticleVisibleBoundingBox);
  // A bone with a parent is added to it as a child. Otherwise it replaces the root bone.
  if (parent != nullptr) parent->AddChild(bone);
  else ReplaceRootBone(bone);
  for (uint32_t i = 0; i < children; ++i)
    if (*ReadBoneChunk(result, file, bone, depth + 1) != kOk) return result;
  return Done(result, kOk);
}
