/*
 * Defines the plug-ins that build the Velmar materials from a table of rows. Each row holds a
 * name, capability needs, a fallback, program names, texture-stage settings and a factory.
 * VelmarMaterialPlugin<Base> reads its row: IsSupported tests the display, and CreateMaterial
 * gathers rendering caches. CreateMaterial then creates vertex and pixel programs or stage
 * settings for the row's kind and hands them all to the row's make function. The file also holds
 * the built-in vertex library, the pixel program texts registered by name and the texture-argument
 * presets that settings look up. The plug-in keeps references on caches, programs and settings
 * until destruction.
 */
#include "assets3d/materials/VelmarMaterialPlugins.h"

#include <cstring>
#include <new>

#include "assets3d/materials/VelmarGlossRustMaterial.h"
#include "assets3d/materials/VelmarGroundBaseMaterial.h"
#include "assets3d/materials/VelmarMultiPFXMaterial.h"
#include "assets3d/materials/VelmarNoFogMaterial.h"
#include "engine/dorvix/RenderingCache.h"
#include "engine/dorvix/RenderKernel.h"
#include "engine/dorvix/VertexProgram.h"

namespace Vak {

namespace {

// Capability ids passed to display.SupportsCapability by IsSupported.
constexpr int kCapabilityStageBlend = 1;
constexpr int kCapabilityPixelPrograms = 14;
constexpr int kCapabilityVertexPrograms = 18;

// Up to three preset names share one TextureArgs. Unfilled name entries are null, and
// TextureArgsPreset skips them.
struct Preset {
  const char* names[3];
  TextureArgs args;
};
// Filler for argument slots a preset does not use.
constexpr TexArg kNone{0, 3, 3};
// Searched by TextureArgsPreset; the rows' settings refer to these names for their colour and
// alpha arguments.
const Preset kPresets[] = {
    {{"G1", "G5", "N1"}, {0, 2, ModeType(0), DTexFuncType(1), {0, 0, 0}, {0, 0, 2}, kNone, kNone}},
    {{"G2", "N2"}, {0, 1, ModeType(1), DTexFuncType(0), {0, 1, 0}, kNone, kNone, kNone}},
    {{"G3"}, {1, 1, ModeType(0), DTexFuncType(7), {0, 0, 2}, {0, 0, 0}, {0, 0, 3}, kNone}},
    {{"G4", "G8"}, {1, 1, ModeType(1), DTexFuncType(0), {0, 1, 1}, kNone, kNone, kNone}},
    {{"G6"}, {0, 1, ModeType(1), DTexFuncType(1), {1, 1, 2}, {0, 1, 3}, kNone, kNone}},
    {{"G7"}, {1, 1, ModeType(0), DTexFuncType(7), {0, 0, 3}, {0, 0, 0}, {0, 1, 0}, kNone}},
    {{"M1"}, {0, 2, ModeType(0), DTexFuncType(1), {0, 0, 2}, {0, 0, 0}, kNone, kNone}},
    {{"M2"}, {0, 1, ModeType(1), DTexFuncType(1), {0, 1, 2}, {0, 1, 0}, kNone, kNone}},
    {{"M3"}, {1, 1, ModeType(0), DTexFuncType(0), {0, 0, 0}, kNone, kNone, kNone}},
    {{"M4"}, {1, 1, ModeType(1), DTexFuncType(1), {0, 1, 0}, {0, 1, 2}, kNone, kNone}},
};

// The body every switch set of the library shares; the header names the
// programs and their switches.
constexpr const char* kVertexLibrary = R"(version 2.0
vertextype "PNTA" position normal texcoord tangent
program "VelmarBump_ParallelLight" ParallelLight OneTex Fog
program "VelmarBump_SpotLight" SpotLight OneTex Fog
program "VelmarBumpGloss_ParallelLight" ParallelLight OneTex Fog SphereMap
program "VelmarBumpGloss_SpotLight" SpotLight OneTex Fog SphereMap
program "VelmarBumpEnv_ParallelLight" ParallelLight OneTex Fog cubeMap
program "VelmarBumpEnv_SpotLight" SpotLight OneTex Fog cubeMap
state mvp modelview texture1
attrib tangent 4
local 4 lightColor
local 5 lightPos
local 6 invLightRadius
local 7 lightDir
local 8 lightAmb
local 9 basisX
local 10 basisY
local 11 basisZ
local 12 globalAmb
local 13 viewPos
body
  binormal = cross(normal, tangent)
  basis = (tangent, binormal, normal)
#if ParallelLight
  toLight = lightDir
#endif
#if SpotLight
  toLight = normalize(lightPos - position)
  falloff = saturate((dot(-toLight, lightDir) - invLightRadius.x) * invLightRadius.y)
#endif
  halfAngle = normalize(toLight + normalize(viewPos - position))
  out.position = mvp * position
  out.color0 = basis * toLight * 0.5 + 0.5
  out.color1 = falloff
  out.texcoord0 = texcoord
  out.texcoord1 = texcoord
  out.texcoord2 = basis * halfAngle
#if SphereMap
  out.texcoord3 = spheremap(modelview * normal)
#endif
#if cubeMap
  out.texcoord3 = texture1 * reflect(modelview * position, modelview * normal)
#endif
  out.fog = (modelview * position).z
)";

// Diffuse is the saturated dot of the bump normal and the light vector in v0, scaled by c0 with c1
// added, then doubled times the base. Bump alpha times c2 is added as specular, and c0.a sets the
// alpha. Registered for both the bump and environment parallel programs.
constexpr const char* kBumpParallel = R"(version 1.1
const 0 LightDiff 0 0 0 1
const 1 LightAmb 0 0 0 1 ; alpha must be 1
const 2 Specular 0.9 0.9 0.9 0.75
tex t0 ; base
tex t1 ; bump: normal, gloss in alpha
dp3_sat r0, t1_bx2, v0_bx2
mad r0, r0, c0, c1
mul_x2 r0, r0, t0
mul r1, t1.a, c2
add r0.rgb, r0, r1
+mov r0.a, c0.a
)";

// Spot-light combiner for the environment form; c0, c1 and c2 match what SetSpotConstants loads
// with specular register 2.
constexpr const char* kEnvSpot = R"(version 1.1
const 0 LightDiff 0 0 0 1
const 1 LightAmb 0 0 0 1 ; alpha must be 1
const 2 Specular 0.9 0.9 0.9 0.75
tex t0 ; base
tex t1 ; bump: normal, gloss in alpha
tex t2 ; half angle
dp3_sat r1, t1_bx2, t2_bx2
mul r1, r1, t1.a
dp3_sat r0, t1_bx2, v0_bx2
add r0, c0, c1
mul_x2 r0, r0, t0
mad r1, r1, r1, -c2.a
lrp r1, v1.a, r1, v1
add r0.rgb, r0, r1
+mov r0.a, c0.a
)";

// Lerps by c2 between the lit base and the stage 3 gloss map times c3. With c2 = 1 the gloss map
// fully replaces the lit base, and with 0 the lit base is left as it is.
constexpr const char* kGloss = R"(version 1.1
const 0 LightDiff 0 0 0 1
const 1 LightAmb 0 0 0 1
const 2 Lerp 0 0 1 1
const 3 Specular 0.9 0.9 0.9 0.75
tex t0 ; base
tex t1 ; bump: normal, gloss in alpha
tex t3 ; gloss map
dp3_sat r0, t1_bx2, v0_bx2
mad r0, r0, c0, c1
mul_x2 r0, r0, t0
mul r1, t3, c3
lrp r0.rgb, c2, r1, r0
+mov r0.a, c0.a
)";

// Pulls the lit base toward the rgb of c2 by the amount in c2.a.
constexpr const char* kRust = R"(version 1.1
const 0 LightDiff 0 0 0 1
const 1 LightAmb 0 0 0 1
const 2 RustColor 0 0 1 1
const 3 Specular 0.9 0.9 0.9 0.75
tex t0 ; base
tex t1 ; bump: normal, gloss in alpha
dp3_sat r0, t1_bx2, v0_bx2
mad r0, r0, c0, c1
mul_x2 r0, r0, t0
lrp r0.rgb, c2.a, c2, r0
+mov r0.a, c0.a
)";

struct PixelProgram {
  const char* name;
  const char* text;
};
const PixelProgram kPixelPrograms[] = {
    {"VelmarBumpMat_ParallelLight", kBumpParallel},   {"VelmarBumpEnvMat_ParallelLight", kBumpParallel},
    {"VelmarBumpEnvMat_SpotLight", kEnvSpot},          {"VelmarBumpGlossMat_ParallelLight", kGloss},
    {"VelmarBumpGlossMat_SpotLight", kGloss},          {"VelmarBumpRustMat_ParallelLight", kRust},
};

// Releases the cache if it is held and nulls the pointer, so the destructor can call this on every
// cache without checks.
void Take(RenderingCache*& cache) {
  if (cache) cache->ReleaseReference();
  cache = nullptr;
}

} // namespace

// The shared vertex library, exported for use outside this file.
const char* const kVelmarBumpVertexLibrary = kVertexLibrary;

// Exact-name linear search that returns null for names with no built-in text; SetUpPrograms then
// registers nothing for that name.
const char* BuiltInPixelProgram(const char* name) {
  for (const PixelProgram& program : kPixelPrograms)
    if (std::strcmp(program.name, name) == 0) return program.text;
  return nullptr;
}

// An unknown name falls back to the first preset's arguments instead of failing, so a name not in
// the table gets G1's arguments.
const TextureArgs& TextureArgsPreset(const char* name) {
  for (const Preset& preset : kPresets)
    for (const char* n : preset.names)
      if (n && std::strcmp(n, name) == 0) return preset.args;
  return kPresets[0].args;
}

// ---------------------------------------------------------------- plug-in

template <typename Base>
VelmarMaterialPlugin<Base>::VelmarMaterialPlugin(const MaterialPluginRow& row)
    : Base(row.name, UId(row.id)), row_(row) {}

// Tears down in this order: programs, then settings, then caches in the reverse of the kBump
// gather order.
template <typename Base>
VelmarMaterialPlugin<Base>::~VelmarMaterialPlugin() {
  ReleasePrograms();
  // The display may be gone by now: the settings are let go on their own.
  for (unsigned i = count_; i-- > 0;) settings_[i]->ReleaseReference();
  Take(chunks_);
  Take(mask_);
  Take(blend_);
}

template <typename Base>
RenderingCache* VelmarMaterialPlugin<Base>::GetAlphaBlendCache() const {
  // On a OneTextureMaterialPlugin base the base's cache is used; otherwise it is the one gathered
  // by GatherCaches.
  if constexpr (kOnOneTextureBase) return Base::GetAlphaBlendCache();
  return blend_;
}

template <typename Base>
RenderingCache* VelmarMaterialPlugin<Base>::GetAlphaMaskCache() const {
  if constexpr (kOnOneTextureBase) return Base::GetAlphaMaskCache();
  return mask_;
}

template <typename Base>
RenderingCache* VelmarMaterialPlugin<Base>::GetMaterialChunkCache() const {
  if constexpr (kOnOneTextureBase) return Base::GetMaterialChunkCache();
  return chunks_;
}

// Every capability that is not negative must be supported, and -1 entries are skipped. A positive
// stagesAbove needs strictly more stages, so 1 means at least 2. On failure the row's fallback
// name is written out.
template <typename Base>
bool VelmarMaterialPlugin<Base>::IsSupported(Display& display, PString& fallback) {
  bool offered = true;
  for (int capability : row_.capabilities)
    offered = offered && (capability < 0 || display.SupportsCapability(capability));
  if (offered && row_.stagesAbove > 0) offered = display.GetNumTextureStages() > row_.stagesAbove;
  if (offered) return true;
  fallback = row_.fallback;
  return false;
}

template <typename Base>
bool VelmarMaterialPlugin<Base>::GatherCaches(RenderKernel* kernel) {
  // Bump rows gather once, keyed on blend_. They fail only when no kernel is given and nothing has
  // been gathered yet.
  if (row_.kind == MaterialPluginRow::Kind::kBump) {
    if (blend_) return true;
    if (!kernel) return false;
    RenderingCacheManager& caches = kernel->GetRenderingCacheManager();
    blend_ = this->template GatherCache<AlphaBlendCache>(caches, AlphaBlendCache::AlphaBlendCacheID());
    mask_ = this->template GatherCache<AlphaMaskCache>(caches, AlphaMaskCache::AlphaMaskCacheID());
    chunks_ = this->template GatherCache<MaterialChunkCache>(caches, MaterialChunkCache::MaterialChunkCacheID());
    return true;
  }
  // Stage settings: without a kernel it goes on with nothing gathered, and
  // settings that cannot be had are not asked for again.
  if (!kernel || chunks_) return true;
  // The other kinds also record the display and build the row's settings. MakeSettings' result is
  // not checked here.
  RenderingCacheManager& caches = kernel->GetRenderingCacheManager();
  chunks_ = this->template GatherCache<MaterialChunkCache>(caches, MaterialChunkCache::MaterialChunkCacheID());
  mask_ = this->template GatherCache<AlphaMaskCache>(caches, AlphaMaskCache::AlphaMaskCacheID());
  blend_ = this->template GatherCache<AlphaBlendCache>(caches, AlphaBlendCache::AlphaBlendCacheID());
  display_ = &kernel->GetDisplay();
  MakeSettings();
  return true;
}

template <typename Base>
bool VelmarMaterialPlugin<Base>::SetUpPrograms(RenderKernel* kernel) {
  // Returns early once the four primary programs exist; second_ is not checked.
  if (programs_.parallelVertex && programs_.parallelPixel && programs_.spotVertex && programs_.spotPixel)
    return true;
  const MaterialPluginRow::Programs& names = row_.programs;
  // Built-in texts are registered on every call that gets this far, before the kernel is checked.
  VertexProgramManager::RegisterBuiltInPrograms("VelmarBumpMaterial_Vtx", kVertexLibrary);
  for (unsigned i = 0; i < names.count; ++i)
    if (const char* text = BuiltInPixelProgram(names.pixel[i])) TextureCombinerManager::RegisterBuiltInPrograms(names.pixel[i], text);
  if (!kernel) return false;
  Display& display = kernel->GetDisplay();
  VertexProgramManager* vertexManager = display.GetVertexProgramManager();
  TextureCombinerManager* pixelManager = display.GetTextureCombinerManager();
  if (!vertexManager || !pixelManager) return false;
  // Program index 0 and 1 fill programs_ and index 2 and 3 fill second_. So a count of 4, as in
  // kBumpGloss, fills the rust set, while a count of 2 leaves second_ empty.
  VertexProgram** vertex[4] = {&programs_.parallelVertex, &programs_.spotVertex, &second_.parallelVertex,
                               &second_.spotVertex};
  TextureCombiner** pixel[4] = {&programs_.parallelPixel, &programs_.spotPixel, &second_.parallelPixel,
                                &second_.spotPixel};
  ProgramResult result;
  // The first nonzero Create result stops setup; CreateMaterial then releases whatever was made.
  for (unsigned i = 0; i < names.count; ++i)
    if (vertexManager->Create(result, kernel, *vertex[i], "VelmarBumpMaterial_Vtx", names.vertex[i], 99, 0, nullptr,
                              nullptr) != 0)
      return false;
  for (unsigned i = 0; i < names.count; ++i)
    if (pixelManager->Create(result, kernel, *pixel[i], names.pixel[i], nullptr) != 0) return false;
  return true;
}

template <typename Base>
void VelmarMaterialPlugin<Base>::ReleasePrograms() {
  // Releases both sets and nulls each pointer, so a repeated call does nothing and SetUpPrograms
  // will rebuild.
  for (BumpPrograms* set : {&programs_, &second_}) {
    for (VertexProgram** p : {&set->parallelVertex, &set->spotVertex})
      if (*p) (*p)->ReleaseReference(), *p = nullptr;
    for (TextureCombiner** p : {&set->parallelPixel, &set->spotPixel})
      if (*p) (*p)->ReleaseReference(), *p = nullptr;
  }
}

// All of the row's settings, or none: a failed one lets go of those before it.
template <typename Base>
bool VelmarMaterialPlugin<Base>::MakeSettings() {
  // Settings are made only once; a nonzero count means they already exist.
  if (count_ != 0) return true;
  for (unsigned i = 0; i < row_.settingCount; ++i) {
    const MaterialPluginRow::Setting& setting = row_.settings[i];
    // Each setting's colour and alpha names are resolved through TextureArgsPreset, so unknown
    // names still get arguments.
    settings_[count_] = display_->CreateTextureStageSetting(setting.stage, TextureArgsPreset(setting.colour),
                                                            TextureArgsPreset(setting.alpha));
    if (!settings_[count_]) {
      ReleaseSettings();
      return false;
    }
    ++count_;
  }
  return true;
}

template <typename Base>
void VelmarMaterialPlugin<Base>::ReleaseSettings() {
  // Releases in reverse order through the recorded display and resets the count even when there is
  // no display.
  for (unsigned i = count_; i-- > 0;) {
    if (display_) display_->ReleaseTextureStageSetting(settings_[i]);
    settings_[i] = nullptr;
  }
  count_ = 0;
}

template <typename Base>
bool VelmarMaterialPlugin<Base>::MakeOwnSettings(RenderKernel* kernel) {
  if (count_ != 0) return true;
  // kernel is dereferenced, so it must not be null here.
  display_ = &kernel->GetDisplay();
  return MakeSettings();
}

template <typename Base>
Material* VelmarMaterialPlugin<Base>::CreateMaterial(MaterialManager* manager, RenderKernel* kernel) {
  TextureStageSetting* baseSetting = nullptr;
  // Bump rows need caches and programs, one-texture rows need the base plug-in's resources, and
  // stage rows only gather caches, ignoring the result.
  switch (row_.kind) {
  case MaterialPluginRow::Kind::kBump:
    if (!GatherCaches(kernel)) return nullptr;
    if (!SetUpPrograms(kernel)) {
      ReleasePrograms();
      return nullptr;
    }
    break;
  case MaterialPluginRow::Kind::kOneTexture:
    if constexpr (kOnOneTextureBase) {
      if (!this->CreatePluginResources(kernel)) return nullptr;
      baseSetting = this->GetBaseSetting();
    } else {
      // A one-texture row on a plug-in without the one-texture base cannot be built.
      return nullptr;
    }
    break;
  case MaterialPluginRow::Kind::kStages:
    GatherCaches(kernel);
    break;
  }
  const MaterialPluginParts parts{this->GetName(),  GetAlphaBlendCache(), GetAlphaMaskCache(), GetMaterialChunkCache(),
                                  programs_,        second_,              settings_,           count_,
                                  baseSetting};
  // On success the material is tied to this plug-in through Assign; a null result is returned as
  // it is.
  Material* material = row_.make(parts, manager, kernel);
  if (material) material->Assign(this);
  return material;
}

// Explicit instantiations for the two bases the plug-ins below derive from.
template class VelmarMaterialPlugin<MaterialPlugin>;
template class VelmarMaterialPlugin<OneTextureMaterialPlugin>;

bool VelmarOneTextureMaterialPlugin::CreatePluginResources(RenderKernel* kernel) {
  // Settings are made only after the base resources succeed.
  return OneTextureMaterialPlugin::CreatePluginResources(kernel) && MakeOwnSettings(kernel);
}

// ------------------------------------------------- the plug-ins and rows

namespace {
using Kind = MaterialPluginRow::Kind;
// Fallback name for rows that drop to the plain one-texture material.
constexpr const char* kOneTex = OneTextureMaterial::UNDECORATED_TYPE;
} // namespace

// nothrow new returns null on allocation failure, which CreateMaterial passes back without calling
// Assign.
static Material* MakeBumpGloss(const MaterialPluginParts& p, MaterialManager* m, RenderKernel* k) {
  return new (std::nothrow)
      VelmarBumpGlossMaterial(p.name, m, k, p.blend, p.mask, p.chunks, p.programs, p.second);
}

// Four programs: the gloss pair fills programs_, and the rust pair fills second_, which
// MakeBumpGloss hands over as the rust set.
static constexpr MaterialPluginRow kBumpGloss{
    .name = "tbumpgloss",
    .id = "F7478888-C721-48AB-B3C0-19621E66554E",
    .kind = Kind::kBump,
    .capabilities = {kCapabilityVertexPrograms, kCapabilityPixelPrograms},
    .fallback = "tglossrust",
    .programs = {.vertex = {"VelmarBumpGloss_ParallelLight", "VelmarBumpGloss_SpotLight", "VelmarBump_ParallelLight",
                            "VelmarBump_SpotLight"},
                 .pixel = {"VelmarBumpGlossMat_ParallelLight", "VelmarBumpGlossMat_SpotLight",
                           "VelmarBumpRustMat_ParallelLight", "VelmarBumpRustMat_ParallelLight"},
                 .count = 4},
    .make = MakeBumpGloss,
};
VelmarBumpGlossMaterialPlugin::VelmarBumpGlossMaterialPlugin() : VelmarMaterialPlugin(kBumpGloss) {}

static Material* MakeBump(const MaterialPluginParts& p, MaterialManager* m, RenderKernel* k) {
  return new (std::nothrow) VelmarBumpMaterial(p.name, m, k, p.blend, p.mask, p.chunks, p.programs);
}

// Two programs; it falls back to the plain one-texture material.
static constexpr MaterialPluginRow kBump{
    .name = "tbumptex",
    .id = "E34011F3-C721-48ba-B3C0-19621E408CBD",
    .kind = Kind::kBump,
    .capabilities = {kCapabilityVertexPrograms, kCapabilityPixelPrograms},
    .fallback = kOneTex,
    .programs = {.vertex = {"VelmarBump_ParallelLight", "VelmarBump_SpotLight"},
                 .pixel = {"VelmarBumpMat_ParallelLight", "VelmarBumpMat_ParallelLight"},
                 .count = 2},
    .make = MakeBump,
};
VelmarBumpMaterialPlugin::VelmarBumpMaterialPlugin() : VelmarMaterialPlugin(kBump) {}

static Material* MakeBumpEnv(const MaterialPluginParts& p, MaterialManager* m, RenderKernel* k) {
  return new (std::nothrow) VelmarBumpEnvMaterial(p.name, m, k, p.blend, p.mask, p.chunks, p.programs);
}

// Two programs; it falls back to the one-texture no-alpha material.
static constexpr MaterialPluginRow kBumpEnv{
    .name = "tbumpenv",
    .id = "0ECEE41C-76E7-47fd-ADBB-0E938E809C03",
    .kind = Kind::kBump,
    .capabilities = {kCapabilityVertexPrograms, kCapabilityPixelPrograms},
    .fallback = "tonetexnoalpha",
    .programs = {.vertex = {"VelmarBumpEnv_ParallelLight", "VelmarBumpEnv_SpotLight"},
                 .pixel = {"VelmarBumpEnvMat_ParallelLight", "VelmarBumpEnvMat_SpotLight"},
                 .count = 2},
    .make = MakeBumpEnv,
};
VelmarBumpEnvMaterialPlugin::VelmarBumpEnvMaterialPlugin() : VelmarMaterialPlugin(kBumpEnv) {}

// Passes the first setting, or null if none was made.
static Material* MakeNoAlpha(const MaterialPluginParts& p, MaterialManager* m, RenderKernel*) {
  return new (std::nothrow) VelmarOneTexNoAlphaMaterial(p.name, m, p.blend, p.chunks,
                                                        p.settingCount > 0 ? p.settings[0] : nullptr);
}

// One stage-0 setting using preset N1 for colour and N2 for alpha.
static constexpr MaterialPluginRow kOneTexNoAlpha{
    .name = "tonetexnoalpha",
    .id = "4BB6C98F-6FDF-4cb9-9CE2-7E40B2A78626",
    .kind = Kind::kOneTexture,
    .settings = {{0, "N1", "N2"}},
    .settingCount = 1,
    .make = MakeNoAlpha,
};
VelmarOneTexNoAlphaMaterialPlugin::VelmarOneTexNoAlphaMaterialPlugin() : VelmarOneTextureMaterialPlugin(kOneTexNoAlpha) {}

static Material* MakeGlossRust(const MaterialPluginParts& p, MaterialManager* m, RenderKernel*) {
  return new (std::nothrow)
      VelmarGlossRustMaterial(p.name, m, p.blend, p.mask, p.chunks, p.settings, p.settingCount);
}

// The -1 capability is skipped by IsSupported. The four settings alternate between stage 0 and
// stage 1.
static constexpr MaterialPluginRow kGlossRust{
    .name = "tglossrust",
    .id = "AFCA4E1B-811A-56EE-89E4-CAB13F9B6712",
    .kind = Kind::kOneTexture,
    .capabilities = {kCapabilityStageBlend, -1},
    .fallback = kOneTex,
    .settings = {{0, "G1", "G2"}, {1, "G3", "G4"}, {0, "G5", "G6"}, {1, "G7", "G8"}},
    .settingCount = 4,
    .make = MakeGlossRust,
};
VelmarGlossRustMaterialPlugin::VelmarGlossRustMaterialPlugin() : VelmarOneTextureMaterialPlugin(kGlossRust) {}

static Material* MakeMultiPFX(const MaterialPluginParts& p, MaterialManager* m, RenderKernel*) {
  // Reads the first two settings without checking settingCount.
  return new (std::nothrow)
      VelmarMultiPFXMaterial(p.name, m, p.blend, p.mask, p.chunks, p.settings[0], p.settings[1]);
}

// A stages row that needs at least two texture stages and no listed capabilities.
static constexpr MaterialPluginRow kMultiPFX{
    .name = "tmpfx",
    .id = "643AFE90-426A-46EE-C19F-FFA0A471ABD7",
    .kind = Kind::kStages,
    .stagesAbove = 1,
    .fallback = kOneTex,
    .settings = {{0, "M1", "M2"}, {1, "M3", "M4"}},
    .settingCount = 2,
    .make = MakeMultiPFX,
};
VelmarMultiPFXMaterialPlugin::VelmarMultiPFXMaterialPlugin() : VelmarMaterialPlugin(kMultiPFX) {}

static Material* MakeNoFog(const MaterialPluginParts& p, MaterialManager* m, RenderKernel*) {
  // Uses the base plug-in's own setting rather than any from this row.
  return new (std::nothrow) VelmarNoFogMaterial(p.name, m, p.mask, p.chunks, p.baseSetting);
}

static constexpr MaterialPluginRow kNoFog{
    .name = "nofogtex",
    .id = "AB84944B-00A6-4a18-8BAF-4664E98075AA",
    .kind = Kind::kOneTexture,
    .make = MakeNoFog,
};
VelmarNoFogMaterialPlugin::VelmarNoFogMaterialPlugin() : VelmarOneTextureMaterialPlugin(kNoFog) {}

// The ground base has a name but no plug-in: it is only a base class.
const MaterialPluginRow* const kMaterialPlugins[7] = {&kBumpGloss,     &kBump,     &kBumpEnv, &kOneTexNoAlpha,
                                                      &kGlossRust,     &kMultiPFX, &kNoFog};

// Exact-name search over the row table that returns null when no row matches; "tbumpenv", for
// example, finds kBumpEnv.
const MaterialPluginRow* FindMaterialPlugin(const char* name) {
  for (const MaterialPluginRow* row : kMaterialPlugins)
    if (std::strcmp(row->name, name) == 0) return row;
  return nullptr;
}


// ---------------------------------------------------------- registration

void RegisterMaterialPlugins() {
  // Each registers itself; the plug-in system keeps the reference.
  new (std::nothrow) VelmarBumpGlossMaterialPlugin;
  // A failed nothrow allocation returns null without running the constructor, so that material
  // simply goes unregistered.
  new (std::nothrow) VelmarBumpMaterialPlugin;
  new (std::nothrow) VelmarBumpEnvMaterialPlugin;
  new (std::nothrow) VelmarOneTexNoAlphaMaterialPlugin;
  new (std::nothrow) VelmarGlossRustMaterialPlugin;
  new (std::nothrow) VelmarMultiPFXMaterialPlugin;
  new (std::nothrow) VelmarNoFogMaterialPlugin;
}

} // namespace Vak
