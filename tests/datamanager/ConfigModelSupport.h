/*
 * Builds a data folder holding a string table and a kind schema, starts the data manager on it,
 * and turns config text into chunk files that a fresh root container loads. The string table
 * written here makes each message record read as its entry number followed by its arguments, so
 * tests compare records as plain strings. The fixture installs a fake mesh source in its
 * constructor and removes it in its destructor. Start or StartWith must run before Load or
 * Manager, since those use the started manager. TearDown destroys the root before the manager and
 * then expects no container or tag to be left alive.
 */
#pragma once
// A data folder with a kind schema written by the test, the data manager
// started on it, and configs given as chunk-file text.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assetdb/VADAssetQueries.h"
#include "content/ACSChunkPtr.h"
#include "content/AppGlobals.h"
#include "datamanager/Container.h"
#include "datamanager/MeshData.h"
#include "datamanager/Messages.h"
#include "engine/dorvix/RenderKernel.h"
#include "tests/datamanager/DataManagerSupport.h"

namespace datamanager::test {

// Entry N reads "N" followed by "|" and one conversion per declared
// argument, so a record shows which entry it is and what it was given.
inline std::string ArgumentStringTable() {
  // A map sorted by number, so the entries reach StringTableText in ascending order; a number
  // declared twice keeps the later text.
  std::map<int, std::string> entries;
  for (const RUZLib::MessageSpec& spec : RUZLib::MessageRegistry()) {
    std::string text = std::to_string(spec.number);
    // 's' becomes "|%s", 'i' becomes "|%d" and any other kind "|%g"; a spec numbered 112 with
    // kinds "s" gives "112|%s", which a report about "nothing" turns into "112|nothing".
    for (const char* k = spec.kinds; *k; ++k) text += *k == 's' ? "|%s" : *k == 'i' ? "|%d" : "|%g";
    entries[spec.number] = text;
  }
  return StringTableText(entries);
}

// Meshes of the given names load, each listing the given textures and
// attachment points.
class TextureMeshSource : public RUZLib::MeshSource {
public:
  // Every model reports the same counts whatever its name, and its light and level hooks do
  // nothing; only its texture and attachment lists differ.
  class Model : public RUZLib::MeshModel {
  public:
    Model(std::vector<std::string> textures, std::vector<std::string> attachments)
        : textures_(std::move(textures)), attachments_(std::move(attachments)) {}
    bool IsExpectedInstance() const override { return true; }
    int GetPrimitiveCount() const override { return 1000; }
    int GetLevelCount() const override { return 2; }
    void SetLevel(int) override {}
    std::vector<RUZLib::MeshTextureEntry> GetTextures() const override {
      std::vector<RUZLib::MeshTextureEntry> list;
      // Each entry leaves its first member value-initialised and carries the texture name as
      // given.
      for (const std::string& name : textures_) list.push_back({{}, Vak::PString(name.c_str())});
      return list;
    }
    std::vector<Vak::PString> GetUnresolvedNames() const override { return {}; }
    std::vector<std::vector<Vak::PString>> GetMaterialTextureNames() const override { return {}; }
    std::vector<RUZLib::MeshAttachment> GetAttachments() const override {
      std::vector<RUZLib::MeshAttachment> list;
      for (const std::string& name : attachments_) list.push_back({Vak::PString(name.c_str())});
      return list;
    }
    void ApplyLight(Vak::ParallelLight*) override {}
    // Every animation is accepted, and its value always reads 0.
    int AddAnimation(const Vak::PString&) override { return kAdded; }
    uint32_t GetAnimationValue(const Vak::PString&) override { return 0; }

  private:
    std::vector<std::string> textures_;
    std::vector<std::string> attachments_;
  };

  // The lookup uses the name exactly as passed, so it finds a mesh only if the caller's name
  // matches the lower-case key. An unknown name returns a default Result with no model, and a mesh
  // without attachment points gets an empty list.
  Result Load(const Vak::PString& name, Vak::ResourceDatabase*, Vak::RenderKernel*, bool) override {
    Result result;
    auto it = meshes.find(name.c_str());
    if (it == meshes.end()) return result;
    result.kind = Kind::kGeometry;
    auto points = attachments.find(name.c_str());
    result.model =
        std::make_unique<Model>(it->second, points == attachments.end() ? std::vector<std::string>{} : points->second);
    return result;
  }
  std::map<std::string, std::vector<std::string>> meshes;  // by lower-case resource name
  std::map<std::string, std::vector<std::string>> attachments;  // attachment points, by the same names
};

// Assets the index knows, by config text, and the replacements of obsolete
// ones.
class FakeIndex : public RUZLib::AssetIndexQueries {
public:
  // Only one step of replacement is made: the replacement KUID is parsed and returned without
  // being looked up again.
  KUID Resolve(const KUID& kuid) override {
    auto it = replacements.find(kuid.ToConfigText().c_str());
    return it == replacements.end() ? kuid : KUID::Parse(it->second.c_str(), false);
  }
  bool GetStatus(const KUID& kuid, VADAssetStatus& status) override {
    auto it = assets.find(kuid.ToConfigText().c_str());
    if (it == assets.end()) return false;
    // A known asset that is not present reports state 0 but still returns true; only an unknown
    // KUID returns false.
    status.state = it->second.present ? VADAssetStatus::kInstalled : 0;
    status.text0 = it->second.category.c_str();
    return true;
  }
  struct Asset {
    bool present;
    std::string category;
  };
  std::map<std::string, Asset> assets;
  std::map<std::string, std::string> replacements;
};

class ConfigModelFixture : public ::testing::Test {
protected:
  // The main thread is set and the kernel initialised before anything is started, and the fake
  // mesh source is in place before Start so that every load goes through it.
  ConfigModelFixture() : kernel_(nullptr, 8.0f) {
    SetMainThread();
    kernel_.Init(nullptr, 0);
    RUZLib::DataManager::SetMeshSource(&meshes_);
  }
  // Clears the static mesh source so that no later test sees a pointer to this fixture's meshes_.
  ~ConfigModelFixture() override { RUZLib::DataManager::SetMeshSource(nullptr); }

  // Start() with the section `name` of tests/datamanager/Schemas.txt.
  void StartWith(const char* name) {
    std::ifstream in(std::string(VELMAR_SOURCE_ROOT) + "/tests/datamanager/Schemas.txt");
    ASSERT_TRUE(in) << "tests/datamanager/Schemas.txt";
    const std::string heading = std::string("== ") + name;
    std::string schema, line;
    bool inside = false;
    while (std::getline(in, line)) {
      // Any line starting with "==" ends the current section, and only the exact heading "== name"
      // opens one; lines starting with "#" inside it are skipped. Two sections with the same
      // heading are joined.
      if (line.rfind("==", 0) == 0) {
        inside = line == heading;
      } else if (inside && line.rfind("#", 0) != 0) {
        schema += line + "\n";
      }
    }
    // An ASSERT in a helper only returns from the helper, so the test goes on without a started
    // manager.
    ASSERT_FALSE(schema.empty()) << "no schema " << name;
    Start(schema);
  }
  // `schema` goes to kind.txt; further data files may be written before
  // Start().
  void Start(const std::string& schema) {
    // Both files are written before the manager is made, because starting it reads the data
    // folder.
    folder_.WriteData("stringtable.txt", ArgumentStringTable());
    folder_.WriteData("kind.txt", schema);
    manager_ = std::make_unique<StartedDataManager>(folder_);
    // The scene is set up on this fixture's kernel before the schema loads.
    ASSERT_TRUE(manager_->Started());
    (*manager_)->SetupScene(&kernel_);
    (*manager_)->LoadSchema();
  }
  void TearDown() override {
    // The root goes first because destroying a container removes its references from the manager,
    // which must still exist at that point.
    root_.reset();
    manager_.reset();
    EXPECT_EQ(RUZLib::Container::LiveCount(), 0);
    EXPECT_EQ(RUZLib::Tag::LiveCount(), 0);
  }

  // Every call overwrites the same config.txt. A failed load is only an EXPECT failure, so the
  // returned chunk may be empty.
  ACSChunkPtr Config(const std::string& text) {
    folder_.WriteFile("config.txt", text);
    ACSChunkPtr config;
    EXPECT_TRUE(config.Load(nullptr, (folder_ / "config.txt").c_str()));
    return config;
  }
  // Loads the text into a fresh root kept until the test ends.
  bool Load(const std::string& text) {
    // The previous root is destroyed before config_ is replaced. The config is kept afterwards
    // because a load can write into it, for example the stamped build the tests read back.
    root_ = std::make_unique<RUZLib::Container>();
    config_ = Config(text);
    return root_->Load(config_);
  }
  // The records as "severity:text".
  static std::vector<std::string> Records() {
    std::vector<std::string> list;
    // Records accumulate across loads until ClearRecords; the severity is printed as a number.
    for (const RUZLib::ErrorRecord* record : RUZLib::ErrorHandler::Instance()->GetMessages())
      list.push_back(std::to_string(record->severity) + ":" + record->text.c_str());
    return list;
  }
  static void ClearRecords() { RUZLib::ErrorHandler::Instance()->Clear(); }
  static std::vector<std::string> TagNames(const RUZLib::Container& container) {
    std::vector<std::string> names;
    for (const RUZLib::Tag* tag : container.tags) names.push_back(tag->name.c_str());
    return names;
  }
  RUZLib::DataManager& Manager() { return **manager_; }

  // Members are destroyed in reverse order, so the kernel, mesh source and folder outlive the
  // manager that uses them, and config_ is destroyed before the root.
  Vak::RenderKernel kernel_;
  TextureMeshSource meshes_;
  DataFolder folder_;
  std::unique_ptr<StartedDataManager> manager_;
  std::unique_ptr<RUZLib::Container> root_;
  ACSChunkPtr config_;
};

} // namespace datamanager::test
