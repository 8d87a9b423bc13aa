/*
 * Runs wildcard searches over a plain folder or over the layers of a substitute, and keeps
 * per-thread folder listings for reuse. Open splits the pattern into a folder part and a mask,
 * then either lists the plain folder or takes the substitute's layers from FileSubstList. Next
 * walks a plain folder through ReadFolder, or walks the layers through Advance, Step and
 * StartLayer, which pops layers from the end of layers_. Archive layers are searched through a
 * FindStart/FindNext handle, and folder layers by listing the layer's folder joined with the
 * pattern's folder. While a ListingMemo is alive on the thread, ListFolder stores whole listings
 * in it, and ReadFolder applies the mask as it walks them.
 */
#include <cstring>
#include <string>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/Exception.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/FileSubst.h"
#include "Vak/Bexlorn/Wildcard.h"

namespace Vak {

namespace {

// Cuts the name to 259 bytes so it stays zero-terminated; the size is truncated to 32 bits and
// also stored in size2.
void Fill(File::Entry& entry, const platform::FolderEntry& found) {
  std::size_t n = found.name.size();
  if (n >= sizeof entry.name) n = sizeof entry.name - 1;
  std::memcpy(entry.name, found.name.data(), n);
  entry.name[n] = 0;
  entry.size = static_cast<uint32_t>(found.info.size);
  entry.size2 = entry.size;
  entry.reserved = 0;
  entry.created = File::Seconds(found.info.created);
  entry.accessed = File::Seconds(found.info.accessed);
  entry.written = File::Seconds(found.info.modified);
  entry.attributes = found.info.isFolder ? File::Entry::kFolder : 0;
  if (found.info.isLink) entry.attributes |= File::Entry::kLink;
  entry.reserved2 = 0;
}

// Gives the whole text when it has no separator; for example, "a:b/c*.txt" gives "c*.txt".
const char* AfterLastSeparator(const char* text) {
  const char* name = text;
  for (const char* p = text; *p; ++p)
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return name;
}

// The innermost memo of this thread.
thread_local File::ListingMemo* gListingMemo = nullptr;

} // namespace

File::Find::Find() : File::Entry{} {
  directory_[0] = 0;
  mask_[0] = 0;
}

File::Find::~Find() { Close(); }

// Releases the current layer and every layer still queued, so a reused or destroyed Find holds no
// search in the substitution list.
void File::Find::Close() {
  EndLayer();
  for (FileSub* layer : layers_) FileSubstList::Get().EndSearch(layer);
  layers_.clear();
  seen_.clear();
  substituted_ = false;
}

// After this, Step falls back to ReadFolder on an empty folder, which reports no match.
void File::Find::EndLayer() {
  if (current_) {
    current_->FindEnd(handle_);
    FileSubstList::Get().EndSearch(current_);
  }
  current_ = nullptr;
  handle_ = -1;
  folder_.clear();
  kept_.reset();
  folderNext_ = 0;
}

// directory := up to and including the last separator or colon; mask := the
// rest. False for a pattern too long or a folder part with wildcards.
bool File::Find::Split(const char* pattern) {
  // Drops the layers and seen names of any earlier search before a new one starts.
  Close();
  directory_[0] = 0;
  mask_[0] = 0;
  if (!pattern) return false;
  const char* name = AfterLastSeparator(pattern);
  const std::size_t dirLength = static_cast<std::size_t>(name - pattern);
  const std::size_t maskLength = std::strlen(name);
  // Each part needs room for its terminator, so a 260-byte folder part is refused.
  if (dirLength >= sizeof directory_ || maskLength >= sizeof mask_) return false;
  std::memcpy(directory_, pattern, dirLength);
  directory_[dirLength] = 0;
  std::memcpy(mask_, name, maskLength + 1);
  // Only the folder part must be free of wildcards; the mask keeps them.
  return std::strpbrk(directory_, "*?") == nullptr;
}

// Memos nest: each one restores the memo it replaced, so they must end in reverse order of
// creation on the same thread.
File::ListingMemo::ListingMemo() : outer_(gListingMemo) { gListingMemo = this; }

File::ListingMemo::~ListingMemo() { gListingMemo = outer_; }

namespace {

// One key for every way of writing the separators.
std::string MemoKey(const char* folder) {
  std::string key(folder);
  std::size_t length = 0;
  // Works in place, since length never passes the read position; for example, "a\\\\b//c" becomes
  // "a/b/c".
  for (char c : key) {
    if (c == '\\') c = '/';
    if (c != '/' || length == 0 || key[length - 1] != '/') key[length++] = c;
  }
  key.resize(length);
  return key;
}

} // namespace

void File::ListingMemo::Keep(const char* folder, std::vector<platform::FolderEntry> entries) {
  std::string key = MemoKey(folder);
  // The key gets a trailing slash, the form that a folder part from Split ending in a separator
  // already has.
  if (key.empty() || key.back() != '/') key += '/';
  listings_[key] = std::make_shared<const std::vector<platform::FolderEntry>>(std::move(entries));
}

bool File::Find::ListFolder(const char* folder) {
  folder_.clear();
  kept_.reset();
  folderNext_ = 0;
  auto matches = [this](const char* name) { return MatchWildcard(name, mask_, nullptr); };
  if (gListingMemo) {
    // Kept whole, so that searches with other masks are served too.
    auto [kept, fresh] = gListingMemo->listings_.try_emplace(MemoKey(folder));
    if (fresh) {
      std::vector<platform::FolderEntry> listing;
      if (platform::ListFolder(*folder ? folder : ".", listing) != platform::Error::None) {
        // The slot is removed on failure, so a later search lists the folder again instead of
        // finding a null listing.
        gListingMemo->listings_.erase(kept);
        return false;
      }
      kept->second = std::make_shared<const std::vector<platform::FolderEntry>>(std::move(listing));
    }
    // The listing is shared unfiltered; ReadFolder matches the mask entry by entry.
    kept_ = kept->second;
    return true;
  }
  // Only names that match are examined, so a narrow mask in a large folder
  // costs no status query per file.
  return platform::ListFolder(*folder ? folder : ".", folder_, matches) == platform::Error::None;
}

bool File::Find::ReadFolder() {
  if (kept_) {
    while (folderNext_ < kept_->size()) {
      const platform::FolderEntry& entry = (*kept_)[folderNext_++];
      if (!MatchWildcard(entry.name.c_str(), mask_, nullptr)) continue;
      Fill(*this, entry);
      return true;
    }
    return false;
  }
  // folder_ already holds only matches, so the first remaining entry is returned.
  while (folderNext_ < folder_.size()) {
    Fill(*this, folder_[folderNext_++]);
    return true;
  }
  return false;
}

bool File::Find::Open(const char* pattern) {
  if (!Split(pattern)) return false;
  // A non-negative n is the length of a substitute name at the start of the folder part. When that
  // name is known, the colon and any leading separators are removed, so directory_ becomes
  // relative to each layer.
  const int n = FilePath::SubstNameLength(directory_);
  if (n >= 0) {
    const PString name(std::string(directory_, static_cast<std::size_t>(n)).c_str());
    if (FileSubstList::Get().AddToSearch(name, layers_)) {
      substituted_ = true;
      const char* rest = directory_ + n + 1;
      while (*rest == '\\' || *rest == '/') ++rest;
      std::memmove(directory_, rest, std::strlen(rest) + 1);
      return Advance();
    }
  }
  // When no substitute is known, the whole folder part, prefix included, is searched as a plain
  // folder.
  return ListFolder(directory_) && ReadFolder();
}

bool File::Find::Open(const char* pattern, const PString& substitute) {
  if (!Split(pattern)) return false;
  if (!FileSubstList::Get().AddToSearch(substitute, layers_))
    throw FileEx("Vak/Bexlorn/FileFind", 0, "Open() Subst not found");
  substituted_ = true;
  return Advance();
}

bool File::Find::Next() { return substituted_ ? Advance() : ReadFolder(); }

// The next match of the layer being searched.
bool File::Find::Step() {
  if (current_) {
    // An archive layer matches the folder part and the mask together.
    std::string pattern = std::string(directory_) + mask_;
    return current_->FindNext(handle_, pattern.c_str(), *this);
  }
  return ReadFolder();
}

// Moves to the next layer that yields a match; false when none is left.
bool File::Find::StartLayer() {
  while (!layers_.empty()) {
    FileSub* layer = layers_.back();
    layers_.pop_back();
    EndLayer();
    // The search holds each layer until it is done with it; an archive
    // layer is held while its entries are walked.
    if (layer->IsType(FileSub::kArchive)) {
      // A handle of -1 means the archive cannot be searched; the layer is released further down.
      const long handle = layer->FindStart();
      if (handle != -1) {
        current_ = layer;
        handle_ = handle;
        if (Step()) return true;
        continue;
      }
    } else if (const auto* folder = layer->IsType(FileSub::kFolder) ? dynamic_cast<const FileSubPath*>(layer) : nullptr) {
      const std::string path = std::string(folder->FolderPath()) + directory_;
      const bool listed = ListFolder(path.c_str());
      // A folder layer is released right after it is listed, because its entries are already
      // copied or kept.
      FileSubstList::Get().EndSearch(layer);
      if (listed && ReadFolder()) return true;
      continue;
    }
    FileSubstList::Get().EndSearch(layer);
  }
  EndLayer();
  return false;
}

bool File::Find::Advance() {
  for (;;) {
    // The current layer is continued first; StartLayer moves on only when that layer is exhausted.
    if (!Step() && !StartLayer()) return false;
    const char* bare = AfterLastSeparator(name);
    // A match may carry a folder part, which is cut off so the name is bare.
    if (bare != name) std::memmove(name, bare, std::strlen(bare) + 1);
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(CodePage::ToLower(static_cast<unsigned char>(c)));
    // The layer searched first wins for each name; later names that differ only in case are
    // skipped.
    if (seen_.insert(std::move(lower)).second) return true;
  }
}

File::Path File::Find::GetNameAndPath() const {
  // directory_ has lost any substitute prefix, so the result is relative to the layer.
  Path out(directory_);
  out.AddPath(name);
  return out;
}

} // namespace Vak
