/*
 * Records, for each URL, which file in the download folder holds its download, as a chunk tree
 * with one container per lower-cased URL text. Load reads the tree and drops entries whose file
 * name would leave the folder. Lookup, Store and Remove find an entry through Key and EntryFile,
 * change it, and then call Changed. Changed either saves at once or, when saves are deferred,
 * marks the tree dirty until Flush. Times are 32-bit seconds taken from the environment's wall
 * clock.
 */
#include "net/DownloadCache.h"

#include <cstring>
#include <vector>

#include "Vak/Bexlorn/CodePage.h"
#include "content/TextChunkFile.h"
#include "net/DownloadTask.h"
#include "net/TextReply.h"
#include "net/UrlRecord.h"
#include "platform/os/Env.h"

namespace {

// Each key string is built once, on first use, and then shared by every entry.
const Vak::PString& KeyFileName() {
  static const Vak::PString key("cachefilename");
  return key;
}
const Vak::PString& KeyDownloaded() {
  static const Vak::PString key("datedownloaded");
  return key;
}
const Vak::PString& KeyReferenced() {
  static const Vak::PString key("datelastreferenced");
  return key;
}
const Vak::PString& KeyState() {
  static const Vak::PString key("cachestate");
  return key;
}
const Vak::PString& KeySize() {
  static const Vak::PString key("cachefilesize");
  return key;
}

// Seconds since 1970, low 32 bits, through platform::Env (tests fix them).
int32_t Now() {
  const int64_t now = platform::Env::Current().WallClockSeconds();
  // A negative clock value gives 0, and a larger one keeps its low 32 bits, so values at or above
  // 2^31 come out negative.
  return static_cast<int32_t>(static_cast<uint32_t>(now < 0 ? 0 : now));
}

// Compares the extension given by ResultFileExtension, ignoring case, against htm, html and php.
bool IsPageExtension(const char* path) {
  const std::string ext = ResultFileExtension(path);
  const char* pages[] = {"htm", "html", "php"};
  for (const char* page : pages)
    if (Vak::CodePage::CompareIgnoreCase(ext.c_str(), page) == 0) return true;
  return false;
}

} // namespace

bool DownloadCache::IsPlainFileName(const char* name) {
  if (!name || !*name || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // Bytes of 0x80 and above pass, so non-ASCII names are allowed, while "a/b" and "c:x" fail
    // here and "." fails above.
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

bool DownloadCache::Key(const UrlRecord& url, std::string& key) {
  const Vak::PString text = url.Format();
  key.clear();
  for (const char* p = text.c_str(); *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    // Control bytes, space, DEL, high bytes, braces and double quotes reject the whole URL, and
    // key is left partly built.
    if (c <= ' ' || c >= 0x7F || c == '{' || c == '}' || c == '"') return false;
    key += Vak::CodePage::AsciiLower(*p);
  }
  // An empty text, or one longer than ChunkText::kMaxReadName, also fails.
  return !key.empty() && key.size() <= ChunkText::kMaxReadName;
}

void DownloadCache::Load(const char* folder) {
  folder_ = folder ? folder : "";
  tree_.Release();
  Vak::File::Path path = folder_;
  // With no folder, or a path that cannot take the file name, nothing is read, and MakeContainer
  // makes sure the root is a container either way.
  if (path.Length() > 0 && path.AddPath(kFileName)) tree_ = LoadTextReply(path);
  tree_.MakeContainer();
  // Names are collected first and removed after the loop, because removing a child inside the loop
  // would shift the indexes being walked.
  std::vector<Vak::PString> unusable;
  for (int i = 0; i < tree_.GetChildCount(); ++i) {
    Vak::File::Path file;
    if (!EntryFile(tree_.GetChildContainerAt(i), file)) unusable.push_back(tree_.GetChildName(i));
  }
  for (const Vak::PString& name : unusable) tree_.RemoveChild(name);
}

bool DownloadCache::Save() const {
  Vak::File::Path path = folder_;
  if (path.Length() == 0 || !path.AddPath(kFileName)) return false;
  return tree_.Save(nullptr, path);
}

ACSChunkPtr DownloadCache::Entry(const std::string& key) const {
  const Vak::PString name(key.c_str());
  if (!tree_.HasChild(name)) return ACSChunkPtr();
  return tree_.GetChildContainer(name);
}

bool DownloadCache::EntryFile(const ACSChunkPtr& entry, Vak::File::Path& file) const {
  if (entry.IsNull()) return false;
  const Vak::PString name = entry.GetChildString(KeyFileName());
  if (!IsPlainFileName(name.c_str())) return false;
  file = folder_;
  return file.Length() > 0 && file.AddPath(name.c_str());
}

DownloadCache::Hit DownloadCache::Lookup(const UrlRecord& url, Vak::File::Path& file) {
  std::string key;
  if (!Key(url, key)) return Hit::kMiss;
  ACSChunkPtr entry = Entry(key);
  if (!EntryFile(entry, file)) return Hit::kMiss;
  // Every hit refreshes datelastreferenced and goes through Changed, incomplete entries included.
  entry.SetChildInt(KeyReferenced(), Now());
  // A missing cachestate reads as kIncomplete, and any other value, kPageFromFtp included, counts
  // as complete.
  const bool complete = entry.GetChildInt(KeyState(), kIncomplete) != kIncomplete;
  Changed();
  return complete ? Hit::kComplete : Hit::kIncomplete;
}

void DownloadCache::Store(const UrlRecord& url, const char* resultFile, bool complete) {
  std::string key;
  if (!Key(url, key) || !resultFile) return;
  const Vak::File::Path path = resultFile;
  const char* name = path.GetFileName();
  // Only the last path component of resultFile is stored, and it is resolved against folder_ when
  // the entry is read.
  if (!IsPlainFileName(name)) return;
  tree_.MakeContainer();
  const Vak::PString entryName(key.c_str());
  ACSChunkPtr entry = Entry(key);
  // A new URL gets a fresh container, while an existing entry is overwritten field by field, so an
  // incomplete store keeps the old cachefilesize.
  if (entry.IsNull()) {
    entry.MakeContainer();
    tree_.SetChild(entryName, entry);
  }
  const int32_t now = Now();
  entry.SetChildString(KeyFileName(), name);
  entry.SetChildInt(KeyDownloaded(), now);
  entry.SetChildInt(KeyReferenced(), now);
  if (!complete) {
    entry.SetChildInt(KeyState(), kIncomplete);
  } else {
    // An ftp URL whose file ends in htm, html or php is marked kPageFromFtp rather than kComplete.
    const bool page = Vak::CodePage::CompareIgnoreCase(url.scheme, "ftp") == 0 && IsPageExtension(path);
    entry.SetChildInt(KeyState(), page ? kPageFromFtp : kComplete);
    Vak::File file;
    int32_t size = 0;
    // A file that cannot be opened is recorded with size 0, and the size is cast to 32 bits.
    if (file.Open(path, Vak::File::kReadStored).Ok()) size = static_cast<int32_t>(file.Size());
    entry.SetChildInt(KeySize(), size);
  }
  Changed();
}

void DownloadCache::Remove(const UrlRecord& url, const char* onlyFile) {
  std::string key;
  if (!Key(url, key)) return;
  const ACSChunkPtr entry = Entry(key);
  if (entry.IsNull()) return;
  Vak::File::Path file;
  const bool named = EntryFile(entry, file);
  // With onlyFile, an entry that names a different file, or no usable file, is left alone.
  if (onlyFile && !(named && std::strcmp(file, onlyFile) == 0)) return;
  // An entry without a plain file name is still removed, but no file is unlinked.
  if (named) Vak::File::Unlink(file);
  tree_.RemoveChild(Vak::PString(key.c_str()));
  Changed();
}

void DownloadCache::Changed() {
  if (deferred_) {
    dirty_ = true;
  } else {
    Save();
  }
}

bool DownloadCache::Flush() {
  // dirty_ stays set when the save fails, so a later Flush tries again.
  if (dirty_) dirty_ = !Save();
  return !dirty_;
}
