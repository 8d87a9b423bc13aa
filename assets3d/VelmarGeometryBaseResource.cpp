/*
 * Loads mesh definitions for three resource kinds and turns them into drawable instances. Load
 * clears earlier failures and calls ReadDefinition, which asks the kind for a fresh definition
 * (MakeDefinition) and fills it (ReadFile). LoadComplete then binds pending textures and makes
 * each chunk's buffers. LoadAll, IsAllLoaded and CalculateDataSize walk Parts(), which gives one
 * part for a plain definition and one per complete level for the LOD kind. CreateMeshInstance
 * builds a plain or a skinned instance from the definition, and RegisterMeshResourceTypes ties
 * each file extension to its kind.
 */
#include "assets3d/VelmarGeometryBaseResource.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <typeinfo>

#include "Vak/Bexlorn/File.h"
#include "Vak/Cindrel/ResourceDatabase.h"
#include "Vak/Cindrel/ResourceSystem.h"
#include "Vak/plugins/UId.h"
#include "assets3d/MeshFile.h"
#include "assets3d/VelmarDynamicIndexedMeshInstance.h"
#include "assets3d/VelmarIndexedMeshInstance.h"
#include "assets3d/VelmarIndexedMeshLODInstance.h"
#include "engine/dorvix/RenderKernel.h"

namespace {

// Material flag bit 3: a texture it could not take is worth recording.
constexpr uint32_t kRecordTextureFailures = 8;
// A SetTexture result that, like success, is never recorded as a failure.
constexpr int kTextureFileMissing = 2;

} // namespace

VelmarGeometryBaseResource::VelmarGeometryBaseResource(const Vak::PString& name,
                                                       const Vak::ResourceDatabase* database)
    : VelmarMeshResource(name, database) {}

VelmarGeometryBaseResource::~VelmarGeometryBaseResource() { definition_.reset(); }

Vak::PString VelmarGeometryBaseResource::PlaceTextureFile(const Vak::PString& file) const {
  // The texture is looked for beside the resource: MeshFile's file-name part of the stored path is
  // joined to the resource's own name.
  return Vak::PString(MeshFile::BesideName(GetName().c_str(), MeshFile::FileNamePart(file.c_str())).c_str());
}

Vak::Resource::Result VelmarGeometryBaseResource::Load(const char* file) {
  // Failed material names from an earlier load are cleared before reading; Load always reads the
  // binary form.
  ClearFailedMaterials();
  return ReadDefinition(file, false);
}

Vak::Resource::Result VelmarGeometryBaseResource::ReadDefinition(const char* file, bool text) {
  // Without a kernel, nothing is read and no definition is made.
  if (kernel_ == nullptr) return RES_FAILED_TO_LOAD;
  definition_ = MakeDefinition(options_);
  textErrorLine_ = 0;
  // On failure the definition's text error line is kept and the definition is dropped, so later
  // calls find definition_ empty.
  if (ReadFile(*definition_, file, text) != MeshFile::kOk) {
    textErrorLine_ = definition_->GetTextErrorLine();
    definition_.reset();
    return RES_FAILED_TO_LOAD;
  }
  return RES_OK;
}

std::vector<VelmarGeometryBaseResource::Part> VelmarGeometryBaseResource::Parts() const {
  // One part holding the whole definition; it must not be called while definition_ is empty.
  return {Part{definition_->GetChunks(), definition_->GetMaterials()}};
}

void VelmarGeometryBaseResource::BindPendingTextures(const VelmarIndexedMeshDefinition& definition) {
  for (const VelmarIndexedMeshDefinition::MaterialBinding& binding : definition.GetPendingBindings()) {
    if (binding.material == nullptr) continue;
    for (unsigned slot = 0; slot < binding.textures.size(); ++slot) {
      const VelmarIndexedMeshDefinition::Texture& texture = binding.textures[slot];
      const int result =
          binding.material->SetTexture(slot, GetDatabase(), PlaceTextureFile(texture.file), texture.value);
      // Recorded only when the result is neither success nor kTextureFileMissing and the material
      // asks for it. AddFailedMaterialName is called once for each failing slot.
      if (result != 0 && result != kTextureFileMissing && (binding.material->GetFlags() & kRecordTextureFailures))
        AddFailedMaterialName(binding.decoratedName);
    }
  }
}

void VelmarGeometryBaseResource::PrepareMaterials() { BindPendingTextures(*definition_); }

Vak::Resource::Result VelmarGeometryBaseResource::LoadComplete() {
  // Materials and buffers are prepared only when there is both a definition and a kernel; the base
  // LoadComplete runs either way.
  if (definition_ && kernel_) {
    PrepareMaterials();
    // A chunk whose buffers cannot be made is drawn without them; the others
    // still get theirs.
    for (const Part& part : Parts())
      for (unsigned i = 0; i < part.chunks->Count(); ++i)
        if (Vak::GeometryChunk* chunk = part.chunks->Get(i)) chunk->InitializeBuffers(&kernel_->GetDisplay(), true);
  }
  return Vak::Resource::LoadComplete();
}

bool VelmarGeometryBaseResource::LoadAll() {
  // Loading carries on past a failed texture so that every texture is tried; any failure makes the
  // result false.
  bool loaded = Vak::Resource::LoadAll();
  if (!definition_) return loaded;
  for (const Part& part : Parts())
    for (unsigned i = 0; i < part.materials->Count(); ++i) {
      Vak::Material* material = part.materials->Get(i);
      // Materials already loaded are passed over; for the others, every texture not yet loaded is
      // loaded here.
      if (material == nullptr || material->IsLoaded()) continue;
      for (Vak::Texture* texture : material->GetTextureList())
        if (!texture->IsLoaded() && !texture->Load()) loaded = false;
    }
  return loaded;
}

Vak::Resource::Result VelmarGeometryBaseResource::IsAllLoaded() {
  const Result own = Vak::Resource::IsAllLoaded();
  // A result from the resource itself that is not Ok is returned as it is; without a definition,
  // the resource's own result stands.
  if (!own.Ok() || !definition_) return own;
  for (const Part& part : Parts())
    for (unsigned i = 0; i < part.materials->Count(); ++i) {
      Vak::Material* material = part.materials->Get(i);
      if (material == nullptr || material->IsLoaded()) continue;
      const std::vector<Vak::Texture*>& list = material->GetTextureList();
      // A material that is not loaded must be loading textures and have some, or the whole
      // resource counts as failed.
      if (material->GetState() != Vak::Material::kLoadingTextures || list.empty()) return RES_FAILED_TO_LOAD;
      for (Vak::Texture* texture : list) {
        if (texture->IsLoaded()) continue;
        Vak::Resource* image = texture->GetResource();
        // Only the first unloaded texture of the first unloaded material decides: failed when it
        // or its image failed, partial otherwise. Later materials are not examined.
        if (texture->HasFailed() || (image && image->IsAllLoaded() == RES_FAILED_TO_LOAD)) return RES_FAILED_TO_LOAD;
        return RES_PARTIAL_LOAD;
      }
      // Every texture is loaded but the material is not yet, so the load is still partial.
      return RES_PARTIAL_LOAD;
    }
  return RES_OK;
}

uint32_t VelmarGeometryBaseResource::CalculateDataSize() {
  if (!definition_) return 0;
  std::size_t size = DefinitionSize();
  size += definition_->GetInfluences().size() * sizeof(Vak::InfluenceDefinition);
  size += definition_->GetAttachmentPoints().size() * sizeof(VelmarIndexedMeshDefinition::AttachmentPoint);
  for (const Part& part : Parts())
    for (unsigned i = 0; i < part.chunks->Count(); ++i)
      if (const Vak::GeometryChunk* chunk = part.chunks->Get(i))
        size += std::size_t(chunk->GetVertexSize()) * chunk->GetVertexCount() + 2 * std::size_t(chunk->GetIndexCount());
  // Clamped to kUnknownSize - 1, so the result never reaches kUnknownSize.
  return static_cast<uint32_t>(std::min<std::size_t>(size, kUnknownSize - 1));
}

bool VelmarGeometryBaseResource::MakesPlainInstance() const {
  // Plain when there are no influences or no chunk uses matrices; it needs a definition.
  return definition_->GetInfluences().empty() || definition_->GetMaxMatricesPerChunk() == 0;
}

namespace {

// The plain instance of `definition`, or its skinned one (null when a
// skinned mesh has no root bone).
template <class Plain, class Skinned>
VelmarIndexedMeshInstance* MakeInstance(bool plain, Vak::RenderKernel* kernel, VelmarGeometryBaseResource* resource,
                                        const VelmarIndexedMeshDefinition& definition) {
  // A plain instance is always returned and gets CompleteCreation; attachment points are added
  // only to skinned ones.
  if (plain) {
    auto* instance = new Plain(kernel, resource);
    instance->InitFromDefinition(definition);
    instance->CompleteCreation(definition);
    return instance;
  }
  auto* instance = new Skinned(kernel, resource);
  instance->InitFromDefinition(definition);
  // If the skin cannot be set up, the half-built instance is deleted and null is returned, so
  // callers must check.
  if (!instance->InitSkin(definition)) {
    delete instance;
    return nullptr;
  }
  definition.AddAttachmentPoints(*instance);
  return instance;
}

} // namespace

// --- Indexed -------------------------------------------------------------------

std::unique_ptr<VelmarIndexedMeshDefinition> VelmarIndexedMeshResource::MakeDefinition(
    const MeshGeometryOptions& options) {
  return std::make_unique<VelmarIndexedMeshDefinition>(options);
}

unsigned long VelmarIndexedMeshResource::ReadFile(VelmarIndexedMeshDefinition& definition, const char* file, bool) {
  Vak::File opened;
  // A null name gives kNoData without touching the definition.
  if (file == nullptr) return MeshFile::kNoData;
  // Instances and the collision build name themselves after it.
  definition.SetFileName(file);
  if (!opened.Open(file, Vak::File::kRead).Ok()) return MeshFile::kNoData;
  // The definition's memory file is opened over the file, which is closed before parsing starts;
  // the text flag is not used.
  definition.GetMemoryFile().Open(opened, false, 0);
  opened.Close();
  Vak::Display& display = kernel_->GetDisplay();
  unsigned long result = MeshFile::kOk;
  // ReadMeshFile reports through result, which starts as kOk and is returned as the reader leaves
  // it.
  definition.ReadMeshFile(&result, &display, &kernel_->GetMaterialManager(), this, file, display.GetDefaultColour());
  return result;
}

VelmarIndexedMeshInstance* VelmarIndexedMeshResource::CreateMeshInstance() {
  // Null without a kernel or a definition.
  if (kernel_ == nullptr || !definition_) return nullptr;
  return MakeInstance<VelmarIndexedMeshInstance, VelmarDynamicIndexedMeshInstance>(MakesPlainInstance(), kernel_,
                                                                                   this, *definition_);
}

// --- Progressive ---------------------------------------------------------------

std::unique_ptr<VelmarIndexedMeshDefinition> VelmarProgressiveMeshResource::MakeDefinition(
    const MeshGeometryOptions& options) {
  MeshGeometryOptions own = options;
  // The caller's options are copied, and an unset dynamic index becomes {1, 1} in the copy only.
  if (!own.dynamicIndex.isSet) own.dynamicIndex = {1, 1};
  return std::make_unique<VelmarProgressiveMeshDefinition>(own);
}

unsigned long VelmarProgressiveMeshResource::ReadFile(VelmarIndexedMeshDefinition& definition, const char*, bool) {
  // Both the file argument and the text flag are ignored.
  Vak::Display& display = kernel_->GetDisplay();
  unsigned long result = MeshFile::kOk;
  // The reader opens the file itself, by the resource's name.
  definition.ReadMeshFile(&result, &display, &kernel_->GetMaterialManager(), this, GetName().c_str(),
                          display.GetDefaultColour());
  return result;
}

VelmarIndexedMeshInstance* VelmarProgressiveMeshResource::CreateMeshInstance() {
  if (kernel_ == nullptr || !definition_) return nullptr;
  return MakeInstance<VelmarProgressiveMeshInstance, VelmarDynamicProgressiveMeshInstance>(MakesPlainInstance(),
                                                                                           kernel_, this, *definition_);
}

// --- Level of detail -----------------------------------------------------------

std::unique_ptr<VelmarIndexedMeshDefinition> VelmarIndexedMeshLODResource::MakeDefinition(
    const MeshGeometryOptions& options) {
  return std::make_unique<VelmarIndexedMeshLODDefinition>(options);
}

unsigned long VelmarIndexedMeshLODResource::ReadFile(VelmarIndexedMeshDefinition& definition, const char*,
                                                     bool text) {
  // Without a material manager, the LOD reader is not run.
  if (!kernel_->HasMaterialManager()) return MeshFile::kNoMaterialManager;
  // Relies on the definition coming from this class's MakeDefinition, as ReadDefinition arranges.
  auto& lod = static_cast<VelmarIndexedMeshLODDefinition&>(definition);
  Vak::Display& display = kernel_->GetDisplay();
  Vak::MaterialManager* manager = &kernel_->GetMaterialManager();
  unsigned long result = MeshFile::kOk;
  // The readers open the file themselves, by the resource's name; the text
  // form is the name with ".txt".
  if (text) {
    // For a resource named tree, this reads tree.txt.
    const std::string name = std::string(GetName().c_str()) + ".txt";
    lod.ReadLODDescription(&result, &display, manager, this, name.c_str(), display.GetDefaultColour());
  } else {
    lod.ReadMeshFile(&result, &display, manager, this, GetName().c_str(), display.GetDefaultColour());
  }
  return result;
}

std::vector<VelmarGeometryBaseResource::Part> VelmarIndexedMeshLODResource::Parts() const {
  const VelmarIndexedMeshLODDefinition& lod = *GetLODDefinition();
  std::vector<Part> parts;
  for (unsigned i = 0; i < lod.GetLevelCount(); ++i) {
    const VelmarIndexedMeshLODDefinition::Level& level = lod.GetLevel(i);
    // Levels lacking chunks or materials are skipped, so a part's index can differ from its level
    // number.
    if (level.chunks && level.materials) parts.push_back(Part{level.chunks, level.materials});
  }
  return parts;
}

void VelmarIndexedMeshLODResource::PrepareMaterials() {
  VelmarIndexedMeshLODDefinition& lod = *GetLODDefinition();
  // A LODM file's material table is the definition's own; a description's
  // materials are those of the level meshes it kept.
  BindPendingTextures(lod);
  // Each kept level definition binds its own pending textures, and then all of them are dropped; a
  // second call binds only the LOD definition's own.
  for (const std::unique_ptr<VelmarIndexedMeshDefinition>& level : lod.GetLevelDefinitions())
    BindPendingTextures(*level);
  lod.GetLevelDefinitions().clear();
  // Sharing runs after binding, once every level's materials have their textures.
  ShareEqualMaterials();
}

void VelmarIndexedMeshLODResource::ShareEqualMaterials() {
  const std::vector<Part> parts = Parts();
  // Level 0 keeps its materials. Each slot in a later level takes the first equal material of the
  // same type from an earlier level, searched level by level.
  for (std::size_t level = 1; level < parts.size(); ++level)
    for (unsigned slot = 0; slot < parts[level].materials->Count(); ++slot) {
      Vak::Material* material = parts[level].materials->Get(slot);
      if (material == nullptr) continue;
      Vak::Material* equal = nullptr;
      for (std::size_t earlier = 0; earlier < level && equal == nullptr; ++earlier)
        for (unsigned k = 0; k < parts[earlier].materials->Count() && equal == nullptr; ++k) {
          Vak::Material* candidate = parts[earlier].materials->Get(k);
          // The dynamic type is checked before IsEqual, so IsEqual only compares like materials; a
          // material is never matched with itself.
          if (candidate != nullptr && candidate != material && typeid(*candidate) == typeid(*material) &&
              candidate->IsEqual(*material))
            equal = candidate;
        }
      if (equal == nullptr) continue;
      // The shared material gains a reference for its new slot before Set.
      equal->AddReference();
      parts[level].materials->Set(slot, equal);
    }
}

std::size_t VelmarIndexedMeshLODResource::DefinitionSize() const {
  const VelmarIndexedMeshLODDefinition& lod = *GetLODDefinition();
  // Four bytes for each distance the vector has room for, not only for each one it holds.
  std::size_t size = 4 * lod.GetDistances().capacity();
  size += lod.GetLevelCount() * sizeof(VelmarIndexedMeshLODDefinition::Level);
  size += lod.GetNamedLevels().size() * sizeof(VelmarIndexedMeshLODDefinition::NamedLevel);
  for (const VelmarIndexedMeshLODDefinition::BoneRecord& bone : lod.GetBoneTable()) {
    size += sizeof(bone);
    for (const auto& [level, groups] : bone.levels)
      for (const Vak::InfluenceDefinition::Group& group : groups)
        size += sizeof(group) + group.entries.size() * sizeof(Vak::InfluenceDefinition::Entry);
  }
  return size;
}

VelmarIndexedMeshInstance* VelmarIndexedMeshLODResource::CreateMeshInstance() {
  if (kernel_ == nullptr || !definition_) return nullptr;
  const VelmarIndexedMeshLODDefinition& lod = *GetLODDefinition();
  // With no bone table and no root bone, the instance is a plain LOD instance.
  if (lod.GetBoneTable().empty() && lod.GetRootBone() == nullptr) {
    auto* instance = new VelmarIndexedMeshLODInstance(kernel_, this);
    instance->InitFromLODDefinition(lod);
    instance->CompleteCreation(lod);
    // Both kinds of LOD instance look up their attachments; the skinned one first gets the
    // definition's attachment points.
    instance->FindAttachments(lod);
    return instance;
  }
  auto* instance = new VelmarDynamicIndexedMeshLODInstance(kernel_, this);
  instance->InitFromLODDefinition(lod);
  // A failed skin setup deletes the instance and returns null.
  if (!instance->InitSkin(lod)) {
    delete instance;
    return nullptr;
  }
  lod.AddAttachmentPoints(*instance);
  instance->FindAttachments(lod);
  return instance;
}

void RegisterMeshResourceTypes() {
  const Vak::PString indexed(kIndexedMeshExtension);
  new Vak::ResourceType<VelmarIndexedMeshResource>(indexed, Vak::UId(kIndexedMeshTypeId));
  const Vak::PString progressive(kProgressiveMeshExtension);
  new Vak::ResourceType<VelmarProgressiveMeshResource>(progressive, Vak::UId(kProgressiveMeshTypeId));
  const Vak::PString lodText(kLODMeshTextExtension);
  // kLODMeshTextExtension and kLODMeshExtension both map to the LOD class under one type
  // identifier.
  new Vak::ResourceType<VelmarIndexedMeshLODResource>(lodText, Vak::UId(kLODMeshTypeId));
  const Vak::PString lod(kLODMeshExtension);
  new Vak::ResourceType<VelmarIndexedMeshLODResource>(lod, Vak::UId(kLODMeshTypeId));
}
