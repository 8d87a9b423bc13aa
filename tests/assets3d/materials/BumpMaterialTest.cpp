// Light gathering and the calls the bump materials make of the display.
#include <cmath>
#include <numbers>

#include "assets3d/materials/VelmarBumpMaterial.h"
#include "assets3d/materials/VelmarMaterialPlugins.h"
#include "engine/dorvix/RenderHook.h"
#include "tests/assets3d/materials/MaterialTestSupport.h"

namespace {

using namespace materials_test;
using Vak::Colour;
using Vak::Light;

// The cases below use kind 3 as a parallel light, 2 as a spot and 0 as an ambient light; only
// kind, ambient and diffuse are set.
Light Make(int kind, Colour ambient, Colour diffuse) {
  Light light;
  light.kind = kind;
  light.ambient = ambient;
  light.diffuse = diffuse;
  return light;
}

struct GatherCase {
  const char* what;
  std::vector<Light> lights;
  // The expected ambient sum, the global ambient of 0.1 included.
  Colour ambient;
  int parallel;  // index in `lights`, -1 for none
  int spot;
};

// Worked: with two parallel lights the ambient is 0.1 + (0.1, 0, 0) + (0, 0.1, 0) = (0.2, 0.2,
// 0.1). An ambient light gives 0.1 + (0.2, 0.3, 0.4). Spot ambients are left out of the sum.
TEST(BumpMaterial, GathersLights) {
  const Colour none{0, 0, 0, 0};
  const GatherCase cases[] = {
      {"no lights keeps the global ambient", {}, {0.1f, 0.1f, 0.1f, 1}, -1, -1},
      {"two parallel lights use the brighter",
       {Make(3, {0.1f, 0, 0, 0}, {0.2f, 0.2f, 0.2f, 1}), Make(3, {0, 0.1f, 0, 0}, {0.5f, 0.1f, 0.1f, 1})},
       {0.2f, 0.2f, 0.1f, 1},
       1,
       -1},
      {"a tie keeps the first",
       {Make(3, none, {0.3f, 0, 0, 1}), Make(3, none, {0, 0, 0.3f, 1})}, {0.1f, 0.1f, 0.1f, 1}, 0, -1},
      {"spot lights never add to the ambient sum",
       {Make(2, {0.5f, 0.5f, 0.5f, 0}, {0.1f, 0, 0, 1}), Make(2, {0.5f, 0.5f, 0.5f, 0}, {0.9f, 0, 0, 1})},
       {0.1f, 0.1f, 0.1f, 1},
       -1,
       1},
      {"ambient lights add and are never main",
       {Make(0, {0.2f, 0.3f, 0.4f, 0}, {1, 1, 1, 1})}, {0.3f, 0.4f, 0.5f, 1}, -1, -1},
  };
  for (const GatherCase& c : cases) {
    SCOPED_TRACE(c.what);
    Kernel k;
    k.display().SetGlobalAmbient({0.1f, 0.1f, 0.1f, 1});
    Vak::LightList list;
    // The list holds pointers into c.lights, so the gathered picks can be checked by address.
    for (const Light& light : c.lights) list.push_back(&light);
    const Vak::GatheredLights gathered = Vak::GatherLights(k.display(), list);
    EXPECT_NEAR(gathered.ambient.r, c.ambient.r, 1e-6);
    EXPECT_NEAR(gathered.ambient.g, c.ambient.g, 1e-6);
    EXPECT_NEAR(gathered.ambient.b, c.ambient.b, 1e-6);
    // Compared by identity: the pick must be that very element, not an equal copy.
    EXPECT_EQ(gathered.parallel, c.parallel < 0 ? nullptr : &c.lights[c.parallel]);
    EXPECT_EQ(gathered.spot, c.spot < 0 ? nullptr : &c.lights[c.spot]);
  }
}

// A material made by its plug-in for the kernel; both released at the end.
struct Made {
  // The plug-in comes from NewPlugin and makes the material for the kernel's material manager; the
  // material may be null, which tests check with ASSERT_NE.
  Made(Kernel& k, const char* type) : plugin(NewPlugin(type)) {
    material = plugin->CreateMaterial(&k.kernel.GetMaterialManager(), &k.kernel);
  }
  ~Made() {
    // The material is released before its plug-in.
    if (material) material->ReleaseReference();
    plugin->ReleaseReference();
  }
  Vak::MaterialPlugin* plugin;
  Vak::Material* material;
};

struct Scene {
  Scene() {
    parallel.kind = Light::kParallel;
    parallel.ambient = {0.1f, 0.1f, 0.1f, 0};
    parallel.diffuse = {0.8f, 0.6f, 0.4f, 1};
    parallel.specular = {1, 1, 1, 1};
    // The direction has length 2, and the pass sends it as the unit (0, 0, −1); the spot's (0, 3,
    // 0) likewise goes out as (0, 1, 0).
    parallel.direction = {0, 0, -2};
    spot.kind = Light::kSpot;
    spot.ambient = {0.7f, 0.7f, 0.7f, 0};
    spot.diffuse = {0.5f, 0.5f, 0.5f, 1};
    spot.specular = {0.2f, 0.4f, 0.6f, 1};
    // The angle reaches the shader as cos 60° = 0.5 and radius 4 as 1 / 4 = 0.25 (vertex register
    // 6 of the spot pass).
    spot.spotAngle = 60;
    spot.radius = 4;
    spot.position = {1, 2, 3};
    spot.direction = {0, 3, 0};
  }
  Light parallel, spot;
};

void Prepare(Vak::Material& material) {
  Vak::DisplayMaterial look = material.GetDisplayMaterialProperties();
  // A material specular of 0.5 makes the pixel specular register the light's specular halved: (1,
  // 1, 1) gives 0.5 and (0.2, 0.4, 0.6) gives (0.1, 0.2, 0.3).
  look.specular = {0.5f, 0.5f, 0.5f, 1};
  material.SetDisplayMaterialProperties(look);
}

// Vertex register 7 holds the unit light direction and 13 the camera; pixel register 0 holds the
// diffuse, 2 the specular and 1 the ambient. The draw sits between BeginCombiner and EndCombiner.
// Stage clears are left for each caller to append.
Calls ParallelPass() {
  const std::string vtx = "SetLocalConstant:VelmarBump_ParallelLight";
  const std::string pix = "SetConstantRegister:VelmarBumpMat_ParallelLight";
  std::vector<double> world = IdentityArgs();
  return {
      {"ClearStageTexture", {0}},
      {"SetStageTexture", {1}},
      {vtx, {7, 0, 0, -1, 0}},
      {pix, {0, 0.8, 0.6, 0.4, 1}},
      {vtx, {13, 0, 0, 0, 0}},
      {pix, {2, 0.5, 0.5, 0.5, 0.75}},
      {pix, {1, 0.1, 0.1, 0.1, 1}},
      {"SetWorldTransform", world},
      {"BeginCombiner:VelmarBumpMat_ParallelLight", {}},
      {"RenderGeometry:VelmarBump_ParallelLight", {0}},
      {"EndCombiner:VelmarBumpMat_ParallelLight", {}},
  };
}

// With only a parallel light there is no spot pass and no blend call.
TEST(BumpMaterial, DrawsTheParallelPass) {
  Kernel k;
  Made made(k, "tbumptex");
  ASSERT_NE(made.material, nullptr);
  Prepare(*made.material);
  Scene scene;
  Vak::LightList lights{&scene.parallel};
  Vak::GeometryChunk* chunk = made.material->CreateGeometryChunk(3, 0, 3, 1, 0, Vak::StandardChunkHint());
  k.display().ClearCalls();
  made.material->RenderChunk(k.display(), &k.view, *chunk, lights, Vak::Matrix4());
  Calls expected = ParallelPass();
  expected.push_back({"ClearStageTexture", {1}});
  expected.push_back({"ClearStageTexture", {0}});
  ExpectCalls(k.display().GetCalls(), expected);
  chunk->ReleaseReference();
}

// The spot is listed first, yet the parallel pass draws first; the spot pass follows.
TEST(BumpMaterial, AddsTheSpotPassBlendedAndRestoresBlending) {
  Kernel k;
  Made made(k, "tbumptex");
  Prepare(*made.material);
  Scene scene;
  Vak::LightList lights{&scene.spot, &scene.parallel};
  Vak::GeometryChunk* chunk = made.material->CreateGeometryChunk(3, 0, 3, 1, 0, Vak::StandardChunkHint());
  // (2, 5) is set before ClearCalls, so it is not recorded, but the spot pass restores it
  // afterwards.
  k.display().SetAlphaBlendFunction(2, 5);
  k.display().ClearCalls();
  made.material->RenderChunk(k.display(), &k.view, *chunk, lights, Vak::Matrix4());

  const std::string vtx = "SetLocalConstant:VelmarBump_SpotLight";
  const std::string pix = "SetConstantRegister:VelmarBumpMat_ParallelLight";
  const double cosine = std::cos(60 * std::numbers::pi / 180);
  Calls expected = ParallelPass();
  // The spot pass draws additively with blend function (4, 1), sends its position in register 5,
  // and sends a zero ambient in pixel register 1, so the ambient is added only once.
  const Calls spot = {
      {"SetAlphaBlendMode", {1}},
      {"SetAlphaBlendFunction", {4, 1}},
      {vtx, {7, 0, 1, 0, 0}},
      {vtx, {13, 0, 0, 0, 0}},
      {vtx, {5, 1, 2, 3, 0}},
      {vtx, {6, cosine, 0.25, 0, 0}},
      {pix, {0, 0.5, 0.5, 0.5, 1}},
      {pix, {1, 0, 0, 0, 1}},
      {pix, {2, 0.1, 0.2, 0.3, 0.75}},
      {"BeginCombiner:VelmarBumpMat_ParallelLight", {}},
      {"RenderGeometry:VelmarBump_SpotLight", {0}},
      {"EndCombiner:VelmarBumpMat_ParallelLight", {}},
      {"SetAlphaBlendMode", {0}},
      {"SetAlphaBlendFunction", {2, 5}},
      {"ClearStageTexture", {1}},
      {"ClearStageTexture", {0}},
  };
  expected.insert(expected.end(), spot.begin(), spot.end());
  ExpectCalls(k.display().GetCalls(), expected);
  chunk->ReleaseReference();
}

// Chunks 0 and 2 have a spot, so three parallel draws come first, then two spot draws.
TEST(BumpMaterial, SeveralChunksDrawEveryParallelPassBeforeTheSpotPasses) {
  Kernel k;
  Made made(k, "tbumptex");
  Scene scene;
  Vak::LightList withSpot{&scene.parallel, &scene.spot};
  Vak::LightList parallelOnly{&scene.parallel};
  Vak::GeometryChunk* chunks[3];
  for (auto*& chunk : chunks) chunk = made.material->CreateGeometryChunk(3, 0, 3, 1, 0, Vak::StandardChunkHint());
  const Vak::LightList* lights[3] = {&withSpot, &parallelOnly, &withSpot};
  const Vak::Matrix4 transforms[3];
  k.display().ClearCalls();
  made.material->RenderNumChunks(k.display(), &k.view, chunks, lights, transforms, 3);
  const std::string parallel = "RenderGeometry:VelmarBump_ParallelLight";
  const std::string spot = "RenderGeometry:VelmarBump_SpotLight";
  ExpectCalls(Named(k.display().GetCalls(), "RenderGeometry"),
              {{parallel, {0}}, {parallel, {0}}, {parallel, {0}}, {spot, {0}}, {spot, {0}}});
  // Each spot pass brackets its draw with (4, 1) and a restore; the restore reads (0, 0), while
  // the earlier test that set (2, 5) saw (2, 5).
  ExpectCalls(Named(k.display().GetCalls(), "SetAlphaBlendFunction"),
              {{"SetAlphaBlendFunction", {4, 1}}, {"SetAlphaBlendFunction", {0, 0}},
               {"SetAlphaBlendFunction", {4, 1}}, {"SetAlphaBlendFunction", {0, 0}}});
  for (auto* chunk : chunks) chunk->ReleaseReference();
}

TEST(BumpMaterial, DrawsNothingWithoutAView) {
  Kernel k;
  Made made(k, "tbumptex");
  Scene scene;
  Vak::LightList lights{&scene.parallel, &scene.spot};
  Vak::GeometryChunk* chunk = made.material->CreateGeometryChunk(3, 0, 3, 1, 0, Vak::StandardChunkHint());
  k.display().ClearCalls();
  // With a null view, none of the three entry points records any call, stage textures included.
  made.material->RenderChunk(k.display(), nullptr, *chunk, lights, Vak::Matrix4());
  made.material->RenderPrimitives(k.display(), nullptr, *chunk, lights, Vak::Matrix4(), 0, 1);
  Vak::GeometryChunk* const chunks[1] = {chunk};
  const Vak::LightList* const lists[1] = {&lights};
  const Vak::Matrix4 transforms[1];
  made.material->RenderNumChunks(k.display(), nullptr, chunks, lists, transforms, 1);
  EXPECT_TRUE(k.display().GetCalls().empty()) << Describe(k.display().GetCalls());
  chunk->ReleaseReference();
}

// Worked: the rotation R = [[0,−1],[1,0]] maps the light direction (1, 0, 0) back through Rᵀ to
// (0, −1, 0). The view translation −5 on y puts the camera at (0, 5, 0), so Rᵀ((0, 5) − (10, 0)) =
// Rᵀ(−10, 5) = (5, 10).
TEST(BumpMaterial, PlacesLightsAndCameraInObjectSpace) {
  Kernel k;
  Made made(k, "tbumptex");
  Scene scene;
  scene.parallel.direction = {1, 0, 0};
  Vak::LightList lights{&scene.parallel};
  // The chunk sits at x = 10 turned a quarter round z; the camera at y = 5.
  Vak::Matrix4 transform;
  transform.m[0][0] = 0, transform.m[0][1] = -1, transform.m[1][0] = 1, transform.m[1][1] = 0;
  transform.m[0][3] = 10;
  Vak::Matrix4 view;
  view.m[1][3] = -5;
  k.camera.SetViewTransform(view);
  Vak::GeometryChunk* chunk = made.material->CreateGeometryChunk(3, 0, 3, 1, 0, Vak::StandardChunkHint());
  k.display().ClearCalls();
  made.material->RenderChunk(k.display(), &k.view, *chunk, lights, transform);
  const Calls constants = Named(k.display().GetCalls(), "SetLocalConstant");
  // Only a parallel light is given, so only its two local constants are sent.
  ASSERT_EQ(constants.size(), 2u);
  ExpectCalls(constants, {{"SetLocalConstant:VelmarBump_ParallelLight", {7, 0, -1, 0, 0}},
                          {"SetLocalConstant:VelmarBump_ParallelLight", {13, 5, 10, 0, 0}}});
  chunk->ReleaseReference();
}

struct RustCase {
  float rustAge;
  bool glossDrawn;
  double lerp;
};

TEST(BumpGlossMaterial, GlossFadesWithRustAge) {
  // The cases fit a lerp of 1 − 2 × rustAge, with no gloss draw from 0.5 on, where that would
  // reach 0.
  const RustCase cases[] = {{0, true, 1}, {0.25f, true, 0.5}, {0.5f, false, 0}, {0.75f, false, 0}, {1, false, 0}};
  for (const RustCase& c : cases) {
    SCOPED_TRACE(c.rustAge);
    Kernel k;
    Made made(k, "tbumpgloss");
    ASSERT_NE(made.material, nullptr);
    Scene scene;
    Vak::LightList lights{&scene.parallel, &scene.spot};
    Vak::GeometryChunk* chunk = made.material->CreateGeometryChunk(3, 0, 3, 1, 0, Vak::StandardChunkHint());
    // The chunk must accept the RustAge property, or the case means nothing.
    ASSERT_TRUE(chunk->SetChunkProperty(Vak::VelmarBumpGlossMaterial::RustAge(), c.rustAge));
    Vak::DisplayMaterial look = made.material->GetDisplayMaterialProperties();
    look.ambient = {0.2f, 0.3f, 0.4f, 1};
    made.material->SetDisplayMaterialProperties(look);
    k.display().ClearCalls();
    made.material->RenderChunk(k.display(), &k.view, *chunk, lights, Vak::Matrix4());
    const Calls& calls = k.display().GetCalls();
    const Calls draws = Named(calls, "RenderGeometry");
    if (c.glossDrawn) {
      ExpectCalls(draws, {{"RenderGeometry:VelmarBumpGloss_ParallelLight", {0}},
                          {"RenderGeometry:VelmarBumpGloss_SpotLight", {0}}});
      // One (1, 1) and one restore cover both gloss passes, the spot pass too.
      ExpectCalls(Named(calls, "SetAlphaBlendFunction"), {{"SetAlphaBlendFunction", {1, 1}},
                                                          {"SetAlphaBlendFunction", {0, 0}}});
      const Calls lerp = Named(calls, "SetConstantRegister:VelmarBumpGlossMat_ParallelLight");
      ASSERT_FALSE(lerp.empty());
      // Only the first register-2 constant is checked; all four of its components carry the lerp.
      ExpectCalls({lerp.front()}, {{lerp.front().name, {2, c.lerp, c.lerp, c.lerp, c.lerp}}});
    } else {
      EXPECT_TRUE(draws.empty()) << Describe(calls);
    }
    // The ambient colour is (1,1,1,1) only while drawing.
    EXPECT_EQ(made.material->GetDisplayMaterialProperties().ambient, look.ambient);
    chunk->ReleaseReference();
  }
}

TEST(BumpEnvMaterial, EnvironmentMatrix) {
  Kernel k;
  Made made(k, "tbumpenv");
  ASSERT_NE(made.material, nullptr);
  auto& env = static_cast<Vak::VelmarBumpEnvMaterial&>(*made.material);
  // The environment matrix is fixed at construction; these are its rows.
  const float rows[4][4] = {{1, 0, 0, 0}, {0, 0, 1, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}};
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(env.GetEnvironmentMatrix().m[r][c], rows[r][c]) << r << "," << c;

  // The view turns a quarter round z and moves; the stage-1 transform is
  // its rotation transposed, then the environment matrix.
  Vak::Matrix4 view;
  view.m[0][0] = 0, view.m[0][1] = -1, view.m[1][0] = 1, view.m[1][1] = 0;
  view.m[0][3] = 7;
  k.camera.SetViewTransform(view);
  Scene scene;
  Vak::LightList lights{&scene.parallel};
  Vak::GeometryChunk* chunk = made.material->CreateGeometryChunk(3, 0, 3, 1, 0, Vak::StandardChunkHint());
  k.display().ClearCalls();
  made.material->RenderChunk(k.display(), &k.view, *chunk, lights, Vak::Matrix4());
  // (transposed rotation) x environment, worked by hand.
  const std::vector<double> expected{0, 0, 1, 0, -1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1};
  // The first argument is stage 1, followed by the 16 entries row by row.
  std::vector<double> args{1};
  args.insert(args.end(), expected.begin(), expected.end());
  ExpectCalls(Named(k.display().GetCalls(), "SetTextureTransform"), {{"SetTextureTransform", args}});
  ExpectCalls(Named(k.display().GetCalls(), "SetDefaultStageTexture"), {{"SetDefaultStageTexture", {3}}});
  chunk->ReleaseReference();
}

// A host's hook: hands out its texture (or none) and counts the asks.
struct Stage3Hook : Vak::RenderHook {
  Vak::Texture* GetStage3Texture(Vak::Display& display, Vak::View* view) override {
    // Every ask is recorded with the display and view it came with.
    asked.push_back({&display, view});
    return texture;
  }
  Vak::Texture* texture = nullptr;
  std::vector<std::pair<Vak::Display*, Vak::View*>> asked;
};

// Installed for a scope, removed at its end.
struct Installed {
  // Install sets one global hook; the destructor installs null, so no hook outlives the scope.
  explicit Installed(Vak::RenderHook* hook) { Vak::RenderHook::Install(hook); }
  ~Installed() { Vak::RenderHook::Install(nullptr); }
};

// Stage 3 shows the hook's texture when a hook is installed and gives one,
// else the display's default.
TEST(BumpEnvMaterial, StageThreeTakesTheRenderHooksTexture) {
  ASSERT_EQ(Vak::RenderHook::Installed(), nullptr);  // none by default
  Vak::Texture texture(Vak::PString("hooked"));
  struct Case {
    const char* what;
    bool install;
    Vak::Texture* given;
    const char* bound;
  };
  const Case cases[] = {
      {"no hook", false, nullptr, "SetDefaultStageTexture"},
      {"a hook that gives a texture", true, &texture, "SetStageTexture"},
      {"a hook that gives none", true, nullptr, "SetDefaultStageTexture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Kernel k;
    Made made(k, "tbumpenv");
    ASSERT_NE(made.material, nullptr);
    Stage3Hook hook;
    hook.texture = c.given;
    // Built in every case, so a case without a hook still installs null.
    Installed installed(c.install ? &hook : nullptr);
    Scene scene;
    Vak::LightList lights{&scene.parallel};
    Vak::GeometryChunk* chunk = made.material->CreateGeometryChunk(3, 0, 3, 1, 0, Vak::StandardChunkHint());
    k.display().ClearCalls();
    made.material->RenderChunk(k.display(), &k.view, *chunk, lights, Vak::Matrix4());
    Calls stage3;
    for (const Call& call : k.display().GetCalls())
      if (call.name.find("StageTexture") != std::string::npos && call.args.at(0) == 3) stage3.push_back(call);
    ExpectCalls(stage3, {{c.bound, {3}}, {"ClearStageTexture", {3}}});
    const std::vector<std::pair<Vak::Display*, Vak::View*>> asked = {{&k.display(), &k.view}};
    // An installed hook is asked exactly once, with the kernel's display and view, even when it
    // gives no texture; with no hook, nothing is asked.
    EXPECT_EQ(hook.asked, c.install ? asked : decltype(asked){});
    chunk->ReleaseReference();
  }
  // Every Installed has gone out of scope, so the global hook is back to none.
  EXPECT_EQ(Vak::RenderHook::Installed(), nullptr);
}

} // namespace
