#pragma once
// The program's material plug-ins, one table row each, with the built-in
// program texts and stage presets their materials draw with.
#include <type_traits>

#include "assets3d/materials/VelmarBumpMaterial.h"
#include "engine/dorvix/TextureStage.h"
#include "engine/elthrac/MaterialPlugin.h"

namespace Vak {

// The texture-stage argument presets, by name ("G1".."G8", "M1".."M4",
// "N1", "N2"); the first preset for an unknown name.
const TextureArgs& TextureArgsPreset(const char* name);

// The built-in program texts, registered under their names.
extern const char* const kVelmarBumpVertexLibrary;  // "VelmarBumpMaterial_Vtx"
// Null for a name that is none of the pixel programs.
const char* BuiltInPixelProgram(const char* name);

// What a plug-in hands the material it makes.
struct MaterialPluginParts {
  const PString& name;
  RenderingCache* blend;
  RenderingCache* mask;
  RenderingCache* chunks;
  const BumpPrograms& programs;
  // The plain bump and rust programs of the gloss plug-in.
  const BumpPrograms& second;
  TextureStageSetting* const* settings;
  unsigned settingCount;
  // The one-texture base's stage setting; null on the other bases.
  TextureStageSetting* baseSetting;
};

// What sets one of the program's material plug-ins apart from the others.
struct MaterialPluginRow {
  // What its materials are made with.
  enum class Kind {
    // Its own caches and the bump programs; nothing without a kernel.
    kBump,
    // The one-texture base's caches and setting, then its own settings;
    // nothing without them.
    kOneTexture,
    // Its own caches and settings, gathered once; its materials are made
    // without them when they cannot be had.
    kStages,
  };
  // The programs of a bump plug-in, in creation order: vertex names, then
  // pixel names, 2 or 4 of each.
  struct Programs {
    const char* vertex[4];
    const char* pixel[4];
    unsigned count;
  };
  // A texture-stage setting, its colour and alpha arguments by preset name.
  struct Setting {
    int stage;
    const char* colour;
    const char* alpha;
  };

  const char* name;  // the material type
  const char* id;
  Kind kind;
  // What the display must offer: these capabilities (-1 for none) and more
  // than `stagesAbove` texture stages; else the plug-in names `fallback`.
  int capabilities[2] = {-1, -1};
  int stagesAbove = 0;
  const char* fallback = nullptr;
  Programs programs = {};
  Setting settings[4] = {};
  unsigned settingCount = 0;
  Material* (*make)(const MaterialPluginParts& parts, MaterialManager* manager, RenderKernel* kernel);
};

// The program's material plug-ins' rows, in the order they register.
extern const MaterialPluginRow* const kMaterialPlugins[7];
// The row of a material type; null for none.
const MaterialPluginRow* FindMaterialPlugin(const char* name);

// A material plug-in made from its row, on the engine base its kind needs
// (the one-texture base for that kind, else the plain one). Building one
// registers it.
template <typename Base>
class VelmarMaterialPlugin : public Base {
public:
  explicit VelmarMaterialPlugin(const MaterialPluginRow& row);
  ~VelmarMaterialPlugin() override;

  bool IsSupported(Display& display, PString& fallback) override;
  Material* CreateMaterial(MaterialManager* manager, RenderKernel* kernel) override;

  // The caches its materials draw with (the one-texture base's for that kind).
  RenderingCache* GetAlphaBlendCache() const;
  RenderingCache* GetAlphaMaskCache() const;
  RenderingCache* GetMaterialChunkCache() const;
  // The programs; the second set is the plain bump and rust programs of
  // the gloss plug-in.
  const BumpPrograms& GetPrograms() const { return programs_; }
  const BumpPrograms& GetSecondPrograms() const { return second_; }
  unsigned GetSettingCount() const { return count_; }
  TextureStageSetting* GetSetting(unsigned i) const { return i < count_ ? settings_[i] : nullptr; }
  TextureStageSetting* const* GetSettings() const { return settings_; }

protected:
  // After the base's resources: the row's own settings, once.
  bool MakeOwnSettings(RenderKernel* kernel);

private:
  static constexpr bool kOnOneTextureBase = std::is_base_of_v<OneTextureMaterialPlugin, Base>;

  bool GatherCaches(RenderKernel* kernel);
  bool SetUpPrograms(RenderKernel* kernel);
  void ReleasePrograms();
  bool MakeSettings();
  void ReleaseSettings();

  const MaterialPluginRow& row_;
  RenderingCache* blend_ = nullptr;
  RenderingCache* mask_ = nullptr;
  RenderingCache* chunks_ = nullptr;
  BumpPrograms programs_;
  BumpPrograms second_;
  unsigned count_ = 0;
  TextureStageSetting* settings_[4] = {};
  Display* display_ = nullptr;
};

extern template class VelmarMaterialPlugin<MaterialPlugin>;
extern template class VelmarMaterialPlugin<OneTextureMaterialPlugin>;

// The plug-ins on the one-texture base add their own settings to its
// resources.
class VelmarOneTextureMaterialPlugin : public VelmarMaterialPlugin<OneTextureMaterialPlugin> {
public:
  using VelmarMaterialPlugin::VelmarMaterialPlugin;
  bool CreatePluginResources(RenderKernel* kernel) override;
};

// The plug-ins, each made from the row of its name.
class VelmarBumpGlossMaterialPlugin : public VelmarMaterialPlugin<MaterialPlugin> {
public:
  VelmarBumpGlossMaterialPlugin();
};
class VelmarBumpMaterialPlugin : public VelmarMaterialPlugin<MaterialPlugin> {
public:
  VelmarBumpMaterialPlugin();
};
class VelmarBumpEnvMaterialPlugin : public VelmarMaterialPlugin<MaterialPlugin> {
public:
  VelmarBumpEnvMaterialPlugin();
};
class VelmarOneTexNoAlphaMaterialPlugin : public VelmarOneTextureMaterialPlugin {
public:
  VelmarOneTexNoAlphaMaterialPlugin();
};
class VelmarGlossRustMaterialPlugin : public VelmarOneTextureMaterialPlugin {
public:
  VelmarGlossRustMaterialPlugin();
};
class VelmarMultiPFXMaterialPlugin : public VelmarMaterialPlugin<MaterialPlugin> {
public:
  VelmarMultiPFXMaterialPlugin();
};
class VelmarNoFogMaterialPlugin : public VelmarOneTextureMaterialPlugin {
public:
  VelmarNoFogMaterialPlugin();
};

// Registers the material plug-ins with the running plug-in system (a second
// call registers a second set).
void RegisterMaterialPlugins();

} // namespace Vak
