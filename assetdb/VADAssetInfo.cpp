/*
 * Converts folders between absolute paths and the root-relative, back-slashed form that records
 * store, and walks folders (directly or inside a named archive) to total file sizes, take change
 * hashes or find script files. Index queries cache their answers in the record's flag bytes
 * through atomic updates, and a generation stamp or a known bit says whether a cached answer still
 * holds. Keyword lists are built lazily on first read under a mutex. Records come either from
 * Make, as lone allocations, or from MakeBlock, as arrays sharing one block whose live count lets
 * Free release it after its last record.
 */
#include "assetdb/VADAssetInfo.h"

#include <functional>
#include <new>
#include <string>
#include <utility>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/Exception.h"
#include "Vak/Bexlorn/Numeric.h"
#include "Vak/Bexlorn/Time.h"
#include "assetdb/AssetArchiveCache.h"
#include "assetdb/CategoryList.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADDependencyTable.h"
#include "content/AppGlobals.h"
#include "content/FileHelpers.h"
#include "platform/os/LargeBuffer.h"
#include "platform/os/PlainMutex.h"

namespace {

using Path = Vak::File::Path;

bool IsSep(char c) { return c == '/' || c == '\\'; }

// Stored folders may use '\'.
Path FolderInRoot(const Vak::String& relative) {
  // An empty relative path gives an empty Path rather than the root itself, so callers can test
  // for no folder.
  if (relative.Size() == 0) return Path();
  Path path = InDatabaseRoot(relative);
  path.ReplaceBackSlashes();
  return path;
}

// The path relative to the database root, back-slashed as the index file
// holds it, without a trailing separator. False outside the root.
bool RelativeToRoot(const char* text, Vak::String& out) {
  if (!text || !*text) return false;
  Path path;
  if (!path.Set(text)) return false;
  // A relative input is kept as given; an absolute one must lie under a non-empty root. For
  // example, root C:/db and text C:/db/assets/x/ leave assets\x.
  if (IsAbsolutePath(path)) {
    const Path root = GetDatabaseRootPath();
    if (root.Length() == 0 || !path.MakeRelativeTo(root)) return false;
  }
  // Nothing above the root either.
  Path check(path);
  check.Normalize();
  // Normalization is done on a copy so that a path which only passes through ".." and comes back
  // inside the root is still stored as written.
  if (check.Length() >= 2 && check[0] == '.' && check[1] == '.') return false;
  path.ReplaceForwardSlashes();
  // The trailing separator is dropped, and the loop below drops leading ones. A path that is only
  // separators is rejected as empty.
  path.DelSlash();
  const char* start = path;
  while (IsSep(*start)) ++start;
  if (!*start) return false;
  out = start;
  return true;
}

int64_t Now() { return static_cast<int64_t>(Vak::Time::TimeStamp()); }

// Every file below the folder (through the substitute when one is named),
// recursively; stops when `visit` answers false. False when the search
// cannot start.
bool WalkFiles(const Vak::PString& substitute, const char* folder,
               const std::function<bool(const Vak::File::Find&)>& visit) {
  Path pattern;
  if (!pattern.Set(folder) || !pattern.AddSlash() || !pattern.Add("*")) return false;
  pattern.ReplaceForwardSlashes();
  Vak::File::Find find;
  try {
    // Opening through the substitute searches inside that archive. A throw from the finder counts
    // as a search that could not start.
    if (!(substitute.Length() > 0 ? find.Open(pattern, substitute) : find.Open(pattern))) return false;
  } catch (const Vak::FileEx&) {
    return false;
  }
  do {
    if (IsDotName(find.name)) continue;
    if (find.attributes & Vak::File::Entry::kFolder) {
      const Path sub = find.GetNameAndPath();
      // Descends into each subfolder before going on to the next entry of this one.
      WalkFiles(substitute, sub, visit);
    } else if (!visit(find)) {
      return true;
    }
  } while (find.Next());
  return true;
}

int32_t SumSizes(const Vak::PString& substitute, const char* folder) {
  uint64_t total = 0;
  WalkFiles(substitute, folder, [&](const Vak::File::Find& find) {
    total += find.size;
    return true;
  });
  return static_cast<int32_t>(total);
}

// Both empty, equal, or one side empty.
bool Compatible(const Vak::String& a, const Vak::String& b) {
  // An empty side counts as no information, so it never blocks a merge.
  return a.Size() == 0 || b.Size() == 0 || VADSamePath(a, b);
}

} // namespace

bool VADFolderHasScripts(const Vak::PString& archive, const char* folder) {
  AssetArchiveHold hold(archive);
  bool found = false;
  WalkFiles(archive, folder, [&](const Vak::File::Find& find) {
    found = IsExtension(find.name, "gs") || IsExtension(find.name, "gse");
    return !found;
  });
  return found;
}

bool VADSamePath(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const char x = *a, y = *b;
    // Any separator matches any other, so "a\B" and "A/b" compare equal.
    if (IsSep(x) && IsSep(y)) continue;
    if (Vak::CodePage::AsciiLower(x) != Vak::CodePage::AsciiLower(y)) return false;
    // Reached only when both characters were equal, so both strings ended together.
    if (!x) return true;
  }
}

Vak::File::Path VADAssetInfo::GetLocalFolder() const { return FolderInRoot(localPath); }

Vak::File::Path VADAssetInfo::GetEditingFolder() const { return FolderInRoot(editingPath); }

bool VADAssetInfo::GetArchiveLocation(Vak::PString& archive, Vak::String& path) const {
  if (!HasArchiveLocation()) {
    archive = Vak::PString();
    path = Vak::String();
    return false;
  }
  archive = archiveName;
  path = archivePath;
  return true;
}

bool VADStoredFolder(const char* path, Vak::String& stored) { return RelativeToRoot(path, stored); }

bool VADAssetInfo::SetLocalFolder(const char* path) {
  Vak::String relative;
  if (!RelativeToRoot(path, relative)) return false;
  localPath = relative;
  // A zero hash is read as not yet computed, so moving the folder forces a fresh hash.
  contentHash = 0;
  return true;
}

bool VADAssetInfo::SetEditingFolder(const char* path) {
  Vak::String relative;
  if (!RelativeToRoot(path, relative)) return false;
  editingPath = relative;
  // Install times are only filled in when still zero. Re-editing an installed asset keeps its
  // first and last install times.
  if (lastInstalled == 0) lastInstalled = Now();
  if (firstInstalled == 0) firstInstalled = Now();
  return true;
}

void VADAssetInfo::ClearLocalFolder() {
  localPath = Vak::String();
  contentHash = 0;
}

void VADAssetInfo::ClearEditingFolder() { editingPath = Vak::String(); }

void VADAssetInfo::ClearArchiveLocation() {
  archiveName = Vak::PString();
  archivePath = Vak::String();
  // The hash is taken from the local folder first, so it stays valid while a local folder remains.
  if (!HasLocalFolder()) contentHash = 0;
  UpdateStateFlags(kBuiltIn, 0);
  UpdateFlags(kArchiveHeld, 0);
}

void VADAssetInfo::FixLegacyLocalPath() {
  if (HasArchiveLocation() || localPath.Size() < 7) return;
  // Everything after the first six characters becomes the path inside the archive named "local".
  // Size 7 is the least that leaves a non-empty path, and a record that already has an archive
  // location is left alone.
  archivePath = Vak::String(static_cast<const char*>(localPath) + 6);
  archiveName = Vak::PString("local");
  localPath = Vak::String();
}

int32_t VADAssetInfo::ComputeSize() const {
  // Local folder first, then built-in (0), then no location (-1). The archive is held open for the
  // whole walk.
  if (HasLocalFolder()) return SumSizes(Vak::PString(), GetLocalFolder());
  if (IsBuiltIn()) return 0;
  if (!HasArchiveLocation()) return -1;
  AssetArchiveHold hold(archiveName);
  return SumSizes(archiveName, archivePath);
}

uint32_t VADAssetInfo::ComputeContentHash() const {
  if (HasLocalFolder()) return FolderChangeHash(Vak::PString(), GetLocalFolder());
  // 1 stands for no location, so it differs from the zero that marks a hash not yet computed.
  if (!HasArchiveLocation()) return 1;
  AssetArchiveHold hold(archiveName);
  return FolderChangeHash(archiveName, archivePath);
}

bool VADAssetInfo::IsObsolete() {
  const uint32_t generation = gVadAssetIndex.ObsoleteGeneration();
  // The stamp is read with acquire, pairing with the release store below, so a matching generation
  // guarantees the obsolete bit seen is the one written for it.
  if (Ref(obsoleteStamp).load(std::memory_order_acquire) == generation) return StateFlags() & kObsolete;
  // Obsolete when table A resolves this KUID to some other KUID.
  const bool obsolete = std::as_const(gVadAssetIndex).TableA().Resolve(kuid) != kuid;
  UpdateStateFlags(kObsolete, obsolete ? kObsolete : 0);
  // The stamp last: whoever sees it sees the bit.
  Ref(obsoleteStamp).store(generation, std::memory_order_release);
  return obsolete;
}

bool VADAssetInfo::IsUpToDate() const {
  const KUID target = std::as_const(gVadAssetIndex).TableB().Lookup(kuid);
  // Up to date when table B names no target or names this KUID itself.
  return target.IsNull() || target == kuid;
}

bool VADAssetInfo::CacheDependencyAnswer(uint8_t answerBit, uint8_t knownBit, bool faulty) {
  const uint8_t state = StateFlags();
  if (state & knownBit) return state & answerBit;
  // A record with no location gets no cached answer, so the question is asked again after one is
  // set.
  if (!HasAnyLocation()) return false;
  KUIDList dependencies;
  VADDependencyTable::Instance().GetDependencies(kuid, dependencies);
  bool hit = false;
  for (const KUID& dependency : dependencies) {
    if (faulty ? VADIsDependencyFaulty(dependency) : VADIsDependencyMissing(dependency)) {
      hit = true;
      break;
    }
  }
  // Clears the old answer and sets the known bit with the new answer in one atomic step. For a hit
  // with the missing bits this sets 0x04 and 0x02, which gives 0x06.
  UpdateStateFlags(answerBit, static_cast<uint8_t>(knownBit | (hit ? answerBit : 0)));
  // Newly cached answers are flagged to the index as dirty changes.
  gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyDependencyAnswers);
  return hit;
}

bool VADAssetInfo::HasMissingDependencies() { return CacheDependencyAnswer(kMissingAnswer, kMissingKnown, false); }

bool VADAssetInfo::HasFaultyDependencies() {
  return CacheDependencyAnswer(kFaultyDepsAnswer, kFaultyDepsKnown, true);
}

void VADAssetInfo::BuildKeywordList(std::string& list, const char* displayName, const char* keywords,
                                    const char* classes) {
  list.clear();
  CategoryList::AppendWords(list, displayName);
  CategoryList::AppendWords(list, keywords);
  static constexpr struct {
    const char* code;
    const char* word;
  } kClassWords[] = {{"ACTV", "interactive"}, {"LOCO", "locomotive"}, {"TEND", "tender"}, {"ROLL", "rollingstock"}};
  for (const auto& entry : kClassWords)
    if (CategoryList::HasCode(classes, entry.code)) CategoryList::AppendWords(list, entry.word);
}

void VADAssetInfo::BuildKeywords() {
  // Built in one reused block, then copied once.
  thread_local std::string list;
  BuildKeywordList(list, DisplayName(), keywords, categoryClasses);
  // The thread-local string keeps its capacity between calls, so only the final copy allocates.
  keywordList = list.empty() ? Vak::String() : Vak::String(list.data(), static_cast<unsigned>(list.size()));
  Ref(keywordsDue).store(0, std::memory_order_release);
}

const Vak::String& VADAssetInfo::KeywordList() const {
  if (Ref(keywordsDue).load(std::memory_order_acquire)) {
    // Searches under a shared index lock may meet the same record.
    static platform::PlainMutex building;
    platform::PlainMutexLock guard(building);
    // Checked again under the mutex: another search may have built the list while this one waited.
    // Mutex ordering makes a relaxed load enough here.
    if (Ref(keywordsDue).load(std::memory_order_relaxed)) const_cast<VADAssetInfo*>(this)->BuildKeywords();
  }
  return keywordList;
}

bool VADAssetInfo::Merge(const VADAssetInfo& other) {
  if (kuid != other.kuid) return false;
  if (!Compatible(editingPath, other.editingPath) || !Compatible(localPath, other.localPath)) return false;
  const bool archiveCompatible =
      !HasArchiveLocation() || !other.HasArchiveLocation() ||
      (archiveName.EqualsIgnoreCase(other.archiveName) && VADSamePath(archivePath, other.archivePath));
  if (!archiveCompatible) return false;
  if (editingPath.Size() == 0) editingPath = other.editingPath;
  if (localPath.Size() == 0) localPath = other.localPath;
  if (!HasArchiveLocation() && other.HasArchiveLocation()) {
    archiveName = other.archiveName;
    archivePath = other.archivePath;
  }
  // The known bit is cleared, so the in-archive question is asked again, and the other side's
  // download-station and held bits are added.
  UpdateFlags(kInArchiveKnown, other.Flags() & (kDownloadStation | kArchiveHeld));
  UpdateStateFlags(0, other.StateFlags() & kBuiltIn);
  return true;
}

struct VADAssetInfo::Block {
  uint32_t live;  // records not yet freed; they are freed under the exclusive lock
  uint32_t count;
};

namespace {
// Rounds the two counters up to the record alignment. With alignment 8 this gives (8+7)&~7 = 8,
// and with 16 it gives (8+15)&~15 = 16.
constexpr std::size_t kRecordsAt = (2 * sizeof(uint32_t) + alignof(VADAssetInfo) - 1) & ~(alignof(VADAssetInfo) - 1);
std::size_t BlockBytes(uint32_t count) { return kRecordsAt + std::size_t{count} * sizeof(VADAssetInfo); }
}

// Global new, because the class deletes its own operator delete.
VADAssetInfo* VADAssetInfo::Make(const VADAssetInfo& source) { return ::new VADAssetInfo(source); }

void VADAssetInfo::DropStrayArchiveBits() {
  if (HasArchiveLocation()) return;
  UpdateFlags(kArchiveHeld, 0);
  UpdateStateFlags(kBuiltIn, 0);
}

VADAssetInfo* VADAssetInfo::MakeBlock(uint32_t count) {
  static_assert(sizeof(Block) <= kRecordsAt);
  if (count == 0) return nullptr;
  // Every record is made at once: a large index takes huge pages.
  void* memory = platform::AllocateWrittenBlock(BlockBytes(count));
  // The live count starts at count and falls by one on each Free.
  auto* block = new (memory) Block{count, count};
  auto* records = reinterpret_cast<VADAssetInfo*>(static_cast<char*>(memory) + kRecordsAt);
  for (uint32_t i = 0; i < count; ++i) new (&records[i]) VADAssetInfo;
  // Set after construction: the default constructor leaves the block pointer null.
  for (uint32_t i = 0; i < count; ++i) records[i].storage_.block = block;
  return records;
}

void VADAssetInfo::Free(VADAssetInfo* record) {
  if (!record) return;
  Block* block = record->storage_.block;
  // A null block means the record came from Make, so it is destroyed and released on its own.
  if (!block) {
    record->~VADAssetInfo();
    ::operator delete(record);
    return;
  }
  record->~VADAssetInfo();
  // When the last live record of a block goes, the whole block is released, using the size
  // computed from its stored count.
  if (--block->live == 0) platform::FreeWrittenBlock(block, BlockBytes(block->count));
}

int BuildHundredths(float build, float bias) {
  // For example, build 2.5 with bias 0 gives 250.
  return Vak::TruncateToInt((build + bias) * 100.0f);
}
