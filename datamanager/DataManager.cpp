/*
 * Holds the process's single data manager, which Startup creates and Shutdown tears down.
 * Initialise reads the language setting, records the string-table path, reads the personal details
 * and keeps every file in the data folder as raw bytes. The string table, the form templates and
 * the schema are parsed later, on first use. The manager also tracks the current asset's resource
 * database, the tag and container lists that containers register in, and the loaded objects keyed
 * by container. It owns the scene root and its light, and the process-wide dummy materials that
 * RegisterVelmarBumpVertexType loads and ReleaseDummyMaterials frees.
 */
#include "datamanager/DataManager.h"

#include <algorithm>
#include <cstring>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/Path.h"
#include "Vak/Bexlorn/PStringCache.h"
#include "Vak/Cindrel/ResourceSystem.h"
#include "assetdb/AssetArchiveCache.h"
#include "assetdb/InterfaceTextDB.h"
#include "assetdb/VADRepair.h"
#include "content/AppGlobals.h"
#include "content/DynamicBuffer.h"
#include "content/FileHelpers.h"
#include "content/ResultsLog.h"
#include "content/TStream.h"
#include "content/TextChunkFile.h"
#include "content/TextHelpers.h"
#include "content/VelmarEx.h"
#include "datamanager/Container.h"
#include "datamanager/FormTemplate.h"
#include "datamanager/MeshData.h"
#include "engine/dorvix/RenderKernel.h"
#include "engine/elthrac/ParallelLight.h"
#include "engine/elthrac/Particle.h"
#include "engine/elthrac/UnsortedAlphaBlendCache.h"
#include "platform/os/PlainMutex.h"
#include "platform/os/ThreadLocale.h"

namespace RUZLib {

namespace {

// Set by Startup and cleared by Shutdown. Instance throws while it is null; TryInstance returns it
// as it is.
DataManager* gInstance = nullptr;
// Makes the caches in slots 0 and 1 of the dummy registration. While it is unset, those two slots
// stay null.
DataManager::AlphaBlendCacheFactory gCacheFactory = nullptr;
// When set, it answers ContainerKind in place of the container's own ConfigKind.
DataManager::ContainerKindFunction gContainerKind = nullptr;

// What RegisterVelmarBumpVertexType holds for the life of the process.
struct DummyMaterials {
  static constexpr int kCaches = 3;
  static constexpr int kMaterials = 14;
  static constexpr int kChunks = 4;
  Vak::RenderingCache* caches[kCaches] = {};
  Vak::Material* materials[kMaterials] = {};
  Vak::GeometryChunk* chunks[kChunks] = {};
  // The number of chunk slots filled so far, never more than kChunks. Release walks only this
  // many.
  int chunkCount = 0;
};
DummyMaterials gDummy;
// Set once per process by the first registration that has a kernel; the
// release at shutdown leaves it set.
bool dummyMaterialsRegistered = false;

// The materials in load order; the first kLenient go on after a failure.
struct DummyMaterialName {
  const char* name;
  const char* logged;  // the kind named in the failure line
};
// A material below this index that fails to load is logged and skipped. From index 9 on, a failure
// ends the registration. Those last five include all four DummyIndex materials that later code
// dereferences: a failure at index 3 logs and goes on, while a failure at index 10 logs and
// returns before any texture is bound.
constexpr int kLenient = 9;
constexpr DummyMaterialName kDummyMaterials[DummyMaterials::kMaterials] = {
    {"VelmarDummyLoad.m.tbumptex", "m.tbumptex"},
    {"VelmarDummyLoad.m.tbumpcoltex", "m.tbumpcoltex"},
    {"VelmarDummyLoad.m.tbumpglosscol", "m.tbumpglosscol"},
    {"VelmarDummyLoad.m.tbumpenv", "m.tbumpenv"},
    {"VelmarDummyLoad.m.tgroundonetex", "m.tgroundonetex"},
    {"VelmarDummyLoad.m.tgroundonetexvs", "m.tgroundonetexvs"},
    {"VelmarDummyLoad.m.tonetexnoalpha", "m.tonetexnoalpha"},
    {"VelmarDummyLoad.m.tbumpgloss", "m.tbumpgloss"},
    {"VelmarDummyLoad.m.tglossrust", "m.tglossrust"},
    {"VelmarDummyLoad.m.notex", "m.notex"},
    {"VelmarDummyLoad.m.onetex", "m.onetex"},
    {"VelmarDummyLoad.m.nofogtex", "m.nofogtex"},
    {"VelmarDummyLoad.m.gloss", "m.glose"},
    {"VelmarDummyLoad.m.reflect", "m.reflect"},
};
// The positions in kDummyMaterials of the materials that get a geometry chunk. kGloss and kReflect
// also get the shared texture.
enum DummyIndex { kNoTex = 9, kOneTex = 10, kGloss = 12, kReflect = 13 };
constexpr unsigned kGlossTextureSlot = 9;

struct LocaleEntry {
  const char* code;
  uint32_t id;
};
// LocaleForLanguage matches codes against this table ignoring case. "UK" and "KR" appear here but
// have no string-table suffix, so they load the base table.
constexpr LocaleEntry kLocales[] = {
    {"UK", 2057}, {"DE", 1031}, {"FR", 1036}, {"IT", 1040}, {"RU", 1049}, {"CZ", 1029}, {"PL", 1045},
    {"ES", 3082}, {"CH", 4108}, {"SE", 1053}, {"CN", 1028}, {"NL", 1043}, {"KR", 1042}, {"HU", 1038},
};

// Copies the text only up to its first NUL, because the PString is built from c_str().
Vak::PString Intern(const std::string& text) { return Vak::PString(text.c_str()); }

} // namespace

// ---------------------------------------------------------------- lifecycle

DataManager::DataManager(const char* dataFolder) : dataFolder_(dataFolder ? dataFolder : "") {}

// Teardown has normally nulled light_ and root_ by now, so both deletes then do nothing.
DataManager::~DataManager() {
  // Teardown normally ran; whatever is left goes now.
  PurgeLoadedData();
  ReleaseResourceDatabase();
  delete light_;
  delete root_;
}

// A second Startup first runs the old instance's Teardown, which writes its personal details. The
// new instance stays in place even when Initialise returns false, so Instance still works
// afterwards.
bool DataManager::Startup(const char* dataFolder) {
  if (gInstance) Shutdown();
  // Messages given as interface-text keys get their texts from here on; the
  // data manager starts before any command adds one.
  ResultsLog::SetTextResolver(&GetInterfaceString);
  gInstance = new DataManager(dataFolder);
  return gInstance->Initialise();
}

DataManager* DataManager::Instance() {
  if (!gInstance) VelmarLogThrow("DataManager::Instance> datamanger not initialised");
  return gInstance;
}

DataManager* DataManager::TryInstance() { return gInstance; }

// Teardown must run before the delete so the personal details get written and the root is unlinked
// while kernel_ is still valid.
void DataManager::Shutdown() {
  if (!gInstance) return;
  gInstance->Teardown();
  delete gInstance;
  gInstance = nullptr;
}

// The string table is only recorded here and gets read on the first GetString, so strings can be
// asked for even when the folder check fails. On failure neither the personal details nor the form
// templates are read.
bool DataManager::Initialise() {
  ReadLanguageSetting();
  LoadStringTable("", dataFolder_.c_str());
  if (dataFolder_.Length() == 0 || Vak::File::Exists(dataFolder_.c_str()) != Vak::File::RES_OK) return false;
  ReadPersonalDetails();
  return LoadFormTemplates();
}

// Loaded objects are deleted before the resource database is released. The root is unlinked from
// the scene graph, and the light is taken out of the root before it is deleted, so the root never
// holds a freed child.
void DataManager::Teardown() {
  WritePersonalDetails();
  PurgeLoadedData();
  ReleaseResourceDatabase();
  uniqueItems_.clear();
  items_.clear();
  if (root_ && kernel_) kernel_->GetSceneGraph().Unlink(root_);
  view_ = nullptr;
  if (light_) {
    if (root_) root_->RemoveChild(light_);
    delete light_;
    light_ = nullptr;
  }
  delete root_;
  root_ = nullptr;
  formTemplates_.clear();
  formTemplateBytes_.clear();
}

std::string DataManager::DataPath(const char* name) const { return Vak::JoinPath(dataFolder_.c_str(), name); }

// ------------------------------------------------------------------ seams

void DataManager::SetAlphaBlendCacheFactory(AlphaBlendCacheFactory factory) { gCacheFactory = factory; }

void DataManager::SetContainerKindFunction(ContainerKindFunction function) { gContainerKind = function; }

// A null container gives an empty kind.
Vak::PString DataManager::ContainerKind(Container* container) {
  if (!container) return Vak::PString("");
  return gContainerKind ? gContainerKind(container) : container->ConfigKind();
}

// ---------------------------------------------------------------- language

uint32_t DataManager::LocaleForLanguage(const char* code) {
  // A null code, or one not found in kLocales, gives kDefaultLocale.
  if (!code) return kDefaultLocale;
  for (const LocaleEntry& entry : kLocales) {
    if (Vak::CodePage::CompareIgnoreCase(code, entry.code) == 0) return entry.id;
  }
  return kDefaultLocale;
}

// Only the calling thread's locale changes.
void DataManager::ApplyLanguageLocale(const char* code) { platform::SetThreadLocale(LocaleForLanguage(code)); }

void DataManager::ReadLanguageSetting() {
  const Vak::PString language = VADTryLocked("internet", "language");
  ApplyLanguageLocale(language.c_str());
}

// ------------------------------------------------------------ string table

void DataManager::LoadStringTable(const char* languageCode, const char* dataFolder) {
  // A null or unmatched code keeps the base name. "de", for example, gives kStringTableName +
  // "-DE.txt".
  static const struct {
    const char* code;
    const char* suffix;
  } kSuffixes[] = {{"DE", "-DE"}, {"FR", "-FR"}, {"IT", "-IT"}, {"RU", "-RU"}, {"CZ", "-CZ"}, {"PL", "-PL"},
                   {"ES", "-ES"}, {"CH", "-CH"}, {"SE", "-SE"}, {"CN", "-CN"}, {"NL", "-NL"}, {"HU", "-HU"}};
  std::string name = kStringTableName;
  for (const auto& entry : kSuffixes) {
    if (languageCode && Vak::CodePage::CompareIgnoreCase(languageCode, entry.code) == 0) name += entry.suffix;
  }
  name += ".txt";
  // The lock guards strings_ and the path. Pending is stored with release ordering so that a
  // MakeStrings on another thread that sees it also sees the new path.
  platform::PlainMutexLock guard(stringsMutex_);
  strings_.clear();
  stringTablePath_ = Vak::JoinPath(dataFolder, name.c_str());
  stringsPending_.store(true, std::memory_order_release);
}

// A double check: the acquire load without the lock is the fast path once loaded, and the recheck
// under the lock lets only one caller read the file. Children are looked up by the names "0", "1"
// and so on, up to the child count. Any child whose type is not 4 becomes an empty string, so
// string positions stay aligned with entry numbers. If the file fails to load, the table stays
// empty and the flag is still cleared, so every GetString returns empty until LoadStringTable runs
// again.
void DataManager::MakeStrings() const {
  if (!stringsPending_.load(std::memory_order_acquire)) return;
  platform::PlainMutexLock guard(stringsMutex_);
  if (!stringsPending_.load(std::memory_order_relaxed)) return;
  ACSChunkPtr table;
  if (table.Load(nullptr, stringTablePath_.c_str()) && !table.IsNull()) {
    const int count = table.GetChildCount();
    strings_.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      Vak::PString childName;
      childName.Setf("%d", i);
      strings_.push_back(table.GetChildType(childName) == 4 ? table.GetChildString(childName) : Vak::PString(""));
    }
  }
  stringsPending_.store(false, std::memory_order_release);
}

Vak::PString DataManager::GetString(int index) const {
  MakeStrings();
  // A negative or too-large index gives an empty string, not an error.
  if (index < 0 || static_cast<std::size_t>(index) >= strings_.size()) return Vak::PString("");
  return strings_[static_cast<std::size_t>(index)];
}

// The arguments are checked against the kinds the message spec lists; with no spec the kind list
// is empty. A mismatch is logged only once per entry number through misfitEntriesLogged_, and
// whatever FormatChecked produced is still returned.
Vak::PString DataManager::FormatEntry(Msg id, std::span<const FormatArg> args) {
  const MessageSpec* spec = FindMessage(Number(id));
  const Vak::PString text = GetString(id);
  std::string out;
  if (!FormatChecked(text.c_str(), spec ? spec->kinds : "", args, out)) {
    if (misfitEntriesLogged_.insert(Number(id)).second)
      VelmarLogError("DataManager::Format> String table entry %d does not fit its arguments: '%s'", Number(id),
                     text.c_str());
  }
  return Intern(out);
}

// -------------------------------------------------------- personal details

void DataManager::ReadPersonalDetails() {
  // A missing file leaves the defaults and still allows writing. A file that exists but cannot be
  // read sets personalDetailsUnreadable_, so WritePersonalDetails never overwrites it.
  const std::string path = DataPath(kPersonalDetailsName);
  if (Vak::File::Exists(path.c_str()) != Vak::File::RES_OK) return;
  ACSChunkPtr details;
  if (!details.Load(nullptr, path.c_str()) || details.IsNull()) {
    personalDetailsUnreadable_ = true;
    return;
  }
  personalDetails_.author = details.GetChildString("author");
  personalDetails_.organisation = details.GetChildString("organisation");
  personalDetails_.email = details.GetChildString("email");
  personalDetails_.website = details.GetChildString("website");
  personalDetails_.license = details.GetChildString("license");
  // Any non-zero value counts as on, and a missing child reads as 0.
  personalDetails_.isinputboxon = details.GetChildInt("isinputboxon", 0) != 0;
}

bool DataManager::WritePersonalDetails() {
  if (personalDetailsUnreadable_) return false;
  ACSChunkPtr details;
  details.MakeContainer();
  details.SetChildString("author", personalDetails_.author.c_str());
  details.SetChildString("organisation", personalDetails_.organisation.c_str());
  details.SetChildString("email", personalDetails_.email.c_str());
  details.SetChildString("website", personalDetails_.website.c_str());
  details.SetChildString("license", personalDetails_.license.c_str());
  details.SetChildInt("isinputboxon", personalDetails_.isinputboxon ? 1 : 0);
  // The stream lives only inside the braces, so it has ended before the buffer's size and bytes
  // are read below.
  DynamicBuffer text;
  {
    TBuffer stream(&text);
    WriteChunkFileText(details, stream);
  }
  // A file that already holds these bytes stays: replacing it syncs the
  // disk, which a command that changed nothing should not wait for.
  const std::string path = DataPath(kPersonalDetailsName);
  // Returns true without writing only when the stored file has exactly the new size and bytes.
  std::string stored;
  if (ReadFileBytes(path.c_str(), stored) && stored.size() == text.Size() &&
      std::memcmp(stored.data(), text.Data(), stored.size()) == 0)
    return true;
  return WriteWholeFile(path.c_str(), text.Data(), text.Size());
}

// ---------------------------------------------------------- form templates

bool DataManager::LoadFormTemplates() {
  // Each directory entry in the data folder is matched.
  Vak::File::Path pattern(DataPath("*.*").c_str());
  pattern.ReplaceForwardSlashes();
  Vak::File::Find find;
  // When the folder exists, a failed Open counts as an empty listing and the code goes on to look
  // for the new-form template.
  if (!find.Open(pattern)) {
    // An empty folder has no first match: the search still started.
    if (Vak::File::Exists(dataFolder_.c_str()) != Vak::File::RES_OK) return false;
  } else {
    do {
      if (IsDotName(find.name)) continue;
      // A folder is no form template.
      if (find.attributes & Vak::File::Entry::kFolder) continue;
      std::string bytes;
      if (!ReadFileBytes(DataPath(find.name).c_str(), bytes)) {
        // Another run replaces its files here through a temporary: one gone
        // since the listing was never a template.
        if (Vak::File::Exists(DataPath(find.name).c_str()) != Vak::File::RES_OK) continue;
        return false;
      }
      // Every regular file is kept as raw bytes; MakeFormTemplates parses them on first use.
      formTemplateBytes_.emplace_back(Vak::PString(find.name), std::move(bytes));
    } while (find.Next());
  }

  // The folder's listing usually holds it, read just now.
  for (const auto& [name, read] : formTemplateBytes_) {
    // A matching name reuses the bytes already read. Otherwise one direct read is tried, and when
    // that fails newFormTemplateBytes_ stays empty while the load still succeeds.
    if (std::strcmp(name.c_str(), kNewFormTemplateName) == 0) {
      newFormTemplateBytes_ = read;
      return true;
    }
  }
  std::string bytes;
  if (ReadFileBytes(DataPath(kNewFormTemplateName).c_str(), bytes)) newFormTemplateBytes_ = std::move(bytes);
  return true;
}

// Runs once per instance under std::call_once, even with callers on several threads, and frees the
// raw bytes it parses. Each template piece becomes a key with an optional value. Each new-form
// template piece becomes a trimmed, lower-cased word. "bridge" is always appended, even when there
// is no new-form template.
void DataManager::MakeFormTemplates() const {
  std::call_once(formTemplatesMade_, [this] {
    for (const auto& [name, bytes] : formTemplateBytes_) {
      FormTemplate lines;
      for (std::string_view piece : FormTemplatePieces(bytes, kFormTemplateLineLength)) {
        SplitLine split = SplitFormTemplateLine(piece);
        lines.push_back({Intern(split.key), split.hasValue ? Intern(split.value) : Vak::PString()});
      }
      // A name listed twice keeps its last read, as the map did.
      formTemplates_[name] = std::move(lines);
    }
    formTemplateBytes_.clear();
    if (newFormTemplateBytes_) {
      for (std::string_view piece : FormTemplatePieces(*newFormTemplateBytes_, kFormTemplateLineLength)) {
        std::string line(piece);
        TrimLineEnd(line);
        Vak::PString word = Intern(line);
        LowerCasePString(word);
        newFormTemplateLines_.push_back(word);
      }
      newFormTemplateBytes_.reset();
    }
    newFormTemplateLines_.push_back("bridge");
  });
}

// ------------------------------------------------------------------ schema

void DataManager::LoadSchema() {
  // The schema is loaded only once while schemaLoaded_ stays set. The memo is reset because the
  // words it holds belong to the schema loaded before.
  if (schemaLoaded_) return;
  schemaMemo.reset();
  schema_.Release();
  schema_.MakeContainer();
  for (const char* name : kSchemaFiles) {
    ACSChunkPtr file;
    // An unreadable schema file is skipped, and the other files still load.
    if (!file.Load(nullptr, DataPath(name).c_str()) || file.IsNull()) continue;
    const int count = file.GetChildCount();
    for (int i = 0; i < count; ++i) {
      ACSChunkPtr entry = file.GetChildContainerAt(i);
      // A child that is not a container is stored as an empty container, so every schema entry can
      // be read as one.
      if (entry.IsNull()) entry.MakeContainer();
      schema_.SetChild(file.GetChildName(i), entry);
    }
  }
  schemaLoaded_ = true;
}

// ------------------------------------------------------------ current asset

void DataManager::ReleaseResourceDatabase() {
  if (resourceDatabase_) AssetArchiveCache::Release(resourceDatabase_);
  resourceDatabase_ = nullptr;
}

// The previous resource database is released first, so only one is held at a time. When a top
// folder is given, it is used as is and the asset folder is stored unchanged. Otherwise the asset
// folder is made relative to the database root and its first part becomes the top folder.
void DataManager::SetCurrentAsset(const char* assetFolder, const char* topFolder) {
  ReleaseResourceDatabase();
  const Vak::File::Path root = GetDatabaseRootPath();
  if (topFolder && *topFolder) {
    topContentFolder_ = topFolder;
    resourceDatabase_ = AssetArchiveCache::Acquire(topContentFolder_, root);
    currentAssetFolder_ = assetFolder ? assetFolder : "";
    return;
  }
  Vak::File::Path relative(assetFolder ? assetFolder : "");
  relative.ReplaceForwardSlashes();
  Vak::File::Path base(root);
  base.ReplaceForwardSlashes();
  relative.MakeRelativeTo(base);
  const Vak::File::Path first = relative.ExtractFirstPath();
  topContentFolder_ = static_cast<const char*>(first);
  resourceDatabase_ = AssetArchiveCache::Acquire(topContentFolder_, root);
  currentAssetFolder_ = static_cast<const char*>(relative);
}

// With no top folder set, the database root path is used instead.
Vak::PString DataManager::GetContentFolder() const {
  if (topContentFolder_.Length() > 0) return topContentFolder_;
  return Vak::PString(static_cast<const char*>(GetDatabaseRootPath()));
}

// ------------------------------------------------------------------- lists

void DataManager::Reserved(Container*) {}
// These hooks are empty here. Each list change calls them.
void DataManager::NotifyNamedListsChanged() {}
void DataManager::NotifyUniqueItemsChanged() {}
void DataManager::NotifyItemsChanged() {}

// Duplicates are kept here and in the reference lists. Only AddUniqueItem checks for a tag that is
// already listed.
void DataManager::AddToNamedList(const Vak::PString& name, Tag* tag) {
  namedLists_[name].push_back(tag);
  NotifyNamedListsChanged();
}

void DataManager::AddReference(const Vak::PString& name, Tag* tag) {
  referenceLists_[name].push_back(tag);
  NotifyNamedListsChanged();
}

void DataManager::AddReference(const Vak::PString& name, Container* child) {
  containerReferences_[name].push_back(child);
  NotifyNamedListsChanged();
}

// The name keys stay, even when their lists end up empty.
void DataManager::RemoveContainerFromLists(Container* container) {
  for (auto& [name, list] : containerReferences_) std::erase(list, container);
}

void DataManager::AddUniqueItem(Tag* tag) {
  if (std::find(uniqueItems_.begin(), uniqueItems_.end(), tag) != uniqueItems_.end()) return;
  uniqueItems_.push_back(tag);
  NotifyUniqueItemsChanged();
}

void DataManager::AddItem(Tag* tag) {
  items_.push_back(tag);
  NotifyItemsChanged();
}

// A tag leaves the named lists, the unique items and the items. Reference lists are emptied only
// by name, through ClearReferenceList.
void DataManager::RemoveTagFromLists(Tag* tag) {
  for (auto& [name, list] : namedLists_) std::erase(list, tag);
  std::erase(uniqueItems_, tag);
  std::erase(items_, tag);
}

// Empties both the tag list and the container list under the name. The keys themselves stay.
void DataManager::ClearReferenceList(const Vak::PString& name) {
  auto it = referenceLists_.find(name);
  if (it != referenceLists_.end()) it->second.clear();
  auto children = containerReferences_.find(name);
  if (children != containerReferences_.end()) children->second.clear();
}

// ------------------------------------------------------------ loaded data

void DataManager::RemoveLoadedObject(Container* container) {
  // An unknown container does nothing. currentObject_ is cleared when it is the object being
  // deleted, so it never points at freed memory.
  auto it = loadedObjects_.find(container);
  if (it == loadedObjects_.end()) return;
  if (currentObject_ == it->second) currentObject_ = nullptr;
  delete it->second;
  loadedObjects_.erase(it);
  NotifyUniqueItemsChanged();
  NotifyItemsChanged();
}

// Unused resources and unreferenced PStrings are collected only after every object is deleted, so
// what those objects held can be freed too.
void DataManager::PurgeLoadedData() {
  for (auto& [container, object] : loadedObjects_) delete object;
  loadedObjects_.clear();
  currentObject_ = nullptr;
  if (Vak::ResourceSystem* system = Vak::ResourceSystem::Current()) system->DumpUnusedResourcesFromCache();
  Vak::PString::cache()->CollectGarbage();
  if (kernel_) kernel_->GetSceneGraph().PurgeDeleted();
}

// ------------------------------------------------------------------- scene

bool DataManager::SetupScene(Vak::RenderKernel* kernel, Vak::View* view) {
  // The root is made once. The light is made only on the first call that has a view, and view_ is
  // set only then.
  kernel_ = kernel;
  if (!root_) root_ = new Vak::Particle(Vak::PString("DataManager"));
  if (kernel_) kernel_->GetSceneGraph().AddScene(root_);
  if (view && !light_) {
    view_ = view;
    view->SetScene(root_);
    light_ = new Vak::ParallelLight(view->GetDisplay(), 100000.0f);
    light_->Mark(Vak::Particle::kMarkCurrent);
    light_->SetAmbient({0.1f, 0.1f, 0.1f, 1.0f});
    light_->SetDiffuse({0.7f, 0.7f, 0.7f, 1.0f});
    light_->SetSpecular({0.6f, 0.6f, 0.6f, 1.0f});
    if (view->GetDisplay()) view->GetDisplay()->SetFog(1e-18f, 3);
    root_->AddChild(light_);
  }
  return true;
}

bool DataManager::DummyMaterialsRegistered() { return dummyMaterialsRegistered; }

void DataManager::ForgetDummyMaterialsRegistration() { dummyMaterialsRegistered = false; }

void DataManager::RegisterVelmarBumpVertexType() {
  // The flag is set before any material loads, so a registration that fails partway still counts
  // as done and is not retried.
  if (dummyMaterialsRegistered || !kernel_) return;
  Vak::RenderingCacheManager& manager = kernel_->GetRenderingCacheManager();
  // Slots 0 and 1 come from the factory; slot 2 is always a new unsorted alpha-blend cache.
  for (int i = 0; i < 2; ++i) gDummy.caches[i] = gCacheFactory ? gCacheFactory(i) : nullptr;
  gDummy.caches[2] = new Vak::UnsortedAlphaBlendCache(1);
  for (Vak::RenderingCache* cache : gDummy.caches) manager.AddCache(cache);
  gDummy.chunkCount = 0;
  dummyMaterialsRegistered = true;

  Vak::MaterialManager& materials = kernel_->GetMaterialManager();
  for (int i = 0; i < DummyMaterials::kMaterials; ++i) {
    Vak::Material* material = nullptr;
    if (materials.Load(kDummyMaterials[i].name, material) == Vak::MaterialManager::kOk && material) {
      gDummy.materials[i] = material;
      continue;
    }
    VelmarLogError("DataManager::RegisterVelmarBumpVertexType> Unable to load '%s'", kDummyMaterials[i].logged);
    if (i >= kLenient) return;
  }

  // Without the shared texture the loaded materials stay, but no texture is bound and no chunk is
  // made. The texture reference is dropped at the end, after both bindings and every chunk
  // creation.
  Vak::Texture* texture = kernel_->GetSharedTextureCollection().Get(0);
  if (!texture) {
    VelmarLogError("DataManager::RegisterVelmarBumpVertexType> SharedTextureCollection failed");
    return;
  }
  gDummy.materials[kGloss]->BindTexture(kGlossTextureSlot, texture);
  gDummy.materials[kReflect]->BindTexture(kGlossTextureSlot, texture);
  // One chunk is tried per DummyIndex material. A null chunk is skipped, so chunkCount can end up
  // below four.
  for (int index : {kNoTex, kOneTex, kGloss, kReflect}) {
    Vak::GeometryChunk* chunk = gDummy.materials[index]->CreateGeometryChunk(3, 1, 3, 0, Vak::Material::kTriangleList,
                                                                             Vak::StandardChunkHint());
    if (chunk && gDummy.chunkCount < DummyMaterials::kChunks) gDummy.chunks[gDummy.chunkCount++] = chunk;
  }
  texture->ReleaseReference();
}

void DataManager::ReleaseDummyMaterials() {
  // What is released is cleared, so a second release finds nothing.
  if (!dummyMaterialsRegistered) return;
  // Chunks are released first, then materials, then caches. A cache is removed from the manager
  // only while kernel_ is set, and it is released either way.
  for (int i = 0; i < gDummy.chunkCount; ++i) {
    gDummy.chunks[i]->ReleaseReference();
    gDummy.chunks[i] = nullptr;
  }
  gDummy.chunkCount = 0;
  for (Vak::Material*& material : gDummy.materials) {
    if (material) material->ReleaseReference();
    material = nullptr;
  }
  for (Vak::RenderingCache*& cache : gDummy.caches) {
    if (cache) {
      if (kernel_) kernel_->GetRenderingCacheManager().Remove(cache);
      cache->ReleaseReference();
    }
    cache = nullptr;
  }
}

} // namespace RUZLib
