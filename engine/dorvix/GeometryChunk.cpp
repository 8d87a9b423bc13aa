/*
 * Holds one piece of renderable geometry: vertex data, face normals and 16-bit indices in one
 * zeroed block, plus a skinning palette, named float properties and a face-neighbour array. Each
 * array is kept alive by its own shared_ptr hold, so the arrays can be replaced one at a time.
 * vertexToken_ and indexToken_ show whether other chunks share the current arrays. CreateInstance
 * copies the holds and tokens, and DuplicateVertexArray and DuplicateIndexArray give a chunk
 * private copies once a token's use count exceeds one. AppendChunk rebuilds all three arrays with
 * fresh tokens. The render calls only record the draw on the Display.
 */
#include "engine/dorvix/GeometryChunk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/dorvix/Display.h"
#include "engine/dorvix/VertexProgram.h"
#include "platform/os/LargeBuffer.h"

namespace Vak {

namespace {

// A chunk's arrays are written right after it is made: its pages are
// mapped in one call instead of one fault each (where the system offers it;
// calloc's large blocks come zeroed from the system, untouched).
uint8_t* ZeroedBytes(std::size_t count) {
  // Asks for at least one byte, so a chunk with no vertices, faces or indices still gets a
  // non-null block. Failure throws like new instead of returning null.
  void* bytes = std::calloc(std::max<std::size_t>(1, count), 1);
  if (bytes == nullptr) throw std::bad_alloc();
  platform::PopulateForWriting(bytes, count);
  return static_cast<uint8_t*>(bytes);
}

// Where the face normals and the indices start in a chunk's block, after
// the vertex data.
std::size_t FaceNormalsAt(std::size_t vertexBytes) { return (vertexBytes + 3) & ~std::size_t{3}; }

} // namespace

GeometryChunk::GeometryChunk(const VertexType& type, unsigned vertices, unsigned secondSize, unsigned indices,
                             unsigned faces, int geometryType, const StandardChunkHint& hint)
    : type_(type),
      vertices_(vertices),
      vertexCapacity_(vertices),
      secondSize_(secondSize),
      geometryType_(geometryType),
      hint_(hint),
      // The hint's low five bits ask for vertex items and skinning; the
      // chunk's say how its indices join.
      flags_(TypeBitsForPrimitiveType(geometryType) | (hint.flags & ~0x1Fu)),
      indexCount_(indices),
      indexCapacity_(indices),
      faceCount_(faces) {
  // Vertex bytes are rounded up to a multiple of 4 before the normals. For example, 5 vertices of
  // stride 6 take 30 bytes, so the normals start at 32.
  const std::size_t normalsAt = FaceNormalsAt(std::size_t(vertices) * type.Stride());
  // The indices follow the normals; the whole block is this offset plus two bytes per index.
  const std::size_t indicesAt = normalsAt + std::size_t(faces) * sizeof(Vector3);
  // free matches the calloc in ZeroedBytes.
  std::shared_ptr<uint8_t> block(ZeroedBytes(indicesAt + std::size_t(indices) * sizeof(uint16_t)),
                                 [](uint8_t* bytes) { std::free(bytes); });
  vertexData_ = block.get();
  faceNormals_ = reinterpret_cast<Vector3*>(vertexData_ + normalsAt);
  indices_ = reinterpret_cast<uint16_t*>(vertexData_ + indicesAt);
  // All three holds share the one block, so it is freed only when every chunk using it has
  // replaced or dropped all three arrays.
  vertexHold_ = normalsHold_ = indexHold_ = std::move(block);
  // Fresh tokens have a use count of 1 until CreateInstance copies them; that count is how sharing
  // is detected.
  vertexToken_ = std::make_shared<char>();
  indexToken_ = std::make_shared<char>();
}

// Releases this chunk's reference on the neighbour array.
GeometryChunk::~GeometryChunk() { SetFaceNeighborArray(nullptr); }

// With 9 indices: 3 triangles as a list, 7 as a strip or fan, 9 points, 4 lines as a list and 8 as
// a strip. Too few indices give 0 rather than wrapping the unsigned subtraction.
unsigned GeometryChunk::GetPrimitiveCount() const {
  const unsigned n = GetIndexCount();
  switch (geometryType_) {
  case 0: return n / 3;             // triangle list
  case 1: case 2: return n > 2 ? n - 2 : 0;  // strip, fan
  case 3: return n;                 // points
  case 4: return n / 2;             // line list
  case 5: return n > 1 ? n - 1 : 0;  // line strip
  default: return 0;
  }
}

// The inverse of TypeBitsForPrimitiveType for the six known types; any other bit pattern gives -1.
int GeometryChunk::PrimitiveTypeForTypeBits(uint32_t bits) {
  switch (bits) {
  case kTypeTriangleList: return 0;
  case kTypeTriangleStrip: return 1;
  case kTypeTriangleFan: return 2;
  case kTypePoints: return 3;
  case kTypeLineList: return 4;
  case kTypeLineStrip: return 5;
  default: return -1;
  }
}

// Type 3 and any unknown type both map to points, so a round trip of type 7 comes back as 3.
uint32_t GeometryChunk::TypeBitsForPrimitiveType(int type) {
  switch (type) {
  case 0: return kTypeTriangleList;
  case 1: return kTypeTriangleStrip;
  case 2: return kTypeTriangleFan;
  case 4: return kTypeLineList;
  case 5: return kTypeLineStrip;
  default: return kTypePoints;
  }
}

GeometryChunk* GeometryChunk::CreateInstance() const {
  // Made empty, then pointed at this chunk's arrays.
  auto* copy = new GeometryChunk(type_, 0, secondSize_, 0, 0, geometryType_, hint_);
  copy->vertices_ = vertices_;
  copy->vertexCapacity_ = vertexCapacity_;
  copy->indexCount_ = indexCount_;
  copy->indexCapacity_ = indexCapacity_;
  copy->faceCount_ = faceCount_;
  copy->vertexHold_ = vertexHold_;
  copy->normalsHold_ = normalsHold_;
  copy->indexHold_ = indexHold_;
  // Copying the tokens raises their use count, which marks both chunks' arrays as shared until one
  // of them duplicates.
  copy->vertexToken_ = vertexToken_;
  copy->indexToken_ = indexToken_;
  copy->vertexData_ = vertexData_;
  copy->faceNormals_ = faceNormals_;
  copy->indices_ = indices_;
  copy->flags_ = flags_;
  copy->softwareSkinned_ = softwareSkinned_;
  copy->palette_ = palette_;
  copy->influenceMatrices_ = influenceMatrices_;
  copy->template_ = template_;
  copy->registeredType_ = registeredType_;
  copy->properties_ = properties_;
  copy->program_ = program_;
  copy->lightingFactor_ = lightingFactor_;
  copy->passes_ = passes_;
  copy->opacity_ = opacity_;
  // Goes through the setter, so the neighbour array gains a reference for this copy too.
  copy->SetFaceNeighborArray(neighbours_);
  return copy;
}

std::shared_ptr<uint8_t> GeometryChunk::CopyOf(const uint8_t* from, std::size_t copy, std::size_t bytes) {
  // Bytes past copy stay zero, and from is not read when copy is 0.
  std::shared_ptr<uint8_t> block(ZeroedBytes(bytes), [](uint8_t* b) { std::free(b); });
  if (copy > 0) std::memcpy(block.get(), from, copy);
  return block;
}

// Only stream 0 is ever reported shared. A use count above 1 means another chunk made by
// CreateInstance still holds the same token.
bool GeometryChunk::GetVertexDataShared(int stream) const { return stream == 0 && vertexToken_.use_count() > 1; }

bool GeometryChunk::GetIndexDataShared() const { return indexToken_.use_count() > 1; }

void GeometryChunk::DuplicateVertexArray(int stream, Display*) {
  if (!GetVertexDataShared(stream)) return;
  const std::size_t bytes = std::size_t(vertexCapacity_) * type_.Stride();
  // Copies the whole capacity, not only vertices_, so spare slots keep their contents.
  vertexHold_ = CopyOf(vertexData_, bytes, bytes);
  vertexData_ = vertexHold_.get();
  // A new token marks the copy as private, and the other chunk's token count drops by one.
  vertexToken_ = std::make_shared<char>();
}

void GeometryChunk::DuplicateIndexArray(Display*) {
  if (!GetIndexDataShared()) return;
  const std::size_t bytes = std::size_t(indexCapacity_) * sizeof(uint16_t);
  indexHold_ = CopyOf(reinterpret_cast<const uint8_t*>(indices_), bytes, bytes);
  indices_ = reinterpret_cast<uint16_t*>(indexHold_.get());
  indexToken_ = std::make_shared<char>();
}

void GeometryChunk::DuplicateUnsharedArrays(Display* display) {
  // Usage 1 is the display's dynamic usage.
  if (hint_.vertexUsage == 1) DuplicateVertexArray(0, display);
  if (hint_.indexUsage == 1) DuplicateIndexArray(display);
}

bool GeometryChunk::AppendChunk(const GeometryChunk& other, Display*) {
  // Only chunks of the same vertex type are joined, because their bytes are copied as they stand.
  if (!(other.type_ == type_)) return false;
  const std::size_t vertices = std::size_t(vertices_) + other.vertices_;
  // Indices are 16-bit, so at most 0x10000 vertices may result. For example, 40000 + 30000 is
  // refused and nothing changes.
  if (vertices > 0x10000) return false;
  const std::size_t stride = type_.Stride();
  // New blocks are built before any member changes, so an allocation throw leaves this chunk as it
  // was.
  std::shared_ptr<uint8_t> data = CopyOf(vertexData_, vertices_ * stride, vertices * stride);
  if (other.vertices_ > 0) std::memcpy(data.get() + vertices_ * stride, other.vertexData_, other.vertices_ * stride);
  const std::size_t indexCount = std::size_t(indexCount_) + other.indexCount_;
  std::shared_ptr<uint8_t> indexBlock =
      CopyOf(reinterpret_cast<const uint8_t*>(indices_), indexCount_ * sizeof(uint16_t), indexCount * sizeof(uint16_t));
  auto* indices = reinterpret_cast<uint16_t*>(indexBlock.get());
  for (unsigned i = 0; i < other.indexCount_; ++i)
    indices[indexCount_ + i] = static_cast<uint16_t>(other.indices_[i] + vertices_);
  const std::size_t faces = std::size_t(faceCount_) + other.faceCount_;
  std::shared_ptr<uint8_t> normalBlock = CopyOf(reinterpret_cast<const uint8_t*>(faceNormals_),
                                                faceCount_ * sizeof(Vector3), faces * sizeof(Vector3));
  if (other.faceCount_ > 0)
    std::memcpy(normalBlock.get() + faceCount_ * sizeof(Vector3), other.faceNormals_, other.faceCount_ * sizeof(Vector3));
  vertexHold_ = std::move(data);
  indexHold_ = std::move(indexBlock);
  normalsHold_ = std::move(normalBlock);
  vertexData_ = vertexHold_.get();
  indices_ = reinterpret_cast<uint16_t*>(indexHold_.get());
  faceNormals_ = reinterpret_cast<Vector3*>(normalsHold_.get());
  // The arrays are now this chunk's alone, so fresh tokens end any sharing; instances keep the old
  // block.
  vertexToken_ = std::make_shared<char>();
  indexToken_ = std::make_shared<char>();
  // Capacity is set to the new count, leaving no spare slots.
  vertices_ = vertexCapacity_ = static_cast<unsigned>(vertices);
  indexCount_ = indexCapacity_ = static_cast<unsigned>(indexCount);
  faceCount_ = static_cast<unsigned>(faces);
  // The neighbours named faces of the old arrays only.
  SetFaceNeighborArray(nullptr);
  return true;
}

void GeometryChunk::SetOpacity(float opacity, Display*) { opacity_ = opacity; }

void GeometryChunk::AssignInfluenceMatrix(unsigned influence, const Matrix4* matrix) {
  auto it = std::find(palette_.begin(), palette_.end(), influence);
  if (it == palette_.end()) return;
  const std::size_t slot = std::size_t(it - palette_.begin());
  // The matrix list grows on demand to the palette's size, with new slots null. Influences missing
  // from the palette are ignored.
  if (influenceMatrices_.size() < palette_.size()) influenceMatrices_.resize(palette_.size(), nullptr);
  influenceMatrices_[slot] = matrix;
}

bool GeometryChunk::InitializeBuffers(Display*, bool) {
  // Counts calls and fails only when refuseBuffers_ is set.
  ++bufferInits_;
  return !refuseBuffers_;
}

void GeometryChunk::SetFaceNeighborArray(FaceNeighborArray* neighbours) {
  // The new reference is taken before the old one is released, so setting the same array again
  // never drops its count to zero in between.
  if (neighbours) neighbours->AddReference();
  if (neighbours_) neighbours_->ReleaseReference();
  neighbours_ = neighbours;
}

int GeometryChunk::AddInfluenceMatrix(unsigned influence) {
  auto it = std::find(palette_.begin(), palette_.end(), influence);
  if (it != palette_.end()) return static_cast<int>(it - palette_.begin());
  // A matrixLimit of 0 means no limit; otherwise a full palette returns -1. An influence already
  // present still returns its slot when the palette is full.
  if (hint_.matrixLimit != 0 && palette_.size() >= hint_.matrixLimit) return -1;
  palette_.push_back(influence);
  return static_cast<int>(palette_.size() - 1);
}

void* GeometryChunk::ItemStart(int item, std::size_t size) {
  int offset = type_.Offset(item);
  // Null when the vertex type lacks the item or there is no vertex storage. The result points at
  // the first vertex's item.
  if (offset < 0 || vertexCapacity_ == 0) return nullptr;
  assert(size <= VertexType::ItemSize(item));
  (void)size;
  return vertexData_ + offset;
}

bool GeometryChunk::AddChunkProperty(const PString& name, float value) {
  float held;
  // Adding a name that exists fails and keeps the old value; SetChunkProperty changes it.
  if (GetChunkProperty(name, held)) return false;
  properties_.emplace_back(name, value);
  return true;
}

bool GeometryChunk::SetChunkProperty(const PString& name, float value) {
  // Changes existing names only; an unknown name returns false instead of being added.
  for (auto& property : properties_)
    if (property.first == name) {
      property.second = value;
      return true;
    }
  return false;
}

bool GeometryChunk::GetChunkProperty(const PString& name, float& value) const {
  for (const auto& property : properties_)
    if (property.first == name) {
      value = property.second;
      return true;
    }
  return false;
}

namespace {
std::string DrawName(const char* what, const VertexProgram* program) {
  // Gives e.g. "RenderGeometry:" followed by the program's name, or nothing after the colon when
  // there is no program.
  return std::string(what) + ":" + (program ? program->GetName() : std::string());
}
} // namespace

void GeometryChunk::RenderGeometry(Display& display, View*, VertexProgram* program, bool, int pass) {
  // Only records the call and its pass on the display.
  display.Record(DrawName("RenderGeometry", program), {double(pass)});
}

void GeometryChunk::RenderPrimitives(Display& display, View*, VertexProgram* program, unsigned first, unsigned count) {
  display.Record(DrawName("RenderPrimitives", program), {double(first), double(count)});
}

} // namespace Vak
