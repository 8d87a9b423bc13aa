// What the material plug-ins check, gather, register and make.
#include "assets3d/materials/VelmarGlossRustMaterial.h"
#include "assets3d/materials/VelmarMaterialPlugins.h"
#include "engine/dorvix/RenderingCache.h"
#include "tests/assets3d/materials/MaterialTestSupport.h"

namespace {

using namespace materials_test;

// Each array is indexed in the plug-in order noted on supported. A fallback is compared only where
// supported is false.
struct SupportCase {
  const char* what;
  std::vector<int> capabilities;
  int stages;
  bool supported[4];         // tbumptex, tbumpgloss, tbumpenv, tglossrust
  const char* fallback[4];   // when not supported
};

// Without capability 18 or 14, the three bump plug-ins are unsupported and each names its own
// fallback, while gloss-rust stays supported. Without capability 1 and with a single stage, only
// gloss-rust is unsupported and it falls back to onetex.
TEST(MaterialPlugins, IsSupportedNamesFallBacks) {
  const SupportCase cases[] = {
      {"everything", {1, 14, 18}, 4, {true, true, true, true}, {}},
      {"no capability 18", {1, 14}, 4, {false, false, false, true}, {"onetex", "tglossrust", "tonetexnoalpha", ""}},
      {"no capability 14", {1, 18}, 4, {false, false, false, true}, {"onetex", "tglossrust", "tonetexnoalpha", ""}},
      {"no capability 1", {14, 18}, 1, {true, true, true, false}, {"", "", "", "onetex"}},
  };
  Vak::MaterialPlugin* plugins[4] = {NewPlugin("tbumptex"), NewPlugin("tbumpgloss"),
                                     NewPlugin("tbumpenv"),
                                     NewPlugin("tglossrust")};
  for (const SupportCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A bare Display rather than a Kernel, so only the case's capabilities and stage count are
    // set.
    Vak::Display display;
    for (int capability : c.capabilities) display.SetCapability(capability, true);
    display.SetNumTextureStages(c.stages);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(plugins[i]->GetName().c_str());
      Vak::PString fallback;
      EXPECT_EQ(plugins[i]->IsSupported(display, fallback), c.supported[i]);
      if (!c.supported[i]) {
        EXPECT_STREQ(fallback.c_str(), c.fallback[i]);
      }
    }
  }
  for (Vak::MaterialPlugin* plugin : plugins) plugin->ReleaseReference();
}

TEST(MaterialPlugins, SecondMaterialReusesCachesAndPrograms) {
  Kernel k;
  auto* plugin = new Vak::VelmarBumpGlossMaterialPlugin;
  Vak::Material* first = plugin->CreateMaterial(&k.kernel.GetMaterialManager(), &k.kernel);
  ASSERT_NE(first, nullptr);
  // The counts taken after the first material serve as the baseline, so earlier registrations do
  // not affect the comparison.
  const unsigned vertexTexts = Vak::VertexProgramManager::Registered().Registrations();
  const unsigned pixelTexts = Vak::TextureCombinerManager::Registered().Registrations();
  const Vak::BumpPrograms programs = plugin->GetPrograms();
  EXPECT_EQ(k.kernel.GetRenderingCacheManager().Count(), 3u);

  Vak::Material* second = plugin->CreateMaterial(&k.kernel.GetMaterialManager(), &k.kernel);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Vak::VertexProgramManager::Registered().Registrations(), vertexTexts);
  EXPECT_EQ(Vak::TextureCombinerManager::Registered().Registrations(), pixelTexts);
  EXPECT_EQ(k.kernel.GetRenderingCacheManager().Count(), 3u);
  EXPECT_EQ(plugin->GetPrograms().parallelVertex, programs.parallelVertex);
  EXPECT_EQ(plugin->GetPrograms().spotPixel, programs.spotPixel);
  const auto& a = static_cast<const Vak::VelmarBumpGlossMaterial&>(*first);
  const auto& b = static_cast<const Vak::VelmarBumpGlossMaterial&>(*second);
  EXPECT_EQ(a.GetPrograms().parallelVertex, b.GetPrograms().parallelVertex);
  EXPECT_EQ(a.GetAlphaBlendCache(), b.GetAlphaBlendCache());
  first->ReleaseReference();
  second->ReleaseReference();
  plugin->ReleaseReference();
}

// A cache added to the kernel beforehand is picked up by the plug-in and the count stays at 3. The
// test keeps its own reference and releases it last.
TEST(MaterialPlugins, CachesFoundInTheKernelAreShared) {
  Kernel k;
  auto* blend = new Vak::AlphaBlendCache(1);
  k.kernel.GetRenderingCacheManager().AddCache(blend);
  auto* plugin = new Vak::VelmarBumpMaterialPlugin;
  Vak::Material* material = plugin->CreateMaterial(&k.kernel.GetMaterialManager(), &k.kernel);
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(plugin->GetAlphaBlendCache(), blend);
  EXPECT_EQ(k.kernel.GetRenderingCacheManager().Count(), 3u);
  material->ReleaseReference();
  plugin->ReleaseReference();
  blend->ReleaseReference();
}

TEST(MaterialPlugins, FailedProgramGivesNoMaterialAndKeepsNoPrograms) {
  Kernel k;
  k.display().GetTextureCombinerManager()->SetFailing("VelmarBumpEnvMat_SpotLight");
  auto* plugin = new Vak::VelmarBumpEnvMaterialPlugin;
  EXPECT_EQ(plugin->CreateMaterial(&k.kernel.GetMaterialManager(), &k.kernel), nullptr);
  EXPECT_EQ(plugin->GetPrograms().parallelVertex, nullptr);
  EXPECT_EQ(plugin->GetPrograms().parallelPixel, nullptr);
  k.display().GetTextureCombinerManager()->SetFailing("");
  Vak::Material* material = plugin->CreateMaterial(&k.kernel.GetMaterialManager(), &k.kernel);
  EXPECT_NE(material, nullptr);
  if (material) material->ReleaseReference();
  plugin->ReleaseReference();
}

// The base's setting and the first two gloss-rust settings succeed and the third fails. Creation
// returns null, the plug-in's count drops to 0, and only the base's setting stays live. The two
// gloss-rust settings are released in the order 3 then 2.
TEST(MaterialPlugins, FailingThirdGlossRustSettingReleasesTheFirstTwo) {
  Kernel k;
  auto* plugin = new Vak::VelmarGlossRustMaterialPlugin;
  // The one-texture base makes its own setting first.
  k.display().FailStageSettingAfter(3);
  EXPECT_EQ(plugin->CreateMaterial(&k.kernel.GetMaterialManager(), &k.kernel), nullptr);
  EXPECT_EQ(plugin->GetSettingCount(), 0u);
  EXPECT_EQ(k.display().LiveStageSettings(), 1);
  ExpectCalls(Named(k.display().GetCalls(), "ReleaseTextureStageSetting"),
              {{"ReleaseTextureStageSetting", {3}}, {"ReleaseTextureStageSetting", {2}}});
  plugin->ReleaseReference();
}

// Colour set then alpha set: first, second, mode, function, then each TexArg.
std::vector<double> Setting(int stage, std::vector<double> colour, std::vector<double> alpha) {
  // The stage comes first, then the colour values and then the alpha values, in the order in which
  // the display records them.
  std::vector<double> args{double(stage)};
  args.insert(args.end(), colour.begin(), colour.end());
  args.insert(args.end(), alpha.begin(), alpha.end());
  return args;
}

// Four gloss-rust settings alternate between stages 0 and 1 and reuse g1 and g4. The first
// recorded creation belongs to the base and is dropped before comparing.
TEST(MaterialPlugins, GlossRustSettingsFollowThePresets) {
  const std::vector<double> g1{0, 2, 0, 1, 0, 0, 0, 0, 0, 2, 0, 3, 3, 0, 3, 3};
  const std::vector<double> g2{0, 1, 1, 0, 0, 1, 0, 0, 3, 3, 0, 3, 3, 0, 3, 3};
  const std::vector<double> g3{1, 1, 0, 7, 0, 0, 2, 0, 0, 0, 0, 0, 3, 0, 3, 3};
  const std::vector<double> g4{1, 1, 1, 0, 0, 1, 1, 0, 3, 3, 0, 3, 3, 0, 3, 3};
  const std::vector<double> g6{0, 1, 1, 1, 1, 1, 2, 0, 1, 3, 0, 3, 3, 0, 3, 3};
  const std::vector<double> g7{1, 1, 0, 7, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 3, 3};
  Kernel k;
  auto* plugin = new Vak::VelmarGlossRustMaterialPlugin;
  Vak::Material* material = plugin->CreateMaterial(&k.kernel.GetMaterialManager(), &k.kernel);
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(plugin->GetSettingCount(), 4u);
  Calls made = Named(k.display().GetCalls(), "CreateTextureStageSetting");
  ASSERT_EQ(made.size(), 5u);
  made.erase(made.begin());  // the one-texture base's own
  ExpectCalls(made, {{"CreateTextureStageSetting", Setting(0, g1, g2)},
                     {"CreateTextureStageSetting", Setting(1, g3, g4)},
                     {"CreateTextureStageSetting", Setting(0, g1, g6)},
                     {"CreateTextureStageSetting", Setting(1, g7, g4)}});
  material->ReleaseReference();
  plugin->ReleaseReference();
}

TEST(MaterialPlugins, PresetTable) {
  struct PresetCase {
    const char* name;
    const char* same;  // a preset sharing its values
  };
  // Each preset must compare equal to the preset it shares values with.
  for (const PresetCase& c : {PresetCase{"G5", "G1"}, {"N1", "G1"}, {"N2", "G2"}, {"G8", "G4"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Vak::TextureArgsPreset(c.name), Vak::TextureArgsPreset(c.same));
  }
  const Vak::TextureArgs& m4 = Vak::TextureArgsPreset("M4");
  EXPECT_EQ(m4, (Vak::TextureArgs(1, 1, Vak::ModeType(1), Vak::DTexFuncType(1), {0, 1, 0}, {0, 1, 2}, {0, 3, 3},
                                  {0, 3, 3})));
}

} // namespace
