/*
 * Draws a bump-mapped material and two derived forms, environment and gloss, as a parallel-light
 * pass followed by an optional blended spot-light pass. GatherLights chooses the brightest
 * parallel light and the brightest spot light and sums the ambient terms. SetParallelConstants and
 * SetSpotConstants carry the light direction, spot position and camera into the chunk's object
 * space, then load them into vertex-program locals and texture-combiner registers. DrawPass wraps
 * each draw in the combiner's Begin and End. Every render call runs SetDisplayState, then the
 * constants and passes, then ClearDisplayState, and each material keeps references on its program
 * sets from construction until destruction.
 */
#include "assets3d/materials/VelmarBumpMaterial.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <typeinfo>

#include "engine/dorvix/Camera.h"
#include "engine/dorvix/Display.h"
#include "engine/dorvix/RenderHook.h"
#include "engine/dorvix/RenderKernel.h"
#include "engine/dorvix/VertexProgram.h"

namespace Vak {

namespace {

// Alpha written into the specular combiner register by both passes; the alphas of the light and
// material specular colours are ignored.
constexpr float kSpecularAlpha = 0.75f;
// One step of an 8-bit channel. The gloss form draws only when its gloss factor is above this, so
// strength 1 with RustAge 0.5 gives g = 0 and no pass is drawn.
constexpr float kGlossThreshold = 1.0f / 255.0f;

// Multiplies the colours channel by channel for rgb and takes alpha from the argument instead of
// from either colour.
Colour Times(const Colour& a, const Colour& b, float alpha) { return {a.r * b.r, a.g * b.g, a.b * b.b, alpha}; }
float Clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
// Ranks lights by the sum of their diffuse rgb. GatherLights compares strictly, so on a tie the
// light met first is kept.
float Brightness(const Light& light) { return light.diffuse.r + light.diffuse.g + light.diffuse.b; }

// The camera's view transform, identity without a camera.
Matrix4 ViewTransform(const View& view) { return view.GetCamera() ? view.GetCamera()->GetViewTransform() : Matrix4(); }

// Object space of a chunk drawn with `transform`, and the camera in it.
struct ObjectSpace {
  // Inverse of the chunk's transform; it maps world space into the chunk's object space.
  Matrix4 inverse;
  // Camera position expressed in the chunk's object space, loaded into vertex local 13 as viewPos.
  Vector3 camera;
};
// Inverts the view transform to get camera-to-world, then applies world-to-object, so the camera
// origin lands in object space. Without a camera the view is identity, and the result is the world
// origin seen from the chunk.
ObjectSpace ObjectSpaceOf(const View& view, const Matrix4& transform) {
  ObjectSpace space;
  space.inverse = transform;
  space.inverse.Invert();
  Matrix4 cameraToWorld = ViewTransform(view);
  cameraToWorld.Invert();
  space.camera = (space.inverse * cameraToWorld).TransformPoint({0, 0, 0});
  return space;
}

// A zero-length vector is returned unchanged, which avoids a division by zero; for example (3,4,0)
// has length 5 and becomes (0.6,0.8,0).
Vector3 Normalised(const Vector3& v) {
  const float length = std::sqrt(v.Dot(v));
  return length > 0 ? v * (1.0f / length) : v;
}

// Every call in this file leaves w at its default of 0, so positions and directions both reach the
// program with w = 0.
void Constant(VertexProgram* program, int index, const Vector3& v, float w = 0) {
  VertexProgram::SetLocalConstant(program, index, v.x, v.y, v.z, w);
}

// Takes one reference on each non-null program in the set. The constructors call this and the
// destructors undo it with Release.
void Acquire(const BumpPrograms& programs) {
  for (ReferenceCount* p : {static_cast<ReferenceCount*>(programs.parallelVertex),
                            static_cast<ReferenceCount*>(programs.parallelPixel),
                            static_cast<ReferenceCount*>(programs.spotVertex),
                            static_cast<ReferenceCount*>(programs.spotPixel)})
    if (p) p->AddReference();
}

// Drops the references in the reverse of Acquire's order, then clears the set so that a second
// Release has nothing left to drop.
void Release(BumpPrograms& programs) {
  for (ReferenceCount* p : {static_cast<ReferenceCount*>(programs.spotPixel),
                            static_cast<ReferenceCount*>(programs.spotVertex),
                            static_cast<ReferenceCount*>(programs.parallelPixel),
                            static_cast<ReferenceCount*>(programs.parallelVertex)})
    if (p) p->ReleaseReference();
  programs = {};
}

// Returns 0 for chunks that lack the RustAge property, such as chunks not created by the gloss
// material.
float RustAgeOf(const GeometryChunk& chunk) {
  float x = 0;
  return chunk.GetChunkProperty(VelmarBumpGlossMaterial::RustAge(), x) ? x : 0.0f;
}

} // namespace

// Starts from the display's global ambient and adds the full rgba ambient of every ambient or
// parallel light. It skips null entries and keeps one main parallel light and one main spot light.
// For example, parallel lights with diffuse sums 1.2 and 2.0 add both ambients, and the second
// becomes the main parallel light.
GatheredLights GatherLights(const Display& display, const LightList& lights) {
  GatheredLights gathered;
  gathered.ambient = display.GetGlobalAmbient();
  for (const Light* light : lights) {
    if (!light) continue;
    if (light->kind == Light::kAmbient || light->kind == Light::kParallel) {
      gathered.ambient.r += light->ambient.r;
      gathered.ambient.g += light->ambient.g;
      gathered.ambient.b += light->ambient.b;
      gathered.ambient.a += light->ambient.a;
    }
    // Points at the slot for this light's kind. Ambient lights and any other kind get null, so
    // they are never chosen as a main light.
    const Light** main = light->kind == Light::kParallel ? &gathered.parallel
                         : light->kind == Light::kSpot   ? &gathered.spot
                                                         : nullptr;
    // Replaces the current choice only when the slot is empty or the new light is strictly
    // brighter.
    if (main && (!*main || Brightness(*light) > Brightness(**main))) *main = light;
  }
  return gathered;
}

// ------------------------------------------------------------------ bump

VelmarBumpMaterial::VelmarBumpMaterial(const PString& type, MaterialManager* manager, RenderKernel* kernel,
                                       RenderingCache* blend, RenderingCache* mask, RenderingCache* chunks,
                                       const BumpPrograms& programs)
    : OneTextureMaterial(type, manager, blend, mask, chunks), programs_(programs) {
  // References are taken on the copied set, so the caller keeps its own references to the same
  // programs.
  Acquire(programs_);
  if (kernel) {
    // The shared collection's first texture fills the bump slot until a real bump map is set. The
    // ReleaseReference after BindTexture is paired with the Get, so reordering or dropping either
    // line changes the texture's count.
    Texture* shared = kernel->GetSharedTextureCollection().Get(0);
    BindTexture(kBumpSlot, shared);
    if (shared) shared->ReleaseReference();
  }
}

// Releases only the program set; the base classes handle the textures and caches.
VelmarBumpMaterial::~VelmarBumpMaterial() { Release(programs_); }

// Derived Duplicate methods call this first and then copy their own fields.
void VelmarBumpMaterial::CopyTo(VelmarBumpMaterial& copy) const { CopyInstanceTo(copy); }

// Builds a fresh instance by type name through the manager. If that fails, or the instance is not
// a VelmarBumpMaterial, it is returned without copied state.
Material* VelmarBumpMaterial::Duplicate() const {
  Material* copy = CreateInstance(GetTypeName(), GetManager());
  if (auto* bump = dynamic_cast<VelmarBumpMaterial*>(copy)) CopyTo(*bump);
  return copy;
}

// The bump textures are compared by pointer, so two materials with equal but separately loaded
// textures are not equal.
bool VelmarBumpMaterial::Equals(const Material& other) const {
  return SameClass(*this, other) && GetTexture(kBumpSlot) == other.GetTexture(kBumpSlot) &&
         OneTextureMaterial::Equals(other);
}

// The bump slot is always set here. Slot 9 is set here only for derived types, which typeid tells
// apart, while the plain bump material passes slot 9 on to the base.
int VelmarBumpMaterial::SetTexture(unsigned slot, ResourceDatabase* database, const PString& name, float strength) {
  // Slot 9 is the derived forms' gloss or environment map.
  const bool own = slot == kBumpSlot || (slot == 9 && typeid(*this) != typeid(VelmarBumpMaterial));
  if (own) return SetTextureByName(slot, database, name, strength);
  return OneTextureMaterial::SetTexture(slot, database, name, strength);
}

// An empty slot counts as not loaded.
bool VelmarBumpMaterial::SlotLoaded(unsigned slot) const {
  const Texture* texture = GetTexture(slot);
  return texture && texture->IsLoaded();
}

// The bump texture must be loaded as well as whatever Material itself checks.
bool VelmarBumpMaterial::IsLoaded() const { return SlotLoaded(kBumpSlot) && Material::IsLoaded(); }

GeometryChunk* VelmarBumpMaterial::CreateGeometryChunk(unsigned vertices, unsigned secondSize, unsigned indices,
                                                       unsigned faces, int geometryType,
                                                       const StandardChunkHint& hint) {
  // The chunk carries a tangent for the bump map; usage 1 asks for dynamic
  // vertex data, index usage 1 for dynamic indices.
  StandardChunkHint bumpHint = hint;
  bumpHint.tangents = true;
  // Flags come from the caller's hint, not from the copy with tangents forced on.
  bumpHint.flags = MakeGeometryChunkFlags(hint);
  GeometryChunk* chunk = Material::CreateGeometryChunk(vertices, secondSize, indices, faces, geometryType, bumpHint);
  if (!chunk) return nullptr;
  // PNTA matches the vertextype the vertex library declares: position, normal, texcoord, tangent.
  chunk->SetTemplate(GeometryChunk::kPNTA);
  chunk->SetVertexDataDynamic(0, -2, true);
  chunk->SetVertexDataShared(0, 0, false);
  if (hint.indexUsage == 1) chunk->SetIndexDataDynamic();
  return chunk;
}

// Stage 1 holds the bump map that the pixel programs read as t1: normal in rgb, gloss in alpha.
void VelmarBumpMaterial::SetDisplayState(Display& display) {
  OneTextureMaterial::SetDisplayState(display);
  display.SetStageTexture(1, GetTexture(kBumpSlot));
}

// Clears stage 1 first and then lets the base undo its own state, the reverse of SetDisplayState.
void VelmarBumpMaterial::ClearDisplayState(Display& display) {
  display.SetStageTexture(1, nullptr);
  OneTextureMaterial::ClearDisplayState(display);
}

// With a parallel light, local 7 is the normalised object-space light direction, local 13 the
// camera, c0 the lit diffuse and the specular register the lit specular. Without one, all are
// zero, and keepSpecular leaves the specular register holding whatever it had. c1 is always the
// ambient term.
void VelmarBumpMaterial::SetParallelConstants(Display& display, const View& view, const GatheredLights& gathered,
                                              const Matrix4& transform, int specularRegister, bool keepSpecular) {
  const DisplayMaterial& look = GetDisplayMaterialProperties();
  VertexProgram* vertex = programs_.parallelVertex;
  TextureCombiner* pixel = programs_.parallelPixel;
  if (const Light* light = gathered.parallel) {
    const ObjectSpace space = ObjectSpaceOf(view, transform);
    Constant(vertex, 7, Normalised(space.inverse.TransformDirection(light->direction)));
    // c0 alpha comes from the material's diffuse alpha; the pixel programs copy c0.a to the output
    // alpha.
    TextureCombiner::SetConstantRegister(pixel, 0, Times(light->diffuse, look.diffuse, look.diffuse.a));
    Constant(vertex, 13, space.camera);
    TextureCombiner::SetConstantRegister(pixel, specularRegister,
                                         Times(light->specular, look.specular, kSpecularAlpha));
  } else {
    Constant(vertex, 7, {0, 0, 0});
    TextureCombiner::SetConstantRegister(pixel, 0, {0, 0, 0, 1});
    Constant(vertex, 13, {0, 0, 0});
    if (!keepSpecular) TextureCombiner::SetConstantRegister(pixel, specularRegister, {0, 0, 0, 1});
  }
  const Colour& sum = gathered.ambient;
  // Each channel is clamped to [0,1]; for example, ambient 0.5 times sum 0.8 plus emissive 0.7
  // gives 1.1, which is stored as 1.
  TextureCombiner::SetConstantRegister(pixel, 1,
                                       {Clamp01(look.ambient.r * sum.r + look.emissive.r),
                                        Clamp01(look.ambient.g * sum.g + look.emissive.g),
                                        Clamp01(look.ambient.b * sum.b + look.emissive.b), 1});
  display.SetWorldTransform(transform);
}

// Fills the spot programs' constants: local 7 the spot direction, 13 the camera, 5 the spot
// position in object space, and 6 holding the cone cosine and the inverse radius. c1 is zeroed so
// the blended spot pass adds no second ambient term.
void VelmarBumpMaterial::SetSpotConstants(const View& view, const Light& spot, const Matrix4& transform,
                                          int specularRegister) {
  const DisplayMaterial& look = GetDisplayMaterialProperties();
  VertexProgram* vertex = programs_.spotVertex;
  TextureCombiner* pixel = programs_.spotPixel;
  const ObjectSpace space = ObjectSpaceOf(view, transform);
  Constant(vertex, 7, Normalised(space.inverse.TransformDirection(spot.direction)));
  Constant(vertex, 13, space.camera);
  Constant(vertex, 5, space.inverse.TransformPoint(spot.position));
  // spotAngle is in degrees; 60 gives a cosine of 0.5.
  const float cosine = std::cos(spot.spotAngle * std::numbers::pi_v<float> / 180.0f);
  // A zero radius gives 0 in place of an infinite inverse; radius 4 gives 0.25.
  Constant(vertex, 6, {cosine, spot.radius != 0 ? 1.0f / spot.radius : 0.0f, 0});
  TextureCombiner::SetConstantRegister(pixel, 0, Times(spot.diffuse, look.diffuse, look.diffuse.a));
  TextureCombiner::SetConstantRegister(pixel, 1, {0, 0, 0, 1});
  TextureCombiner::SetConstantRegister(pixel, specularRegister, Times(spot.specular, look.specular, kSpecularAlpha));
}

// A whole range draws the full chunk through RenderGeometry, and anything else draws count
// primitives from first. The combiner is bracketed only when one exists.
void VelmarBumpMaterial::DrawPass(Display& display, View* view, GeometryChunk& chunk, VertexProgram* program,
                                  TextureCombiner* combiner, const Range& range) {
  if (combiner) combiner->Begin();
  if (range.whole)
    chunk.RenderGeometry(display, view, program, true, 0);
  else
    chunk.RenderPrimitives(display, view, program, range.first, range.count);
  if (combiner) combiner->End();
}

// Saves the display's blend mode and function, blends the spot pass with the given factors, and
// then restores both, so the caller's blend state outlives the pass.
void VelmarBumpMaterial::SpotPass(Display& display, View* view, GeometryChunk& chunk, const Light& spot,
                                  const Matrix4& transform, int source, int destination, const Range& range) {
  const bool blending = display.GetAlphaBlendMode();
  int savedSource = 0, savedDestination = 0;
  display.GetAlphaBlendFunction(savedSource, savedDestination);
  display.SetAlphaBlendMode(true);
  display.SetAlphaBlendFunction(source, destination);
  SetSpotConstants(*view, spot, transform, 2);
  DrawPass(display, view, chunk, programs_.spotVertex, programs_.spotPixel, range);
  display.SetAlphaBlendMode(blending);
  display.SetAlphaBlendFunction(savedSource, savedDestination);
}

void VelmarBumpMaterial::RenderRange(Display& display, View* view, GeometryChunk& chunk, const LightList& lights,
                                     const Matrix4& transform, const Range& range) {
  // Without a view nothing is drawn and the display state is left alone.
  if (!view) return;
  const GatheredLights gathered = GatherLights(display, lights);
  SetDisplayState(display);
  // The parallel pass is drawn even with no parallel light, so ambient and emissive still reach
  // the chunk. Passing keepSpecular false zeroes specular register 2 in that case.
  SetParallelConstants(display, *view, gathered, transform, 2, false);
  DrawPass(display, view, chunk, programs_.parallelVertex, programs_.parallelPixel, range);
  if (gathered.spot) SpotPass(display, view, chunk, *gathered.spot, transform, 4, 1, range);
  ClearDisplayState(display);
}

void VelmarBumpMaterial::RenderChunk(Display& display, View* view, GeometryChunk& chunk, const LightList& lights,
                                     const Matrix4& transform) {
  // A default Range is passed here, while RenderPrimitives builds one with whole false plus first
  // and count.
  RenderRange(display, view, chunk, lights, transform, Range{});
}

void VelmarBumpMaterial::RenderPrimitives(Display& display, View* view, GeometryChunk& chunk, const LightList& lights,
                                          const Matrix4& transform, unsigned first, unsigned count) {
  RenderRange(display, view, chunk, lights, transform, Range{false, first, count});
}

// The chunks, lights and transforms arrays are read in parallel by index for count entries.
// Display state is set once for the whole batch, and GatherLights runs twice per chunk, once for
// each loop.
void VelmarBumpMaterial::RenderNumChunks(Display& display, View* view, GeometryChunk* const* chunks,
                                         const LightList* const* lights, const Matrix4* transforms, unsigned count) {
  if (!view || count == 0) return;
  SetDisplayState(display);
  // Every parallel pass first, then the spot passes blended over them.
  for (unsigned i = 0; i < count; ++i) {
    SetParallelConstants(display, *view, GatherLights(display, *lights[i]), transforms[i], 2, false);
    DrawPass(display, view, *chunks[i], programs_.parallelVertex, programs_.parallelPixel, Range{});
  }
  for (unsigned i = 0; i < count; ++i)
    if (const Light* spot = GatherLights(display, *lights[i]).spot)
      SpotPass(display, view, *chunks[i], *spot, transforms[i], 4, 1, Range{});
  ClearDisplayState(display);
}

// ----------------------------------------------------------- environment

VelmarBumpEnvMaterial::VelmarBumpEnvMaterial(const PString& type, MaterialManager* manager, RenderKernel* kernel,
                                             RenderingCache* blend, RenderingCache* mask, RenderingCache* chunks,
                                             const BumpPrograms& programs)
    : VelmarBumpMaterial(type, manager, kernel, blend, mask, chunks, programs) {
  // Starting from the default identity matrix, rows 1 and 2 become a quarter turn in the y–z
  // plane. It is combined with the view rotation in EnvironmentTransform.
  matrix_.m[1][1] = 0, matrix_.m[1][2] = 1;
  matrix_.m[2][1] = -1, matrix_.m[2][2] = 0;
  // Fills the environment slot with the same shared placeholder as the bump slot, with the same
  // paired reference release.
  if (kernel) {
    Texture* shared = kernel->GetSharedTextureCollection().Get(0);
    BindTexture(kEnvironmentSlot, shared);
    if (shared) shared->ReleaseReference();
  }
}

// Copies the base instance state and then the environment strength and matrix, which CopyTo does
// not cover.
Material* VelmarBumpEnvMaterial::Duplicate() const {
  Material* copy = CreateInstance(GetTypeName(), GetManager());
  if (auto* env = dynamic_cast<VelmarBumpEnvMaterial*>(copy)) {
    CopyTo(*env);
    env->strength_ = strength_;
    env->matrix_ = matrix_;
  }
  return copy;
}

bool VelmarBumpEnvMaterial::Equals(const Material& other) const {
  if (!SameClass(*this, other)) return false;
  // The cast relies on the SameClass test above having passed.
  const auto& theirs = static_cast<const VelmarBumpEnvMaterial&>(other);
  return GetTexture(kEnvironmentSlot) == theirs.GetTexture(kEnvironmentSlot) && strength_ == theirs.strength_ &&
         VelmarBumpMaterial::Equals(other);
}

// Both the environment map and the bump map must be loaded.
bool VelmarBumpEnvMaterial::IsLoaded() const { return SlotLoaded(kEnvironmentSlot) && VelmarBumpMaterial::IsLoaded(); }

// strength_ follows the environment slot only when the base accepted the texture.
int VelmarBumpEnvMaterial::SetTexture(unsigned slot, Texture* texture, float strength) {
  const int result = Material::SetTexture(slot, texture, strength);
  if (result == kResultOk && slot == kEnvironmentSlot) strength_ = strength;
  return result;
}

GeometryChunk* VelmarBumpEnvMaterial::CreateGeometryChunk(unsigned vertices, unsigned secondSize, unsigned indices,
                                                          unsigned faces, int geometryType,
                                                          const StandardChunkHint& hint) {
  GeometryChunk* chunk =
      VelmarBumpMaterial::CreateGeometryChunk(vertices, secondSize, indices, faces, geometryType, hint);
  // Chunks that have flag bit 0x1000 set skip this extra shared-data setting.
  if (chunk && !(chunk->GetFlags() & 0x1000)) chunk->SetVertexDataShared(0, -3, false);
  return chunk;
}

// Stage 3 is set in RenderChunk rather than in a SetDisplayState override, and is cleared here
// before the bump and base state.
void VelmarBumpEnvMaterial::ClearDisplayState(Display& display) {
  display.SetStageTexture(3, nullptr);
  VelmarBumpMaterial::ClearDisplayState(display);
}

// The rotation is the transpose of the view's upper-left 3×3; for an orthonormal view this undoes
// the view rotation before the environment matrix is applied.
Matrix4 VelmarBumpEnvMaterial::EnvironmentTransform(const Matrix4& viewTransform, const Matrix4& environment) {
  Matrix4 rotation;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rotation.m[r][c] = viewTransform.m[c][r];
  return rotation * environment;
}

void VelmarBumpEnvMaterial::RenderChunk(Display& display, View* view, GeometryChunk& chunk, const LightList& lights,
                                        const Matrix4& transform) {
  // Stage 3 takes the installed hook's texture when one is returned and the display's default
  // otherwise. The texture transform is set only while an environment map is bound.
  if (!view) return;
  const GatheredLights gathered = GatherLights(display, lights);
  SetDisplayState(display);
  RenderHook* hook = RenderHook::Installed();
  if (Texture* hooked = hook ? hook->GetStage3Texture(display, view) : nullptr)
    display.SetStageTexture(3, hooked);
  else
    display.SetDefaultStageTexture(3);
  if (GetTexture(kEnvironmentSlot))
    display.SetTextureTransform(1, EnvironmentTransform(ViewTransform(*view), matrix_));
  // keepSpecular is true, so with no parallel light, specular register 2 keeps its previous value.
  SetParallelConstants(display, *view, gathered, transform, 2, true);
  DrawPass(display, view, chunk, programs_.parallelVertex, programs_.parallelPixel, Range{});
  if (gathered.spot) SpotPass(display, view, chunk, *gathered.spot, transform, 4, 1, Range{});
  ClearDisplayState(display);
}

void VelmarBumpEnvMaterial::RenderNumChunks(Display& display, View* view, GeometryChunk* const* chunks,
                                            const LightList* const* lights, const Matrix4* transforms,
                                            unsigned count) {
  // Each chunk goes through RenderChunk, so display state is set and cleared per chunk, and the
  // view check happens there.
  for (unsigned i = 0; i < count; ++i) RenderChunk(display, view, *chunks[i], *lights[i], transforms[i]);
}

// ----------------------------------------------------------------- gloss

const PString& VelmarBumpGlossMaterial::RustAge() {
  // A function-local static, built on first use and shared by CreateGeometryChunk, which adds the
  // property, and RustAgeOf, which reads it.
  static const PString name("RustAge");
  return name;
}

// Holds a second program set, rust_, with its own references taken here and dropped in the
// destructor, alongside the base's programs_.
VelmarBumpGlossMaterial::VelmarBumpGlossMaterial(const PString& type, MaterialManager* manager, RenderKernel* kernel,
                                                 RenderingCache* blend, RenderingCache* mask, RenderingCache* chunks,
                                                 const BumpPrograms& programs, const BumpPrograms& rust)
    : VelmarBumpMaterial(type, manager, kernel, blend, mask, chunks, programs), rust_(rust) {
  Acquire(rust_);
  if (kernel) {
    Texture* shared = kernel->GetSharedTextureCollection().Get(0);
    // Fills the gloss slot with the shared placeholder, with the same paired reference release as
    // the other slots.
    BindTexture(kGlossSlot, shared);
    if (shared) shared->ReleaseReference();
  }
}

// Only rust_ is released here; the base destructor then releases programs_.
VelmarBumpGlossMaterial::~VelmarBumpGlossMaterial() { Release(rust_); }

Material* VelmarBumpGlossMaterial::Duplicate() const {
  Material* copy = CreateInstance(GetTypeName(), GetManager());
  if (auto* gloss = dynamic_cast<VelmarBumpGlossMaterial*>(copy)) {
    CopyTo(*gloss);
    // Only strength_ is copied beyond CopyTo; rust_ is whatever the new instance was built with.
    gloss->strength_ = strength_;
  }
  return copy;
}

bool VelmarBumpGlossMaterial::Equals(const Material& other) const {
  if (!SameClass(*this, other)) return false;
  const auto& theirs = static_cast<const VelmarBumpGlossMaterial&>(other);
  return GetTexture(kGlossSlot) == theirs.GetTexture(kGlossSlot) && strength_ == theirs.strength_ &&
         VelmarBumpMaterial::Equals(other);
}

bool VelmarBumpGlossMaterial::IsLoaded() const { return SlotLoaded(kGlossSlot) && VelmarBumpMaterial::IsLoaded(); }

int VelmarBumpGlossMaterial::SetTexture(unsigned slot, Texture* texture, float strength) {
  const int result = Material::SetTexture(slot, texture, strength);
  if (result == kResultOk && slot == kGlossSlot) strength_ = strength;
  return result;
}

GeometryChunk* VelmarBumpGlossMaterial::CreateGeometryChunk(unsigned vertices, unsigned secondSize, unsigned indices,
                                                            unsigned faces, int geometryType,
                                                            const StandardChunkHint& hint) {
  GeometryChunk* chunk =
      VelmarBumpMaterial::CreateGeometryChunk(vertices, secondSize, indices, faces, geometryType, hint);
  if (!chunk) return nullptr;
  if (!(chunk->GetFlags() & 0x1000)) chunk->SetVertexDataShared(0, -3, false);
  // Each chunk starts with RustAge 0, which gives the full gloss factor of strength_.
  chunk->AddChunkProperty(RustAge(), 0.0f);
  return chunk;
}

// Replaces the bump material's state setup by calling OneTextureMaterial directly. It puts the
// gloss map on stage 3, which kGloss reads as t3, and the bump map on stage 1.
void VelmarBumpGlossMaterial::SetDisplayState(Display& display) {
  OneTextureMaterial::SetDisplayState(display);
  display.SetStageTexture(3, GetTexture(kGlossSlot));
  display.SetStageTexture(1, GetTexture(kBumpSlot));
}

// Clears stages 3 and 1 before the base undoes its state.
void VelmarBumpGlossMaterial::ClearDisplayState(Display& display) {
  display.SetStageTexture(3, nullptr);
  display.SetStageTexture(1, nullptr);
  OneTextureMaterial::ClearDisplayState(display);
}

void VelmarBumpGlossMaterial::RenderChunk(Display& display, View* view, GeometryChunk& chunk, const LightList& lights,
                                          const Matrix4& transform) {
  if (!view) return;
  DisplayMaterial look = GetDisplayMaterialProperties();
  const Colour savedAmbient = look.ambient;
  // Ambient is forced to white for the draw, so c1 becomes the clamped gathered ambient plus
  // emissive. The saved value is put back at the end.
  look.ambient = {1, 1, 1, 1};
  SetDisplayMaterialProperties(look);
  const float x = RustAgeOf(chunk);
  const GatheredLights gathered = GatherLights(display, lights);
  SetDisplayState(display);
  // The gloss factor falls as rust age rises; for example, age 0.25 with strength 0.8 gives 0.4,
  // and any age of 0.5 or more gives 0 or less, so nothing is drawn.
  const float g = (1 - 2 * x) * strength_;
  if (g > kGlossThreshold) {
    // Register 2 of kGloss is the lerp factor between the lit base and the gloss map times the
    // specular; specular therefore goes to register 3.
    TextureCombiner::SetConstantRegister(programs_.parallelPixel, 2, {g, g, g, g});
    SetParallelConstants(display, *view, gathered, transform, 3, true);
    DrawPass(display, view, chunk, programs_.parallelVertex, programs_.parallelPixel, Range{});
    if (gathered.spot) {
      const bool blending = display.GetAlphaBlendMode();
      int source = 0, destination = 0;
      display.GetAlphaBlendFunction(source, destination);
      display.SetAlphaBlendMode(true);
      // Additive blending with factors 1,1 is set inline, instead of calling SpotPass, because
      // this pass uses specular register 3 and a preloaded c2.
      display.SetAlphaBlendFunction(1, 1);
      TextureCombiner::SetConstantRegister(programs_.spotPixel, 2, {g, g, g, g});
      SetSpotConstants(*view, *gathered.spot, transform, 3);
      DrawPass(display, view, chunk, programs_.spotVertex, programs_.spotPixel, Range{});
      display.SetAlphaBlendMode(blending);
      display.SetAlphaBlendFunction(source, destination);
    }
  }
  ClearDisplayState(display);
  look.ambient = savedAmbient;
  SetDisplayMaterialProperties(look);
}

void VelmarBumpGlossMaterial::RenderNumChunks(Display& display, View* view, GeometryChunk* const* chunks,
                                              const LightList* const* lights, const Matrix4* transforms,
                                              unsigned count) {
  // Per-chunk RenderChunk calls, so each chunk reads its own RustAge and sets and clears state on
  // its own.
  for (unsigned i = 0; i < count; ++i) RenderChunk(display, view, *chunks[i], *lights[i], transforms[i]);
}

} // namespace Vak
