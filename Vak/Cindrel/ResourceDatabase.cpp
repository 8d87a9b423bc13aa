/*
 * Maps names to resources for one database. A look-up may return an entry, reclaim one from the
 * bin, replace an evicted or stale entry, create one from a file, borrow one from a fallback or
 * remember a miss. The table is a fixed set of buckets keyed by the name's node address and
 * guarded by lock_. Each entry carries the table's hold; after Erase, callers clear the resource's
 * database and drop that hold. Get adds alternatives, miss counting, redirects and loader queuing;
 * EvictUnused feeds the bin; the destructor and ForgetDatabase drop entries tied to a departing
 * database.
 */
#include "Vak/Cindrel/ResourceDatabase.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "Vak/Bexlorn/Exception.h"
#include "Vak/Bexlorn/FileSubst.h"
#include "Vak/Cindrel/Resource.h"
#include "Vak/Cindrel/ResourceBin.h"
#include "Vak/Cindrel/ResourceLoader.h"
#include "Vak/Cindrel/ResourceSystem.h"

namespace Vak {

namespace {
// Cap on resources handed to the bin by one EvictUnused call, whatever the excess.
constexpr unsigned kMaxEvictedPerCall = 5;

// Splits on ';' and keeps empty parts: "a.dds;b.dds;" gives "a.dds", "b.dds" and "". FindOne
// answers the empty one with null, and Get does not count it as missing.
std::vector<PString> SplitAlternatives(const PString& name) {
  std::vector<PString> parts;
  const char* text = name.c_str();
  for (;;) {
    const char* end = std::strchr(text, ';');
    if (end == nullptr) {
      parts.emplace_back(text);
      return parts;
    }
    parts.emplace_back(text, static_cast<unsigned>(end - text));
    text = end + 1;
  }
}

bool FileExists(const std::string& name) { return File::Exists(name.c_str()).Ok(); }
} // namespace

// --- Search handles --------------------------------------------------------------

ResourceDatabase::SearchHandle::~SearchHandle() = default;
bool ResourceDatabase::SearchHandle::Open(const char*, ResourceDatabase*) { return false; }
void ResourceDatabase::SearchHandle::Close() {}
bool ResourceDatabase::SearchHandle::Next() { return false; }
File::Entry* ResourceDatabase::SearchHandle::GetEntry() { return nullptr; }

ResourceDatabase::RDBSearchHandle::~RDBSearchHandle() = default;

// Any earlier search is closed first. A named database searches the pattern within that name, an
// unnamed one searches plainly; a thrown Exception leaves the handle closed.
bool ResourceDatabase::RDBSearchHandle::Open(const char* pattern, ResourceDatabase* database) {
  Close();
  if (pattern == nullptr || database == nullptr) return false;
  try {
    const PString& name = database->GetName();
    open_ = name.Length() > 0 ? File::Find::Open(pattern, name) : File::Find::Open(pattern);
  } catch (const Exception&) {
    open_ = false;  // the substitute is not listed
  }
  return open_;
}

void ResourceDatabase::RDBSearchHandle::Close() {
  File::Find::Close();
  open_ = false;
}

// Once Next fails, the handle stays closed until the next Open.
bool ResourceDatabase::RDBSearchHandle::Next() {
  if (!open_) return false;
  open_ = File::Find::Next();
  return open_;
}

// The handle is itself the current entry; it is null once the search has ended.
File::Entry* ResourceDatabase::RDBSearchHandle::GetEntry() { return open_ ? static_cast<File::Entry*>(this) : nullptr; }

// --- Construction ----------------------------------------------------------------

ResourceDatabase::ResourceDatabase(const PString& name) : name_(name) {
  if (ResourceSystem* system = ResourceSystem::Current()) system->RegisterDatabase(this);
}

// Holding the loader's item mutex for the whole release keeps the loader idle while the holds go.
// The table is emptied under lock_, but the holds are dropped after it is released. Each resource
// first loses its database, so the bin's Process no longer treats it as an entry of this table.
ResourceDatabase::~ResourceDatabase() {
  ResourceSystem* system = ResourceSystem::Current();
  ResourceLoader* loader = system && system->IsCaching() ? system->GetLoader() : nullptr;
  // Keeps the loader idle while the resources go.
  if (loader) loader->ItemsMutex().Lock();
  std::vector<Resource*> resources;
  {
    SingleLock lock(&lock_, true);
    for (std::vector<Resource*>& bucket : table_) {
      resources.insert(resources.end(), bucket.begin(), bucket.end());
      bucket.clear();
    }
    count_ = 0;
  }
  for (Resource* resource : resources) {
    resource->SetDatabase(nullptr);
    resource->ReleaseHold();
  }
  if (loader) loader->ItemsMutex().Unlock();

  // Then the name's file substitution is removed, and every other database drops this one as a
  // fallback, along with its redirects into it, before it unregisters.
  if (name_.Length() > 0) FileSubstList::Get().Remove(name_, false);

  if (system) {
    for (ResourceDatabase* other : system->Databases())
      if (other != this) other->ForgetDatabase(this);
    system->UnregisterDatabase(this);
  }
}

// --- The table -------------------------------------------------------------------

Resource* ResourceDatabase::Lookup(const PString& name) const {
  if (table_.empty()) return nullptr;
  // The bucket comes from the address of the name's node, so two equal names are found only if
  // they share that node; names are compared only within the bucket.
  const auto& bucket = table_[reinterpret_cast<uintptr_t>(name.GetNode()) % kBuckets];
  for (Resource* resource : bucket)
    if (resource->GetName() == name) return resource;
  return nullptr;
}

void ResourceDatabase::Insert(Resource* resource) {
  // Made at the first resource: the data folders' databases of an empty
  // installation stay empty, and cost no zeroed table.
  if (table_.empty()) table_.resize(kBuckets);
  table_[reinterpret_cast<uintptr_t>(resource->GetName().GetNode()) % kBuckets].push_back(resource);
  ++count_;
}

// False when the table was never made or lacks the resource, and the count changes only on a real
// removal. The caller is left to drop the table's hold.
bool ResourceDatabase::Erase(Resource* resource) {
  if (table_.empty()) return false;
  auto& bucket = table_[reinterpret_cast<uintptr_t>(resource->GetName().GetNode()) % kBuckets];
  auto found = std::find(bucket.begin(), bucket.end(), resource);
  if (found == bucket.end()) return false;
  bucket.erase(found);
  --count_;
  return true;
}

bool ResourceDatabase::RemoveResource(Resource* resource) {
  SingleLock lock(&lock_, true);
  return Erase(resource);
}

unsigned ResourceDatabase::Count() {
  SingleLock lock(&lock_, true);
  return count_;
}

// --- Look-ups --------------------------------------------------------------------

PString ResourceDatabase::GetFileName(const PString& name) const {
  // An unnamed database uses the name as it is; database "data" with name "a.dds" gives
  // "data:a.dds".
  if (name_.Length() == 0) return name;
  return name_ + ":" + name;
}

// The caller owns the returned handle.
ResourceDatabase::SearchHandle* ResourceDatabase::GetSearchHandle() { return new RDBSearchHandle; }

// Empty names give null. Under lock_, a plain name goes through FindOne, and with ';' the first
// alternative that is not a remembered failure wins. A null result counts a miss only when some
// alternative was found nowhere; those are remembered unless kNoRemember is set.
Resource* ResourceDatabase::Get(const PString& name, int flags) {
  if (name.Length() == 0) return nullptr;
  ResourceSystem* system = ResourceSystem::Current();
  Resource* found = nullptr;
  {
    SingleLock lock(&lock_, true);
    std::vector<PString> notFound;
    PString matched;
    if (std::strchr(name.c_str(), ';') == nullptr) {
      found = FindOne(name);
      if (found == nullptr) notFound.push_back(name);
      matched = name;
    } else {
      for (const PString& part : SplitAlternatives(name)) {
        Resource* candidate = FindOne(part);
        if (candidate && candidate->GetState() != Resource::kInvalid) {
          found = candidate;
          matched = part;
          break;
        }
        if (candidate == nullptr && part.Length() > 0) notFound.push_back(part);
      }
    }
    if (found == nullptr || found->GetState() == Resource::kInvalid) {
      // Answered only by remembered failures: not a miss.
      if (!notFound.empty()) {
        misses_.fetch_add(1);
        missing_.fetch_add(1);
        // Each alternative found nowhere is remembered under its own name, so
        // a later look-up of it (alone or among others) answers at once.
        if (!(flags & kNoRemember))
          for (const PString& part : notFound) RememberMissing(part);
      }
      return nullptr;
    }
    // Served by another database (a fallback): stand for it here.
    ResourceDatabase* owner = found->GetDatabase();
    // A resource found in a fallback gets a redirect here under the matched name, unless its owner
    // has this database's name or the name already has an entry. The redirect starts Idle and
    // becomes its target's dependent.
    if (owner && owner != this && !(owner->GetName() == name_) && Lookup(matched) == nullptr) {
      auto* redirect = new RedirResource(matched, this, found);
      redirect->SetState(Resource::kIdle);
      found->AddDependent(redirect);
      Insert(redirect);
    }
    found->SetLastDatabase(this);
  }
  // Queued only when the resource is Idle, caching is on and kNoQueue is clear; the enqueue and
  // the last-use stamp happen after lock_ is released.
  if (!(flags & kNoQueue) && system && system->IsCaching() && system->GetLoader() &&
      found->GetState() == Resource::kIdle)
    system->GetLoader()->Enqueue(found);
  if (system) found->SetLastUse(system->GetClock());
  return found;
}

Resource* ResourceDatabase::Find(const PString& name) {
  SingleLock lock(&lock_, true);
  // Get's look-up without misses, redirects or queuing: a plain name may return an invalid entry,
  // while alternatives skip them.
  if (std::strchr(name.c_str(), ';') == nullptr) return FindOne(name);
  for (const PString& part : SplitAlternatives(name)) {
    Resource* candidate = FindOne(part);
    if (candidate && candidate->GetState() != Resource::kInvalid) return candidate;
  }
  return nullptr;
}

// Under the lock. The use count of what it returns is raised, unless it failed.
Resource* ResourceDatabase::FindOne(const PString& name) {
  if (name.Length() == 0) return nullptr;
  lookups_.fetch_add(1);
  if (Resource* entry = Lookup(name)) {
    // Resolve follows redirects; the redirect is what the table holds, but what is reclaimed and
    // returned is its target.
    Resource* resource = Resource::Resolve(entry);
    if (resource == nullptr) {
      // A redirect whose target has gone: make the name anew.
      Erase(entry);
      entry->SetDatabase(nullptr);
      entry->ReleaseHold();
    } else {
      // Remembered failures return without a raised use count, so no use is owed back for them.
      if (resource->GetState() == Resource::kInvalid) return resource;
      if (resource->GetState() == Resource::kCached) {
        ResourceSystem* system = ResourceSystem::Current();
        ResourceBin* bin = system ? system->GetBin() : nullptr;
        // The cache bin gives the resource back Ready. When the bin refuses (the instant bin, or
        // one already evicted), the checks below decide.
        if (bin && bin->Reclaim(resource)) {
          resource->RaiseUse();
          return resource;
        }
      }
      if (resource->GetState() != Resource::kDelete) {
        resource->RaiseUse();
        return resource;
      }
      // Evicted: the entry leaves the table (the last holder of an evicted
      // resource frees it) and the name is made anew.
      Erase(entry);
      entry->SetDatabase(nullptr);
      // The table's hold is dropped when the entry is a redirect or the evicted resource has no
      // users.
      if (entry != resource || entry->GetUseCount() == 0) entry->ReleaseHold();
    }
  }

  // A new resource starts Idle with the table's hold and is counted in the system's totals; a
  // redirect returned by Create gets no use.
  if (Resource* created = Create(name)) {
    created->SetState(Resource::kIdle);
    Insert(created);
    created->flags_.fetch_or(Resource::kFlagCounted);
    if (ResourceSystem* system = ResourceSystem::Current()) {
      system->GetCounters().resources.fetch_add(1);
      system->GetCounters().bytes.fetch_add(created->KnownSize());
    }
    if (!created->IsRedirect()) created->RaiseUse();
    return created;
  }

  // Last, each fallback is asked through its own Find, which takes its lock while this one's is
  // held, and an invalid answer counts as none. The result stays in the fallback's table, and Get
  // adds the redirect.
  for (ResourceDatabase* fallback : fallbacks_) {
    Resource* resource = fallback->Find(name);
    if (resource && resource->GetState() != Resource::kInvalid) return resource;
  }
  return nullptr;
}

// Each folder-prefixed name comes before the bare name. With folder "tex" in database "data",
// "a.dds" tries "data:tex\a.dds", then its ".txt" form, then "data:a.dds" and its ".txt".
// CreateOnTheFly runs if none of these yields a resource.
Resource* ResourceDatabase::Create(const PString& name) {
  ResourceSystem* system = ResourceSystem::Current();
  if (system == nullptr) return nullptr;
  std::vector<PString> candidates;
  for (const PString& folder : folders_) candidates.push_back(folder + "\\" + name);
  candidates.push_back(name);
  for (const PString& candidate : candidates) {
    const PString file = GetFileName(candidate);
    if (FileExists(file.c_str())) {
      if (Resource* resource = system->CreateByExtension(name, this, false)) {
        resource->SetFileName(file);
        return resource;
      }
    } else if (FileExists(std::string(file.c_str()) + ".txt")) {
      if (Resource* resource = system->CreateByExtension(name, this, true)) {
        resource->SetFileName(file);
        return resource;
      }
    }
  }
  return system->CreateOnTheFly(name, this);
}

// An invalid placeholder holding the table's hold, so later look-ups answer the name without
// touching files; an existing entry is kept instead.
void ResourceDatabase::RememberMissing(const PString& name) {
  if (Lookup(name)) return;
  auto* missing = new Resource(name, this);
  missing->SetState(Resource::kInvalid);
  Insert(missing);
}

// Find raised the use count of a valid resource, so it is given straight back; invalid and unknown
// names give false without one.
bool ResourceDatabase::Exists(const PString& name) {
  if (name.Length() == 0) return false;
  Resource* resource = Find(name);
  if (resource == nullptr || resource->GetState() == Resource::kInvalid) return false;
  resource->ReleaseReference();
  return true;
}

// --- Memory ----------------------------------------------------------------------

void ResourceDatabase::EvictUnused(int64_t& excess) {
  ResourceSystem* system = ResourceSystem::Current();
  ResourceBin* bin = system ? system->GetBin() : nullptr;
  if (bin == nullptr) return;
  SingleLock lock(&lock_, true);
  std::vector<Resource*> unused;
  for (const std::vector<Resource*>& bucket : table_)
    for (Resource* resource : bucket)
      if (!resource->IsRedirect() && resource->GetUseCount() == 0 && resource->GetState() == Resource::kReady &&
          resource->GetLockCount() == 0)
        unused.push_back(resource);
  std::stable_sort(unused.begin(), unused.end(),
                   [](const Resource* a, const Resource* b) { return a->GetLastUse() < b->GetLastUse(); });
  for (unsigned taken = 0; excess > 0 && !unused.empty() && taken < kMaxEvictedPerCall; ++taken) {
    Resource* resource = unused.back();
    unused.pop_back();
    // A resource in use is never unloaded under its user.
    if (resource->GetUseCount() != 0 || resource->GetLockCount() != 0 || resource->GetState() != Resource::kReady)
      continue;
    excess -= static_cast<int64_t>(resource->KnownSize()) + resource->KnownDataSize();
    bin->Add(resource);
    // The cache bin makes it Cached, so it leaves the ready count; the instant bin leaves it
    // Ready, so nothing is subtracted.
    if (resource->GetState() == Resource::kCached) ResourceSystem::Stats().ready.fetch_sub(1);
  }
}

// Forgets a departing database: it leaves the fallback list, and redirects whose target is gone or
// lives there lose their entry, their database and the table's hold.
void ResourceDatabase::ForgetDatabase(ResourceDatabase* gone) {
  SingleLock lock(&lock_, true);
  std::erase(fallbacks_, gone);
  std::vector<Resource*> stale;
  for (const std::vector<Resource*>& bucket : table_)
    for (Resource* resource : bucket)
      if (resource->IsRedirect()) {
        Resource* target = resource->GetRedirection();
        if (target == nullptr || target->GetDatabase() == gone) stale.push_back(resource);
      }
  for (Resource* resource : stale) {
    Erase(resource);
    resource->SetDatabase(nullptr);
    resource->ReleaseHold();
  }
}

} // namespace Vak
