/*
 * Implements the fake resource types, the shared Control record and the ResourceTest fixture
 * declared in FakeResources.h. A global test environment writes plugins.ini, mapping each type
 * name to an id in ResourceTypeBase::kGroup with library "*", and points the plug-in system at it;
 * VakGetPlugins then creates the type objects under those same ids. FakeResource's read and
 * completion record counts, threads and the read order into Ctl(), which the test and loader
 * threads share. The fixture resets Ctl(), drives Vak::Time from gTicks, and builds and tears down
 * the ResourceSystem and its database.
 */
#include "tests/Vak/Cindrel/FakeResources.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/Time.h"
#include "Vak/plugins/PluginSystem.h"
#include "platform/os/PlainMutex.h"

using Vak::PString;
using Vak::Resource;
using Vak::ResourceDatabase;
using Vak::UId;

namespace fake {

namespace {

// Each id is used both in plugins.ini and in VakGetPlugins, so the two must stay equal.
constexpr const char* kImId = "F0000001-0000-0000-0000-0000000000F1";
constexpr const char* kLmTxtId = "F0000002-0000-0000-0000-0000000000F2";
constexpr const char* kNolId = "F0000003-0000-0000-0000-0000000000F3";

// Plain substring search, so a word anywhere in the name steers the fake, e.g. "flygate.im"
// contains "gate".
bool Has(const char* text, const char* word) { return std::string(text).find(word) != std::string::npos; }

class ImType : public Vak::ResourceTypeBase {
public:
  using ResourceTypeBase::ResourceTypeBase;
  Resource* Create(const PString& name, ResourceDatabase* database) override {
    return new FakeResource(name, database);
  }
  Resource* CreateOnTheFly(const PString& name, ResourceDatabase* database) override {
    // Counted on every call, whether or not a resource is made.
    ++Ctl().onTheFly;
    // rfind at position 0 tests for the prefix "fly"; any other name gets null, so nothing is made
    // on the fly.
    return std::string(name.c_str()).rfind("fly", 0) == 0 ? new FakeResource(name, database) : nullptr;
  }
};

class PlainType : public Vak::ResourceTypeBase {
public:
  using ResourceTypeBase::ResourceTypeBase;
  // Makes a base Resource, so AsFake returns null for these.
  Resource* Create(const PString& name, ResourceDatabase* database) override { return new Resource(name, database); }
};

// Atomic because the loader thread reads the clock while tests move it.
std::atomic<int64_t> gTicks{0};
int64_t Ticks() { return gTicks.load(); }

// Writes the plug-in configuration once and points the plug-in system at it.
class Environment : public ::testing::Environment {
public:
  void SetUp() override {
    const std::string group = Vak::ResourceTypeBase::kGroup;
    // One group line, then one plugin line per type, each naming library "*" (the running
    // program).
    folder_.WriteFile("plugins.ini", "+PluginGroup=ResourceTypes:" + group + "\n" +
                                         "+Plugin=im:*:" + kImId + ":" + group + "\n" +
                                         "+Plugin=lm.txt:*:" + kLmTxtId + ":" + group + "\n" +
                                         "+Plugin=nol:*:" + kNolId + ":" + group + "\n");
    Vak::PluginSystem::SetFolders(folder_.Path().c_str(), folder_.Path().c_str());
  }
  // Clears the folders at the end, since folder_ is deleted with the environment.
  void TearDown() override { Vak::PluginSystem::SetFolders(nullptr, nullptr); }

private:
  platform::test::TempFolder folder_;
};

// Registered during static initialisation, before any test runs; googletest takes ownership of the
// object.
[[maybe_unused]] ::testing::Environment* const gEnvironment = ::testing::AddGlobalTestEnvironment(new Environment);

} // namespace

void Control::Reset() {
  // The atomics are reset without the mutex; only loadOrder is guarded by it.
  gateOpen = true;
  gateWaiting = 0;
  onTheFly = 0;
  platform::PlainMutexLock lock(mutex);
  loadOrder.clear();
}

std::vector<std::string> Control::LoadOrder() {
  platform::PlainMutexLock lock(mutex);
  // Returns a copy taken under the lock, so the caller can read it while the loader keeps
  // appending.
  return loadOrder;
}

Control& Ctl() {
  // A function-local static: one Control shared by every test and thread, made on first use.
  static Control control;
  return control;
}

FakeResource::FakeResource(const PString& name, const ResourceDatabase* database) : Resource(name, database) {}

Resource::Result FakeResource::Load(const char* file) {
  ++loads;
  lastFile = file;
  // Records which thread read, so tests can tell the loader thread from the caller.
  loadThread = std::this_thread::get_id();
  {
    platform::PlainMutexLock lock(Ctl().mutex);
    // Taken under Ctl().mutex because reads run both on the loader thread and on test threads.
    Ctl().loadOrder.push_back(GetName().c_str());
  }
  if (Has(GetName().c_str(), "gate")) {
    // gateWaiting lets a test wait until a read is blocked. WaitFor gives up after about 20000
    // polls of 1 ms, so a gate that stays shut ends the read after that time anyway.
    ++Ctl().gateWaiting;
    WaitFor([] { return Ctl().gateOpen.load(); });
    --Ctl().gateWaiting;
  }
  // The throw comes after loads and loadOrder are updated, so a throwing read is still counted.
  if (Has(GetName().c_str(), "throwload")) throw std::runtime_error(std::string("cannot read ") + file);
  return Has(GetName().c_str(), "bad") ? RES_FAILED_TO_LOAD : RES_OK;
}

// The text form takes the same path, so it obeys the same name words.
Resource::Result FakeResource::LoadTxt(const char* file) { return Load(file); }

Resource::Result FakeResource::LoadComplete() {
  ++completes;
  completeThread = std::this_thread::get_id();
  if (Has(GetName().c_str(), "throwcomplete")) throw std::runtime_error("cannot complete");
  return Has(GetName().c_str(), "nocomplete") ? RES_FAILED_TO_LOAD : RES_OK;
}

// Names with "big" report 4000000 data bytes; all others report 1000, which with CalculateSize's
// 100 makes the 1100 the bin tests expect.
uint32_t FakeResource::CalculateDataSize() { return Has(GetName().c_str(), "big") ? 4000000 : 1000; }

bool FakeResource::Unload() {
  ++unloads;
  return true;
}

FakeResource* AsFake(Resource* resource) { return dynamic_cast<FakeResource*>(resource); }

void SetClockMs(int64_t ms) { gTicks = ms; }
void AdvanceClockMs(int64_t ms) { gTicks += ms; }

// --- Fixture ---------------------------------------------------------------------

void ResourceTest::SetUp() {
  Ctl().Reset();
  // gTicks counts milliseconds and starts high at 1000000; tests move it with SetClockMs and
  // AdvanceClockMs.
  gTicks = 1000000;
  Vak::Time::SetClockSource(&Ticks, 1000);
}

void ResourceTest::TearDown() {
  // The gate is opened first, so no fake stays blocked in a read while Stop destroys the system.
  Ctl().gateOpen = true;
  Stop();
  Vak::Time::SetClockSource(nullptr, 0);
}

void ResourceTest::Start(const char* optionText) {
  if (optionText) {
    // With null text no new Options is made, and Init gets whatever options_ holds, which is null
    // after Stop.
    options_ = std::make_unique<Vak::Options>();
    options_->ProcessRaw(optionText);
  }
  system_ = std::make_unique<Vak::ResourceSystem>();
  system_->Init(options_.get());
}

TestDatabase& ResourceTest::Meshes() {
  if (databases_.empty()) {
    // Maps the name "meshes" to folder_ with a trailing slash; this is done once, when the first
    // database is made.
    EXPECT_TRUE(Vak::File::Subst(PString("meshes"), (folder_.Path().string() + "/").c_str(), false));
    databases_.push_back(std::make_unique<TestDatabase>("meshes"));
  }
  return *databases_.front();
}

void ResourceTest::Abandon() {
  // release gives up ownership without destroying, so no destructor runs into locks that a blocked
  // thread holds.
  for (auto& database : databases_) (void)database.release();
  databases_.clear();
  (void)system_.release();
}

bool ResourceTest::AccessIsFree(Resource* resource) {
  // Shared so the flag outlives this call if the thread has to be detached.
  auto taken = std::make_shared<std::atomic<bool>>(false);
  Vak::ResourceSystem* system = system_.get();
  // Captures copies, since a detached thread may outlive this frame and the fixture's members.
  std::thread other([system, resource, taken] {
    system->LockAccess(resource);
    *taken = true;
    system->UnlockAccess(resource);
  });
  if (!WaitFor([&] { return taken->load(); })) {
    ADD_FAILURE() << "the access lock stayed taken";
    other.detach();
    Abandon();
    return false;
  }
  other.join();
  return true;
}

void ResourceTest::Stop() {
  // Databases go before the system, and options last, because the system was initialised with
  // them.
  databases_.clear();
  system_.reset();
  options_.reset();
}

} // namespace fake

// The running program's plug-in entry ("*").
extern "C" void VakGetPlugins() {
  // Counts how many times the plug-in entry ran.
  ++fake::Ctl().typeLoads;
  // Each type object is made with new and not kept here.
  new fake::ImType(PString("im"), UId(fake::kImId));
  new fake::ImType(PString("lm.txt"), UId(fake::kLmTxtId));
  new fake::PlainType(PString("nol"), UId(fake::kNolId));
}
