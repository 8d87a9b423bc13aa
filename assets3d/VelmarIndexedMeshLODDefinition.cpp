/*
 * Reads and writes a level-of-detail mesh file: a container tagged LODM holding an info chunk, a
 * material table, an optional bone table or root-bone list, attachment points, and one MESH chunk
 * per level, each with optional per-bone influence groups and LCHK chunks that wrap geometry and
 * optional face neighbours. While a level is read, its arrays are swapped into the base
 * definition's fields so the inherited chunk readers fill them, then swapped back out. After all
 * levels are read, the skeleton is built, influences are written into each level's chunks, and one
 * level is made current before its extents are settled. Writing walks the same order and frames
 * every chunk with WriteChunk.
 */
#include "assets3d/VelmarIndexedMeshLODDefinition.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "Vak/Bexlorn/ByteOrder.h"
#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Cindrel/ResourceDatabase.h"
#include "assets3d/MeshFile.h"
#include "assets3d/OverlappedResourceSystem.h"
#include "engine/elthrac/ParticleBone.h"
#include "engine/kernelx/Matrix3.h"

using Vak::GeometryChunk;
using Vak::MemoryFile;
using Vak::PString;
using Vak::Vector3;
using namespace MeshFile;

namespace {

// Chunk tags as four-character codes; the reader and writer below use the same constant for each
// chunk, so both sides stay matched.
constexpr uint32_t kLodMesh = Vak::FourCC("LODM");
constexpr uint32_t kMaterialTable = Vak::FourCC("MATT");
constexpr uint32_t kBoneTable = Vak::FourCC("BONT");
constexpr uint32_t kRootBones = Vak::FourCC("RBOT");
constexpr uint32_t kLevel = Vak::FourCC("MESH");
constexpr uint32_t kLevelBones = Vak::FourCC("LODB");
constexpr uint32_t kLevelChunk = Vak::FourCC("LCHK");

// Smallest records, for checking a count against the bytes left.
constexpr uint64_t kMinBone = 4 + 4 + 12 + 36;
// Each bound is the byte sum shown: 84 for a material, 28 for a level, 32 for a level chunk and 8
// for a group header. For example, a level count of 1000 needs at least 28,000 bytes left, so the
// count is refused before anything is sized from it.
constexpr uint64_t kMinMaterial = 12 + 4 + 4 + 4 + 4 + 48 + 4 + 4;
constexpr uint64_t kMinLevel = 12 + 16;
constexpr uint64_t kMinLevelChunk = 12 + 8 + 12;
constexpr uint64_t kGroupHeader = 8;

// Stops at the first failed write and returns false. With n of 0 nothing is written and the result
// is true.
bool WriteFloats(Vak::File& file, const float* values, unsigned n) {
  for (unsigned i = 0; i < n; ++i)
    if (!file.Write(values[i])) return false;
  return true;
}

// Tag, back-patched size, version, then what `body` writes.
template <class Body>
bool WriteChunk(Vak::File& file, uint32_t tag, uint32_t version, Body body) {
  // The size mark is taken after the tag and before the version. If the version or the body fails,
  // the size is never patched and false is returned at once.
  if (!file.Write(tag)) return false;
  const uint32_t mark = Vak::MeshFileSupport::MarkSizePos(file);
  return file.Write(version) && body() && Vak::MeshFileSupport::WriteSizeAtMark(file, mark);
}

// Maps a null PString to an empty C string, so the padded-string writers always get a valid
// pointer.
const char* TextOf(const PString& text) { return text.IsNull() ? "" : text.c_str(); }

// Maps a chunk's geometry type to the stored code. Any type not listed gets 0, the same code as
// type 5. WriteGeometryChunk tests the low two bits of this code.
uint32_t PrimitiveCodeOf(int geometryType) {
  switch (geometryType) {
  case 5: return 0;
  case 3: return 1;
  case 4: return 2;
  case 0: return 4;
  case 1: return 8;
  case 2: return 16;
  default: return 0;
  }
}

// The float's bit pattern is copied through memcpy, not through a pointer cast, and is then
// appended as one 32-bit value through AppendLE32.
void AppendFloat(std::string& out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  Vak::AppendLE32(out, bits);
}

void AppendVector(std::string& out, const Vector3& v) {
  AppendFloat(out, v.x);
  AppendFloat(out, v.y);
  AppendFloat(out, v.z);
}

} // namespace

// table_ starts as an empty array owned by this definition. It is filled by ReadMaterialTableChunk
// and released in the destructor.
VelmarIndexedMeshLODDefinition::VelmarIndexedMeshLODDefinition(const MeshGeometryOptions& options)
    : VelmarIndexedMeshDefinition(options), table_(new SharedRefArray<Vak::Material>) {}

// Levels that the read never reached, or where it failed before allocating, may hold null arrays,
// so each pointer is checked before it is released.
VelmarIndexedMeshLODDefinition::~VelmarIndexedMeshLODDefinition() {
  for (Level& level : levels_) {
    if (level.chunks != nullptr) level.chunks->ReleaseReference();
    if (level.materials != nullptr) level.materials->ReleaseReference();
  }
  // Each level slot took its own reference on a table material (see ReadLevelChunkChunk), so
  // releasing the table does not drop the slots' references.
  table_->ReleaseReference();
}

// Swaps rather than copies, so the base fields hold the level's arrays while the inherited readers
// fill them, and the level holds whatever the base had. The vertex and face totals are not part of
// the swap; ReadAll works them out per level.
void VelmarIndexedMeshLODDefinition::EnterLevel(Level& level) {
  std::swap(chunks_, level.chunks);
  std::swap(materials_, level.materials);
  chunkNames_.swap(level.chunkNames);
  positionSums_.swap(level.positionSums);
  std::swap(chunkCount_, level.chunkCount);
  std::swap(maxInfluences_, level.maxInfluences);
  std::swap(maxMatrices_, level.maxMatrices);
  std::swap(hardwareSkinning_, level.hardwareSkinning);
}

// A swap undoes itself, so entering the same level a second time puts both sides back as they
// were.
void VelmarIndexedMeshLODDefinition::LeaveLevel(Level& level) { EnterLevel(level); }

// Order matters: the whole file is parsed first, then the skeleton, then influences, then the
// current level and its extents, and only then the collision request and the attachment names.
unsigned long* VelmarIndexedMeshLODDefinition::ReadMeshFile(unsigned long* result, Vak::Display* display,
                                                            Vak::MaterialManager* manager,
                                                            VelmarMeshResource* resource, const char* name,
                                                            uint32_t defaultColour) {
  AskDisplay(display);
  SetReadContext(display, manager, resource, defaultColour);
  // A missing or unloadable resource ends the read with kNoData before any state is parsed.
  if (!LoadMemoryFile(resource, name)) return Done(result, kNoData);
  if (unsigned long code = ReadAll(memoryFile_); code != kOk) return Done(result, code);

  fileName_ = FileNamePart(memoryFile_.Name());
  BuildSkeletonFromBoneTable();
  // Influences are written into every level's chunks, so the skeleton and all levels must already
  // exist. The current level is the last one with a distance: with distances 10 and 50 and one
  // named level after them, distances_ has size 2, so level 1 becomes current.
  PrepareInfluences();
  // The current data first, so that the bounds come from its chunks; the
  // definition's own chunk table was empty for the texture scale.
  MakeCurrent(static_cast<unsigned>(distances_.size() - 1));
  // bounds_ is reset so that SettleExtents builds it only from the corners of the current level's
  // chunks.
  bounds_ = Vak::OrientedBox();
  // Settled now: another level's data may be current when it is asked for.
  CalculateExtents(false);
  SettleExtents();
  // The settle above ran with the texture scale turned off, which leaves textureScale_ untouched,
  // so it is set to zero explicitly.
  textureScale_ = 0;
  // Once the current data is in place: a loader's worker may start the build
  // at once, and it reads the current chunks.
  if (OverlappedResourceSystem::Get() != nullptr) RequestCollisionTree();
  // Runs after the read, so marker-stripped names replace the names the attachment chunk held.
  CollectCulledAttachments();
  // Every read from the memory file has finished by this point.
  memoryFile_.Close();
  return Done(result, kOk);
}

// Chunks must appear in this fixed order. Each step returns its code at once, so a failure leaves
// later chunks unread.
unsigned long VelmarIndexedMeshLODDefinition::ReadAll(MemoryFile& file) {
  if (Result r = ReadContainerHeader(file, kLodMesh, ContainerEndRef()); r != kOk) return r;
  unsigned long code = kOk;
  if (*ReadInfoChunk(&code, file) != kOk) return code;
  if (*ReadMaterialTableChunk(&code, file) != kOk) return code;
  if (*ReadBoneTableChunk(&code, file) != kOk) return code;
  if (*ReadRootBones(&code, file) != kOk) return code;
  if (*ReadAttachmentChunk(&code, file) != kOk) return code;
  // levelCount_ comes from the info chunk and is checked against the bytes left before levels_ is
  // sized from it.
  if (!CountFits(file, levelCount_, kMinLevel)) return kMalformed;
  levels_.resize(levelCount_);
  for (unsigned i = 0; i < levelCount_; ++i)
    if (*ReadLevelChunk(&code, file, i) != kOk) return code;
  // A named level must name a level the file holds.
  for (const NamedLevel& named : namedLevels_)
    if (named.level >= levels_.size()) return kMalformed;
  // At least one level must carry a distance, because ReadMeshFile makes distances_.size() - 1
  // current and would index past the front otherwise.
  if (distances_.empty()) return kMalformed;
  // The totals are stored per level because MakeCurrent copies them instead of recounting. Null
  // chunk slots add nothing.
  for (Level& level : levels_) {
    level.totalVertices = level.totalFaces = 0;
    for (unsigned c = 0; level.chunks != nullptr && c < level.chunks->Count(); ++c)
      if (const GeometryChunk* chunk = level.chunks->Get(c)) {
        level.totalVertices += static_cast<int>(chunk->GetVertexCount());
        level.totalFaces += static_cast<int>(chunk->GetFaceCount());
      }
  }
  // The last level must end exactly at the container end. Trailing bytes make the file malformed.
  if (file.Tell() != ContainerEnd()) return kMalformed;
  return kOk;
}

// Field order here must match WriteInfoChunk. Each named level needs at least 8 bytes, which
// CountFits checks before the loop.
unsigned long* VelmarIndexedMeshLODDefinition::ReadInfoChunk(unsigned long* result, MemoryFile& file) {
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kInfo, ContainerEnd(), h); r != kOk) return Done(result, r);
  if (h.version != 100) return Done(result, kBadVersion);
  uint32_t calc = 0, named = 0;
  const bool ok = file.Read(position_.x) && file.Read(position_.y) && file.Read(position_.z) &&
                  file.Read(orientation_.x) && file.Read(orientation_.y) && file.Read(orientation_.z) &&
                  file.Read(orientation_.w) && file.Read(levelCount_) && file.Read(calc) && file.Read(offset_) &&
                  file.Read(multiplier_) && file.Read(animationCutOff_) && file.Read(renderCutOff_) &&
                  file.Read(attachmentCutOff_) && file.Read(named) && CountFits(file, named, 8);
  if (!ok) return Done(result, kMalformed);
  calcPoint_ = static_cast<CalcPoint>(calc);
  namedLevels_.clear();
  for (uint32_t i = 0; i < named; ++i) {
    NamedLevel level;
    if (!file.Read(level.level) || !ReadPaddedString(file, level.name)) return Done(result, kMalformed);
    uint8_t animated = 0;
    // The animated byte is read only while the chunk has bytes left; otherwise the level reads as
    // not animated.
    if (file.Tell() < h.end) file.Read(&animated, 1);
    level.animated = animated != 0;
    namedLevels_.push_back(level);
  }
  return Done(result, file.Tell() == h.end ? kOk : kMalformed);
}

// The table and stored_ are cleared first, so a second read replaces entries instead of appending
// to them.
unsigned long* VelmarIndexedMeshLODDefinition::ReadMaterialTableChunk(unsigned long* result, MemoryFile& file) {
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kMaterialTable, ContainerEnd(), h); r != kOk) return Done(result, r);
  if (h.version != 100) return Done(result, kBadVersion);
  uint32_t count = 0;
  if (!file.Read(count) || !CountFits(file, count, kMinMaterial)) return Done(result, kMalformed);
  table_->Resize(0);
  stored_.clear();
  // The base binding stores into materials_: here that is the table.
  std::swap(materials_, table_);
  unsigned long code = kOk;
  // Reading stops at the first material whose code is not kOk, and that code is returned.
  for (uint32_t i = 0; i < count && code == kOk; ++i) ReadMaterialChunk(&code, file, i);
  std::swap(materials_, table_);
  if (code != kOk) return Done(result, code);
  return Done(result, file.Tell() == h.end ? kOk : kMalformed);
}

// The file's raw record is kept per slot, so WriteMaterialChunk can write a read material back
// unchanged. stored_ grows to cover any slot it is handed.
unsigned long* VelmarIndexedMeshLODDefinition::ReadMaterialChunk(unsigned long* result, MemoryFile& file,
                                                                 unsigned slot) {
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kMaterial, ContainerEnd(), h); r != kOk) return Done(result, r);
  if (h.version != 103) return Done(result, kBadVersion);
  MaterialRecord stored;
  if (!ReadMaterialFields(file, stored)) return Done(result, kMalformed);
  if (stored_.size() <= slot) stored_.resize(slot + 1);
  stored_[slot] = stored;
  // The exponent is kept as stored here: no lower bound.
  return BindChunkMaterial(result, ReadManager(), ReadResource(), slot, DecorateMaterial(stored));
}

// The chunk is optional: when a different tag comes next, nothing is consumed and the result is
// kOk.
unsigned long* VelmarIndexedMeshLODDefinition::ReadBoneTableChunk(unsigned long* result, MemoryFile& file) {
  if (!NextTagIs(file, kBoneTable)) return Done(result, kOk);
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kBoneTable, ContainerEnd(), h); r != kOk) return Done(result, r);
  if (h.version != 100) return Done(result, kBadVersion);
  uint32_t count = 0;
  if (!file.Read(count) || !CountFits(file, count, kMinBone)) return Done(result, kMalformed);
  bones_.clear();
  for (uint32_t i = 0; i < count; ++i) {
    BoneRecord bone;
    if (!ReadPaddedString(file, bone.name) || !ReadPaddedString(file, bone.parent) ||
        !ReadFloats(file, bone.position, 3) || !ReadFloats(file, bone.matrix, 9))
      return Done(result, kMalformed);
    bones_.push_back(std::move(bone));
  }
  // This flag makes a write emit a bone table instead of a root-bone list, and makes each level
  // write its bone chunk.
  hasBoneTable_ = true;
  return Done(result, file.Tell() == h.end ? kOk : kMalformed);
}

// The first bone read becomes the root. A later bone is attached under the bone its parent name
// finds, or under the root when the name is empty or not found. For example, with records (Hips,
// ""), (Spine, Hips) and (Tail, Nowhere), Spine and Tail both end up under Hips.
unsigned long* VelmarIndexedMeshLODDefinition::ReadRootBones(unsigned long* result, MemoryFile& file) {
  if (!NextTagIs(file, kRootBones)) return Done(result, kOk);
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kRootBones, ContainerEnd(), h); r != kOk) return Done(result, r);
  if (h.version != 100) return Done(result, kBadVersion);
  uint32_t count = 0;
  if (!file.Read(count) || !CountFits(file, count, kMinBone)) return Done(result, kMalformed);
  for (uint32_t i = 0; i < count; ++i) {
    PString name, parentName;
    float position[3], matrix[9];
    if (!ReadPaddedString(file, name) || !ReadPaddedString(file, parentName) || !ReadFloats(file, position, 3) ||
        !ReadFloats(file, matrix, 9))
      return Done(result, kMalformed);
    // A parent name before any root exists is refused. The check runs before the bone is
    // allocated.
    if (parentName.Length() != 0 && rootBone_ == nullptr) return Done(result, kMalformed);
    auto* bone = new Vak::ParticleBone(name);
    bone->SetPosition(Vector3(position[0], position[1], position[2]));
    Vak::Quaternion rotation;
    rotation.Set(Vak::Matrix3::FromFloats(matrix));
    bone->SetOrientation(rotation);
    if (rootBone_ == nullptr) {
      ReplaceRootBone(bone);
      continue;
    }
    Vak::Particle* parent = parentName.Length() != 0 ? rootBone_->FindByName(parentName) : nullptr;
    (parent != nullptr ? parent : rootBone_)->AddChild(bone);
  }
  return Done(result, file.Tell() == h.end ? kOk : kMalformed);
}

// Levels with a distance must come first, in non-decreasing order, with one distance per index. A
// distance of exactly -1 marks a level that only a named level may refer to.
unsigned long* VelmarIndexedMeshLODDefinition::ReadLevelChunk(unsigned long* result, MemoryFile& file,
                                                              unsigned index) {
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kLevel, ContainerEnd(), h); r != kOk) return Done(result, r);
  if (h.version != 100) return Done(result, kBadVersion);
  Level& level = levels_[index];
  uint32_t count = 0;
  float distance = 0;
  if (!file.Read(count) || !file.Read(level.maxInfluences) || !file.Read(level.maxMatrices) ||
      !file.Read(distance) || !CountFits(file, count, kMinLevelChunk))
    return Done(result, kMalformed);
  // Hardware skinning needs at least one influence, both counts within the limits, the capability
  // flag set, and software animation not forced by the options.
  level.hardwareSkinning = level.maxInfluences > 0 && level.maxInfluences <= influenceLimit_ &&
                           level.maxMatrices <= matrixLimit_ && capability26_ &&
                           !options_.softwareAnimation.SetAndTrue();
  if (distance != -1.0f) {
    if (!distances_.empty() && distance < distances_.back()) return Done(result, kMalformed);
    distances_.push_back(distance);
    // This keeps distance levels as a prefix. For example, if level 0 is -1 and level 1 has
    // distance 5, distances_ has size 1, not 2, and the file is refused.
    if (distances_.size() != index + 1) return Done(result, kMalformed);
  } else {
    bool named = false;
    for (const NamedLevel& n : namedLevels_) named = named || n.level == index;
    if (!named) return Done(result, kMalformed);
  }
  // Each level gets its own chunk and material arrays with one reference each, released in the
  // destructor.
  level.chunks = new SharedRefArray<GeometryChunk>;
  level.materials = new SharedRefArray<Vak::Material>;
  level.chunkCount = static_cast<int>(count);
  EnterLevel(level);
  unsigned long code = kOk;
  // If the bone chunk fails, code is no longer kOk and the chunk loop does not run.
  ReadLevelBonesChunk(&code, file, index, h.end);
  // An empty or missing chunk is cut off by shrinking every array to j and lowering chunkCount_. j
  // is not advanced, so the next chunk is read into the same slot. For example, with 3 chunks and
  // slot 1 empty, the third chunk lands in slot 1 and the count becomes 2.
  for (unsigned j = 0; code == kOk && j < static_cast<unsigned>(chunkCount_);) {
    if (*ReadLevelChunkChunk(&code, file, j, h.end) != kOk) break;
    const GeometryChunk* chunk = chunks_->Get(j);
    if (chunk == nullptr || chunk->GetVertexCount() == 0 || chunk->GetFaceCount() == 0 ||
        chunk->GetIndexCount() == 0) {
      chunks_->Resize(j);
      materials_->Resize(j);
      if (chunkNames_.size() > j) chunkNames_.resize(j);
      if (positionSums_.size() > j) positionSums_.resize(j);
      --chunkCount_;
      continue;
    }
    ++j;
  }
  // Runs on every path after EnterLevel, so the base fields get their own arrays back even when a
  // chunk failed.
  LeaveLevel(level);
  if (code != kOk) return Done(result, code);
  return Done(result, file.Tell() == h.end ? kOk : kMalformed);
}

// Reads one group set per bone in bone-table order, bounded by the level chunk's end. Groups with
// no entries are dropped, but each bone still records an entry for this level, even when its set
// is empty.
unsigned long* VelmarIndexedMeshLODDefinition::ReadLevelBonesChunk(unsigned long* result, MemoryFile& file,
                                                                   unsigned level, uint64_t limit) {
  if (!NextTagIs(file, kLevelBones)) return Done(result, kOk);
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kLevelBones, limit, h); r != kOk) return Done(result, r);
  if (h.version != 100) return Done(result, kBadVersion);
  for (BoneRecord& bone : bones_) {
    uint32_t groups = 0;
    if (!file.Read(groups) || !CountFits(file, groups, kGroupHeader)) return Done(result, kMalformed);
    std::vector<Vak::InfluenceDefinition::Group> set;
    for (uint32_t g = 0; g < groups; ++g) {
      Vak::InfluenceDefinition::Group group;
      if (!ReadInfluenceGroup(file, group)) return Done(result, kMalformed);
      if (group.entries.empty()) continue;
      set.push_back(std::move(group));
    }
    bone.levels.emplace_back(level, std::move(set));
  }
  return Done(result, file.Tell() == h.end ? kOk : kMalformed);
}

// The first field is read and discarded. The material index must name an existing table entry, and
// that entry gains a reference before it is stored in the slot.
unsigned long* VelmarIndexedMeshLODDefinition::ReadLevelChunkChunk(unsigned long* result, MemoryFile& file,
                                                                   unsigned slot, uint64_t limit) {
  ChunkHeader h;
  if (Result r = ReadChunkHeader(file, kLevelChunk, limit, h); r != kOk) return Done(result, r);
  if (h.version != 100) return Done(result, kBadVersion);
  uint32_t ignored = 0, material = 0;
  if (!file.Read(ignored) || !file.Read(material)) return Done(result, kMalformed);
  // The index comes from the file: it must name an entry of the table.
  Vak::Material* shared = table_->Get(material);
  if (shared == nullptr) return Done(result, kMalformed);
  shared->AddReference();
  materials_->Set(slot, shared);
  if (*ReadGeometryChunk(result, file, slot) != kOk) return result;
  // The neighbour chunk is optional and is read only when bytes remain inside this LCHK chunk.
  if (file.Tell() < h.end && *ReadNeighbourChunk(result, file, slot) != kOk) return result;
  return Done(result, file.Tell() == h.end ? kOk : kMalformed);
}

unsigned long* VelmarIndexedMeshLODDefinition::ReadGeometryChunk(unsigned long* result, MemoryFile& file,
                                                                 unsigned slot) {
  // Forwards to the shared geometry reader for this slot.
  return ReadGeometry(result, file, slot, true);
}

unsigned long* VelmarIndexedMeshLODDefinition::ReadNeighbourChunk(unsigned long* result, MemoryFile& file,
                                                                  unsigned slot) {
  // Forwards to the base definition's reader.
  return VelmarIndexedMeshDefinition::ReadNeighbourChunk(result, file, slot);
}

// Bones are created in table order with parallel parent names, and LinkBones joins them. When no
// root comes back, the existing skeleton is left in place.
void VelmarIndexedMeshLODDefinition::BuildSkeletonFromBoneTable() {
  if (!hasBoneTable_ || bones_.empty()) return;
  std::vector<Vak::ParticleBone*> created;
  std::vector<PString> parents;
  for (const BoneRecord& record : bones_) {
    auto* bone = new Vak::ParticleBone(record.name);
    bone->SetPosition(Vector3(record.position[0], record.position[1], record.position[2]));
    Vak::Quaternion rotation;
    rotation.Set(Vak::Matrix3::FromFloats(record.matrix));
    bone->SetOrientation(rotation);
    created.push_back(bone);
    parents.push_back(record.parent);
  }
  Vak::ParticleBone* root = LinkBones(created, parents);
  if (root == nullptr) return;
  // The names each bone was linked under are what a write gives back.
  for (std::size_t i = 0; i < bones_.size(); ++i) bones_[i].parent = parents[i];
  ReplaceRootBone(root);
}

// Only bones loaded from the file carry influence groups per level. One taken list per level is
// shared across all bones, so each WriteInfluenceGroup call sees what earlier bones already placed
// in that level. Levels out of range or without chunks are skipped.
void VelmarIndexedMeshLODDefinition::PrepareInfluences() {
  std::vector<std::vector<std::vector<uint8_t>>> taken(levels_.size());
  for (unsigned b = 0; b < bones_.size(); ++b)
    for (const auto& [level, groups] : bones_[b].levels) {
      if (level >= levels_.size() || levels_[level].chunks == nullptr) continue;
      for (const Vak::InfluenceDefinition::Group& group : groups)
        WriteInfluenceGroup(*levels_[level].chunks, b, group, taken[level]);
    }
}

// The marker is found in a lowered copy, and ASCII lowering keeps the length, so the offset fits
// the original name. For example, "Gun:CULL" becomes "Gun" and "Gun" is added to culled_. Only the
// first occurrence is removed.
void VelmarIndexedMeshLODDefinition::CollectCulledAttachments() {
  static constexpr char kMarker[] = ":cull";
  culled_.clear();
  for (AttachmentPoint& point : attachmentPoints_) {
    std::string name = TextOf(point.name);
    const std::size_t at = Vak::CodePage::AsciiLowered(name).find(kMarker);
    if (at == std::string::npos) continue;
    name.erase(at, sizeof(kMarker) - 1);
    point.name = name.c_str();
    culled_.push_back(point.name);
  }
}

// References are added before the old arrays are released, so making the already-current level
// current again cannot free its arrays. Names and position sums are copied, so the level keeps its
// own.
void VelmarIndexedMeshLODDefinition::MakeCurrent(unsigned index) {
  Level& level = levels_[index];
  level.chunks->AddReference();
  level.materials->AddReference();
  chunks_->ReleaseReference();
  materials_->ReleaseReference();
  chunks_ = level.chunks;
  materials_ = level.materials;
  chunkCount_ = level.chunkCount;
  totalVertices_ = level.totalVertices;
  totalFaces_ = level.totalFaces;
  hardwareSkinning_ = level.hardwareSkinning;
  chunkNames_ = level.chunkNames;
  positionSums_ = level.positionSums;
}

// Writing.

unsigned long* VelmarIndexedMeshLODDefinition::WriteMeshFile(unsigned long* result, Vak::File& file) {
  // With no levels there is nothing to write, and the file is left untouched.
  if (levels_.empty()) return Done(result, kNothingToWrite);
  // Each distinct material once, numbered by its first use.
  std::vector<Vak::Material*> table;
  // Materials are compared by pointer. For example, level 0 using A, B, A and level 1 using B, C
  // gives the table A, B, C, and those positions become the indices written in each LCHK chunk.
  for (const Level& level : levels_)
    for (unsigned c = 0; level.materials != nullptr && c < level.materials->Count(); ++c) {
      Vak::Material* material = level.materials->Get(c);
      if (material != nullptr && std::find(table.begin(), table.end(), material) == table.end())
        table.push_back(material);
    }
  // The magic number is followed by a size mark for the whole container, then the LODM tag,
  // mirroring ReadContainerHeader.
  if (!file.Write(kMagic)) return Done(result, kNoData);
  const uint32_t mark = MarkSizePos(file);
  bool ok = file.Write(kLodMesh) && WriteInfoChunk(file) && WriteMaterialTableChunk(file, table);
  // A bone table takes precedence over the live skeleton, so a file read with one writes it back
  // the same way.
  if (ok && hasBoneTable_) ok = WriteBoneTableChunk(file);
  else if (ok && rootBone_ != nullptr) ok = WriteRootBones(file);
  if (ok && !attachmentPoints_.empty()) ok = WriteAttachmentChunk(file);
  for (unsigned i = 0; ok && i < levels_.size(); ++i) ok = WriteLevelChunk(file, i, table);
  // The container size is patched only if every chunk was written.
  if (!ok || !WriteSizeAtMark(file, mark)) return Done(result, kNoData);
  return Done(result, kOk);
}

// Writes the fields in the order ReadInfoChunk reads them. The level count comes from levels_, and
// the animated byte is always written for each named level.
bool VelmarIndexedMeshLODDefinition::WriteInfoChunk(Vak::File& file) {
  return WriteChunk(file, kInfo, 100, [&] {
    bool ok = file.Write(position_.x) && file.Write(position_.y) && file.Write(position_.z) &&
              file.Write(orientation_.x) && file.Write(orientation_.y) && file.Write(orientation_.z) &&
              file.Write(orientation_.w) && file.Write(static_cast<uint32_t>(levels_.size())) &&
              file.Write(static_cast<uint32_t>(calcPoint_)) && file.Write(offset_) && file.Write(multiplier_) &&
              file.Write(animationCutOff_) && file.Write(renderCutOff_) && file.Write(attachmentCutOff_) &&
              file.Write(static_cast<uint32_t>(namedLevels_.size()));
    for (const NamedLevel& named : namedLevels_) {
      const uint8_t animated = named.animated ? 1 : 0;
      ok = ok && file.Write(named.level) && WritePaddedString(file, TextOf(named.name)) &&
           file.Write(&animated, 1, 1) == 1;
    }
    return ok;
  });
}

// Writes the records kept from the read, with the parent names set by BuildSkeletonFromBoneTable.
bool VelmarIndexedMeshLODDefinition::WriteBoneTableChunk(Vak::File& file) {
  return WriteChunk(file, kBoneTable, 100, [&] {
    bool ok = file.Write(static_cast<uint32_t>(bones_.size()));
    for (const BoneRecord& bone : bones_)
      ok = ok && WritePaddedString(file, TextOf(bone.name)) && WritePaddedString(file, TextOf(bone.parent)) &&
           WriteFloats(file, bone.position, 3) && WriteFloats(file, bone.matrix, 9);
    return ok;
  });
}

// Walks the skeleton depth-first in preorder. Children are pushed in reverse so they pop in their
// own order, and each parent is written before its children, as ReadRootBones requires. Particles
// that are not bones are left out, but their children are still walked.
bool VelmarIndexedMeshLODDefinition::WriteRootBones(Vak::File& file) {
  std::vector<const Vak::ParticleBone*> order;
  std::vector<const Vak::Particle*> stack{rootBone_};
  while (!stack.empty()) {
    const Vak::Particle* at = stack.back();
    stack.pop_back();
    if (const auto* bone = dynamic_cast<const Vak::ParticleBone*>(at)) order.push_back(bone);
    for (auto child = at->Children().rbegin(); child != at->Children().rend(); ++child) stack.push_back(*child);
  }
  return WriteChunk(file, kRootBones, 100, [&] {
    bool ok = file.Write(static_cast<uint32_t>(order.size()));
    for (const Vak::ParticleBone* bone : order) {
      float matrix[9];
      bone->GetOrientation().GetMatrix().ToFloats(matrix);
      const Vector3& p = bone->GetPosition();
      const float position[3] = {p.x, p.y, p.z};
      ok = ok && WritePaddedString(file, TextOf(bone->GetName())) &&
           WritePaddedString(file, bone == rootBone_ || bone->Parent() == nullptr ? ""
                                                                                 : TextOf(bone->Parent()->GetName())) &&
           WriteFloats(file, position, 3) && WriteFloats(file, matrix, 9);
    }
    return ok;
  });
}

// Materials are written in table order, which is the order the LCHK indices refer to.
bool VelmarIndexedMeshLODDefinition::WriteMaterialTableChunk(Vak::File& file,
                                                             const std::vector<Vak::Material*>& table) {
  return WriteChunk(file, kMaterialTable, 100, [&] {
    bool ok = file.Write(static_cast<uint32_t>(table.size()));
    for (const Vak::Material* material : table) ok = ok && WriteMaterialChunk(file, *material);
    return ok;
  });
}

// A material is found in stored_ by its position in table_, within the shorter of the two arrays.
// A material not read from the file is rebuilt from its live fields, with no textures, and each
// emissive channel is written doubled.
bool VelmarIndexedMeshLODDefinition::WriteMaterialChunk(Vak::File& file, const Vak::Material& material) {
  // A material read from a file goes back as the file held it.
  MaterialRecord record;
  bool found = false;
  for (unsigned i = 0; i < table_->Count() && i < stored_.size() && !found; ++i)
    if (table_->Get(i) == &material) {
      record = stored_[i];
      found = true;
    }
  if (!found) {
    record.decoratedName = material.GetRequestName().Length() != 0 ? material.GetRequestName() : material.GetName();
    for (unsigned p = 0; p < material.GetNumProperties(); ++p)
      record.properties.emplace_back(material.GetPropertyName(p), material.GetPropertyValue(p));
    record.flag = material.GetFlags() & 1u;
    record.value = material.GetValue();
    record.display = material.GetDisplayMaterialProperties();
    Vak::Colour& e = record.display.emissive;
    e = {e.r * 2, e.g * 2, e.b * 2, e.a * 2};
  }
  // The layout is: name, properties, flag, value, then red, green and blue for four colours (alpha
  // is not written), then power and textures.
  return WriteChunk(file, kMaterial, 103, [&] {
    bool ok = WritePaddedString(file, TextOf(record.decoratedName)) &&
              file.Write(static_cast<uint32_t>(record.properties.size()));
    for (const auto& [key, value] : record.properties)
      ok = ok && WritePaddedString(file, TextOf(key)) && WritePaddedString(file, TextOf(value));
    const Vak::DisplayMaterial& d = record.display;
    ok = ok && file.Write(record.flag) && file.Write(record.value);
    for (const Vak::Colour* c : {&d.diffuse, &d.ambient, &d.specular, &d.emissive})
      ok = ok && file.Write(c->r) && file.Write(c->g) && file.Write(c->b);
    ok = ok && file.Write(d.power) && file.Write(static_cast<uint32_t>(record.textures.size()));
    for (const Texture& t : record.textures)
      ok = ok && file.Write(t.kind) && WritePaddedString(file, TextOf(t.file)) && file.Write(t.value);
    return ok;
  });
}

// Levels past the distance list are written with -1, which ReadLevelChunk treats as a named level.
bool VelmarIndexedMeshLODDefinition::WriteLevelChunk(Vak::File& file, unsigned index,
                                                     const std::vector<Vak::Material*>& table) {
  const Level& level = levels_[index];
  const unsigned count = level.chunks ? level.chunks->Count() : 0;
  const float distance = index < distances_.size() ? distances_[index] : -1.0f;
  return WriteChunk(file, kLevel, 100, [&] {
    bool ok = file.Write(static_cast<uint32_t>(count)) && file.Write(uint32_t{level.maxInfluences}) &&
              file.Write(uint32_t{level.maxMatrices}) && file.Write(distance);
    // The bone chunk is written only with a bone table, because its groups are listed per entry of
    // bones_.
    if (ok && hasBoneTable_) ok = WriteLevelBonesChunk(file, index);
    for (unsigned c = 0; ok && c < count; ++c) ok = WriteLevelChunkChunk(file, index, c, table);
    return ok;
  });
}

// Writes one group count per bone, in bone-table order. If a bone holds several sets for this
// level, the last one is used; a bone with none gets 0. All bytes are gathered into one string and
// written in a single call.
bool VelmarIndexedMeshLODDefinition::WriteLevelBonesChunk(Vak::File& file, unsigned level) {
  return WriteChunk(file, kLevelBones, 100, [&] {
    std::string out;
    for (const BoneRecord& bone : bones_) {
      const std::vector<Vak::InfluenceDefinition::Group>* groups = nullptr;
      for (const auto& [at, set] : bone.levels)
        if (at == level) groups = &set;
      Vak::AppendLE32(out, groups ? static_cast<uint32_t>(groups->size()) : 0);
      for (unsigned g = 0; groups && g < groups->size(); ++g) {
        const Vak::InfluenceDefinition::Group& group = (*groups)[g];
        Vak::AppendLE32(out, group.chunk);
        Vak::AppendLE32(out, static_cast<uint32_t>(group.entries.size()));
        for (const Vak::InfluenceDefinition::Entry& e : group.entries) {
          Vak::AppendLE32(out, e.vertex);
          AppendFloat(out, e.weight);
          AppendVector(out, e.offset);
        }
      }
    }
    // Succeeds only when every gathered byte was written.
    return file.Write(out.data(), out.size(), 1) == out.size();
  });
}

// A null material, or one missing from the table, is written as index 0. A slot past chunkNames
// gets an empty name.
bool VelmarIndexedMeshLODDefinition::WriteLevelChunkChunk(Vak::File& file, unsigned index, unsigned slot,
                                                          const std::vector<Vak::Material*>& table) {
  const Level& level = levels_[index];
  const Vak::Material* material = level.materials ? level.materials->Get(slot) : nullptr;
  const auto at = std::find(table.begin(), table.end(), material);
  const uint32_t materialIndex = at == table.end() ? 0 : static_cast<uint32_t>(at - table.begin());
  const GeometryChunk* chunk = level.chunks->Get(slot);
  const PString name = slot < level.chunkNames.size() ? level.chunkNames[slot] : PString();
  return WriteChunk(file, kLevelChunk, 100, [&] {
    // The slot number fills the first field, which the reader discards. The neighbour chunk
    // follows only when the chunk has neighbour data.
    return file.Write(uint32_t{slot}) && file.Write(materialIndex) && WriteGeometryChunk(file, chunk, name) &&
           (chunk == nullptr || chunk->GetFaceNeighborArray() == nullptr || WriteNeighbourChunk(file, chunk));
  });
}

// The header is eight 4-byte fields followed by the padded name.
bool VelmarIndexedMeshLODDefinition::WriteGeometryChunk(Vak::File& file, const GeometryChunk* chunk,
                                                        const PString& name) {
  return WriteChunk(file, kGeometry, 201, [&] {
    std::string out;
    if (chunk == nullptr) {
      // An empty slot still gets a whole header, so the reader takes its
      // counts from here and not from the bytes after it.
      for (int i = 0; i < 2; ++i) Vak::AppendLE32(out, 0);
      AppendFloat(out, 0.0f);
      for (int i = 0; i < 5; ++i) Vak::AppendLE32(out, 0);
      return file.Write(out.data(), out.size(), 1) == out.size() && WritePaddedString(file, "");
    }
    const uint32_t code = PrimitiveCodeOf(chunk->GetGeometryType());
    const bool third = chunk->GetVertexType().Has(Vak::kItemTangent);
    const uint32_t vertices = chunk->GetVertexCount();
    Vak::AppendLE32(out, code);
    Vak::AppendLE32(out, third ? 1 : 0);
    AppendFloat(out, chunk->GetHint().value);
    Vak::AppendLE32(out, vertices);
    // Codes with either low bit set write 0 here. For example, type 3 maps to code 1 and writes 0,
    // while type 0 maps to code 4 and writes the chunk's second size.
    Vak::AppendLE32(out, (code & 3) != 0 ? 0 : chunk->GetSecondSize());
    Vak::AppendLE32(out, chunk->GetIndexCount());
    Vak::AppendLE32(out, chunk->GetFaceCount());
    Vak::AppendLE32(out, chunk->GetHint().weightsPerVertex);
    if (file.Write(out.data(), out.size(), 1) != out.size() || !WritePaddedString(file, TextOf(name))) return false;
    auto pos = chunk->GetItem<Vector3>(Vak::kItemPosition);
    auto uv = chunk->GetItem<Vak::TexCoord>(Vak::kItemTexCoord0);
    auto normal = chunk->GetItem<Vector3>(Vak::kItemNormal);
    auto tangent = chunk->GetItem<Vector3>(Vak::kItemTangent);
    const Vector3 zero;
    const Vak::TexCoord none{};
    // The arrays go into one buffer of their exact size, field by field
    // through a cursor: appending four bytes at a time cost more than the
    // write itself.
    const uint32_t indices = chunk->GetIndexCount(), faces = chunk->GetFaceCount();
    // Each vertex takes 32 bytes, or 44 with tangents. For example, 100 vertices without tangents,
    // 300 indices and 100 faces give 3200 + 600 + 1200 = 5000 bytes.
    const std::size_t perVertex = third ? 12 + 8 + 12 + 12 : 12 + 8 + 12;
    const std::size_t size = std::size_t{vertices} * perVertex + std::size_t{indices} * 2 + std::size_t{faces} * 12;
    // With no vertices, indices or faces, only the header and name are written.
    if (size == 0) return true;
    std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
    uint8_t* at = data.get();
    auto put = [&at](float value) {
      uint32_t bits;
      std::memcpy(&bits, &value, 4);
      Vak::PutLE32(at, bits);
      at += 4;
    };
    auto putVector = [&put](const Vector3& v) {
      put(v.x);
      put(v.y);
      put(v.z);
    };
    // Positions and texture coordinates are interleaved per vertex. A missing item is written as
    // zeros, so the reader's offsets stay fixed.
    for (uint32_t v = 0; v < vertices; ++v) {
      putVector(pos ? *pos(v) : zero);
      const Vak::TexCoord& t = uv ? *uv(v) : none;
      put(t.u);
      put(t.v);
    }
    // Each index takes two bytes, written through PutLE16.
    for (unsigned i = 0; i < indices; ++i, at += 2) Vak::PutLE16(at, chunk->GetIndices()[i]);
    // Normals, then face normals, then tangents follow in separate runs, and tangents appear only
    // when the third flag was written as 1.
    for (uint32_t v = 0; v < vertices; ++v) putVector(normal ? *normal(v) : zero);
    for (unsigned f = 0; f < faces; ++f) putVector(chunk->GetFaceNormals()[f]);
    for (uint32_t v = 0; third && v < vertices; ++v) putVector(tangent ? *tangent(v) : zero);
    return file.Write(data.get(), size, 1) == size;
  });
}

// Each point is written as its name, then the nine matrix floats, then the three position floats.
bool VelmarIndexedMeshLODDefinition::WriteAttachmentChunk(Vak::File& file) {
  return WriteChunk(file, kAttachments, 100, [&] {
    bool ok = file.Write(static_cast<uint32_t>(attachmentPoints_.size()));
    for (const AttachmentPoint& point : attachmentPoints_)
      ok = ok && WritePaddedString(file, TextOf(point.name)) && WriteFloats(file, point.matrix, 9) &&
           WriteFloats(file, point.position, 3);
    return ok;
  });
}

// The face entries of each record are written in face order, up to the smaller of the face count
// and the record count. When nothing is gathered, no bytes are written and the chunk is still
// framed.
bool VelmarIndexedMeshLODDefinition::WriteNeighbourChunk(Vak::File& file, const GeometryChunk* chunk) {
  return WriteChunk(file, kNeighbours, 100, [&] {
    std::string out;
    const GeometryChunk::FaceNeighborArray* neighbours = chunk->GetFaceNeighborArray();
    for (unsigned f = 0; f < chunk->GetFaceCount() && f < neighbours->records.size(); ++f)
      for (uint32_t face : neighbours->records[f].face) Vak::AppendLE32(out, face);
    return out.empty() || file.Write(out.data(), out.size(), 1) == out.size();
  });
}
