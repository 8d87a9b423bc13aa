/*
 * Keeps the bin totals and implements the two bins. The base and instant bins only mark a resource
 * and adjust the totals. The cache bin keeps binned resources in an array under its own lock, with
 * each resource's expiry stored in its priority. Process, driven by elapsed time, evicts the
 * soonest-expiring ones in two phases. Under the bin lock it pops them and marks them Delete. With
 * the bin lock released, it takes each resource's database lock to drop it from the table, so a
 * Get between the phases can still meet it through FindOne.
 */
#include "Vak/Cindrel/ResourceBin.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "Vak/Bexlorn/Time.h"
#include "Vak/Cindrel/Resource.h"
#include "Vak/Cindrel/ResourceDatabase.h"
#include "Vak/Cindrel/ResourceSystem.h"

namespace Vak {

namespace {
// Modulus and multiplier of the Random generator. 16807 shares no factor with the modulus, so a
// state that is not 0 modulo it never becomes 0.
constexpr uint64_t kModulus = 0xFFFFFFFFull;  // 2^32 - 1
constexpr uint64_t kMultiplier = 16807;

// An option read as a decimal number: `fallback` when absent, 0 when empty
// or not a number.
float FloatOption(const Options* options, const char* key, float fallback) {
  // Null options or a missing key give the fallback. Leading spaces and tabs are skipped, and text
  // after a parsed number is ignored, so "2.5s" reads as 2.5 while "x" reads as 0.
  const Options::Entry* entry = options ? options->Find(key) : nullptr;
  if (entry == nullptr) return fallback;
  const char* text = entry->value;
  while (*text == ' ' || *text == '\t') ++text;
  float value = 0.0f;
  if (std::from_chars(text, text + std::strlen(text), value).ec != std::errc()) return 0.0f;
  return value;
}
} // namespace

// --- Base ------------------------------------------------------------------------

ResourceBin::~ResourceBin() = default;

void ResourceBin::Init(const Options*) {}
void ResourceBin::Process(float) {}
void ResourceBin::Dump() {}

// Counts a resource into the bin totals only once: fetch_or returns the previous flags, so a
// second call while the flag is set changes nothing. Bytes come from the cached KnownSize values,
// so TakeFromTotals later subtracts the same amount.
void ResourceBin::AddToTotals(Resource* resource) {
  ResourceSystem* system = ResourceSystem::Current();
  if (system == nullptr || (resource->flags_.fetch_or(Resource::kFlagBinTotals) & Resource::kFlagBinTotals)) return;
  system->GetCounters().inBin.fetch_add(1);
  system->GetCounters().binBytes.fetch_add(resource->KnownSize() + resource->KnownDataSize());
}

// Mirror of AddToTotals: only a resource whose flag was set is counted off, so removing one that
// was never added, or removing it twice, leaves the totals alone.
void ResourceBin::TakeFromTotals(Resource* resource) {
  ResourceSystem* system = ResourceSystem::Current();
  if (system == nullptr || !(resource->flags_.fetch_and(~Resource::kFlagBinTotals) & Resource::kFlagBinTotals)) return;
  system->GetCounters().inBin.fetch_sub(1);
  system->GetCounters().binBytes.fetch_sub(resource->KnownSize() + resource->KnownDataSize());
}

// The base Add marks the resource Cached without keeping it anywhere; the base Reclaim always
// succeeds, turning it Ready and counting it among the ready ones again.
void ResourceBin::Add(Resource* resource) {
  resource->SetState(Resource::kCached);
  AddToTotals(resource);
}

bool ResourceBin::Reclaim(Resource* resource) {
  TakeFromTotals(resource);
  ResourceSystem::Stats().ready.fetch_add(1);
  resource->SetState(Resource::kReady);
  return true;
}

void ResourceBin::Remove(Resource* resource) { TakeFromTotals(resource); }

// --- Instant bin -----------------------------------------------------------------

bool ResourceBinInstant::Reclaim(Resource*) { return false; }

// The database lock is held only when the resource has a database. A resource still in use is left
// untouched. An unused one is taken off the totals, which this bin never adds to, and keeps its
// Ready state, so EvictUnused does not lower the ready statistic for it.
void ResourceBinInstant::Add(Resource* resource) {
  ResourceDatabase* database = resource->GetDatabase();
  SingleLock lock(database ? &database->GetLock() : nullptr, database != nullptr);
  if (resource->GetUseCount() == 0) Remove(resource);
}

// --- Cache bin -------------------------------------------------------------------

ResourceBinCache::ResourceBinCache() { Seed(static_cast<uint32_t>(Time::Ms() + 10)); }

ResourceBinCache::~ResourceBinCache() = default;

// Resets the bin clock and rereads the options; spread and fraction are always reset to their
// constants, and ResourceBinMaxDeleted falls back to kMaxDeleted.
void ResourceBinCache::Init(const Options* options) {
  SingleLock lock(&lock_, true);
  now_ = 0.0f;
  lastProcessed_ = 0.0f;
  spread_ = kSpread;
  fraction_ = kFraction;
  processTime_ = FloatOption(options, "ResourceBinProcessTime", kProcessTime);
  oldest_ = FloatOption(options, "ResourceBinOldest", kOldest);
  maxDeleted_ = kMaxDeleted;
  if (options) options->Get("ResourceBinMaxDeleted", maxDeleted_, kMaxDeleted);
}

// The product is formed in 64 bits before the remainder; for example, state 2 gives 33614.
uint32_t ResourceBinCache::NextRandom(uint32_t state) {
  // In 64 bits the product cannot overflow.
  return static_cast<uint32_t>(kMultiplier * state % kModulus);
}

void ResourceBinCache::Seed(uint32_t state) {
  // 0 (and the modulus itself) would keep the generator at 0 for ever.
  random_ = state % kModulus == 0 ? 1 : state;
}

// Advances the state and scales it by range / kModulus. Because the state stays between 1 and
// kModulus - 1, the result lies above 0 and below range.
float ResourceBinCache::Random(float range) {
  random_ = NextRandom(random_);
  return static_cast<float>(static_cast<double>(random_) * range / static_cast<double>(kModulus));
}

// Linear search; erase keeps the order of the rest, though Process re-sorts before use.
bool ResourceBinCache::Take(Resource* resource) {
  auto found = std::find(resources_.begin(), resources_.end(), resource);
  if (found == resources_.end()) return false;
  resources_.erase(found);
  return true;
}

// A resource already held is ignored, so its expiry is not pushed back. The expiry lands between
// now_ + oldest_ and that plus spread_: with the defaults and now_ 3, between 13 and 15. While
// binned, the priority holds this expiry.
void ResourceBinCache::Add(Resource* resource) {
  SingleLock lock(&lock_, true);
  if (std::find(resources_.begin(), resources_.end(), resource) != resources_.end()) return;
  resource->SetState(Resource::kCached);
  AddToTotals(resource);
  resource->SetPriority(now_ + oldest_ + Random(spread_));  // the expiry
  // Capacity grows to the next multiple of 8 above the size: a full array of 8 reserves 16, and an
  // empty one reserves 8.
  if (resources_.size() == resources_.capacity()) resources_.reserve((resources_.size() + 1 + 7) / 8 * 8);
  resources_.push_back(resource);
}

bool ResourceBinCache::Reclaim(Resource* resource) {
  SingleLock lock(&lock_, true);
  // Evicted ones (taken out by Process) are not given back.
  if (resource->GetState() == Resource::kDelete || !Take(resource)) return false;
  // Off the totals and back among the ready ones; FindOne raises the use count after this returns
  // true.
  TakeFromTotals(resource);
  ResourceSystem::Stats().ready.fetch_add(1);
  resource->SetState(Resource::kReady);
  return true;
}

// Removes the resource from the array and from the totals; either may already have happened, which
// changes nothing.
void ResourceBinCache::Remove(Resource* resource) {
  SingleLock lock(&lock_, true);
  Take(resource);
  TakeFromTotals(resource);
}

void ResourceBinCache::Dump() {
  SingleLock lock(&lock_, true);
  for (Resource* resource : resources_) (void)resource;
}

std::size_t ResourceBinCache::Count() {
  SingleLock lock(&lock_, true);
  return resources_.size();
}

bool ResourceBinCache::Holds(const Resource* resource) {
  SingleLock lock(&lock_, true);
  return std::find(resources_.begin(), resources_.end(), resource) != resources_.end();
}

// Advances the bin clock on every call but evicts at most once per processTime_ of accumulated dt;
// the strict comparison means that exactly processTime_ is not enough.
void ResourceBinCache::Process(float dt) {
  std::vector<Resource*> collected;
  {
    SingleLock lock(&lock_, true);
    now_ += dt;
    if (!(now_ - lastProcessed_ > processTime_)) return;
    lastProcessed_ = now_;
    if (resources_.empty()) return;
    // Latest expiry first, so the soonest is at the end.
    std::stable_sort(resources_.begin(), resources_.end(),
                     [](const Resource* a, const Resource* b) { return a->GetPriority() > b->GetPriority(); });
    const std::size_t count = resources_.size();
    // Up to maxDeleted_ per pass, or fraction_ of the array when that is more; in that case slack
    // also takes items not yet due. Example: 100 binned gives n 10 > 5, so limit 10 and slack 2,
    // evicting those expiring before now_ + 2. With 20 binned, n is 2, giving limit 5 and slack 1.
    const auto n = static_cast<std::size_t>(static_cast<float>(count) * fraction_);
    std::size_t limit = maxDeleted_;
    float slack = 1.0f;
    if (n > maxDeleted_) {
      limit = n;
      slack = maxDeleted_ == 0 ? std::numeric_limits<float>::infinity()
                               : static_cast<float>(n) / static_cast<float>(maxDeleted_);
    }
    limit = std::min(limit, count);
    for (std::size_t i = 0; i < limit; ++i) {
      Resource* resource = resources_.back();
      // The array is sorted, so the first item not due ends the pass.
      if (resource->GetPriority() - slack > now_) break;
      resources_.pop_back();
      TakeFromTotals(resource);
      // Once in the Delete state, Reclaim refuses the resource and FindOne replaces its table
      // entry.
      resource->SetState(Resource::kDelete);
      resource->ReleaseDependents();
      resource->AddHold();  // ours until the database has let it go
      collected.push_back(resource);
    }
  }
  // Never holding the bin lock while a database lock is taken.
  for (Resource* resource : collected) {
    bool dropTable = false;
    if (ResourceDatabase* database = resource->GetDatabase()) {
      SingleLock lock(&database->GetLock(), true);
      // Rechecked under the database lock: meanwhile a FindOne may have erased the resource and
      // cleared its database, or someone may be using or locking it; in those cases the table is
      // left alone.
      if (resource->GetDatabase() == database && resource->GetState() == Resource::kDelete &&
          resource->GetUseCount() == 0 && resource->GetLockCount() == 0) {
        database->RemoveResource(resource);
        resource->SetDatabase(nullptr);
        dropTable = true;
      }
    }
    // One taken back from us meanwhile (a Get in between) stays as it is;
    // its database makes it anew on the next Get.
    if (dropTable) resource->ReleaseHold();
    // Drops the hold taken while collecting; when the table's hold went too, this can be the last
    // one and destroys the resource.
    resource->ReleaseHold();
  }
}

} // namespace Vak
