/*
 * Keeps one process-wide, reference-counted plug-in registry and answers look-ups of plug-in types
 * by identifier, or by group and name. Get creates it on first use and runs Startup, which merges
 * plugins.ini text from the kernel, program and working folders and from scanned modules, then
 * builds group, plug-in and remap records from it. Types registered through Register while
 * LoadModule runs a library's entry point are tied to that library. CreatePlugin and Find search
 * registered types first; otherwise they load the configured library and search again, unloading
 * it when that still fails. One never-destroyed critical section, taken again by nested calls,
 * guards all of this state.
 */
#include "Vak/plugins/PluginSystem.h"

#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/OS.h"
#include "Vak/Bexlorn/Path.h"
#include "Vak/Bexlorn/String.h"
#include "Vak/Bexlorn/Sync.h"
#include "Vak/Bexlorn/Wildcard.h"
#include "platform/os/Program.h"

namespace Vak {

namespace {

const ResultTable kPluginResults[] = {
    {"RES_PLUGINIDNOTFOUND", "Plugin id not found"},
    {"RES_PLUGINGROUPIDNOTFOUND", "Plugin group id not found"},
    {"RES_PLUGINNAMENOTFOUND", "Plugin name not found"},
    {"RES_PLUGINLIBRARYNOTFOUND", "Plugin has no library associated or library was not found"},
};

// Never destroyed: plug-ins may be released by exit-time code.
CriticalSection& Lock() {
  static auto* section = new CriticalSection;
  return *section;
}

// The single registry; only DeleteThis sets it back to null, so the next Get builds a new one.
PluginSystem* gSystem GUARDED_BY(Lock()) = nullptr;
// Set by SetFolders; when null, Startup reads the program folder in its place.
std::string* gKernelFolder GUARDED_BY(Lock()) = nullptr;
std::string* gProgramFolder GUARDED_BY(Lock()) = nullptr;

// Splits on every ':' and keeps empty fields: "a::b" gives {"a","","b"}, and a line with no ':'
// gives one field. On the last pass colon is npos, so substr reads to the end.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t colon = line.find(':', start);
    fields.push_back(line.substr(start, colon - start));
    if (colon == std::string::npos) return fields;
    start = colon + 1;
  }
}

// Each value of a repeated option, in order.
template <typename Read>
void ForEachValue(Options& options, const char* key, Read read) {
  // Sets ',' as this key's separator before GetNext reads the values one at a time.
  options.SetSeparators(key, ",");
  String value;
  while (options.GetNext(key, value)) read(std::string(static_cast<const char*>(value)));
}

} // namespace

const ResultTableSpan PluginSystem::results = {kPluginResults, sizeof kPluginResults / sizeof kPluginResults[0]};

// One configured entry from the option text: either a group (isGroup) or a plug-in tied to a
// library. records_ owns every Record; group, members and library are non-owning links. loadFailed
// stops CreatePlugin from reloading a library that loaded but did not provide the plug-in.
struct PluginSystem::Record {
  PString name;
  UId id;
  Record* group = nullptr;
  std::vector<Record*> members;
  PluginLibrary* library = nullptr;
  bool isGroup = false;
  bool loadFailed = false;

  // A record with no group gives the default UId, and SearchName compares that value against the
  // wanted group.
  UId GroupId() const { return group ? group->id : UId(); }
};

// --- Life ------------------------------------------------------------------------

PluginSystem::PluginSystem() = default;

PluginSystem::~PluginSystem() {
  // Libraries first: their plug-ins' code lives in the modules.
  for (auto& library : libraries_) library.reset();
  // Each reset above runs PluginLibrary's destructor, whose Unload unregisters that library's
  // plug-ins before these maps are emptied.
  libraries_.clear();
  librariesByName_.clear();
  // What registered outside a module load.
  std::vector<PluginType*> rest;
  // The types are copied out first because Remove erases from registered_ while ForEach would
  // still be walking it.
  registered_.ForEach([&](PluginType* p) { rest.push_back(p); });
  for (PluginType* plugin : rest) {
    Remove(*plugin);
    plugin->ReleaseReference();
  }
}

// A new registry is returned without AddReference; each later call adds one. Every call needs a
// matching Release.
PluginSystem* PluginSystem::Get() {
  SectionHold lock(Lock());
  if (gSystem) {
    gSystem->AddReference();
    return gSystem;
  }
  gSystem = new PluginSystem;
  // Startup runs under the lock, so a concurrent Get waits until the configuration has been read.
  gSystem->Startup();
  return gSystem;
}

// The lock is held so that Get cannot hand out this registry while it is being released.
void PluginSystem::Release() {
  SectionHold lock(Lock());
  ReleaseReference();
}

// gSystem is cleared only when it still points here, so the next Get builds a fresh registry.
void PluginSystem::DeleteThis() {
  SectionHold lock(Lock());
  if (gSystem == this) gSystem = nullptr;
  delete this;
}

PluginSystem::Holder PluginSystem::Acquire() { return Holder(Get()); }

// The held reference is released before the other's is taken over; a self-move changes nothing.
PluginSystem::Holder& PluginSystem::Holder::operator=(Holder&& other) noexcept {
  if (this != &other) {
    Reset();
    system_ = other.system_;
    other.system_ = nullptr;
  }
  return *this;
}

void PluginSystem::Holder::Reset() {
  if (system_) system_->Release();
  system_ = nullptr;
}

// Replaces both folders. They take effect only when Get next creates a registry and runs Startup.
void PluginSystem::SetFolders(const char* kernelFolder, const char* programFolder) {
  SectionHold lock(Lock());
  delete gKernelFolder;
  delete gProgramFolder;
  gKernelFolder = kernelFolder ? new std::string(kernelFolder) : nullptr;
  gProgramFolder = programFolder ? new std::string(programFolder) : nullptr;
}

// --- Start-up --------------------------------------------------------------------

void PluginSystem::Startup() {
  // Get's hold, taken again where the analysis sees it.
  SectionHold lock(Lock());
  // The fallback for whichever of the two folders is unset.
  const std::string program = platform::ProgramFolder();
  std::vector<std::string> read;
  // The shared list of read paths means a folder named twice, for example when both folders are
  // unset, is read only once.
  ReadIni(gKernelFolder ? gKernelFolder->c_str() : program.c_str(), read);
  ReadIni(gProgramFolder ? gProgramFolder->c_str() : program.c_str(), read);
  FilePath cwd;
  if (File::GetCwd(cwd)) ReadIni(cwd, read);
  options_.ProcessRaw("\n\n");

  if (OS* os = OS::Current(); os && os->GetOptions()) {
    Options& options = *os->GetOptions();
    // AutoPlugin scans the working folder, and each PluginDir value scans one more folder. Only
    // the OS options are consulted here, not plugins.ini.
    if (options.Find("AutoPlugin")) ScanModules("");
    ForEachValue(options, "PluginDir", [&](const std::string& folder) { ScanModules(folder.c_str()); });
  }

  // Groups are read first so that Plugin lines can find their group. Nested group lines must also
  // follow their parent's line.
  ForEachValue(options_, "PluginGroup", [&](const std::string& line) { ReadGroup(line); });
  ForEachValue(options_, "Plugin", [&](const std::string& line) { ReadPlugin(line); });
  ForEachValue(options_, "PluginRemap", [&](const std::string& line) { ReadRemap(line); });
}

// Reads the folder's "plugins.ini" unless that file was read already.
void PluginSystem::ReadIni(const char* folder, std::vector<std::string>& read) {
  FilePath path(folder);
  // An empty folder, or a failed path join, reads nothing.
  if (path.Length() == 0 || !path.AddPath("plugins.ini")) return;
  for (const std::string& done : read)
    if (MatchWildcard(path, done.c_str(), nullptr)) return;
  read.emplace_back(path);
  options_.ProcessFile(path);
}

// Lets each module of the folder that exports "PluginList" add option text.
void PluginSystem::ScanModules(const char* folder) {
  FilePath pattern;
  FilePath base;
  // An empty folder means the working folder.
  if (*folder) {
    base = folder;
    base.AddSlash();
  } else {
    base = "./";
  }
  pattern = base;
  // Only names matching "*.so" are candidates, and folders among them are skipped below.
  if (!pattern.Add("*.so")) return;
  File::Find find;
  for (bool more = find.Open(pattern); more; more = find.Next()) {
    if (find.attributes & File::Entry::kFolder) continue;
    FilePath file(base);
    if (!file.Add(find.name)) continue;
    DynamicLibrary module;
    void* entry = nullptr;
    // A module that fails to load or lacks the export is skipped. Otherwise the export is called
    // as a function returning a null-terminated array of C strings, each fed to options_ as raw
    // text; a null array adds nothing.
    if (!module.Load(file) || !module.Symbol("PluginList", &entry)) continue;
    const char* const* list = reinterpret_cast<const char* const* (*)()>(entry)();
    for (; list && *list; ++list) options_.ProcessRaw(*list);
  }
}

PluginSystem::Record* PluginSystem::FindGroup(const UId& id) {
  // Groups and plug-ins share configuration_, keyed by id. The predicate picks an entry of the
  // wanted kind, so a group and a plug-in may share an id.
  Record** found = configuration_.Find(id, [](Record* r) { return r->isGroup; });
  return found ? *found : nullptr;
}

PluginSystem::Record* PluginSystem::FindConfigured(const UId& id) {
  Record** found = configuration_.Find(id, [](Record* r) { return !r->isGroup; });
  return found ? *found : nullptr;
}

// The line form is name:id[:parentId]. A line with fewer than two fields, or with an unknown
// parent, is dropped.
void PluginSystem::ReadGroup(const std::string& line) {
  std::vector<std::string> f = Fields(line);
  if (f.size() < 2) return;
  Record* parent = nullptr;
  // A parent must be known already, so its line comes first.
  if (f.size() > 2 && !(parent = FindGroup(UId(f[2].c_str())))) return;
  auto record = std::make_unique<Record>();
  record->name = f[0].c_str();
  record->id = UId(f[1].c_str());
  record->group = parent;
  record->isGroup = true;
  if (parent) parent->members.push_back(record.get());
  configuration_.Add(record->id, record.get());
  records_.push_back(std::move(record));
}

// The line form is name:library:id[:groupId]. Lines naming the same library share one
// PluginLibrary, which is created here but not loaded.
void PluginSystem::ReadPlugin(const std::string& line) {
  std::vector<std::string> f = Fields(line);
  if (f.size() < 3) return;
  Record* group = nullptr;
  if (f.size() > 3 && !(group = FindGroup(UId(f[3].c_str())))) return;
  const PString libraryName(f[1].c_str());
  PluginLibrary* library = FindLibrary(libraryName);
  if (!library) {
    libraries_.push_back(std::make_unique<PluginLibrary>(libraryName));
    library = libraries_.back().get();
    librariesByName_.emplace(libraryName.GetNode(), library);
  }
  auto record = std::make_unique<Record>();
  record->name = f[0].c_str();
  record->id = UId(f[2].c_str());
  record->group = group;
  record->library = library;
  if (group) group->members.push_back(record.get());
  configuration_.Add(record->id, record.get());
  // Configured names enter names_ with a null type, so SearchName can tell them apart from
  // registered ones.
  names_.Add(record->name, Named{nullptr, record.get()});
  records_.push_back(std::move(record));
}

void PluginSystem::ReadRemap(const std::string& line) {
  std::vector<std::string> f = Fields(line);
  if (f.size() < 2) return;
  // The line form is from:to. Remap applies one step only, so with a:b and b:c, a still maps to b.
  remaps_.Add(UId(f[0].c_str()), UId(f[1].c_str()));
}

PluginLibrary* PluginSystem::FindLibrary(const PString& name) const {
  auto it = librariesByName_.find(name.GetNode());
  return it == librariesByName_.end() ? nullptr : it->second;
}

// --- Registration ----------------------------------------------------------------

void PluginSystem::Register(PluginType& plugin) {
  SectionHold lock(Lock());
  PluginSystem* system = gSystem;
  // Without a registry, the registration is ignored and the type keeps a null system_.
  if (!system) return;
  plugin.system_ = system;
  system->registered_.Add(plugin.id_, &plugin);
  system->names_.Add(plugin.name_, Named{&plugin, nullptr});
  // loading_ is set only while LoadModule runs an entry point. Types registered at other times
  // have no library, and Serve refuses them.
  if (PluginLibrary* library = system->loading_) {
    plugin.library_ = library;
    library->plugins_.push_back(&plugin);
  }
}

void PluginSystem::Unregister(PluginType& plugin) {
  SectionHold lock(Lock());
  // A type never registered, or already removed, has a null system_ and is left alone.
  if (plugin.system_) Remove(plugin);
}

void PluginSystem::Remove(PluginType& plugin) {
  // The caller holds the lock. The type is taken out of both maps and its library's list, then its
  // links are cleared, so a second Unregister does nothing.
  PluginSystem* system = plugin.system_;
  system->registered_.Remove(plugin.id_, [&](PluginType* p) { return p == &plugin; });
  system->names_.Remove(plugin.name_, [&](const Named& n) { return n.type == &plugin; });
  if (PluginLibrary* library = plugin.library_) {
    std::erase(library->plugins_, &plugin);
  }
  plugin.library_ = nullptr;
  plugin.system_ = nullptr;
}

// --- Look-ups --------------------------------------------------------------------

UId PluginSystem::Remap(const UId& id) const {
  const UId* replacement = remaps_.Find(id);
  return replacement ? *replacement : id;
}

PluginSystem::Result PluginSystem::Serve(PluginType& type, PluginType*& plugin) {
  // Only a type tied to a library is handed out, with one reference added.
  if (!type.library_) return RES_PLUGINLIBRARYNOTFOUND;
  type.AddReference();
  plugin = &type;
  return RES_OK;
}

PluginSystem::Result PluginSystem::CreatePlugin(const UId& id, PluginType*& plugin) {
  SectionHold lock(Lock());
  // The pointer is cleared first, so every failure leaves it null. A registered type wins.
  // Otherwise, a configured record whose library is neither loaded nor known missing triggers one
  // LoadModule.
  plugin = nullptr;
  const UId wanted = Remap(id);
  if (PluginType** registered = registered_.Find(wanted)) return Serve(**registered, plugin);
  Record* record = FindConfigured(wanted);
  if (record && !record->loadFailed && record->library && !record->library->IsLoaded() &&
      !record->library->IsNotFound() && LoadModule(*record->library) == PluginLibrary::RES_OK) {
    // The retry uses the original id. The library is now loaded, so the retry cannot load again
    // and recursion stops after one level. A failed retry marks the record and unloads the
    // library, unregistering what it registered.
    Result again = CreatePlugin(id, plugin);
    if (!again.Ok()) {
      record->loadFailed = true;
      record->library->Unload();
    }
    return again;
  }
  return RES_PLUGINIDNOTFOUND;
}

PluginSystem::Result PluginSystem::SearchName(const UId& group, const PString& name, PluginType*& plugin,
                                              Record** configured) {
  // Registered types of the group are searched first. When none matches and configured is given,
  // it receives the configured record of that name and group, or null.
  if (Named* named = names_.Find(name, [&](const Named& n) { return n.type && n.type->group_ == group; }))
    return Serve(*named->type, plugin);
  if (configured) {
    Named* named = names_.Find(name, [&](const Named& n) { return n.record && n.record->GroupId() == group; });
    *configured = named ? named->record : nullptr;
  }
  return RES_PLUGINNAMENOTFOUND;
}

PluginSystem::Result PluginSystem::Find(const UId& group, const PString& name, PluginType*& plugin) {
  SectionHold lock(Lock());
  plugin = nullptr;
  // Here Remap applies to the group id. A library is loaded only for a configured record whose
  // library is neither loaded nor known missing.
  const UId wanted = Remap(group);
  Record* configured = nullptr;
  Result result = SearchName(wanted, name, plugin, &configured);
  if (result != RES_PLUGINNAMENOTFOUND || !configured) return result;
  PluginLibrary* library = configured->library;
  if (!library || library->IsLoaded() || library->IsNotFound()) return RES_PLUGINNAMENOTFOUND;
  // Any load failure, whether a missing module or a missing entry point, is reported as
  // RES_PLUGINLIBRARYNOTFOUND.
  if (LoadModule(*library) != PluginLibrary::RES_OK) return RES_PLUGINLIBRARYNOTFOUND;
  result = SearchName(wanted, name, plugin, nullptr);
  // The library is unloaded again when loading it did not register the wanted name.
  if (!result.Ok()) library->Unload();
  return result;
}

PluginSystem::Result PluginSystem::FindPlugin(const UId& group, const PString& name, PluginType*& plugin) {
  SectionHold lock(Lock());
  // This call takes its own reference, creating the registry on first use, and drops it
  // afterwards. A returned type carries its own reference.
  PluginSystem* system = Get();
  Result result = system->Find(group, name, plugin);
  system->Release();
  return result;
}

PluginLibrary::Result PluginSystem::LoadModule(PluginLibrary& library) {
  SectionHold lock(Lock());
  // A library found missing once, or lacking its entry point, is marked notFound_ and never tried
  // again.
  if (library.notFound_) return PluginLibrary::RES_LIBRARYNOTFOUND;
  if (library.IsLoaded()) return PluginLibrary::RES_OK;
  auto module = std::make_unique<DynamicLibrary>();
  // The library named "*" loads the running program itself.
  const FilePath file = library.IsProgram() ? FilePath("*") : PluginLibrary::ModuleFileName(library.name_.c_str());
  if (!module->Load(file)) {
    library.notFound_ = true;
    return PluginLibrary::RES_LIBRARYNOTFOUND;
  }
  void* entry = nullptr;
  if (!module->Symbol("VakGetPlugins", &entry)) {
    library.notFound_ = true;
    return PluginLibrary::RES_ENTRYPOINTNOTFOUND;
  }
  library.module_ = std::move(module);
  // loading_ is saved and restored, so an entry point that loads another library leaves each
  // library's registrations tied to the right one.
  PluginLibrary* outer = loading_;
  loading_ = &library;
  reinterpret_cast<void (*)()>(entry)();
  loading_ = outer;
  return PluginLibrary::RES_OK;
}

} // namespace Vak
