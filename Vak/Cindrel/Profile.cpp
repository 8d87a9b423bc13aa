/*
 * Times nested scopes per thread. An enabled ProfileScope becomes the thread's current one. It
 * adds to its record its own microseconds minus those of the scopes nested in it, and it adds its
 * whole span to its parent. Scopes must end in reverse order on the thread that started them.
 */
#include "Vak/Cindrel/Profile.h"

#include "Vak/Bexlorn/Time.h"
#include "platform/os/PlainMutex.h"

namespace Vak {

namespace {
std::atomic<uint32_t> gMask{0};
platform::PlainMutex gRegistryMutex;
ProfileRecord* gRegistry[ProfileScope::kMaxRecords] GUARDED_BY(gRegistryMutex);
std::atomic<unsigned> gCount{0};
thread_local ProfileScope* tCurrent = nullptr;
thread_local int tDepth = 0;

void Register(ProfileRecord& record) {
  platform::PlainMutexLock lock(gRegistryMutex);
  const unsigned count = gCount.load();
  // Checked under the lock, so a record that two threads register at once gets one index; past
  // kMaxRecords it stays unregistered.
  if (record.index.load() >= 0 || count >= ProfileScope::kMaxRecords) return;
  gRegistry[count] = &record;
  record.index.store(static_cast<int>(count));
  gCount.store(count + 1);
}
} // namespace

uint32_t ProfileScope::Ticks() { return static_cast<uint32_t>(static_cast<uint64_t>(Time::GetSeconds() * 1e6)); }

ProfileScope::ProfileScope(ProfileRecord& record) {
  if ((record.mask & gMask.load()) == 0) return;
  record_ = &record;
  parent_ = tCurrent;
  tCurrent = this;
  ++tDepth;
  record.calls.fetch_add(1);
  if (record.index.load() < 0) Register(record);
  start_ = Ticks();
}

ProfileScope::~ProfileScope() {
  if (record_ == nullptr) return;
  // Unsigned differences survive the 32-bit wrap of the ticks.
  const uint32_t elapsed = Ticks() - start_;
  // A scope of 100 µs with 30 µs in nested scopes adds 70 to its record and 100 to its parent's
  // nested time.
  record_->ticks.fetch_add(elapsed - nested_);
  if (parent_) parent_->nested_ += elapsed;
  tCurrent = parent_;
  --tDepth;
}

void ProfileScope::SetMask(uint32_t mask) { gMask.store(mask); }
uint32_t ProfileScope::Mask() { return gMask.load(); }
unsigned ProfileScope::RecordCount() { return gCount.load(); }

ProfileRecord* ProfileScope::Record(unsigned index) {
  platform::PlainMutexLock lock(gRegistryMutex);
  return index < gCount.load() ? gRegistry[index] : nullptr;
}

int ProfileScope::Depth() { return tDepth; }

} // namespace Vak
