// The data manager's part in mesh loading: which object a field's file name
// makes, and what it does with the loaded object.
#include <algorithm>
#include <cstring>
#include <string>

#include "Vak/Bexlorn/Path.h"
#include "content/AppGlobals.h"
#include "content/FileHelpers.h"
#include "datamanager/BuildNumber.h"
#include "datamanager/Container.h"
#include "datamanager/DataManager.h"
#include "datamanager/ErrorHandler.h"
#include "datamanager/MeshData.h"
#include "engine/elthrac/ParallelLight.h"

namespace RUZLib {

namespace {

// The source GetMeshSource falls back on while none is set; it finds no meshes.
NoMeshSource gNoMeshSource;
MeshSource* gMeshSource = nullptr;
// Left unset, IsFileReferenced skips the tags of the reference lists and checks only child
// containers and loaded textures.
DataManager::TagFileNameFunction gTagFileName = nullptr;

// Kinds whose level-of-detail meshes are not judged by these checks.
constexpr const char* kUncheckedLevelOfDetailKinds[] = {"traincar", "bogey", "interior", "pantograph",
                                                       "drivercharacter"};
// The level chosen last by LevelOfDetailChecks is warned about when it has fewer primitives than
// this.
constexpr int kFewPrimitives = 300;
// Builds are compared in hundredths; above this the progressive mesh is an
// error.
constexpr int kProgressiveErrorBuild = 289;

} // namespace

void DataManager::SetMeshSource(MeshSource* source) { gMeshSource = source; }

MeshSource& DataManager::GetMeshSource() { return gMeshSource ? *gMeshSource : gNoMeshSource; }

void DataManager::SetTagFileNameFunction(TagFileNameFunction function) { gTagFileName = function; }

// Three places are tried in turn, and the first match wins: the tags of the named reference list
// (by the file name each names), the child containers listed under that name (by container name),
// and then the textures of every loaded mesh, whatever the list name.
bool DataManager::IsFileReferenced(const Vak::PString& fileName, const Vak::PString& listName) {
  auto list = referenceLists_.find(listName);
  if (list != referenceLists_.end() && gTagFileName) {
    for (Tag* tag : list->second)
      if (gTagFileName(tag) == fileName) return true;
  }
  auto children = containerReferences_.find(listName);
  if (children != containerReferences_.end()) {
    for (Container* child : children->second)
      if (child->name == fileName) return true;
  }
  for (const auto& [container, object] : loadedObjects_) {
    for (const MeshTextureEntry& entry : object->GetTextures())
      if (entry.fileName == fileName) return true;
  }
  return false;
}

// The order matters. The old current object is unmarked first. An earlier object for the same
// container is deleted, and `currentObject_` is cleared if it pointed there so it never dangles.
// Only then does the new object become current, hang under the root (while the scene is set up),
// get marked and listed. `light_` is null when SetupScene had no view.
void DataManager::Register(MeshData* object, Container* container) {
  if (currentObject_) currentObject_->Unmark(Vak::Particle::kMarkCurrent);
  auto earlier = loadedObjects_.find(container);
  if (earlier != loadedObjects_.end()) {
    if (currentObject_ == earlier->second) currentObject_ = nullptr;
    delete earlier->second;
    loadedObjects_.erase(earlier);
  }
  currentObject_ = object;
  if (root_) root_->AddChild(object);
  object->Mark(Vak::Particle::kMarkCurrent);
  loadedObjects_[container] = object;
  NotifyUniqueItemsChanged();
  NotifyItemsChanged();
  Reserved(container);
  object->ApplyToInstance(light_);
}

// The warnings name the path less the asset folder and its separator. For example, with folder
// "C:\a" (length 4) the cut is 5, so "C:\a\b.lm" is shown as "b.lm".
void DataManager::LevelOfDetailChecks(MeshData* object, Container* container, const Vak::PString& path) {
  const Vak::PString kind = ContainerKind(container);
  for (const char* unchecked : kUncheckedLevelOfDetailKinds)
    if (std::strcmp(kind.c_str(), unchecked) == 0) return;
  Vak::PString shown = path;
  const unsigned cut = currentAssetFolder_.Length() + 1;
  if (shown.Length() > cut) shown = Vak::PString(path.c_str() + cut);
  ErrorHandler* handler = ErrorHandler::Instance();
  // With no error handler there is nowhere to report, so no check runs.
  if (!handler) return;
  if (object->GetTextureCount() == 0 && object->GetAnimations().empty())
    handler->ContainerWarning(Format(Msg::kNoTexturesOrAnimations, shown), container);
  MeshModel* model = object->GetInstance();
  if (!model) return;
  const int levels = model->GetLevelCount();
  if (levels == 1) handler->ContainerWarning(Format(Msg::kSingleLevel, shown), container);
  // The last level is selected before the primitive count is read, so the count below is that
  // level's.
  model->SetLevel(levels - 1);
  if (object->GetPrimitiveCount() < kFewPrimitives)
    handler->ContainerWarning(Format(Msg::kFewPrimitives, shown), container);
}

// An empty name, or one with no extension, loads nothing. An absolute path is made relative to the
// database root plus the top content folder, with both sides' slashes replaced first so that the
// prefixes compare alike.
MeshData* DataManager::LoadMeshForField(const Vak::PString& fileName, Container* container) {
  if (fileName.Length() == 0) return nullptr;
  Vak::File::Path path(fileName.c_str());
  if (!path.GetExt()) return nullptr;
  if (IsAbsolutePath(path)) {
    Vak::File::Path base = GetDatabaseRootPath();
    if (topContentFolder_.Length() > 0) base.AddPath(topContentFolder_.c_str());
    base.ReplaceForwardSlashes();
    path.ReplaceForwardSlashes();
    path.MakeRelativeTo(base);
  }
  path.ReplaceForwardSlashes();
  const Vak::PString name(static_cast<const char*>(path));
  ErrorHandler* handler = ErrorHandler::Instance();

  // On failure, `meshFailureReported` is set, which later lets ReferenceCheck pass references it
  // cannot verify. On success, `currentObject_` is the object Register has just made current.
  auto loadAndRegister = [&](MeshData* object) -> MeshData* {
    if (!object->Load(name, container)) {
      meshFailureReported = true;
      delete object;
      return nullptr;
    }
    Register(object, container);
    return currentObject_;
  };

  if (path.IsExt("im")) return loadAndRegister(new MeshData());
  if (path.IsExt("lm")) {
    MeshData* object = loadAndRegister(new LODMeshData());
    // The level-of-detail checks run only after a successful load.
    if (object) LevelOfDetailChecks(object, container, name);
    return object;
  }
  // A ".pm" file always counts as a mesh failure: an error when the build is above 289 hundredths,
  // otherwise a warning. It is still loaded into a temporary that is destroyed on return and never
  // registered.
  if (path.IsExt("pm")) {
    meshFailureReported = true;
    if (handler) {
      const Vak::PString text = Format(Msg::kProgressiveMesh);
      if (BuildHundredths(currentBuild, kBuildBiasDouble) > kProgressiveErrorBuild) {
        handler->ContainerError(text, container);
      } else {
        handler->ContainerWarning(text, container);
      }
    }
    MeshData temporary;
    temporary.Load(name, container);
    return nullptr;
  }
  // An animation attaches to the current object when that object can animate. Otherwise it is
  // reported once, and only when no mesh failure is recorded and no mesh asset was seen. Either
  // way nothing is returned.
  if (path.IsExt("kin")) {
    if (currentObject_ && currentObject_->IsAnimatable()) {
      currentObject_->LoadAnimation(name, currentObject_);
    } else if (!meshFailureReported && !meshAssetSeen) {
      meshFailureReported = true;
      if (handler) handler->ContainerError(Format(Msg::kAnimationWithoutMesh, name), container);
    }
    return nullptr;
  }
  // Only ".lm.txt" loads here: for example "car.lm.txt" is stripped to "car.lm" to test the inner
  // extension, but the full name is loaded. This path runs no level-of-detail checks.
  if (path.IsExt("txt")) {
    Vak::File::Path inner = path;
    inner.SetExt(nullptr);
    if (inner.IsExt("lm")) return loadAndRegister(new LODMeshData());
    return nullptr;
  }
  return nullptr;
}

} // namespace RUZLib
