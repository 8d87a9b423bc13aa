// Display states, texture slots and comparisons of the one-pass, ground,
// no-fog and gloss-rust materials, and the rest of the family.
#include "assets3d/materials/VelmarGlossRustMaterial.h"
#include "assets3d/materials/VelmarGroundBaseMaterial.h"
#include "assets3d/materials/VelmarMaterialPlugins.h"
#include "assets3d/materials/VelmarMultiPFXMaterial.h"
#include "assets3d/materials/VelmarNoFogMaterial.h"
#include "tests/assets3d/materials/MaterialTestSupport.h"

namespace {

using namespace materials_test;

// Every plug-in once, and a material of each made for one kernel.
struct Family {
  // Builds one plug-in for each of the seven types through NewPlugin. Make searches this list in
  // order and stops at the first name that matches.
  Family() {
    plugins = {NewPlugin("tbumptex"),          NewPlugin("tbumpenv"),
               NewPlugin("tbumpgloss"),     NewPlugin("tglossrust"),
               NewPlugin("tonetexnoalpha"), NewPlugin("tmpfx"),
               NewPlugin("nofogtex")};
  }
  // Releases every material before the plug-ins that made them, the reverse of the order in which
  // they were acquired.
  ~Family() {
    for (Vak::Material* material : made) material->ReleaseReference();
    for (Vak::MaterialPlugin* plugin : plugins) plugin->ReleaseReference();
  }
  // Compares each plug-in's name with type as a std::string and asks the first match to create a
  // material against the kernel's material manager. Only non-null results are recorded, so the
  // destructor releases just those. An unknown type or a failed creation returns null. Callers
  // borrow the result and must not release it.
  Vak::Material* Make(Kernel& k, const char* type) {
    for (Vak::MaterialPlugin* plugin : plugins)
      if (std::string(plugin->GetName().c_str()) == type) {
        Vak::Material* material = plugin->CreateMaterial(&k.kernel.GetMaterialManager(), &k.kernel);
        if (material) made.push_back(material);
        return material;
      }
    return nullptr;
  }
  // Owned plug-in references, one per type.
  std::vector<Vak::MaterialPlugin*> plugins;
  // Materials to release when the Family goes out of scope.
  std::vector<Vak::Material*> made;
};

// The ground base material turns alpha test off for drawing and puts back the prior value, here 1.
// Depth write is 1 both times. The no-alpha material then has depth write disabled: pass 0 records
// 0 while bound and 1 after Unbind, and it also sets and resets colour material mode.
TEST(GroundBaseMaterial, SetsAndRestoresAlphaTestAndDepthWrite) {
  Kernel k;
  // Built directly with null arguments rather than through a plug-in, so the first half needs no
  // Family.
  Vak::VelmarGroundBaseMaterial ground("groundbase", nullptr, nullptr, nullptr, nullptr);
  // Alpha test is turned on before the log is cleared. This keeps the setup call out of the
  // expectations and gives ClearDisplayState a prior value of 1 to restore.
  k.display().SetAlphaTestMode(true);
  k.display().ClearCalls();
  ground.SetDisplayState(k.display());
  ground.ClearDisplayState(k.display());
  ExpectCalls(k.display().GetCalls(), {{"ClearStageTexture", {0}},
                                       {"SetAlphaTestMode", {0}},
                                       {"SetDepthWriteMode", {1}},
                                       {"ClearStageTexture", {0}},
                                       {"SetAlphaTestMode", {1}},
                                       {"SetDepthWriteMode", {1}}});

  Family family;
  Vak::Material* noAlpha = family.Make(k, "tonetexnoalpha");
  ASSERT_NE(noAlpha, nullptr);
  // The cast assumes the tonetexnoalpha plug-in makes a VelmarGroundBaseMaterial.
  static_cast<Vak::VelmarGroundBaseMaterial*>(noAlpha)->SetDepthWrite(false);
  // With alpha test already off, the bound and restored values are both 0.
  k.display().SetAlphaTestMode(false);
  k.display().ClearCalls();
  noAlpha->Bind(k.display(), &k.view, 0);
  noAlpha->Unbind(k.display(), &k.view, 0);
  // The expected list ends with Unbind's four calls, so any call here would make the comparison
  // fail.
  noAlpha->Bind(k.display(), &k.view, 1);  // not the first pass: nothing
  ExpectCalls(k.display().GetCalls(), {{"ClearStageTexture", {0}},
                                       {"SetAlphaTestMode", {0}},
                                       {"SetDepthWriteMode", {0}},
                                       {"SetColorMaterialMode", {5}},
                                       {"ClearStageTexture", {0}},
                                       {"SetAlphaTestMode", {0}},
                                       {"SetDepthWriteMode", {1}},
                                       {"SetColorMaterialMode", {0}}});
}

// One flag combination for the no-fog material and the exact calls that SetDisplayState followed
// by ClearDisplayState must record.
struct NoFogCase {
  const char* what;
  bool first, second;
  Calls expected;
};

// Fog mode goes from 2 to 0 while drawing and back to 2 afterwards. With both flags clear, culling
// stays at 1 and the blend function changes to 5, 6 with blending on; afterwards blending is off
// and the function is 3, 4 again. With both flags set, culling is 0 while drawing and no blend
// call is made.
TEST(NoFogMaterial, SwitchesFogOffAndCullsAndBlendsByFlags) {
  const NoFogCase cases[] = {
      {"flags clear",
       false,
       false,
       {{"SetFogMode", {0}},
        {"SetCullMode", {1}},
        {"ClearStageTexture", {0}},
        {"SetAlphaBlendFunction", {5, 6}},
        {"SetAlphaBlendMode", {1}},
        {"ApplyTextureStageSetting", {1, 0}},
        {"SetFogMode", {2}},
        {"SetCullMode", {1}},
        {"SetAlphaBlendMode", {0}},
        {"SetAlphaBlendFunction", {3, 4}},
        {"ClearTextureStageSetting", {1, 0}}}},
      {"both faces, blending left alone",
       true,
       true,
       {{"SetFogMode", {0}},
        {"SetCullMode", {0}},
        {"ClearStageTexture", {0}},
        {"ApplyTextureStageSetting", {1, 0}},
        {"SetFogMode", {2}},
        {"SetCullMode", {1}},
        {"ClearTextureStageSetting", {1, 0}}}},
  };
  for (const NoFogCase& c : cases) {
    SCOPED_TRACE(c.what);
    Kernel k;
    Family family;
    auto* noFog = static_cast<Vak::VelmarNoFogMaterial*>(family.Make(k, "nofogtex"));
    ASSERT_NE(noFog, nullptr);
    // This plug-in hands its material no alpha blend cache.
    EXPECT_EQ(noFog->GetAlphaBlendCache(), nullptr);
    noFog->SetFirstFlag(c.first);
    noFog->SetSecondFlag(c.second);
    // Fog mode 2 and blend function 3, 4 are the prior state the clear step must restore. They are
    // set before ClearCalls, so only the restoring calls show up.
    k.display().SetFog(0.5f, 2);
    k.display().SetAlphaBlendFunction(3, 4);
    k.display().ClearCalls();
    noFog->SetDisplayState(k.display());
    noFog->ClearDisplayState(k.display());
    ExpectCalls(k.display().GetCalls(), c.expected);
  }
}

// One rust age with the path it should take, the specular value while drawing and the stage
// constant alpha expected on the rust path.
struct GlossRustCase {
  float rustAge;
  bool glossPath;
  double specular;  // while drawn
  double alpha;     // stage constant alpha
};

// A rust age of 0 takes the gloss path. Ages 0.5, 0.75 and 1 take the rust path, where specular
// drops from 0.8 to 0.6 to 0.4 and the constant alpha is 0, 0.5 and 1. The rust constant colour
// 0.1, 0.2, 0.2 equals the light's ambient 0.2 times the diffuse 0.5, 1, 1, component by
// component.
TEST(GlossRustMaterial, RustAgeChoosesGlossOrRust) {
  const GlossRustCase cases[] = {
      {0, true, 0.8, 1}, {0.5f, false, 0.8, 0}, {0.75f, false, 0.6, 0.5}, {1, false, 0.4, 1}};
  for (const GlossRustCase& c : cases) {
    SCOPED_TRACE(c.rustAge);
    Kernel k;
    Family family;
    Vak::Material* rust = family.Make(k, "tglossrust");
    ASSERT_NE(rust, nullptr);
    auto* reflection = new Vak::Texture("chrome.texture");
    // The reflection goes into the reflective slot with strength 1. The test drops its own
    // reference right after.
    ASSERT_EQ(rust->SetTexture(Vak::ReflectiveMaterial::kReflectionSlot, reflection, 1), 0);
    reflection->ReleaseReference();
    Vak::DisplayMaterial look = rust->GetDisplayMaterialProperties();
    look.specular = {0.8f, 0.8f, 0.8f, 1};
    look.diffuse = {0.5f, 1, 1, 1};
    rust->SetDisplayMaterialProperties(look);
    Vak::Light parallel;
    // A single parallel light whose ambient feeds the expected rust colour.
    parallel.kind = Vak::Light::kParallel;
    parallel.ambient = {0.2f, 0.2f, 0.2f, 0};
    Vak::LightList lights{&parallel};
    Vak::GeometryChunk* chunk = rust->CreateGeometryChunk(3, 0, 3, 1, 0, Vak::StandardChunkHint());
    // Setting the property has to succeed, so a chunk made by gloss-rust carries RustAge;
    // ChunkCreation checks its initial value of 0.
    ASSERT_TRUE(chunk->SetChunkProperty(Vak::VelmarBumpGlossMaterial::RustAge(), c.rustAge));
    k.display().ClearCalls();
    rust->RenderChunk(k.display(), &k.view, *chunk, lights, Vak::Matrix4());
    const Calls& calls = k.display().GetCalls();
    const double s = c.specular;
    // The three middle arguments all carry the case's specular value.
    ExpectCalls(Named(calls, "SetLightingState"), {{"SetLightingState", {1, 1, s, s, s, 1}}});
    if (c.glossPath) {
      ExpectCalls(Named(calls, "ApplyTextureStageSetting"),
                  {{"ApplyTextureStageSetting", {2, 0}}, {"ApplyTextureStageSetting", {3, 1}}});
      ExpectCalls(Named(calls, "SetStageConstantColor"),
                  {{"SetStageConstantColor", {0, 1, 1, 1, 1}}, {"SetStageConstantColor", {1, 1, 1, 1, 1}}});
      ExpectCalls(Named(calls, "SetSphericalTexureCoordinates"), {{"SetSphericalTexureCoordinates", {}}});
    } else {
      ExpectCalls(Named(calls, "ApplyTextureStageSetting"),
                  {{"ApplyTextureStageSetting", {4, 0}}, {"ApplyTextureStageSetting", {5, 1}}});
      ExpectCalls(Named(calls, "SetStageConstantColor"), {{"SetStageConstantColor", {0, 0.1, 0.2, 0.2, c.alpha}},
                                                          {"SetStageConstantColor", {1, 0.1, 0.2, 0.2, c.alpha}}});
    }
    // Both paths draw the chunk exactly once.
    EXPECT_EQ(Named(calls, "RenderGeometry").size(), 1u);
    EXPECT_EQ(rust->GetDisplayMaterialProperties().specular, look.specular);
    EXPECT_EQ(rust->GetDisplayMaterialProperties().ambient, look.ambient);
    chunk->ReleaseReference();
  }
}

// A material type and a texture slot index it accepts.
struct SlotCase {
  const char* type;
  unsigned slot;
};

// Setting a null texture returns 3 and keeps the old texture in the slot. For the environment slot
// it also keeps the old strength: 0.5 stays and 0.25 is ignored. DuplicateTexture then returns 0
// and puts a different object with the same name in the slot.
TEST(MaterialFamily, SetTextureWithNullKeepsTheOldOne) {
  const SlotCase cases[] = {{"tbumptex", 8}, {"tbumpenv", 9}, {"tbumpenv", 8}, {"tbumpgloss", 9}, {"tmpfx", 12},
                            {"tglossrust", 1}, {"nofogtex", 0}};
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " slot " + std::to_string(c.slot));
    Kernel k;
    Family family;
    Vak::Material* material = family.Make(k, c.type);
    ASSERT_NE(material, nullptr);
    auto* texture = new Vak::Texture("old.texture");
    ASSERT_EQ(material->SetTexture(c.slot, texture, 0.5f), 0);
    EXPECT_STREQ(material->GetTextureDefinition(c.slot).c_str(), "old.texture");
    EXPECT_EQ(material->SetTexture(c.slot, nullptr, 0.25f), 3);
    EXPECT_EQ(material->GetTexture(c.slot), texture);
    if (auto* env = dynamic_cast<Vak::VelmarBumpEnvMaterial*>(material); env && c.slot == 9) {
      EXPECT_EQ(env->GetStrength(), 0.5f);
    }
    EXPECT_EQ(material->DuplicateTexture(c.slot), 0);
    EXPECT_NE(material->GetTexture(c.slot), texture);
    EXPECT_EQ(material->GetTexture(c.slot)->GetName(), texture->GetName());
    texture->ReleaseReference();
  }
}

// Knows only the textures it was given.
class KnownTextures : public Vak::TextureCollection {
public:
  // Returns a new texture only for the name "known.texture" and null for any other name. The
  // database argument is ignored.
  Vak::Texture* Find(const Vak::PString& name, Vak::ResourceDatabase*) override {
    if (std::string(name.c_str()) != "known.texture") return nullptr;
    return new Vak::Texture(name);
  }
};

// Looking up an unknown name returns 3 and leaves both the slot and the alpha hint unchanged.
// Looking up a known name returns 0, fills the slot and its definition, and resets the alpha hint
// from 0 to -1.
TEST(MaterialFamily, SetTextureByNameLooksUpTheManagersTextures) {
  const SlotCase cases[] = {{"tbumptex", 8}, {"tbumpenv", 9}, {"tbumpgloss", 9}, {"tmpfx", 12}};
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " slot " + std::to_string(c.slot));
    Kernel k;
    KnownTextures textures;
    k.kernel.SetTextureCollection(&textures);
    Family family;
    Vak::Material* material = family.Make(k, c.type);
    ASSERT_NE(material, nullptr);
    Vak::Texture* before = material->GetTexture(c.slot);
    // The hint is set to 0 so that the reset to -1 by the successful lookup can be seen.
    material->SetAlphaHint(0);
    EXPECT_EQ(material->SetTexture(c.slot, nullptr, Vak::PString("unknown.texture"), 1.0f), 3);
    EXPECT_EQ(material->GetTexture(c.slot), before);
    EXPECT_EQ(material->GetAlphaHint(), 0);
    EXPECT_EQ(material->SetTexture(c.slot, nullptr, Vak::PString("known.texture"), 0.5f), 0);
    ASSERT_NE(material->GetTexture(c.slot), nullptr);
    EXPECT_STREQ(material->GetTexture(c.slot)->GetName().c_str(), "known.texture");
    EXPECT_STREQ(material->GetTextureDefinition(c.slot).c_str(), "known.texture");
    EXPECT_EQ(material->GetAlphaHint(), -1);
    k.kernel.SetTextureCollection(nullptr);
  }
}

// Changes one setting of a material that compares it.
using Change = void (*)(Vak::Material&);

// Two material types and an optional change to the second one, with whether Equals should hold.
struct EqualsCase {
  const char* what;
  const char* first;
  const char* second;
  Change change;  // applied to the second; null for none
  bool equal;
};

// Puts a new texture named "other.texture" in the slot with the given strength and drops this
// function's reference to it.
void OtherTexture(Vak::Material& m, unsigned slot, float strength) {
  auto* texture = new Vak::Texture("other.texture");
  m.SetTexture(slot, texture, strength);
  texture->ReleaseReference();
}

TEST(MaterialFamily, Equals) {
  const EqualsCase cases[] = {
      {"bump alike", "tbumptex", "tbumptex", nullptr, true},
      {"bump, other bump map", "tbumptex", "tbumptex", [](Vak::Material& m) { OtherTexture(m, 8, 1); }, false},
      {"bump and environment", "tbumptex", "tbumpenv", nullptr, false},
      {"environment alike", "tbumpenv", "tbumpenv", nullptr, true},
      {"environment, other strength", "tbumpenv", "tbumpenv",
       [](Vak::Material& m) {
         // Reuses the current texture so that only the strength passed on the next line differs
         // from the untouched material.
         Vak::Texture* same = m.GetTexture(9);
         m.SetTexture(9, same, 0.5f);
       },
       false},
      {"gloss, other gloss map", "tbumpgloss", "tbumpgloss", [](Vak::Material& m) { OtherTexture(m, 9, 1); }, false},
      {"gloss alike", "tbumpgloss", "tbumpgloss", nullptr, true},
      {"no-alpha, alpha test", "tonetexnoalpha", "tonetexnoalpha",
       [](Vak::Material& m) { static_cast<Vak::VelmarGroundBaseMaterial&>(m).SetAlphaTest(true); }, false},
      {"no-alpha, depth write", "tonetexnoalpha", "tonetexnoalpha",
       [](Vak::Material& m) { static_cast<Vak::VelmarGroundBaseMaterial&>(m).SetDepthWrite(false); }, false},
      {"no-alpha alike", "tonetexnoalpha", "tonetexnoalpha", nullptr, true},
      {"multi-effect, other second texture", "tmpfx", "tmpfx", [](Vak::Material& m) { OtherTexture(m, 12, 1); },
       false},
      {"gloss-rust alike", "tglossrust", "tglossrust", nullptr, true},
      {"gloss-rust, cube map flag", "tglossrust", "tglossrust",
       [](Vak::Material& m) { static_cast<Vak::ReflectiveMaterial&>(m).SetSecondFlag(true); }, false},
      {"no-fog alike", "nofogtex", "nofogtex", nullptr, true},
      {"no-fog and no-alpha", "nofogtex", "tonetexnoalpha", nullptr, false},
  };
  // Every case builds a fresh pair and compares in both directions, so the result must be
  // symmetric, including between different types.
  for (const EqualsCase& c : cases) {
    SCOPED_TRACE(c.what);
    Kernel k;
    Family family;
    Vak::Material* a = family.Make(k, c.first);
    Vak::Material* b = family.Make(k, c.second);
    ASSERT_TRUE(a && b);
    if (c.change) c.change(*b);
    EXPECT_EQ(a->Equals(*b), c.equal);
    EXPECT_EQ(b->Equals(*a), c.equal);
  }
}

// The hint for one chunk, with the template it should get, the setup calls it should record in
// order, and whether it carries RustAge.
struct ChunkCase {
  const char* type;
  int vertexUsage;
  int indexUsage;
  uint32_t flags;
  Vak::GeometryChunk::Template layout;
  std::vector<std::string> setup;
  bool rustAge;
};

// Each chunk has 4 vertices and 6 indices. An index usage of 1 adds SetIndexDataDynamic. The
// 0x1000 flag removes the shared stream at -3, which leaves gloss-rust with no setup calls.
// Software lighting switches tonetexnoalpha from kPNT to kPCT and drops the dynamic stream unless
// the vertex usage is 1. Only tbumpgloss and tglossrust carry RustAge, and it starts at 0.
TEST(MaterialFamily, ChunkCreation) {
  using G = Vak::GeometryChunk;
  const std::string dynamic = "SetVertexDataDynamic(0,-2,true)";
  const std::string shared = "SetVertexDataShared(0,0,false)";
  const std::string reflected = "SetVertexDataShared(0,-3,false)";
  const ChunkCase cases[] = {
      {"tbumptex", 2, 2, 0, G::kPNTA, {dynamic, shared}, false},
      {"tbumptex", 2, 1, 0, G::kPNTA, {dynamic, shared, "SetIndexDataDynamic"}, false},
      {"tbumpenv", 2, 2, 0, G::kPNTA, {dynamic, shared, reflected}, false},
      {"tbumpenv", 2, 2, 0x1000, G::kPNTA, {dynamic, shared}, false},
      {"tbumpgloss", 2, 2, 0, G::kPNTA, {dynamic, shared, reflected}, true},
      {"tglossrust", 2, 2, 0, G::kPlainTemplate, {reflected}, true},
      {"tglossrust", 2, 2, 0x1000, G::kPlainTemplate, {}, true},
      {"tonetexnoalpha", 2, 2, 0, G::kPNT, {dynamic, shared}, false},
      {"tonetexnoalpha", 2, 2, Vak::StandardChunkHint::kSoftwareLighting, G::kPCT, {shared}, false},
      {"tonetexnoalpha", 1, 1, Vak::StandardChunkHint::kSoftwareLighting, G::kPCT,
       {dynamic, shared, "SetIndexDataDynamic"}, false},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " flags " + std::to_string(c.flags) + " usage " + std::to_string(c.vertexUsage) +
                 "/" + std::to_string(c.indexUsage));
    Kernel k;
    Family family;
    Vak::Material* material = family.Make(k, c.type);
    ASSERT_NE(material, nullptr);
    Vak::StandardChunkHint hint(c.vertexUsage, c.flags);
    hint.indexUsage = c.indexUsage;
    Vak::GeometryChunk* chunk = material->CreateGeometryChunk(4, 0, 6, 2, 0, hint);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->GetTemplate(), c.layout);
    EXPECT_EQ(chunk->GetSetupCalls(), c.setup);
    // Starting from -1 separates a read that leaves the value alone from a read that returns 0.
    float rust = -1;
    EXPECT_EQ(chunk->GetChunkProperty(Vak::VelmarBumpGlossMaterial::RustAge(), rust), c.rustAge);
    if (c.rustAge) {
      EXPECT_EQ(rust, 0.0f);
    }
    chunk->ReleaseReference();
  }
}

// The material counts as loaded only once slot 12 holds a texture. A chunk made with vertex usage
// 1 also records SetVertexType(99,0,false). Rendering registers vertex type 99, applies settings 1
// and 2 on stages 0 and 1, and sets one stage texture.
TEST(MultiPFXMaterial, SecondTextureOnStageOneAndItsOwnLayout) {
  Kernel k;
  Family family;
  Vak::Material* multi = family.Make(k, "tmpfx");
  ASSERT_NE(multi, nullptr);
  EXPECT_FALSE(multi->IsLoaded());  // no second texture yet
  OtherTexture(*multi, 12, 1);
  EXPECT_TRUE(multi->IsLoaded());
  Vak::StandardChunkHint hint(1);
  Vak::GeometryChunk* chunk = multi->CreateGeometryChunk(3, 0, 3, 1, 0, hint);
  EXPECT_EQ(chunk->GetSetupCalls(), (std::vector<std::string>{"SetVertexDataDynamic(0,-2,true)",
                                                               "SetVertexDataShared(0,0,false)",
                                                               "SetIndexDataDynamic", "SetVertexType(99,0,false)"}));
  k.display().ClearCalls();
  Vak::LightList lights;
  multi->RenderChunk(k.display(), &k.view, *chunk, lights, Vak::Matrix4());
  const Calls& calls = k.display().GetCalls();
  ExpectCalls(Named(calls, "ApplyTextureStageSetting"),
              {{"ApplyTextureStageSetting", {1, 0}}, {"ApplyTextureStageSetting", {2, 1}}});
  ExpectCalls(Named(calls, "SetStageTexture"), {{"SetStageTexture", {1}}});
  ExpectCalls(Named(calls, "RegisterVertexType"), {{"RegisterVertexType", {99}}});
  chunk->ReleaseReference();
}

} // namespace
