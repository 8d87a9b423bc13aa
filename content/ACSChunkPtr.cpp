/*
 * Implements the counted chunk pointer: reference counting, loading and saving by file extension,
 * typed reads and writes of named children, and KUID lists kept as children. Setters first turn a
 * null pointer into a container, remove any child of the same name, then append a new value child
 * whose bytes WordsValue packs as little-endian words. Getters look the child up and read its
 * bytes directly when the type matches; otherwise they go through ACSConverter, and they fall back
 * to the caller's default when the byte count is wrong. Saving always builds the whole file in a
 * DynamicBuffer before anything is written, and SaveAsRead parses those same bytes again to give
 * the tree as Load would read it.
 */
#include "content/ACSChunkPtr.h"
#include "Vak/Bexlorn/ByteOrder.h"

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Vak/Bexlorn/File.h"
#include "content/ACSFile.h"
#include "content/DynamicBuffer.h"
#include "content/FileHelpers.h"
#include "content/TDBTags.h"
#include "content/TStream.h"
#include "content/TextChunkFile.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

namespace {

using Vak::GetLE32;
using Vak::PutLE32;

// Packs `count` words little-endian into a new value; a count of 0 gives a null handle, so the
// child gets no bytes. SetChildInt(-1) passes one word 0xFFFFFFFF and gets the four bytes FF FF FF
// FF.
ACSRawDataPtr WordsValue(const uint32_t* words, uint32_t count) {
  if (count == 0) return ACSRawDataPtr();
  uint8_t bytes[8];
  // One or two words go through the stack array and CreateCopy; longer arrays skip that copy.
  if (count <= 2) {
    for (uint32_t i = 0; i < count; ++i) PutLE32(bytes + 4 * i, words[i]);
    return ACSRawDataCore::CreateCopy(count * 4, bytes);
  }
  // The block comes from Vak::Alloc::New because Create adopts bytes only from that allocator.
  auto* heap = static_cast<uint8_t*>(Vak::Alloc::New(count * 4));
  for (uint32_t i = 0; i < count; ++i) PutLE32(heap + 4 * i, words[i]);
  return ACSRawDataCore::Create(count * 4, heap);
}

enum class FileForm { kUnknown, kText, kBinary };

// By the text after the name's last '.', without regard to case.
FileForm FormOf(const char* name) {
  // A null name gives no dot and so kUnknown. Only the last dot counts, so "dir.v2/file" yields
  // the extension "v2/file", which is unknown.
  const char* dot = name ? std::strrchr(name, '.') : nullptr;
  if (!dot) return FileForm::kUnknown;
  const Vak::PString extension(dot + 1);
  if (extension.EqualsIgnoreCase("txt")) return FileForm::kText;
  if (extension.EqualsIgnoreCase("chump") || extension.EqualsIgnoreCase("cdp") || extension.EqualsIgnoreCase("cdp2")) {
    return FileForm::kBinary;
  }
  return FileForm::kUnknown;
}

} // namespace

// ---- pointer management ----

ACSChunkPtr::ACSChunkPtr(ACSChunk* chunk) : chunk_(chunk) {
  if (chunk_) chunk_->AddReference();
}

ACSChunkPtr::ACSChunkPtr(const ACSChunkPtr& other) : chunk_(other.chunk_) {
  if (chunk_) chunk_->AddReference();
}

ACSChunkPtr::~ACSChunkPtr() {
  if (chunk_) chunk_->ReleaseReference();
}

// The new chunk gains its reference before the old one loses its own.
ACSChunkPtr& ACSChunkPtr::operator=(const ACSChunkPtr& other) {
  ACSChunk* old = chunk_;
  // On self-assignment the count goes up before it goes down, so it never reaches zero in between.
  if (other.chunk_) other.chunk_->AddReference();
  chunk_ = other.chunk_;
  if (old) old->ReleaseReference();
  return *this;
}

ACSChunkPtr& ACSChunkPtr::operator=(ACSChunkPtr&& other) noexcept {
  // Without this check, moving a pointer into itself would null it and release its only reference.
  if (this != &other) {
    ACSChunk* old = chunk_;
    chunk_ = other.chunk_;
    other.chunk_ = nullptr;
    if (old) old->ReleaseReference();
  }
  return *this;
}

void ACSChunkPtr::Release() {
  ACSChunk* old = chunk_;
  // The member is cleared first so this pointer never holds a chunk whose reference it has already
  // given up.
  chunk_ = nullptr;
  if (old) old->ReleaseReference();
}

bool ACSChunkPtr::IsNull() const {
  return !chunk_ || ACSChunk::IsNullChunk(chunk_) || chunk_->GetType() == kACSEmpty;
}

void ACSChunkPtr::MakeContainer() {
  // The shared null chunk ignores every edit, so it is replaced as well.
  if (IsNull()) *this = ACSChunkPtr(new TDBContainerTag);
}

ACSChunkPtr ACSChunkPtr::GetContainer() {
  MakeContainer();
  return *this;
}

void ACSChunkPtr::DeepCopy(const ACSChunkPtr& source, const Vak::PString* leaveOut) {
  *this = ACSChunkPtr(new TDBContainerTag);
  // A source with no children yields an empty container, and any value of the source node itself
  // is not copied.
  if (source.chunk_ && source->GetChildCount() > 0) ACSChunk::CopyFrom(chunk_, source.chunk_, leaveOut);
}

void ACSChunkPtr::DumpToConsole() const {
  DynamicBuffer buffer(512);
  {
    TBuffer stream(&buffer);
    WriteChunkFileText(*this, stream);
  }
  std::fwrite(buffer.Data(), 1, buffer.Size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// ---- files ----

namespace {

// The tree a file of that form holds, read from `stream`.
void ReadForm(ACSChunkPtr& tree, FileForm form, TStream& stream) {
  if (form == FileForm::kText) {
    ReadChunkFileText(tree, stream, false);
    return;
  }
  // The binary reader is counted; `keep` holds it only during the read, and after return the
  // root's nodes keep it alive.
  auto* binary = new TDBBinaryFile;
  MPHandle keep(binary);  // the root's nodes hold it from here on
  binary->Read(stream);
  ACSChunkPtr root = binary->GetRoot();
  // A root that is null, the null chunk or of type 0 leaves `tree` null; this is how an unreadable
  // file ends up as a null pointer.
  tree = ACSChunk::AsContainer(root.Get());
}

// The bytes of a file of that form: built in memory to go out in one write,
// as the writers seek back to patch lengths, and a seek on the file drops a
// failed flush.
void WriteForm(const ACSChunkPtr& tree, FileForm form, DynamicBuffer& buffer) {
  TBuffer stream(&buffer);
  if (form == FileForm::kText) {
    WriteChunkFileText(tree, stream);
  } else {
    WriteChunkFileBinary(tree, stream);
  }
}

} // namespace

bool ACSChunkPtr::Load(const char* folder, const char* name) {
  if (!name) return false;
  Vak::File file;
  // With no folder, or an empty one, the name is opened alone in kReadStored mode; otherwise it is
  // opened inside the folder for reading.
  const bool opened = folder && *folder ? file.Open(Vak::PString(folder), name, Vak::File::kRead).Ok()
                                        : file.Open(name, Vak::File::kReadStored).Ok();
  if (!opened) return false;
  const FileForm form = FormOf(name);
  // The extension is checked only after the open succeeds, so a missing file with a bad extension
  // returns false for the open.
  if (form == FileForm::kUnknown) {
    file.Close();
    return false;
  }
  TFile stream(&file);
  ReadForm(*this, form, stream);
  // True once the file opened, even when its contents did not parse and *this was left null.
  return true;
}

bool ACSChunkPtr::Save(const char* folder, const char* name) const {
  if (!name) return false;
  const FileForm form = FormOf(name);
  if (form == FileForm::kUnknown) return false;
  DynamicBuffer buffer;
  WriteForm(*this, form, buffer);
  if (!(folder && *folder)) return WriteWholeFile(name, buffer.Data(), buffer.Size());
  Vak::File file;
  if (!file.Open(Vak::PString(folder), name, Vak::File::kWrite | Vak::File::kCreate).Ok()) return false;
  const unsigned long size = buffer.Size();
  // An empty buffer counts as written without calling Write.
  bool written = size == 0 || file.Write(buffer.Data(), size, 1) == size;
  // Flush comes first in the && so it runs even after a failed write; the write's result is still
  // kept.
  written = file.Flush() && written;
  return file.Close() == 0 && written;
}

bool ACSChunkPtr::SaveAsRead(const char* path, ACSChunkPtr& asRead, bool fresh) const {
  DynamicBuffer buffer;
  // Released first so that any false return leaves `asRead` null.
  asRead.Release();
  return FormBytes(path, buffer) && WriteFormBytes(path, buffer, asRead, fresh);
}

bool ACSChunkPtr::FormBytes(const char* path, DynamicBuffer& bytes) const {
  if (!path) return false;
  const FileForm form = FormOf(path);
  if (form == FileForm::kUnknown) return false;
  WriteForm(*this, form, bytes);
  return true;
}

bool ACSChunkPtr::WriteFormBytes(const char* path, const DynamicBuffer& bytes, ACSChunkPtr& asRead, bool fresh) {
  asRead.Release();
  const FileForm form = path ? FormOf(path) : FileForm::kUnknown;
  if (form == FileForm::kUnknown) return false;
  // `fresh` selects WriteNewFile, for a file in a folder the caller has just made; otherwise
  // WriteWholeFile replaces the whole file.
  if (!(fresh ? WriteNewFile(path, bytes.Data(), bytes.Size()) : WriteWholeFile(path, bytes.Data(), bytes.Size())))
    return false;
  // The tree is read back from the bytes in memory, not from the disk.
  TView stream(bytes.Data(), bytes.Size());
  ReadForm(asRead, form, stream);
  return true;
}

ACSChunkPtr ACSChunkPtr::FromBinaryBytes(const uint8_t* bytes, uint32_t size) {
  ACSChunkPtr tree;
  TView stream(bytes, size);
  ReadForm(tree, FileForm::kBinary, stream);
  return tree;
}

// ---- reading children ----

int ACSChunkPtr::GetChildCount() const { return chunk_ ? chunk_->GetChildCount() : 0; }

Vak::PString ACSChunkPtr::GetChildName(int index) const {
  return chunk_ ? chunk_->GetChildName(index) : Vak::PString("");
}

bool ACSChunkPtr::HasChild(const Vak::PString& name) const {
  // A child of type 0, such as one set by SetChildNull, counts as absent.
  return chunk_ && chunk_->FindChild(name)->GetType() != kACSEmpty;
}

int ACSChunkPtr::GetChildType(const Vak::PString& name) const {
  return chunk_ ? chunk_->FindChild(name)->GetType() : kACSEmpty;
}

ACSChunkPtr ACSChunkPtr::GetChildContainer(const Vak::PString& name) const {
  if (!chunk_) return ACSChunkPtr();
  ACSChunkPtr child = chunk_->FindChild(name);
  // A value child of that name gives null, just as a missing one does.
  return child->GetType() == kACSContainer ? child : ACSChunkPtr();
}

ACSChunkPtr ACSChunkPtr::GetChildContainerAt(int index) const {
  if (!chunk_) return ACSChunkPtr();
  // An index past the end gives the empty name, which is then looked up like any other name.
  return GetChildContainer(chunk_->GetChildName(index));
}

ACSRawDataPtr ACSChunkPtr::GetChildData(const Vak::PString& name) const {
  if (!chunk_) return ACSRawDataPtr();
  ACSChunkPtr child = chunk_->FindChild(name);
  if (ACSChunk::IsNullChunk(child.Get())) return ACSRawDataPtr();
  // The handle views the child's own bytes and holds the child; nothing is copied.
  return ACSRawDataCore::FromChunk(child.Get());
}

ACSRawDataPtr ACSChunkPtr::ChildValueAs(const Vak::PString& name, int type) const {
  ACSRawDataPtr out;
  if (!chunk_) return out;
  ACSChunkPtr child = chunk_->FindChild(name);
  ACSConverter::Convert(child->GetType(), type, ACSRawDataCore::FromChunk(child.Get()), out);
  return out;
}

namespace {

// Calls read(bytes, count) with the value of the child `name` of `chunk` as
// `type`, (null, 0) when there is none. A child of that very type is read
// where it stands: the converters would only hand back a handle to the same
// bytes, made and freed for each look-up.
template <typename Read>
auto ReadChildAs(ACSChunk* chunk, const Vak::PString& name, int type, Read read) {
  if (!chunk) return read(nullptr, 0u);
  const ACSChunkPtr child = chunk->FindChild(name);
  const int from = child->GetType();
  if (from == type) {
    const uint8_t* bytes = child->GetData();
    const uint32_t count = child->GetDataSize();
    // A matching child with no bytes reads as (null, 0), so the caller's lambda returns its
    // default.
    return bytes && count ? read(bytes, count) : read(nullptr, 0u);
  }
  ACSRawDataPtr out;
  // Every path calls `read` exactly once, and its return type is the type this function returns.
  ACSConverter::Convert(from, type, ACSRawDataCore::FromChunk(child.Get()), out);
  return read(out.Data(), out.Size());
}

} // namespace

int32_t ACSChunkPtr::GetChildInt(const Vak::PString& name, int32_t defaultValue) const {
  return ReadChildAs(chunk_, name, kACSInt, [defaultValue](const uint8_t* bytes, uint32_t count) {
    // Exactly four bytes are needed: an int child holding two ints (8 bytes) gives the default.
    return count == 4 ? static_cast<int32_t>(GetLE32(bytes)) : defaultValue;
  });
}

bool ACSChunkPtr::GetChildBool(const Vak::PString& name, bool defaultValue) const {
  // Any nonzero int reads as true; a stored 2 gives true.
  return GetChildInt(name, defaultValue ? 1 : 0) != 0;
}

float ACSChunkPtr::GetChildFloat(const Vak::PString& name, float defaultValue) const {
  return ReadChildAs(chunk_, name, kACSFloat, [defaultValue](const uint8_t* bytes, uint32_t count) {
    return count == 4 ? std::bit_cast<float>(GetLE32(bytes)) : defaultValue;
  });
}

bool ACSChunkPtr::GetChildFloatArray(const Vak::PString& name, std::vector<float>& values) const {
  ACSRawDataPtr v = ChildValueAs(name, kACSFloat);
  uint32_t count = v.Size() / 4;
  values.resize(count);
  // A byte count that is not a multiple of 4 drops the tail: 10 bytes give 2 floats. A missing
  // child leaves `values` empty.
  for (uint32_t i = 0; i < count; ++i) values[i] = std::bit_cast<float>(GetLE32(v.Data() + 4 * i));
  return count > 0;
}

KUID ACSChunkPtr::GetChildKUID(const Vak::PString& name, const KUID& defaultValue) const {
  return ReadChildAs(chunk_, name, kACSKUID, [&defaultValue](const uint8_t* bytes, uint32_t count) {
    // The first word is the packed word and the second the content id, as KUID values are stored.
    return count == 8 ? KUID::Unpack(GetLE32(bytes), GetLE32(bytes + 4)) : defaultValue;
  });
}

Vak::PString ACSChunkPtr::GetChildString(const Vak::PString& name) const {
  // Most look-ups find nothing: the empty text is interned once, not per call.
  static const Vak::PString empty("");
  return ReadChildAs(chunk_, name, kACSText, [](const uint8_t* bytes, uint32_t count) {
    const char* text = reinterpret_cast<const char*>(bytes);
    // strnlen stops at the value's byte count, so text without a NUL is not read past its end.
    // Text that begins with a NUL reads as empty.
    const auto length = text ? static_cast<unsigned>(strnlen(text, count)) : 0u;
    return length ? Vak::PString(text, length) : empty;
  });
}

// ---- writing children ----

void ACSChunkPtr::SetValueChild(const Vak::PString& name, int type, const ACSRawDataPtr& data) {
  // MakeContainer runs first so a setter on a null pointer creates the root. Removing before
  // appending moves a replaced child to the end.
  MakeContainer();
  RemoveChild(name);
  chunk_->SetChild(name, chunk_->CreateChunk(type, data));
}

void ACSChunkPtr::SetChildInt(const Vak::PString& name, int32_t value) {
  uint32_t word = static_cast<uint32_t>(value);
  SetValueChild(name, kACSInt, WordsValue(&word, 1));
}

void ACSChunkPtr::SetChildBool(const Vak::PString& name, bool flag) { SetChildInt(name, flag ? 1 : 0); }

void ACSChunkPtr::SetChildFloat(const Vak::PString& name, float value) {
  uint32_t word = std::bit_cast<uint32_t>(value);
  SetValueChild(name, kACSFloat, WordsValue(&word, 1));
}

void ACSChunkPtr::SetChildFloatArray(const Vak::PString& name, const float* values, uint32_t count) {
  // Null values count the same as a count of 0: the child is removed and nothing is added.
  if (count == 0 || !values) {
    MakeContainer();
    RemoveChild(name);
    return;
  }
  std::vector<uint32_t> words(count);
  for (uint32_t i = 0; i < count; ++i) words[i] = std::bit_cast<uint32_t>(values[i]);
  SetValueChild(name, kACSFloat, WordsValue(words.data(), count));
}

void ACSChunkPtr::SetChildKUID(const Vak::PString& name, const KUID& kuid) {
  uint32_t words[2];
  kuid.Pack(words[0], words[1]);
  SetValueChild(name, kACSKUID, WordsValue(words, 2));
}

void ACSChunkPtr::SetChildString(const Vak::PString& name, const char* text) {
  ACSRawDataPtr data;
  // The NUL is stored and counted: "ab" gives 3 bytes. Null or empty text still adds a text child,
  // but with no bytes; it reads back as the empty string.
  if (text && *text) data = ACSRawDataCore::CreateCopy(static_cast<uint32_t>(std::strlen(text) + 1), text);
  SetValueChild(name, kACSText, data);
}

// The type-0 child is still appended, although HasChild and IsNull treat it as absent.
void ACSChunkPtr::SetChildNull(const Vak::PString& name) { SetValueChild(name, kACSEmpty, ACSRawDataPtr()); }

void ACSChunkPtr::SetChild(const Vak::PString& name, ACSChunkPtr chunk) {
  MakeContainer();
  RemoveChild(name);
  // An empty value node is a child like any other; only "nothing" becomes a
  // container.
  if (!chunk.Get() || ACSChunk::IsNullChunk(chunk.Get())) chunk = ACSChunkPtr(new TDBContainerTag);
  chunk_->SetChild(name, std::move(chunk));
}

void ACSChunkPtr::RemoveChild(const Vak::PString& name) {
  if (!chunk_) return;
  ACSChunkPtr child = chunk_->FindChild(name);
  // Only the child FindChild returns is removed; any other children of the same name stay.
  if (!ACSChunk::IsNullChunk(child.Get())) chunk_->RemoveChild(std::move(child));
}

void ACSChunkPtr::RemoveChildChunk(const ACSChunkPtr& chunk) {
  if (chunk_ && chunk.Get()) chunk_->RemoveChild(chunk);
}

// ---- KUID lists ----

void CollectTreeKUIDs(const ACSChunkPtr& tree, KUIDList& list) {
  int count = tree.GetChildCount();
  for (int i = 0; i < count; ++i) {
    Vak::PString name = tree.GetChildName(i);
    ACSChunkPtr child = tree->FindChild(name);
    switch (child->GetType()) {
    case kACSText: {
      const char* text = reinterpret_cast<const char*>(child->GetData());
      // The text is copied into a std::string bounded by the value's size, so the parser always
      // sees a terminating NUL.
      if (text) AddKUIDUnique(KUID::Parse(std::string(text, strnlen(text, child->GetDataSize())).c_str(), true), list);
      break;
    }
    case kACSKUID:
      // KUID values shorter than 8 bytes are skipped.
      if (child->GetDataSize() >= 8) {
        AddKUIDUnique(KUID::Unpack(GetLE32(child->GetData()), GetLE32(child->GetData() + 4)), list);
      }
      break;
    default:
      // Containers are searched recursively; other value types have no children, so recursing into
      // them adds nothing.
      CollectTreeKUIDs(child, list);
      break;
    }
  }
}

void CollectChildKUIDs(const ACSChunkPtr& container, KUIDList& list) {
  int count = container.GetChildCount();
  // A child that gives no KUID adds KUID::Null(), the default passed here.
  for (int i = 0; i < count; ++i) AddKUIDUnique(container.GetChildKUID(container.GetChildName(i), KUID::Null()), list);
}

ACSChunkPtr MakeKUIDListContainer(const KUIDList& list) {
  ACSChunkPtr result;
  int written = 0;
  for (auto it = list.Begin(); !it.IsEnd(); it.Next()) {
    if (it->IsNull()) continue;
    char name[16];
    // Names count only the KUIDs actually written: the list [A, null, B] gives "0" and "1". The
    // 16-byte buffer holds any int in decimal.
    std::snprintf(name, sizeof name, "%d", written++);
    result.SetChildKUID(name, *it);
  }
  // Null when every entry is null, because no setter ran to make the container.
  return result;
}
