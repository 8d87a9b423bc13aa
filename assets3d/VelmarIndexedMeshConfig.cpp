// Building a definition from a text geometry config instead of a mesh file.
#include "assets3d/VelmarIndexedMeshDefinition.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Vak/Bexlorn/OS.h"
#include "Vak/Bexlorn/Rand.h"
#include "Vak/Bexlorn/String.h"
#include "Vak/Cindrel/ResourceDatabase.h"
#include "assets3d/MeshFile.h"
#include "assets3d/VelmarIndexedMeshParts.h"
#include "engine/dorvix/Display.h"
#include "engine/dorvix/MaterialManager.h"
#include "engine/fyrmond/GeometryConfigData.h"
#include "engine/kernelx/ConfigParser.h"

using Vak::GeometryChunk;
using Vak::PString;
using Vak::Vector3;
using namespace MeshFile;
using indexed_mesh::CopyInPositions;
using indexed_mesh::UnitFraction;

namespace {

// A colour given as floats, in the display's order.
uint32_t PackColour(const float* rgba) {
  // Each channel goes through UnitFraction and is then scaled to 0..255 and rounded half away from
  // zero. For example, 0.5 becomes lround(127.5), which is 128.
  auto byte = [](float v) { return static_cast<uint32_t>(std::lround(UnitFraction(v) * 255.0f)); };
  // The float array is in r, g, b, a order. It is packed with alpha in the top byte, then red,
  // green and blue, and the packed value is then handed to the display's conversion.
  return Vak::Display::ConvertColor(byte(rgba[3]) << 24 | byte(rgba[0]) << 16 | byte(rgba[1]) << 8 | byte(rgba[2]));
}

// Copies the four floats in r, g, b, a order with no clamping, unlike PackColour.
Vak::Colour ToColour(const float* rgba) { return {rgba[0], rgba[1], rgba[2], rgba[3]}; }

} // namespace

// Resolves the name through the resource's database when there is one and records it in fileName_,
// even when it is null. It then parses the config and passes the parsed data to BuildFromConfig,
// returning `result` as Done does.
unsigned long* VelmarIndexedMeshDefinition::LoadConfigFile(unsigned long* result, Vak::Display* display,
                                                           Vak::MaterialManager* manager,
                                                           VelmarMeshResource* resource, const char* name,
                                                           uint32_t defaultColour) {
  PString path(name);
  if (resource != nullptr && resource->GetDatabase() != nullptr) path = resource->GetDatabase()->GetFileName(path);
  fileName_ = path;
  // A null path ends with kNoData before the parser runs.
  if (path.IsNull()) return Done(result, kNoData);
  Vak::ConfigParser parser;
  const int parsed = parser.Parse(path.c_str());
  // The parser's error line is kept whatever the outcome, so a later failure can report where
  // reading stopped.
  textErrorLine_ = parser.GetErrorLine();
  // The parser's no-file, malformed and bad-version codes become the result unchanged. Any other
  // code that is not kOk becomes 1.
  if (parsed == Vak::ConfigParser::kNoFile || parsed == Vak::ConfigParser::kMalformed ||
      parsed == Vak::ConfigParser::kBadVersion)
    return Done(result, static_cast<unsigned long>(parsed));
  if (parsed != Vak::ConfigParser::kOk) return Done(result, 1);
  if (parser.GetData() == nullptr) return Done(result, kMalformed);
  return BuildFromConfig(result, display, manager, resource, *parser.GetData(), defaultColour);
}

// Sets the display, manager, resource and default colour first, because CreateMaterial and
// BuildConfigChunk read them. A null manager returns before any member changes.
unsigned long* VelmarIndexedMeshDefinition::BuildFromConfig(unsigned long* result, Vak::Display* display,
                                                            Vak::MaterialManager* manager,
                                                            VelmarMeshResource* resource, const Vak::ConfigData& data,
                                                            uint32_t defaultColour) {
  if (manager == nullptr) return Done(result, kNoMaterialManager);
  display_ = display;
  manager_ = manager;
  resource_ = resource;
  defaultColour_ = defaultColour;
  Vak::GeometryConfigData config;
  // What was read before a failure is not a whole mesh, whether or not the
  // config named a maximum vertex count.
  if (!config.Load(data, fileName_.IsNull() ? "" : fileName_.c_str())) return Done(result, kMalformed);
  // Must run before any chunk is built: ChunkHint reads capability26_ when it chooses hardware
  // skinning.
  AskDisplay(display);
  position_ = config.GetPosition();
  orientation_ = config.GetOrientation();
  // The influence and matrix maxima are set before the chunk loop because ChunkHint compares them
  // when a chunk has weights.
  chunkCount_ = static_cast<int>(config.GetNumChunks());
  maxInfluences_ = config.GetMaxInfluencesPerVertex();
  maxMatrices_ = config.GetMaxMatricesPerChunk();
  // Empties the chunk, material and record arrays so that a second build does not keep slots from
  // an earlier one.
  chunks_->Resize(0);
  materials_->Resize(0);
  records_.clear();
  storedRecords_.clear();
  chunkNames_.clear();
  positionSums_.clear();
  // Each slot's material comes first, since the chunk is created through materials_->Get(slot).
  // The first failure returns with its code, and the slots built before it stay filled.
  for (unsigned i = 0; i < config.GetNumChunks(); ++i) {
    if (*CreateMaterial(result, config, i) != kOk) return result;
    if (*BuildConfigChunk(result, config, i) != kOk) return result;
  }
  // The same closing steps, in the same order, as ReadMeshFile runs after reading a file, but with
  // no collision request.
  BuildConfigInfluences(config);
  BuildConfigAttachmentPoints(config);
  SumTotals();
  BuildSkeletonFromInfluences();
  PrepareInfluences();
  CalculateExtents(true);
  return Done(result, kOk);
}

// Builds two records for the slot: the one bound to the material and the stored form that a MATL
// would hold.
unsigned long* VelmarIndexedMeshDefinition::CreateMaterial(unsigned long* result,
                                                           const Vak::GeometryConfigData& config, unsigned slot) {
  const Vak::GeometryConfigData::Material& in = config.GetChunk(slot).material;
  MaterialRecord record;
  std::vector<const char*> textureNames;
  // Each config texture name gives a Texture with only its file set. The same names are collected
  // as C strings for VerifyDecoratedName.
  for (const Vak::AnsiString& name : in.textures) {
    Texture texture;
    texture.file = static_cast<const char*>(name);
    record.textures.push_back(texture);
    textureNames.push_back(name);
  }
  for (const auto& [key, value] : in.properties)
    record.properties.emplace_back(static_cast<const char*>(key), static_cast<const char*>(value));
  record.flag = in.flag;
  record.value = in.value;
  record.display.diffuse = ToColour(in.diffuse);
  record.display.ambient = ToColour(in.ambient);
  record.display.specular = ToColour(in.specular);
  record.display.emissive = ToColour(in.emissive);
  // The config exponent is scaled by 128. For example, 0.25 becomes a power of 32.
  record.display.power = in.exponent * 128.0f;
  const char* type = in.typeName;
  // A type name that already contains the decorated token is used as the decorated name unchanged.
  if (std::strstr(type, Vak::Material::DecoratedTypeToken()) != nullptr) {
    record.decoratedName = type;
  } else {
    // The stem is the file part with its last extension removed. For example, "rock.im.cfg" gives
    // "rock.im".
    std::string stem = fileName_.IsNull() ? std::string() : FileNamePart(fileName_.c_str());
    if (const std::size_t dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
    // A draw in the C runtime's rand range, from the kernel's generator.
    const int drawn = Vak::Kernel::GlobalRand().NextInt(0, 0x7fff);
    // Joins the stem, the draw in hex and the type between asterisks. For example, stem "rock",
    // draw 0x1a2b and type "Std" end in "*rock*1a2b*Std*".
    record.decoratedName.Setf("VelmarIndexedMeshDefinition::CreateMaterial> *%s*%x*%s*", stem.c_str(),
                              static_cast<unsigned>(drawn), type);
    // A name the material system refuses ends the build as kMalformed, before either record is
    // kept or any material is bound.
    if (!Vak::Material::VerifyDecoratedName(record.decoratedName.c_str(), static_cast<unsigned>(textureNames.size()),
                                            textureNames.data()))
      return Done(result, kMalformed);
  }
  // Stored as a MATL holds it: the type name undecorated, the fourth colour
  // doubled (a MATL's is halved when read).
  MaterialRecord stored = record;
  stored.decoratedName = type;
  Vak::Colour& e = stored.display.emissive;
  e = {e.r * 2, e.g * 2, e.b * 2, e.a * 2};
  // Both records are stored at the slot. Binding then reads the bound one back from records_.
  KeepRecords(slot, record, stored);
  return BindChunkMaterial(result, manager_, resource_, slot, records_[slot]);
}

unsigned long* VelmarIndexedMeshDefinition::BuildConfigChunk(unsigned long* result,
                                                             const Vak::GeometryConfigData& config, unsigned slot) {
  const Vak::GeometryConfigData::Chunk& in = config.GetChunk(slot);
  const uint32_t vertices = in.GetVertexCount(), indices = in.GetIndexCount(), faces = in.GetFaceNormalCount();
  const uint32_t sets = in.texCoordSets, weights = in.weightsPerVertex;
  // Passes true for withDatabase, so the hint carries the resource's database whenever resource_
  // is set.
  const Vak::StandardChunkHint hint = ChunkHint(sets, weights, true);
  if (chunkNames_.size() <= slot) chunkNames_.resize(slot + 1);
  const char* name = in.name;
  // An empty name is stored as a null PString, as ReadGeometry does for a zero-length name.
  chunkNames_[slot] = *name == 0 ? PString() : PString(name);
  Vak::Material* material = materials_->Get(slot);
  if (material == nullptr) return Done(result, kMalformed);
  // Always uses geometry type 0, where a mesh file's type comes from its primitive field.
  GeometryChunk* chunk = material->CreateGeometryChunk(vertices, in.secondSize, indices, faces, 0, hint);
  if (chunk == nullptr) return Done(result, kMalformed);
  chunks_->Set(slot, chunk);

  // Gives skinned vertices a starting weight before any other data is written.
  PresetWeights(*chunk, hint, vertices, weights);
  PositionSums sums;
  // Positions are read with a stride of one Vector3. Without a position item or without vertices,
  // the sums stay at their defaults.
  if (auto pos = chunk->GetItem<Vector3>(Vak::kItemPosition); pos && vertices > 0)
    CopyInPositions(reinterpret_cast<const uint8_t*>(in.positions.data()), sizeof(Vector3), vertices, pos, sums.sum,
                    sums.low, sums.high);
  // The slot's sums are stored even when nothing was accumulated, so positionSums_ stays indexed
  // by slot.
  if (positionSums_.size() <= slot) positionSums_.resize(slot + 1);
  positionSums_[slot] = sums;
  // Sets beyond the vertex type's limit are skipped, but the source stride stays `sets` pairs per
  // vertex. For example, with 3 sets, set 1 of vertex 2 reads texCoords[14] and [15].
  const uint32_t usable = std::min<uint32_t>(sets, Vak::VertexType::kMaxTexCoordSets);
  for (uint32_t j = 0; j < usable; ++j)
    if (auto uv = chunk->GetItem<Vak::TexCoord>(Vak::kItemTexCoord0 + int(j)))
      for (uint32_t v = 0; v < vertices; ++v) {
        const float* at = &in.texCoords[2 * (std::size_t{v} * sets + j)];
        *uv(v) = {at[0], at[1]};
      }
  // Copies the whole config index list into the chunk's index array.
  if (indices > 0) std::copy(in.indices.begin(), in.indices.end(), chunk->GetIndices());
  if (auto normal = chunk->GetItem<Vector3>(Vak::kItemNormal))
    for (uint32_t v = 0; v < vertices && v < in.normals.size(); ++v) *normal(v) = in.normals[v];
  auto diffuse = chunk->GetItem<uint32_t>(Vak::kItemColour);
  auto specular = chunk->GetItem<uint32_t>(Vak::kItemSpecular);
  // Colours are used only when there are eight floats per vertex: a diffuse rgba followed by a
  // specular rgba. Otherwise diffuse takes defaultColour_ and specular is left as the chunk made
  // it.
  const bool coloured = in.colours.size() >= std::size_t{8} * vertices && vertices > 0;
  for (uint32_t v = 0; v < vertices; ++v) {
    // For example, vertex 3 takes its diffuse from floats 24 to 27 and its specular from floats 28
    // to 31.
    if (diffuse) diffuse[v] = coloured ? PackColour(&in.colours[8 * v]) : defaultColour_;
    if (specular && coloured) specular[v] = PackColour(&in.colours[8 * v + 4]);
  }
  if (faces > 0) std::copy(in.faceNormals.begin(), in.faceNormals.end(), chunk->GetFaceNormals());
  return Done(result, kOk);
}

// Appends to influences_ without clearing what is already there.
void VelmarIndexedMeshDefinition::BuildConfigInfluences(const Vak::GeometryConfigData& config) {
  for (unsigned i = 0; i < config.GetNumInfluences(); ++i) {
    const Vak::GeometryConfigData::Influence& in = config.GetInfluence(i);
    Vak::InfluenceDefinition influence(static_cast<const char*>(in.name), static_cast<const char*>(in.parentName),
                                       in.position, in.matrix);
    // As INFL: a group without entries is not kept.
    for (const Vak::InfluenceDefinition::Group& group : in.groups)
      if (!group.entries.empty()) influence.AddGroup(group);
    influences_.push_back(std::move(influence));
  }
}

// Converts each orientation to a matrix flattened into nine floats beside the three position
// floats. This is the layout ReadAttachmentChunk reads from a file.
void VelmarIndexedMeshDefinition::BuildConfigAttachmentPoints(const Vak::GeometryConfigData& config) {
  for (unsigned i = 0; i < config.GetNumAttachmentPoints(); ++i) {
    const Vak::GeometryConfigData::AttachmentPoint& in = config.GetAttachmentPoint(i);
    AttachmentPoint point;
    point.name = static_cast<const char*>(in.name);
    in.orientation.GetMatrix().ToFloats(point.matrix);
    point.position[0] = in.position.x;
    point.position[1] = in.position.y;
    point.position[2] = in.position.z;
    attachmentPoints_.push_back(point);
  }
}
