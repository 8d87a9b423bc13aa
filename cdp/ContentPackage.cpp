/*
 * Reads, builds and writes CDP content packages held as one chunk tree, and signs the file trees
 * of their assets. Read loads the tree and rejects it through CheckPackageRoot. AddAsset checks
 * each new item's KUID against a set gathered from the assets in one walk, stores the item under
 * its KUID's config text, and marks the tables stale rather than rebuilding them. Root and
 * RootToWrite rebuild the contents, dependency and obsolete tables through PackageTables before
 * the tree is handed out or written, and drop the KUID set, since assets may be edited through
 * what they return. Signatures sum rotating word sums per file, streaming values still on disk,
 * and are stored as "sum:length" text in an item's "dsid".
 */
#include "cdp/ContentPackage.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/ByteOrder.h"
#include "cdp/PackageKeys.h"
#include "content/ACSFile.h"
#include "content/ACSFileValue.h"
#include "content/DynamicBuffer.h"
#include "content/FileHelpers.h"
#include "content/KUIDList.h"
#include "content/TStream.h"
#include "content/TextChunkFile.h"

using namespace CDPKeys;

namespace {

constexpr const char* kNotPackage = "Content could not be read, as the file is not a valid CDP";
constexpr const char* kDamaged = "Content could not be read, as the CDP file is damaged";
constexpr const char* kNewerVersion = "This content requires a newer Velmar version";
constexpr const char* kWriteFailed = "Unable to write archive file. Needs to be .cdp file extension";
constexpr const char* kNoKUID = "Unable to add content as it doesnt not contain a valid KUID";
// A printf format: CanJoin fills %s with the duplicate KUID's config text.
constexpr const char* kAlreadyPresent = "Unable to add content as an item with KUID %s is already present";

// CheckPackageRoot refuses any other value, older or newer alike, with kNewerVersion; SetOn writes
// this one.
constexpr int32_t kPackageVersion = 1;
// The interior an engine traincar without one of its own is given.
constexpr KUID kDefaultInterior(-10, 172, KUID::kMaxVersion);

// Linear scan, so CollectAssetDependencies pays one pass over the excluded list for each
// referenced KUID.
bool Contains(const KUIDList& list, const KUID& kuid) {
  for (auto it = list.Begin(); !it.IsEnd(); it.Next())
    if (*it == kuid) return true;
  return false;
}

using KUIDSet = std::unordered_set<KUID, KUIDHash>;

// The "kuid" of the asset at `index`: one stored as a KUID is read in
// place, any other form goes through the conversion.
KUID AssetKUID(const ACSChunkPtr& assets, int index) {
  // Fetched by name to reach the raw chunk and its type; an asset that is not a container yields
  // no value and falls through to the conversion.
  const ACSChunkPtr asset = assets->FindChild(assets.GetChildName(index));
  const ACSChunkPtr value = asset->GetType() == kACSContainer ? asset->FindChild(Kuid()) : ACSChunkPtr();
  // The fast path needs exactly 8 bytes of KUID data: two little-endian 32-bit words unpacked into
  // the KUID.
  if (value.Get() && value->GetType() == kACSKUID && value->GetDataSize() == 8) {
    const uint8_t* bytes = value->GetData();
    return KUID::Unpack(Vak::GetLE32(bytes), Vak::GetLE32(bytes + 4));
  }
  // An asset without a "kuid" gives KUID::Null here.
  return assets.GetChildContainerAt(index).GetChildKUID(Kuid(), KUID::Null());
}

// Whether an asset of that "kuid" can join assets of those KUIDs; `error`
// says why not.
bool CanJoin(Vak::String& error, const KUID& kuid, const KUIDSet& present) {
  // Cleared first so a true return never carries an earlier reason.
  error = "";
  if (kuid.IsNull()) {
    error = kNoKUID;
    return false;
  }
  if (!present.count(kuid)) return true;
  Vak::AnsiString text;
  text.Setf(kAlreadyPresent, kuid.ToConfigText().c_str());
  error = text;
  return false;
}

// Appends each KUID of `from` that `seen` does not hold yet.
void AppendNew(const KUIDList& from, KUIDSet& seen, KUIDList& to) {
  // insert's second is true only on a first sighting, so the order of first appearance is kept and
  // a KUID already appended for an earlier asset is not appended again; nulls are skipped.
  for (auto it = from.Begin(); !it.IsEnd(); it.Next())
    if (!it->IsNull() && seen.insert(*it).second) to.Append(*it);
}

// The tags whose KUID an asset always depends on, in the order they are
// added.
const Vak::PString* const* DependencyTags() {
  // Null-terminated: callers walk it until the nullptr.
  static const Vak::PString* const tags[] = {
      &Alias(),   &BridgeTrack(), &Bogey(),    &PreviewMeshKuid(), &MapKuid(),     &ProductCategory(),
      &Bogey1(),  &Bogey1R(),     &Interior(), &EngineSpec(),      &EngineSound(), nullptr,
  };
  return tags;
}


} // namespace

// ---- signature ----

namespace {

// Example: from sum 0, the word bytes 01 00 00 00 add 1 and rotate to 2; the same word again adds
// to 3 and rotates to 6.
uint32_t AddWord(uint32_t sum, const uint8_t* word) {
  sum += Vak::GetLE32(word);
  // By 30, not 31: the top bit drops out and bit 30 comes round to bit 0.
  return (sum << 1) | (sum >> 30);
}

} // namespace

BlockChecksum ComputeBlockChecksum(const uint8_t* bytes, uint32_t length) {
  // A null pointer or a block of four bytes or fewer gives the zero signature, so such a block
  // counts as nothing.
  if (length <= 4 || !bytes) return {};
  // Trailing 1 to 3 bytes are left out: for length 10 only the first 8 bytes are summed and the
  // length reported is 8.
  const uint32_t aligned = length & ~3u;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < aligned; i += 4) sum = AddWord(sum, bytes + i);
  // A real sum of 0 is reported as 1, keeping (0, 0) apart from any block that was summed.
  return {sum == 0 ? 1u : sum, aligned};
}

void BlockChecksumStream::Add(const uint8_t* bytes, std::size_t count) {
  // length_ mod 4 is how many bytes of an unfinished word wait in part_ from an earlier call.
  std::size_t partial = static_cast<std::size_t>(length_ & 3);
  // Counted before any early return, so bytes parked in part_ still count toward the total.
  length_ += count;
  if (partial) {
    // The parked word is filled first: with 3 bytes waiting and count 6, one byte completes it and
    // 5 remain.
    while (partial < 4 && count > 0) {
      part_[partial++] = *bytes++;
      --count;
    }
    // Still short of a word: every new byte is parked and nothing is summed yet.
    if (partial < 4) return;
    sum_ = AddWord(sum_, part_);
  }
  // In the example, 4 of the 5 remaining bytes are summed here and the last is parked at part_[0].
  const std::size_t whole = count & ~std::size_t{3};
  for (std::size_t i = 0; i < whole; i += 4) sum_ = AddWord(sum_, bytes + i);
  // The tail starts at part_[0], matching the new length_ & 3 that the next call reads.
  for (std::size_t i = whole; i < count; ++i) part_[i - whole] = bytes[i];
}

BlockChecksum BlockChecksumStream::Result() const {
  // The same rules as ComputeBlockChecksum, so pieces of any size give what one call over all the
  // bytes would.
  if (length_ <= 4) return {};
  return {sum_ == 0 ? 1u : sum_, static_cast<uint32_t>(length_ & ~uint64_t{3})};
}

BlockChecksum CombineChecksums(const BlockChecksum& a, const BlockChecksum& b) {
  // Sums are added, not rotated, so swapping two files gives the same total. Combining two (0, 0)
  // signatures gives (1, 0), so a tree with any child no longer formats as "0:0".
  const uint32_t sum = a.sum + b.sum;
  return {sum == 0 ? 1u : sum, a.length + b.length};
}

namespace {

// A value still in its file, read through a fixed window; what cannot be
// read counts as not there.
BlockChecksum OnDiskChecksum(ACSFileValue& value) {
  // Windows of at most 1 MiB, smaller for smaller values, so a large file is never held whole.
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  std::vector<uint8_t> piece(std::min<std::size_t>(kPiece, value.GetDataSize()));
  BlockChecksumStream sum;
  const uint64_t size = value.GetDataSize();
  // A failed read, or one that returns no bytes, stops the loop; the signature then covers only
  // the bytes read so far.
  for (uint64_t at = 0; at < size;) {
    std::size_t got = 0;
    // The last window asks only for what is left: 2.5 MiB reads as 1, 1 and 0.5 MiB.
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(piece.size(), size - at));
    if (value.Source().ReadAt(static_cast<int64_t>(value.Offset() + at), piece.data(), want, got) !=
            platform::Error::None ||
        got == 0)
      break;
    sum.Add(piece.data(), got);
    at += got;
  }
  return sum.Result();
}

} // namespace

BlockChecksum ComputeFilesChecksum(const ACSChunkPtr& files) {
  BlockChecksum total;
  const int count = files.GetChildCount();
  for (int i = 0; i < count; ++i) {
    ACSChunkPtr child = files->FindChild(files.GetChildName(i));
    const int type = child->GetType();
    // The first matching case decides: folders recurse, values still on disk are streamed from
    // their file, other non-empty values are summed from memory, and empty ones add nothing.
    if (type == kACSContainer) {
      total = CombineChecksums(total, ComputeFilesChecksum(child));
    } else if (ACSFileValue* onDisk = ACSFileValue::OnDisk(child)) {
      total = CombineChecksums(total, OnDiskChecksum(*onDisk));
    } else if (type != kACSEmpty) {
      total = CombineChecksums(total, ComputeBlockChecksum(child->GetData(), child->GetDataSize()));
    }
  }
  // A tree with no children returns (0, 0).
  return total;
}

Vak::AnsiString FormatChecksum(const BlockChecksum& checksum) {
  Vak::AnsiString text;
  // Cast to signed, so a sum with the top bit set prints negative, e.g. 0x80000000 as -2147483648.
  text.Setf("%d:%d", static_cast<int32_t>(checksum.sum), static_cast<int32_t>(checksum.length));
  return text;
}

// ---- items ----

ContentPackageItem::ContentPackageItem() {
  MakeContainer();
  SetChildString(Compression(), LZSS().c_str());
}

ContentPackageItem::ContentPackageItem(const ACSChunkPtr& tree) : ACSChunkPtr(tree) { MakeContainer(); }

ACSChunkPtr ContentPackageItem::GetFiles() const { return GetChildContainer(Files()); }

void ContentPackageItem::SetFiles(const ACSChunkPtr& files) {
  SetChild(Files(), files);
  changed_ = true;
}

Vak::PString ContentPackageItem::GetCompression() const { return GetChildString(Compression()); }

void ContentPackageItem::Assign(const ACSChunkPtr& tree) {
  // Read before the copy, which replaces this node's children with the tree's own.
  const Vak::PString compression = GetCompression();
  // Assigning the item to itself skips the copy but still restores the compression and marks the
  // item changed.
  if (tree.Get() != Get()) {
    // Copied into this very node, so a package holding the item sees it.
    if (!tree.IsNull()) {
      ACSChunk::CopyFrom(Get(), tree.Get());
    } else {
      while (GetChildCount() > 0) RemoveChild(GetChildName(0));
    }
  }
  SetChildString(Compression(), compression.c_str());
  changed_ = true;
}

bool ContentPackageItem::VerifyDSID() const {
  const Vak::PString stored = GetChildString(Dsid());
  // No signature text is empty: an item without one needs no pass over its
  // files' bytes.
  if (stored.Length() == 0) return false;
  // Recomputed over every file on each call and compared as text, so the stored form must match
  // FormatChecksum's exactly.
  const Vak::AnsiString now = FormatChecksum(ComputeFilesChecksum(GetFiles()));
  return std::string(stored.c_str()) == static_cast<const char*>(now);
}

bool ContentPackageItem::HasDSID() const { return GetChildString(Dsid()).Length() > 0; }

void ContentPackageItem::UpdateDSID() {
  SetChildString(Dsid(), FormatChecksum(ComputeFilesChecksum(GetFiles())));
  changed_ = true;
}

// ---- package ----

const char* CheckPackageRoot(const ACSChunkPtr& root, int assetCount) {
  // The first failing check wins: a wrong kind is reported before damage, and damage before the
  // version.
  if (!root.GetChildString(Kind()).EqualsIgnoreCase(Archive())) return kNotPackage;
  // E.g. 3 assets against 2 entries in the contents table is reported as damaged.
  if (root.GetChildContainer(ContentsTable()).GetChildCount() != assetCount) return kDamaged;
  // A missing version reads as 0, which is not 1, and so reports kNewerVersion.
  if (root.GetChildInt(PackageVersion(), 0) != kPackageVersion) return kNewerVersion;
  return nullptr;
}

const char* PackageNotReadable() { return kNotPackage; }

bool ContentPackage::Read(Vak::String& error, const char* folder, const char* name) {
  error = "";
  // A separator is added only when the folder lacks one: "pkgs" and "a.cdp" give "pkgs/a.cdp"; a
  // null or empty folder leaves the name alone.
  std::string path = folder ? folder : "";
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  path += name ? name : "";
  root_.Release();
  tablesStale_ = false;
  kuidsKnown_ = false;
  // A file that is missing or unreadable leaves an empty tree, which fails
  // the first check.
  root_.Load(nullptr, path.c_str());
  // The count comes from the loaded assets, so the stored contents table is checked against what
  // the file really holds.
  const char* failure = CheckPackageRoot(root_, root_.GetChildContainer(Assets()).GetChildCount());
  if (!failure) return true;
  Clear();
  error = failure;
  return false;
}

bool ContentPackage::Write(Vak::String& error, const char* path, platform::Error* cause) {
  error = "";
  if (cause) *cause = platform::Error::None;
  // The extension picks the format; any other path fails before anything is written, with cause
  // left at None.
  const bool text = path && IsExtension(path, "txt");
  const bool binary = path && (IsExtension(path, "cdp") || IsExtension(path, "cdp2") || IsExtension(path, "chump"));
  if (!text && !binary) {
    error = kWriteFailed;
    return false;
  }
  // Tables are rebuilt when stale or absent, so the tree written carries kind, version and a
  // contents count that match its assets.
  RootToWrite();
  bool written;
  if (text) {
    DynamicBuffer buffer;
    {
      TBuffer stream(&buffer);
      WriteChunkFileText(root_, stream);
    }
    written = WriteWholeFile(path, buffer.Data(), buffer.Size(), cause);
  } else {
    const std::vector<uint8_t> bytes = ChunkFileBinaryBytes(root_.Get());
    written = WriteWholeFile(path, bytes.data(), bytes.size(), cause);
  }
  // Every write failure gets the same text; cause carries the real reason.
  if (!written) {
    error = kWriteFailed;
    return false;
  }
  return true;
}

int ContentPackage::GetAssetCount() const { return root_.GetChildContainer(Assets()).GetChildCount(); }

ContentPackageItem ContentPackage::GetAsset(int index) const {
  // The item returned shares the asset's tree, so its "kuid" may be changed through it; the cached
  // set is dropped for that reason.
  kuidsKnown_ = false;
  return ContentPackageItem(root_.GetChildContainer(Assets()).GetChildContainerAt(index));
}

int ContentPackage::FindAsset(const KUID& kuid) const {
  const ACSChunkPtr assets = root_.GetChildContainer(Assets());
  const int count = assets.GetChildCount();
  for (int i = 0; i < count; ++i)
    if (AssetKUID(assets, i) == kuid) return i;
  return -1;
}

ACSChunkPtr ContentPackage::GetChild(const Vak::PString& tag) const {
  // Containers are refused, so only value children are returned; a missing tag also gives a null
  // pointer.
  if (!root_.Get() || root_.GetChildType(tag) == kACSContainer) return ACSChunkPtr();
  ACSChunkPtr child = root_->FindChild(tag);
  return child.IsNull() ? ACSChunkPtr() : child;
}

bool ContentPackage::AddAsset(Vak::String& error, const ContentPackageItem& item) {
  const KUID kuid = item.GetChildKUID(Kuid(), KUID::Null());
  // The set is rebuilt after Read, Clear, GetAsset, Root or RootToWrite, each of which clears
  // kuidsKnown_.
  if (!kuidsKnown_) {
    // One walk, then each add costs the same however many came before.
    kuids_.clear();
    const ACSChunkPtr assets = root_.GetChildContainer(Assets());
    const int count = assets.GetChildCount();
    for (int i = 0; i < count; ++i) kuids_.insert(AssetKUID(assets, i));
    kuidsKnown_ = true;
  }
  // A null KUID or one already held fails here, with error set, before the tree is touched.
  if (!CanJoin(error, kuid, kuids_)) return false;
  ACSChunkPtr assets = root_.GetChildContainer(Assets());
  assets.MakeContainer();
  const Vak::PString name = kuid.ToConfigText();
  // An asset already under that name (its "kuid" another) goes, and with it
  // what the set knows.
  if (!ACSChunk::IsNullChunk(assets->FindChild(name).Get())) kuidsKnown_ = false;
  assets.SetChild(name, item);
  // Skipped when the set was just dropped; the next AddAsset then walks the assets again.
  if (kuidsKnown_) kuids_.insert(kuid);
  // Set back on the root, which matters when the root had no "assets" container before this add.
  root_.SetChild(Assets(), assets);
  // Rebuilt from every asset when next looked at or written: adding many
  // assets one by one then costs one rebuild, not one per asset.
  tablesStale_ = true;
  return true;
}

const ACSChunkPtr& ContentPackage::Root() {
  kuidsKnown_ = false;
  if (tablesStale_) RebuildTables();
  return root_;
}

const ACSChunkPtr& ContentPackage::RootToWrite() {
  kuidsKnown_ = false;
  // Unlike Root, this also rebuilds when any tag a reader checks is missing.
  if (tablesStale_ || !HasTables()) RebuildTables();
  return root_;
}

bool ContentPackage::HasTables() const {
  return root_.GetChildType(ContentsTable()) == kACSContainer && root_.GetChildType(KuidTable()) == kACSContainer &&
         root_.GetChildType(ObsoleteTable()) == kACSContainer && root_.HasChild(Kind()) &&
         root_.HasChild(PackageVersion());
}

void ContentPackage::RebuildTables() {
  PackageTables tables;
  const ACSChunkPtr assets = root_.GetChildContainer(Assets());
  const int count = assets.GetChildCount();
  for (int i = 0; i < count; ++i) {
    const ACSChunkPtr asset = assets.GetChildContainerAt(i);
    // Unchecked: an asset with no "kuid" enters the contents as KUID::Null.
    tables.Add(asset.GetChildKUID(Kuid(), KUID::Null()), asset);
  }
  tables.SetOn(root_);
  tablesStale_ = false;
}

// ---- tables ----

PackageTables::PackageTables() = default;
PackageTables::~PackageTables() = default;

bool PackageTables::Add(Vak::String& error, const ACSChunkPtr& item) {
  const KUID kuid = item.GetChildKUID(Kuid(), KUID::Null());
  if (!CanJoin(error, kuid, inContents_)) return false;
  Add(kuid, item);
  return true;
}

void PackageTables::Add(const KUID& kuid, const ACSChunkPtr& asset) {
  // contents_ keeps every KUID in call order, duplicates from the unchecked overload included,
  // while inContents_ holds each once.
  contents_.Append(kuid);
  inContents_.insert(kuid);
  // Each asset's lists are short; the package's are merged through sets,
  // so a rebuild costs in proportion to the package, not its square.
  KUIDList own;
  CollectAssetDependencies(kuid, asset, own);
  AppendNew(own, inDependencies_, dependencies_);
  // Reset so the obsoleted list does not start with this asset's dependencies.
  own = KUIDList();
  CollectObsoletedKUIDs(kuid, asset, own);
  AppendNew(own, inObsoleted_, obsoleted_);
}

void PackageTables::SetOn(ACSChunkPtr& root) const {
  // What the package carries itself is no outside dependency.
  KUIDList outside;
  // Filtered only here, because a dependency may be an asset added after the one that named it.
  for (auto it = dependencies_.Begin(); !it.IsEnd(); it.Next())
    if (!inContents_.count(*it)) outside.Append(*it);
  root.SetChild(ContentsTable(), MakeKUIDListContainer(contents_));
  root.SetChild(KuidTable(), MakeKUIDListContainer(outside));
  root.SetChild(ObsoleteTable(), MakeKUIDListContainer(obsoleted_));
  root.SetChildString(Kind(), Archive().c_str());
  root.SetChildInt(PackageVersion(), kPackageVersion);
}

// ---- dependencies and summaries ----

void CollectAssetDependencies(const KUID& kuid, const ACSChunkPtr& config, KUIDList& out) {
  KUIDList referenced;
  CollectTreeKUIDs(config, referenced);
  CollectChildKUIDs(config.GetChildContainer(KuidTable()), referenced);
  KUIDList excluded;
  // The asset itself and what it obsoletes are excluded, so a config naming either does not depend
  // on it.
  CollectChildKUIDs(config.GetChildContainer(ObsoleteTable()), excluded);
  AddKUIDUnique(kuid, excluded);
  for (const Vak::PString* const* tag = DependencyTags(); *tag; ++tag)
    AddKUIDUnique(config.GetChildKUID(**tag, KUID::Null()), referenced);
  // Only an engine traincar (engine = 1) without its own interior gets the default; a missing
  // engine reads as -1 and does not qualify.
  if (config.GetChildString(Kind()).EqualsIgnoreCase("traincar") && config.GetChildInt(Engine(), -1) == 1 &&
      config.GetChildKUID(Interior(), KUID::Null()).IsNull()) {
    AddKUIDUnique(kDefaultInterior, referenced);
  }
  for (auto it = referenced.Begin(); !it.IsEnd(); it.Next())
    if (!Contains(excluded, *it)) AddKUIDUnique(*it, out);
}

void CollectObsoletedKUIDs(const KUID& kuid, const ACSChunkPtr& config, KUIDList& out) {
  KUIDList obsoleted;
  CollectChildKUIDs(config.GetChildContainer(ObsoleteTable()), obsoleted);
  AddKUIDUnique(config.GetChildKUID(ObsoletesKuid(), KUID::Null()), obsoleted);
  for (auto it = obsoleted.Begin(); !it.IsEnd(); it.Next())
    if (*it != kuid) AddKUIDUnique(*it, out);
}

ACSChunkPtr MakePackageAssetSummary(ContentPackageItem& item) {
  ACSChunkPtr summary;
  // The file tree is never part of a summary: not copied at all.
  summary.DeepCopy(item, &Files());
  summary.RemoveChild(Dsid());
  summary.RemoveChild(Compression());
  summary.RemoveChild(FolderIcon());
  const Vak::PString kind = summary.GetChildString(Kind());
  Vak::PString lower = kind;
  lower.ToLower();
  // Compared with its lower-case form, so only a kind that changes marks the item: "Traincar"
  // does, "traincar" does not.
  if (!(lower == kind)) {
    // In place, so the summary keeps the order of the config.
    ACSChunkPtr child = summary->FindChild(Kind());
    // Rewritten in place with its terminating null, length + 1 bytes.
    if (child->GetType() == kACSText) {
      child->SetValue(kACSText, ACSRawDataCore::CreateCopy(lower.Length() + 1, lower.c_str()));
    } else {
      summary.SetChildString(Kind(), lower.c_str());
    }
    item.SetChanged(true);
  }
  if (summary.HasChild(Cache())) {
    summary.RemoveChild(Cache());
    item.SetChanged(true);
  }
  // Entries keep their order but take the names "0", "1" and on: entries named 3 and 7 become 0
  // and 1.
  ACSChunkPtr table = summary.GetChildContainer(KuidTable());
  const int count = table.GetChildCount();
  std::vector<ACSChunkPtr> entries;
  // Collected first, since removing while indexing would shift the positions.
  for (int i = 0; i < count; ++i) entries.push_back(table->FindChild(table.GetChildName(i)));
  for (const ACSChunkPtr& entry : entries) table->RemoveChild(entry);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%d", static_cast<int>(i));
    table->SetChild(Vak::PString(name), entries[i]);
  }
  return summary;
}
