/*
 * Loads a mesh resource, and separately adds animations to a loaded mesh, by posting a
 * member-function job to the job scheduler with the address of a local result flag that the job
 * body fills in. LoadBody asks the mesh source for the lower-cased resource name. On success it
 * keeps the model, copies its texture records with folders stripped, checks unresolved names and
 * material textures, and copies its attachments. AnimationBody needs a target whose model loaded
 * as geometry. Every problem goes through ReportError, which ties it to the owning container when
 * one was given.
 */
#include "datamanager/MeshData.h"

#include <cstring>
#include <string>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/Path.h"
#include "content/AppGlobals.h"
#include "content/FileHelpers.h"
#include "content/TextHelpers.h"
#include "datamanager/DataManager.h"
#include "datamanager/ErrorHandler.h"
#include "datamanager/FormTemplate.h"
#include "engine/dorvix/RenderKernel.h"

namespace RUZLib {

namespace {

// The line length passed to FormTemplatePieces when a texture description is split into lines.
constexpr unsigned kDescriptionLineLength = 512;
// Matched case-sensitively at the start of a line; "Primary=Wall.TGA" yields "wall.tga".
constexpr std::string_view kPrimary = "Primary=";

MeshSource& Source() { return DataManager::GetMeshSource(); }

// Takes the text by value so callers can move a string in and get it back lowered.
std::string Lower(std::string text) {
  for (char& c : text) c = Vak::CodePage::AsciiLower(c);
  return text;
}

// Database root + content folder, as a folder path.
Vak::File::Path ContentRoot() {
  // Without a data manager instance the database root alone is returned.
  Vak::File::Path path = GetDatabaseRootPath();
  if (DataManager* manager = DataManager::TryInstance()) {
    const Vak::PString folder = manager->GetContentFolder();
    // The folder is appended only when it differs from the whole root path, so a content folder
    // equal to the root is not added twice.
    if (!(folder == Vak::PString(static_cast<const char*>(path)))) path.AddPath(folder.c_str());
  }
  return path;
}

} // namespace

// Cuts at the first slash or backslash, whichever comes first; "a/" gives an empty string.
Vak::PString WithoutFirstFolder(const Vak::PString& path) {
  const std::string text = path.c_str();
  const std::size_t cut = text.find_first_of("\\/");
  if (cut == std::string::npos) return path;
  return Vak::PString(text.c_str() + cut + 1);
}

bool FindPrimaryImage(std::string_view description, std::string& image) {
  for (std::string_view line : FormTemplatePieces(description, kDescriptionLineLength)) {
    // The first line with the exact prefix wins; a line such as "primary=x" does not match.
    if (line.substr(0, kPrimary.size()) != kPrimary) continue;
    image.assign(line.substr(kPrimary.size()));
    TrimLineEnd(image);
    image = Lower(std::move(image));
    return true;
  }
  return false;
}

MeshData::~MeshData() {
  model_.reset();
  DeleteChildren();
  Unmark(kMarkCurrent);
}

bool MeshData::Load(const Vak::PString& path, Container* container) {
  owner_ = container;
  meshPath_ = path;
  bool result = false;
  // The result flag lives on this stack frame and is read as soon as Post returns, so the body
  // must have run by then.
  JobScheduler::Instance().Post(new CXCallbackCPPVoidPtr<MeshData>(this, &MeshData::LoadBody), kLoadFlags,
                                reinterpret_cast<uintptr_t>(&result));
  return result;
}

bool MeshData::LoadAnimation(const Vak::PString& path, MeshData* mesh) {
  animationPath_ = path;
  // A null mesh sends the animation to this object's own model.
  animationTarget_ = mesh ? mesh : this;
  bool result = false;
  JobScheduler::Instance().Post(new CXCallbackCPPVoidPtr<MeshData>(this, &MeshData::AnimationBody), kLoadFlags,
                                reinterpret_cast<uintptr_t>(&result));
  return result;
}

void MeshData::ReportError(const Vak::PString& text) const {
  ErrorHandler* handler = ErrorHandler::Instance();
  if (!handler) return;
  if (owner_) {
    handler->ContainerError(text, owner_);
  } else {
    handler->Error(text);
  }
}

void MeshData::LoadBody(bool* result) {
  *result = false;
  // The result stays false on every path except a progressive plain-form load and a successful
  // geometry load.
  DataManager* manager = DataManager::TryInstance();
  if (!manager) return;
  // Used only in messages; "meshes\train\body.im" shows as "train\body.im".
  const Vak::PString shown = WithoutFirstFolder(meshPath_);
  resourceName_ = meshPath_;
  LowerCasePString(resourceName_);

  MeshSource::Result found =
      Source().Load(resourceName_, manager->GetResourceDatabase(), manager->GetRenderKernel(), levelOfDetail_);
  // The plain form accepts a progressive resource without keeping a model; in the level-of-detail
  // form it falls through to the missing-resource report below.
  if (found.kind == MeshSource::Kind::kProgressive && !levelOfDetail_) {
    *result = true;
    return;
  }
  if (found.kind == MeshSource::Kind::kGeometry) {
    if (found.loadFailed || !found.model || !found.model->IsExpectedInstance()) {
      // A failed geometry load with no owner is not reported.
      if (!owner_) return;
      Vak::PString text = manager->Format(Msg::kMeshLoadFailed, shown);
      if (found.errorLine) text = text + (" (line " + std::to_string(found.errorLine) + ")").c_str();
      ReportError(text);
      return;
    }
    // animatable_ is set only here, so AnimationBody accepts only targets loaded as geometry.
    model_ = std::move(found.model);
    animatable_ = true;
    if (ErrorHandler* handler = ErrorHandler::Instance())
      handler->Trace(manager->Format(Msg::kMeshLoaded).c_str(), nullptr);
    BuildLists();
    CheckTextures();
    attachments_ = model_->GetAttachments();
    *result = true;
    return;
  }
  // kNone is silent when there is no owner or meshAssetSeen is set; kOther, and kProgressive in
  // the level-of-detail form, are always reported.
  const bool silent = found.kind == MeshSource::Kind::kNone && (!owner_ || manager->meshAssetSeen);
  if (!silent) ReportError(manager->Format(Msg::kMeshResourceMissing, shown));
}

void MeshData::BuildLists() {
  // Only forward slashes are cut, up to the last one: "tex/a/b.texture" becomes "b.texture";
  // backslash paths stay whole.
  textures_ = model_->GetTextures();
  for (MeshTextureEntry& entry : textures_) {
    const char* name = entry.fileName.c_str();
    const char* slash = std::strrchr(name, '/');
    if (slash) entry.fileName = Vak::PString(slash + 1);
  }
}

void MeshData::CheckTextures() {
  // Not null-checked here; LoadBody has already returned if no data manager instance exists.
  DataManager* manager = DataManager::TryInstance();
  const Vak::File::Path root = ContentRoot();
  Vak::File::Path assetFolder = root;
  assetFolder.AddPath(manager->GetCurrentAssetFolder().c_str());
  for (const Vak::PString& name : model_->GetUnresolvedNames()) {
    Vak::File::Path placed = root;
    placed.AddPath(name.c_str());
    Vak::File::Path relative = placed;
    // When the name cannot be made relative to the asset folder, the raw name is shown.
    if (!relative.MakeRelativeTo(assetFolder)) relative = name.c_str();
    ReportError(manager->Format(Msg::kUnresolvedMeshName, static_cast<const char*>(relative), resourceName_));
  }
  Vak::TextureCollection& textures = manager->GetRenderKernel()->GetTextureCollection();
  for (const std::vector<Vak::PString>& material : model_->GetMaterialTextureNames()) {
    for (const Vak::PString& name : material) {
      // Every name is checked, duplicates included, before the texture lookup.
      CheckTextureDescription(name);
      Vak::Texture* texture = textures.Find(name, manager->GetResourceDatabase());
      if (!texture) {
        ReportError(manager->Format(Msg::kTextureMissing, name));
        continue;
      }
      // The reference the lookup returned is released at once, since the texture is only checked
      // for presence.
      texture->ReleaseReference();
    }
  }
}

void MeshData::CheckTextureDescription(const Vak::PString& textureName) {
  Vak::File::Path description = ContentRoot();
  description.AddPath(textureName.c_str());
  // A ".texture" name is checked through a sibling ".texture.txt" file, a ".txt" name directly,
  // and any other name is skipped.
  if (IsExtension(textureName.c_str(), "texture")) {
    description.Add(".txt");
  } else if (!IsExtension(textureName.c_str(), "txt")) {
    return;
  }
  std::string bytes;
  // A description that is missing or unreadable is not reported here.
  if (Vak::File::Exists(description) != Vak::File::RES_OK || !ReadFileBytes(description, bytes)) return;
  std::string image;
  if (!FindPrimaryImage(bytes, image)) return;
  Vak::File::Path imagePath = description;
  // The image name is resolved beside the description file.
  imagePath.DelName(false);
  imagePath.Add(image.c_str());
  if (Vak::File::Exists(imagePath) == Vak::File::RES_OK) return;
  ReportError(DataManager::Instance()->Format(Msg::kTextureMissing, static_cast<const char*>(imagePath)));
}

void MeshData::AnimationBody(bool* result) {
  *result = false;
  DataManager* manager = DataManager::TryInstance();
  if (!manager) return;
  MeshData* target = animationTarget_ ? animationTarget_ : this;
  // The error goes to this object's owner, even when the target is another mesh.
  if (!target->model_ || !target->animatable_) {
    ReportError(manager->Format(Msg::kAnimationWithoutAnimator, animationPath_));
    return;
  }
  Vak::PString name = animationPath_;
  LowerCasePString(name);
  // Results 2 to 4 each report their own message and stop; 0, 1 and any other value count as
  // added.
  switch (target->model_->AddAnimation(name)) {
    case MeshModel::kAddFailed2: ReportError(manager->Format(Msg::kAnimationResult2, name)); return;
    case MeshModel::kAddFailed3: ReportError(manager->Format(Msg::kAnimationResult3, name)); return;
    case MeshModel::kAddFailed4: ReportError(manager->Format(Msg::kAnimationResult4, name)); return;
    default: break;
  }
  // The lower-cased name and the model's value for it are stored on the target, not on this
  // object.
  target->animations_.push_back({name, target->model_->GetAnimationValue(name)});
  if (ErrorHandler* handler = ErrorHandler::Instance())
    handler->Trace(manager->Format(Msg::kAnimationAdded).c_str(), nullptr);
  *result = true;
}

} // namespace RUZLib
