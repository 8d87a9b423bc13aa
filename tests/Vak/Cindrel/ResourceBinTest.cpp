/*
 * Tests the resource bins. ResourceBinCache's random numbers multiply by 16807 modulo 2^32 - 1 and
 * must escape the zero seed; its three options have defaults. Cached resources expire at a time
 * stored in their priority, passes evict within a slack, Get and Lock take cached resources back,
 * and the instant bin caches nothing. BinTest builds a loaded but unused resource in the "meshes"
 * database and adds it to the system's bin while holding that database's lock.
 */
#include "Vak/Cindrel/ResourceBin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/Vak/Cindrel/FakeResources.h"

namespace fake {
namespace {

using Vak::PString;
using Vak::Resource;
using Vak::ResourceBinCache;

TEST(ResourceBinRandomTest, MultipliesModuloTwoToThe32MinusOneWithoutOverflow) {
  struct Case {
    uint32_t state, next;
  };
  // Because 2^32 is 1 modulo 2^32 - 1, the high word of the product folds onto the low word; for
  // example 16807 x 2^31 gives 8403 + 2^31.
  const std::vector<Case> cases = {
      {1, 16807},
      {16807, 282475249},
      {0x80000000u, 2147492051u},         // 16807 x 2^31 = 8403 x 2^32 + 2^31
      {0xFFFFFFFEu, 0xFFFFFFFFu - 16807},  // -1 x 16807
      {255546, 4294961622u},               // the quotient of Schrage's method
  };
  for (const Case& c : cases) EXPECT_EQ(ResourceBinCache::NextRandom(c.state), c.next) << c.state;

  ResourceBinCache bin;
  // Whatever Seed(0) does, Random(2.0f) must stay strictly inside (0, 2) for 1000 draws.
  bin.Seed(0);  // would stay 0 for ever
  for (int i = 0; i < 1000; ++i) {
    const float value = bin.Random(2.0f);
    ASSERT_GT(value, 0.0f);
    ASSERT_LT(value, 2.0f);
  }
}

TEST(ResourceBinOptionsTest, ReadsItsOptions) {
  struct Case {
    const char* options;
    float processTime, oldest;
    unsigned maxDeleted;
  };
  // The defaults are 0.5, 10 and 5. An option present but empty or not a number reads as 0, and an
  // option not given at all keeps its default.
  const std::vector<Case> cases = {
      {nullptr, 0.5f, 10.0f, 5},
      {"", 0.5f, 10.0f, 5},
      {"-ResourceBinProcessTime=1.5 -ResourceBinOldest=20 -ResourceBinMaxDeleted=7", 1.5f, 20.0f, 7},
      {"-ResourceBinProcessTime -ResourceBinOldest=x", 0.0f, 0.0f, 5},  // empty or not a number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options ? c.options : "(none)");
    Vak::Options options;
    if (c.options) options.ProcessRaw(c.options);
    ResourceBinCache bin;
    // A null Options gives the defaults, the same as empty text.
    bin.Init(c.options ? &options : nullptr);
    EXPECT_FLOAT_EQ(bin.ProcessTime(), c.processTime);
    EXPECT_FLOAT_EQ(bin.Oldest(), c.oldest);
    EXPECT_EQ(bin.MaxDeleted(), c.maxDeleted);
  }
}

class BinTest : public ResourceTest {
protected:
  // Dereferences the cast, so it is only used with systems whose bin is a ResourceBinCache.
  ResourceBinCache& Cache() { return *dynamic_cast<ResourceBinCache*>(system_->GetBin()); }
  // A loaded, unused resource of the database.
  Resource* Loaded(const std::string& name) {
    // Writes the file so the read finds it; Lock reads the resource, and giving back the lock and
    // the reference leaves it loaded but unused.
    folder_.WriteFile(name, "x");
    Resource* r = Meshes().Get(PString(name.c_str()));
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(r->Lock(), Resource::RES_OK);
    r->Unlock();
    r->ReleaseReference();
    return r;
  }
  void Bin(Resource* r) {
    // The bin is changed only while the database lock is held.
    Vak::SingleLock lock(&Meshes().GetLock(), true);
    system_->GetBin()->Add(r);
  }
};

TEST_F(BinTest, CachedResourceExpiresAfterItsTime) {
  Start("-ResourceCaching=off");
  // Sets the bin's clock to 100 before the add, so the expiry is measured from there.
  Cache().Process(100.0f);
  Resource* r = Loaded("tree.im");
  Bin(r);
  EXPECT_EQ(r->GetState(), Resource::kCached);
  // The expiry is kept as the priority: 100 plus Oldest (10) plus a random value under 2, so it
  // lies in [110, 112).
  const float expiry = r->GetPriority();
  EXPECT_GE(expiry, 110.0f);
  EXPECT_LT(expiry, 112.0f);
  Vak::ResourceSystem::Counters& counters = system_->GetCounters();
  EXPECT_EQ(counters.inBin, 1u);
  // 1100 is CalculateSize (100) plus CalculateDataSize (1000).
  EXPECT_EQ(counters.binBytes, 1100u);

  // Advances to 1.05 s before expiry, outside the 1 s slack, so it stays; the next 0.6 s brings it
  // to 0.45 s before, inside the slack.
  Cache().Process(expiry - 1.0f - 100.0f - 0.05f);  // slack 1.0 s: not yet
  EXPECT_EQ(r->GetState(), Resource::kCached);
  Cache().Process(0.6f);
  // Evicted and, unused, destroyed with its table entry.
  EXPECT_EQ(Meshes().Count(), 0u);
  EXPECT_EQ(counters.inBin, 0u);
  EXPECT_EQ(counters.binBytes, 0u);
  EXPECT_EQ(counters.resources, 0u);
  EXPECT_EQ(counters.loadedBytes, 0u);
  // Asked again, the name is made and read anew.
  Resource* again = Meshes().Get(PString("tree.im"));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->Lock(), Resource::RES_OK);
  again->Unlock();
  again->ReleaseReference();
}

TEST_F(BinTest, EvictsAFractionOrTheMaximumPerPass) {
  struct Case {
    int cached;
    const char* options;
    float processTo;  // the bin's clock at the pass; expiries lie in [10, 12)
    int evicted;
  };
  // The expected counts: 200 expired gives 20 (a tenth); 30 expired gives 5, the default maximum,
  // although a tenth is 3. Setting the maximum to 0 gives a tenth with no floor: 3 of 30, and 0 of
  // 9.
  const std::vector<Case> cases = {
      {200, "", 100.0f, 20},  // n = 20 > 5
      {30, "", 100.0f, 5},
      {30, "", 8.5f, 0},    // slack 1 s: none is close enough
      {200, "", 8.5f, 20},  // slack 4 s: the soonest 20 go early
      {30, "-ResourceBinMaxDeleted=0", 8.5f, 3},  // slack without limit
      {9, "-ResourceBinMaxDeleted=0", 100.0f, 0},  // n = 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cached << " " << c.options << " " << c.processTo);
    Start(c.options);
    std::vector<FakeResource*> rs;
    for (int i = 0; i < c.cached; ++i) {
      // With no database the fakes sit in no table; ForceState makes them ready, so the bin
      // accepts them.
      rs.push_back(new FakeResource(PString(("c" + std::to_string(i) + ".im").c_str()), nullptr));
      rs.back()->ForceState(Resource::kReady);
      Cache().Add(rs.back());
    }
    Cache().Process(c.processTo);
    int evicted = 0;
    // Evicted ones are marked kDelete, and the test's own reference keeps them alive to be
    // counted.
    for (FakeResource* r : rs) evicted += r->GetState() == Resource::kDelete;
    EXPECT_EQ(evicted, c.evicted);
    EXPECT_EQ(Cache().Count(), static_cast<std::size_t>(c.cached - c.evicted));
    EXPECT_EQ(system_->GetCounters().inBin, static_cast<uint32_t>(c.cached - c.evicted));
    for (FakeResource* r : rs) {
      if (r->GetState() == Resource::kDelete) {
        EXPECT_FALSE(Cache().Holds(r));
      }
      EXPECT_EQ(r->GetReferenceCount(), 1u);  // only ours is left
      // Dropping the last hold also takes resources that are still cached out of the bin, which is
      // why Count reaches 0 below.
      r->ReleaseHold();
    }
    EXPECT_EQ(Cache().Count(), 0u);
    EXPECT_EQ(system_->GetCounters().inBin, 0u);
    // Each case stops the system so the next Start builds a fresh one with its own options.
    Stop();
  }
}

TEST_F(BinTest, GetAndLockTakeCachedResourcesBack) {
  Start("-ResourceCaching=off");
  Resource* r = Loaded("tree.im");
  Bin(r);
  ASSERT_EQ(r->GetState(), Resource::kCached);
  // Get on a cached resource returns the same object, ready again with one use, and out of the bin
  // and its totals.
  EXPECT_EQ(Meshes().Get(PString("tree.im")), r);
  EXPECT_EQ(r->GetState(), Resource::kReady);
  EXPECT_EQ(r->GetUseCount(), 1u);
  EXPECT_FALSE(Cache().Holds(r));
  EXPECT_EQ(system_->GetCounters().inBin, 0u);
  r->ReleaseReference();

  Bin(r);
  EXPECT_EQ(r->Lock(), Resource::RES_OK);  // without a Get
  EXPECT_EQ(r->GetState(), Resource::kReady);
  EXPECT_FALSE(Cache().Holds(r));
  EXPECT_EQ(AsFake(r)->loads, 1);  // never read again
  r->Unlock();
}

// The instant bin keeps nothing and leaves the totals alone.
TEST_F(BinTest, InstantBinNeverCaches) {
  Start("-ResourceCaching=off -ResourceInstantBin");
  Resource* r = Loaded("tree.im");
  Bin(r);
  int64_t excess = 1000000;
  // Even a large excess evicts nothing, because the instant bin never kept the resource.
  Meshes().EvictUnused(excess);
  EXPECT_EQ(r->GetState(), Resource::kReady);
  Vak::ResourceSystem::Counters& counters = system_->GetCounters();
  EXPECT_EQ(counters.inBin, 0u);
  EXPECT_EQ(counters.binBytes, 0u);
  // The resource still counts as in use, with its 1100 bytes.
  EXPECT_EQ(system_->InUse(), 1100);
  EXPECT_EQ(Meshes().Get(PString("tree.im")), r);
  EXPECT_EQ(AsFake(r)->loads, 1);
  r->ReleaseReference();
  system_->GetBin()->Remove(r);  // never added: nothing to take off
  EXPECT_EQ(counters.inBin, 0u);
  EXPECT_EQ(counters.binBytes, 0u);
}

// The instant bin's removals, counted; `Count` puts a resource in the bin
// totals as a bin that kept it would have.
class RemovalCountingBin : public Vak::ResourceBinInstant {
public:
  void Remove(Resource* resource) override {
    ++removals;
    ResourceBinInstant::Remove(resource);
  }
  // Exposes the protected AddToTotals so a test can put totals in place as a keeping bin would,
  // for Remove to take off.
  static void Count(Resource* resource) { AddToTotals(resource); }
  int removals = 0;
};

TEST_F(BinTest, InstantBinRemovesAnUnusedResourceAtOnce) {
  struct Case {
    const char* name;
    bool inUse;
    int removals;
    uint32_t inBin;  // what is left of the totals
  };
  // An unused resource is removed once, during Add, and the totals return to 0; a used one is not
  // removed, and its count of 1 remains.
  const std::vector<Case> cases = {{"unused.im", false, 1, 0}, {"used.im", true, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start("-ResourceCaching=off -ResourceInstantBin");
    Resource* r = Loaded(c.name);
    if (c.inUse) {
      // The extra Get puts the resource in use.
      ASSERT_EQ(Meshes().Get(PString(c.name)), r);
    }
    RemovalCountingBin bin;
    RemovalCountingBin::Count(r);
    {
      Vak::SingleLock lock(&Meshes().GetLock(), true);
      bin.Add(r);
    }
    EXPECT_EQ(bin.removals, c.removals);
    EXPECT_EQ(system_->GetCounters().inBin, c.inBin);
    EXPECT_EQ(r->GetState(), Resource::kReady);
    if (c.inUse) {
      r->ReleaseReference();
      // After its use ends, Remove takes away the totals that Count added, before the system
      // stops.
      bin.Remove(r);
    }
    Stop();
  }
}

} // namespace
} // namespace fake
