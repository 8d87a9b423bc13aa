/*
 * Implements the default behaviour of a substitution layer, the folder layer, and the process-wide
 * list that routes opens, closes, searches and archive-to-archive copies through layers. Each
 * substitute name keeps its layers in the order they were added, and every walk tries them newest
 * first. The list's recursive mutex guards the map. A removed layer that still has open files or
 * running searches moves to closing_. DropWhenUnused frees it after the last Close or EndSearch.
 * File::Subst is the entry point: it picks a folder layer or an archive layer from the path's last
 * character.
 */
#include "Vak/Bexlorn/FileSubst.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Vak/Bexlorn/CompressedFileFormat.h"
#include "Vak/Bexlorn/Exception.h"
#include "Vak/Bexlorn/FileSubArchive.h"
#include "platform/os/FileSystem.h"

namespace Vak {

// Layer defaults.

FileSub::~FileSub() = default;
// Remove calls this on every layer of every substitute before it drops one, so an override learns
// which name is going.
void FileSub::SubstClosing(const PString&) {}
// With these defaults a layer is read-only and not readable, so the list's Open, Exists and other
// walks skip it unless a subclass overrides them.
bool FileSub::IsReadOnly() const { return true; }
bool FileSub::IsReadable() const { return false; }
uint32_t FileSub::GetVersion() const { return 0; }
bool FileSub::IsType(int) const { return false; }
bool FileSub::OpenWrite(File&, const char*, platform::File::Access, platform::File::Disposition) { return false; }
bool FileSub::OpenRead(File&, const char*, platform::File::Access, platform::File::Disposition) { return false; }
// Only a file attached to a layer is routed here, so reaching this default means a subclass opened
// files without overriding CloseFile.
bool FileSub::CloseFile(File&) { throw FileEx("Vak/Bexlorn/FileSub", 0, "CloseFile() Logic Error"); }
bool FileSub::Exists(PString&, const char*) { return false; }

// The name is passed on unchanged, and any substitute that Exists writes is discarded.
bool FileSub::ExistsAs(const char* name, File::Path& out) {
  out = name;
  PString substitute;
  return Exists(substitute, name);
}

bool FileSub::Unlink(const char*) { return false; }
bool FileSub::Rename(const char*, const char*) { return false; }
// Md answers true by default, so a layer without folders does not fail a folder request.
bool FileSub::Md(const char*) { return true; }
bool FileSub::GetRealPath(File::Path&) { return false; }
bool FileSub::GetFileTime(uint32_t&, const char*) { return false; }
void FileSub::SetReadOnly(const char*, bool) {}
void FileSub::AddToSearch(SearchList&) {}
void FileSub::Lock() {}
void FileSub::Unlock() {}
bool FileSub::IsPath(const char*) const { return false; }
// A handle of -1 tells the caller that this layer offers no search.
long FileSub::FindStart() { return -1; }
bool FileSub::FindNext(long, const char*, File::Entry&) { return false; }
void FileSub::FindEnd(long) {}

// openFiles_ is what keeps a removed layer alive in closing_, so every Attach must be paired with
// a Detach when the file closes.
void FileSub::Attach(File& file) {
  file.SetLayer(this);
  ++openFiles_;
}

void FileSub::Detach(File& file) {
  file.SetLayer(nullptr);
  --openFiles_;
}

// Folder layer.

FileSubPath::FileSubPath(const char* path, bool writable) {
  // A path that does not fit gives a layer that takes no part in routing.
  if (!folder_.Set(path) || folder_.Length() == 0) {
    // An empty folder_ makes FullName fail for every name, so each open, unlink or rename through
    // this layer answers false.
    folder_ = "";
    flags_ = kReadOnly;
    return;
  }
  // kFolderExists reflects the folder at construction only; OpenWrite sets it later once it has
  // made the folder.
  uint8_t flags = writable ? 0 : kReadOnly;
  if (File::Exists(folder_).Ok()) flags |= kFolderExists;
  flags_ = flags;
}

bool FileSubPath::IsReadOnly() const { return flags_ & kReadOnly; }
bool FileSubPath::IsReadable() const { return flags_ & kFolderExists; }
uint32_t FileSubPath::GetVersion() const { return CompressedFile::kFolderVersion; }
bool FileSubPath::IsType(int kind) const { return kind == kFolder; }
// This is an exact byte comparison with the stored folder, with no case or separator folding; a
// null path gives false.
bool FileSubPath::IsPath(const char* path) const { return path && std::strcmp(path, folder_) == 0; }

bool FileSubPath::FullName(File::Path& out, const char* name) const {
  // Fails on a null name or an empty folder; otherwise Join's result decides.
  return name && folder_.Length() > 0 && File::Path::Join(out, folder_, name);
}

bool FileSubPath::OpenAs(File& file, const File::Path& full, platform::File::Access access,
                         platform::File::Disposition disposition) {
  // The path is set before the open, so the file keeps it even when the open fails; only a
  // successful open switches to the own handle and counts against the layer.
  file.EditPath() = full;
  if (file.OwnHandle().Open(full, access, disposition) != platform::Error::None) return false;
  file.UseOwnHandle();
  Attach(file);
  return true;
}

bool FileSubPath::OpenWrite(File& file, const char* name, platform::File::Access access,
                            platform::File::Disposition disposition) {
  File::Path full;
  if (!FullName(full, name)) return false;
  File::Path folder(full);
  folder.DelName(false);
  // The parent folder of the full name is made when it is absent, and a failed Md stops the open.
  if (folder.Length() > 0 && !File::Exists(folder).Ok() && !File::Md(folder)) return false;
  // After the first write into a new folder the layer becomes readable, so later reads route here.
  flags_ |= kFolderExists;
  return OpenAs(file, full, access, disposition);
}

bool FileSubPath::OpenRead(File& file, const char* name, platform::File::Access access,
                           platform::File::Disposition disposition) {
  File::Path full;
  return FullName(full, name) && OpenAs(file, full, access, disposition);
}

bool FileSubPath::CloseFile(File& file) {
  // The length must be read before Close, because Pack needs it; a failed Tell (negative) or a
  // length over 0xFFFFFFFF cannot be passed on as uint32_t.
  const int64_t length = file.OwnHandle().Tell();
  const bool closed = file.OwnHandle().Close() == platform::Error::None;
  // The layer's count drops even when the close failed, so the file no longer holds the layer.
  Detach(file);
  // Packing writes beside the file and replaces it only once complete; on
  // failure the plain file stays.
  if ((file.Mode() & File::kWriteMask) != File::kWriteCompressed) return closed;
  // A 5 000 000-byte write is packed, while a 0x100000000-byte write returns false and leaves the
  // plain file in place.
  return closed && length >= 0 && length <= 0xFFFFFFFF && File::Pack(file.GetPath(), static_cast<uint32_t>(length));
}

bool FileSubPath::Exists(PString&, const char* name) {
  File::Path full;
  return FullName(full, name) && File::Exists(full).Ok();
}

bool FileSubPath::Unlink(const char* name) {
  File::Path full;
  return FullName(full, name) && File::Unlink(full);
}

bool FileSubPath::Rename(const char* oldName, const char* newName) {
  File::Path from, to;
  return FullName(from, oldName) && FullName(to, newName) && File::Rename(from, to);
}

bool FileSubPath::Md(const char* path) {
  File::Path full;
  return FullName(full, path) && File::Md(full);
}

bool FileSubPath::GetRealPath(File::Path& path) {
  File::Path full;
  PString substitute;
  // The path is replaced by the full name only when the file exists there; otherwise it is left as
  // given.
  if (!FullName(full, path) || !Exists(substitute, path)) return false;
  path = full;
  return true;
}

bool FileSubPath::GetFileTime(uint32_t& time, const char* name) {
  File::Path full;
  return FullName(full, name) && File::GetFileTime(full, time);
}

void FileSubPath::SetReadOnly(const char* name, bool readOnly) {
  File::Path full;
  if (FullName(full, name)) platform::SetReadOnly(full, readOnly);
}

void FileSubPath::AddToSearch(SearchList& list) { list.push_back(this); }

// The list.

class FileSubstList::Guard {
public:
  // The mutex is recursive, so a thread that already holds the list may take it again.
  explicit Guard(FileSubstList& list) : mutex_(list.mutex_) { mutex_.Lock(); }
  ~Guard() { mutex_.Unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

private:
  platform::RecursiveMutex& mutex_;
};

FileSubstList& FileSubstList::Get() {
  // Never destroyed: files may still route through it during exit.
  static FileSubstList* list = new FileSubstList;
  return *list;
}

FileSubstList::Substitute* FileSubstList::Lookup(const PString& name) {
  // Keyed on the name's node, and an empty name matches nothing; every caller holds the guard.
  if (name.Length() == 0) return nullptr;
  auto it = substitutes_.find(name.GetNode());
  return it == substitutes_.end() ? nullptr : &it->second;
}

bool FileSubstList::Add(const PString& name, std::unique_ptr<FileSub> layer) {
  if (name.Length() == 0 || !layer) return false;
  Guard guard(*this);
  // The first name given for a node stays the substitute's name, and later layers are stacked on
  // top, so they are tried first.
  Substitute& s = substitutes_[name.GetNode()];
  if (s.name.IsNull()) s.name = name;
  s.layers.push_back(std::move(layer));
  // The list is installed as the file router on every successful Add.
  File::SetSubstRouter(this);
  return true;
}

bool FileSubstList::Remove(const PString& name, bool required) {
  Guard guard(*this);
  auto it = name.Length() ? substitutes_.find(name.GetNode()) : substitutes_.end();
  if (it == substitutes_.end()) {
    if (!required) return false;
    FileEx ex("Vak/Bexlorn/FileSubst", 0, "");
    ex.SetReason("Subst(%s) Closing non-existant subst?", name.c_str());
    throw ex;
  }
  // Every layer of every substitute is told, newest first, before the named entry leaves the map.
  for (auto& [node, s] : substitutes_)
    for (auto layer = s.layers.rbegin(); layer != s.layers.rend(); ++layer) (*layer)->SubstClosing(name);
  // The entry is moved out and erased first, so lookups stop finding it while its layers are
  // dropped.
  Substitute gone = std::move(it->second);
  substitutes_.erase(it);
  // Layers are popped newest first; a layer with no open files and no searches is destroyed when
  // its unique_ptr leaves the loop body.
  while (!gone.layers.empty()) {
    std::unique_ptr<FileSub> layer = std::move(gone.layers.back());
    gone.layers.pop_back();
    // A file still open through the layer is closed through it later, and a
    // search still walking it lets it go when done.
    if (layer->OpenFiles() > 0 || layer->Searches() > 0) closing_.push_back(std::move(layer));
  }
  return true;
}

const FileSubstList::Substitute* FileSubstList::Resolve(const char* path) {
  // A negative length means the path names no substitute; otherwise only its first n characters
  // are looked up.
  const int n = FilePath::SubstNameLength(path);
  if (n < 0) return nullptr;
  const PString name(std::string(path, static_cast<std::size_t>(n)).c_str());
  FileSubstList& list = Get();
  Guard guard(list);
  return list.Lookup(name);
}

bool FileSubstList::AddToSearch(const PString& name, FileSub::SearchList& list) {
  Guard guard(*this);
  Substitute* s = Lookup(name);
  if (!s) return false;
  const std::size_t before = list.size();
  // Only readable layers join, newest first, and a layer may push any number of entries;
  // FileSubPath pushes itself once.
  for (auto layer = s->layers.rbegin(); layer != s->layers.rend(); ++layer)
    if ((*layer)->IsReadable()) (*layer)->AddToSearch(list);
  // Each entry added since `before` counts a search, so Remove keeps that layer alive until
  // EndSearch.
  for (std::size_t i = before; i < list.size(); ++i) ++list[i]->searches_;
  return true;
}

void FileSubstList::EndSearch(FileSub* layer) {
  if (!layer) return;
  Guard guard(*this);
  --layer->searches_;
  DropWhenUnused(layer);
}

void FileSubstList::DropWhenUnused(FileSub* layer) {
  // Layers still listed are never in closing_, so for them remove_if finds nothing; a closing
  // layer is freed here only once it is idle.
  if (closing_.empty() || layer->OpenFiles() > 0 || layer->Searches() > 0) return;
  closing_.erase(std::remove_if(closing_.begin(), closing_.end(),
                                [layer](const std::unique_ptr<FileSub>& l) { return l.get() == layer; }),
                 closing_.end());
}

unsigned FileSubstList::OpenFiles(const PString& name) {
  Guard guard(*this);
  Substitute* s = Lookup(name);
  unsigned total = 0;
  if (s)
    for (auto& layer : s->layers) total += layer->OpenFiles();
  return total;
}

unsigned FileSubstList::Count() {
  Guard guard(*this);
  return static_cast<unsigned>(substitutes_.size());
}

FileSubstRouter::Outcome FileSubstList::Open(const PString& substitute, Route route, File& file,
                                             const char* name, platform::File::Access access,
                                             platform::File::Disposition disposition) {
  Guard guard(*this);
  Substitute* s = Lookup(substitute);
  if (!s) return Outcome::NotListed;
  // The first layer that opens the file wins. NotListed, as opposed to NotOpened, lets the caller
  // tell an unknown substitute from one whose layers all refused.
  for (auto it = s->layers.rbegin(); it != s->layers.rend(); ++it) {
    FileSub& layer = **it;
    if (route == Route::Write) {
      if (!layer.IsReadOnly() && layer.OpenWrite(file, name, access, disposition)) return Outcome::Opened;
    } else if (layer.IsReadable() && layer.OpenRead(file, name, access, disposition)) {
      return Outcome::Opened;
    }
  }
  return Outcome::NotOpened;
}

bool FileSubstList::Close(File& file) {
  Guard guard(*this);
  FileSub* layer = static_cast<FileSub*>(file.Layer());
  // Layer() is what Attach set; a file never opened through a layer counts as closed.
  if (!layer) return true;
  const bool stored = layer->CloseFile(file);
  // CloseFile has already detached the file, so this may free the layer; the layer must not be
  // used after this call.
  DropWhenUnused(layer);
  return stored;
}

uint32_t FileSubstList::Version(const File& file) {
  // These take no guard; they rely on the open file's count, which keeps its layer out of the
  // freeing in Remove.
  FileSub* layer = static_cast<FileSub*>(file.Layer());
  return layer ? layer->GetVersion() : 0;
}

bool FileSubstList::Writable(const File& file) {
  FileSub* layer = static_cast<FileSub*>(file.Layer());
  return layer && !layer->IsReadOnly();
}

void FileSubstList::Lock(const File& file) {
  if (FileSub* layer = static_cast<FileSub*>(file.Layer())) layer->Lock();
}

void FileSubstList::Unlock(const File& file) {
  if (FileSub* layer = static_cast<FileSub*>(file.Layer())) layer->Unlock();
}

bool FileSubstList::Listed(const PString& substitute) {
  Guard guard(*this);
  return Lookup(substitute) != nullptr;
}

bool FileSubstList::ArchiveLayers(const PString& from, const char* fromName, const PString& to,
                                  FileSubArchive*& reader, FileSubArchive*& writer) {
  // The callers hold the guard.
  reader = writer = nullptr;
  Substitute* source = Lookup(from);
  Substitute* destination = Lookup(to);
  if (!source || !destination || !fromName) return false;
  // The layers a read and a write would take; any but an archive's answers no.
  Archive::FileHeader header;
  // The reader is the first readable source layer, newest first, that holds fromName; if a
  // readable layer that is not an archive comes first, a read would take it, so the copy is
  // refused.
  for (auto it = source->layers.rbegin(); it != source->layers.rend() && !reader; ++it) {
    if (!(*it)->IsReadable()) continue;
    auto* archive = dynamic_cast<FileSubArchive*>(it->get());
    if (!archive) return false;
    if (archive->GetHeader(fromName, header)) reader = archive;
  }
  // Only the newest writable destination layer is considered, and it must be a readable archive.
  // For example, with a writable folder added after a writable archive, the folder comes first and
  // the answer is false.
  for (auto it = destination->layers.rbegin(); it != destination->layers.rend(); ++it) {
    if ((*it)->IsReadOnly()) continue;
    writer = dynamic_cast<FileSubArchive*>(it->get());
    if (!writer || !writer->IsReadable()) writer = nullptr;
    break;
  }
  return reader && writer;
}

bool FileSubstList::StoreStoredForm(const PString& from, const char* fromName, const PString& to, const char* name) {
  Guard guard(*this);
  FileSubArchive *reader, *writer;
  return ArchiveLayers(from, fromName, to, reader, writer) && writer->StoreStoredForm(*reader, fromName, name);
}

bool FileSubstList::CheckStoredForm(const PString& from, const char* fromName, const PString& to, const char* name,
                                    CheckedCopy& copy) {
  Guard guard(*this);
  FileSubArchive *reader, *writer;
  return ArchiveLayers(from, fromName, to, reader, writer) && writer->CheckStoredForm(*reader, fromName, name, copy);
}

bool FileSubstList::StoreChecked(const PString& from, const char* fromName, const PString& to, const char* name,
                                 const CheckedCopy& copy) {
  FileSubArchive *reader, *writer;
  {
    Guard guard(*this);
    // An ordinary copy stores under the guard and returns here.
    if (!ArchiveLayers(from, fromName, to, reader, writer)) return false;
    if (!copy.inPieces) return writer->StoreChecked(name, copy);
    // Raising the counts under the guard makes a Remove during the long store move both layers to
    // closing_ instead of freeing them.
    ++reader->searches_;
    ++writer->searches_;
  }
  // A store a window at a time runs long: the list's other files go on
  // meanwhile. Both layers are held as a search holds them, and the writer's
  // own lock keeps its other stores out.
  bool stored = false;
  try {
    stored = writer->StoreChecked(name, copy);
  } catch (...) {
    // The counts are released on every exit, including a throw, so a layer removed meanwhile is
    // still freed.
    EndSearch(reader);
    EndSearch(writer);
    throw;
  }
  EndSearch(reader);
  EndSearch(writer);
  return stored;
}

bool FileSubstList::StoreReusingChecked(const PString& from, const char* fromName, const PString& to,
                                        const char* name, const CheckedCopy& old, const uint8_t* oldContent,
                                        std::size_t oldLength, const uint8_t* content, uint32_t length,
                                        const std::vector<std::function<void()>>& beside,
                                        const std::function<bool()>& keep) {
  Guard guard(*this);
  FileSubArchive *reader, *writer;
  return ArchiveLayers(from, fromName, to, reader, writer) &&
         writer->StoreReusingChecked(name, old, oldContent, oldLength, content, length, beside, keep);
}

bool FileSubstList::PrepareReusingChecked(const PString& from, const char* fromName, const PString& to,
                                          const char* name, const CheckedCopy& old, const uint8_t* oldContent,
                                          std::size_t oldLength, const uint8_t* content, uint32_t length,
                                          PreparedStore& prepared) {
  FileSubArchive *reader, *writer;
  {
    Guard guard(*this);
    // Only the layer search holds the guard; the preparation writes nothing and runs after
    // release, so other list calls proceed meanwhile.
    if (!ArchiveLayers(from, fromName, to, reader, writer)) return false;
  }
  return writer->PrepareReusingChecked(name, old, oldContent, oldLength, content, length, prepared);
}

bool FileSubstList::StorePrepared(const PString& from, const char* fromName, const PString& to, const char* name,
                                  const PreparedStore& prepared) {
  Guard guard(*this);
  FileSubArchive *reader, *writer;
  return ArchiveLayers(from, fromName, to, reader, writer) && writer->StorePrepared(name, prepared);
}

bool FileSubstList::StoreReusingBlocks(const PString& from, const char* fromName, const PString& to, const char* name,
                                       const uint8_t* content, uint32_t length) {
  Guard guard(*this);
  FileSubArchive *reader, *writer;
  return ArchiveLayers(from, fromName, to, reader, writer) &&
         writer->StoreReusingBlocks(*reader, fromName, name, content, length);
}

bool FileSubstList::Exists(PString& substitute, const char* name) {
  Guard guard(*this);
  Substitute* s = Lookup(substitute);
  if (!s) return false;
  for (auto it = s->layers.rbegin(); it != s->layers.rend(); ++it) {
    if (!(*it)->IsReadable()) continue;
    // The substitute is reset to the list's name before each layer, so what one layer writes on a
    // miss does not reach the next.
    substitute = s->name;
    if ((*it)->Exists(substitute, name)) return true;
  }
  return false;
}

bool FileSubstList::Unlink(const PString& substitute, const char* name) {
  Guard guard(*this);
  Substitute* s = Lookup(substitute);
  bool any = false;
  if (s)
    for (auto it = s->layers.rbegin(); it != s->layers.rend(); ++it)
      if ((*it)->IsReadable() && !(*it)->IsReadOnly() && (*it)->Unlink(name)) any = true;
  return any;
}

bool FileSubstList::Rename(const PString& substitute, const char* oldName, const char* newName) {
  Guard guard(*this);
  Substitute* s = Lookup(substitute);
  if (s)
    for (auto it = s->layers.rbegin(); it != s->layers.rend(); ++it)
      if ((*it)->IsReadable() && !(*it)->IsReadOnly() && (*it)->Rename(oldName, newName)) return true;
  return false;
}

bool FileSubstList::Md(const PString& substitute, const char* path) {
  Guard guard(*this);
  Substitute* s = Lookup(substitute);
  if (s)
    for (auto it = s->layers.rbegin(); it != s->layers.rend(); ++it)
      if ((*it)->IsReadable() && !(*it)->IsReadOnly() && (*it)->Md(path)) return true;
  return false;
}

bool FileSubstList::GetFileTime(const PString& substitute, uint32_t& time, const char* name) {
  Guard guard(*this);
  Substitute* s = Lookup(substitute);
  if (s)
    for (auto it = s->layers.rbegin(); it != s->layers.rend(); ++it)
      if ((*it)->IsReadable() && (*it)->GetFileTime(time, name)) return true;
  return false;
}

// File's entry to the list.

bool File::Subst(const PString& name, const char* path, bool writable) {
  FileSubstList& list = FileSubstList::Get();
  // A null path removes the substitute, and quietly returns true even when the name was never
  // listed.
  if (!path) {
    list.Remove(name, false);
    return true;
  }
  const std::size_t n = std::strlen(path);
  if (n == 0) return false;
  // A path ending in '\\' or '/' gives a folder layer; any other non-empty path is opened as an
  // archive.
  if (path[n - 1] != '\\' && path[n - 1] != '/') return list.Add(name, std::make_unique<FileSubArchive>(path, writable));
  return list.Add(name, std::make_unique<FileSubPath>(path, writable));
}

} // namespace Vak
