#pragma once
// A CDP content package held in memory: one binary chunk tree whose "assets"
// hold one item per asset (its config, its "files" tree, "compression" and
// "dsid"), with the package's tables of contents, dependencies and obsoleted
// KUIDs beside them.
#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "Vak/Bexlorn/PString.h"
#include "Vak/Bexlorn/String.h"
#include "content/ACSChunkPtr.h"
#include "content/KUID.h"
#include "content/KUIDList.h"
#include "platform/os/Error.h"

// The signature of a files tree or of one block of bytes: a rotating sum of
// the block's whole little-endian words and the count of bytes they cover.
struct BlockChecksum {
  uint32_t sum = 0;
  uint32_t length = 0;
  bool operator==(const BlockChecksum&) const = default;
};

// (0, 0) for 4 bytes or fewer; otherwise over the first length & ~3 bytes,
// with a sum of 0 given as 1.
BlockChecksum ComputeBlockChecksum(const uint8_t* bytes, uint32_t length);
// ComputeBlockChecksum over bytes that come in pieces.
class BlockChecksumStream {
public:
  void Add(const uint8_t* bytes, std::size_t count);
  BlockChecksum Result() const;

private:
  uint32_t sum_ = 0;
  uint64_t length_ = 0;
  uint8_t part_[4] = {};  // the bytes of a word not yet whole
};
// Sums and lengths add (wrapping); a sum that comes to 0 becomes 1.
BlockChecksum CombineChecksums(const BlockChecksum& a, const BlockChecksum& b);
// Over a files tree: sub-folders recursively, files by their stored bytes,
// children in order.
BlockChecksum ComputeFilesChecksum(const ACSChunkPtr& files);
// "%d:%d", sum then length, both signed.
Vak::AnsiString FormatChecksum(const BlockChecksum& checksum);

// One asset inside a package. The item shares its tree with whoever handed
// it over (a package's "assets" child, say), so edits reach the package.
class ContentPackageItem : public ACSChunkPtr {
public:
  // An empty item with "compression" = "LZSS".
  ContentPackageItem();
  // The item over an existing tree (null: an empty container).
  explicit ContentPackageItem(const ACSChunkPtr& tree);

  ACSChunkPtr GetFiles() const;
  void SetFiles(const ACSChunkPtr& files);
  Vak::PString GetCompression() const;
  // The item becomes a copy of `tree`, keeping its own "compression".
  void Assign(const ACSChunkPtr& tree);
  // The stored "dsid" is the signature of "files" as it is now.
  bool VerifyDSID() const;
  // A "dsid" is stored (VerifyDSID is false without one).
  bool HasDSID() const;
  void UpdateDSID();

  bool IsChanged() const { return changed_; }
  void SetChanged(bool changed) { changed_ = changed; }

private:
  bool changed_ = false;
};

// A package's tables of contents, outside dependencies and obsoleted KUIDs,
// built an asset at a time, so that the assets need not all be held.
class PackageTables {
public:
  PackageTables();
  ~PackageTables();
  // As ContentPackage::AddAsset checks it: false, with the reason, for an
  // item without a "kuid" or with one already added.
  bool Add(Vak::String& error, const ACSChunkPtr& item);
  // Unchecked: the tables list the assets as they are.
  void Add(const KUID& kuid, const ACSChunkPtr& asset);
  // The tables, then "kind" and "package-version", set on `root`.
  void SetOn(ACSChunkPtr& root) const;

private:
  KUIDList contents_;
  KUIDList dependencies_;
  KUIDList obsoleted_;
  std::unordered_set<KUID, KUIDHash> inContents_;
  std::unordered_set<KUID, KUIDHash> inDependencies_;
  std::unordered_set<KUID, KUIDHash> inObsoleted_;
};

class ContentPackage {
public:
  // Loads `folder`/`name` (or `name` alone when the folder is empty) and
  // checks it. On failure `error` holds the reason and the package is empty.
  bool Read(Vak::String& error, const char* folder, const char* name);
  // Writes the package whole: into a new file beside `path`, which then
  // replaces it, so a failure leaves any earlier file as it was. `cause`,
  // when given, is None for a path of the wrong extension, else why the
  // file could not be written.
  bool Write(Vak::String& error, const char* path, platform::Error* cause = nullptr);

  int GetAssetCount() const;
  ContentPackageItem GetAsset(int index) const;
  // The index of the first asset of that "kuid", else -1.
  int FindAsset(const KUID& kuid) const;
  // A value child of the root ("thumbnail").
  ACSChunkPtr GetChild(const Vak::PString& tag) const;
  // Adds the item under its KUID; the tables are rebuilt from every asset
  // before the tree is next looked at (Root) or written.
  bool AddAsset(Vak::String& error, const ContentPackageItem& item);

  void Clear() {
    root_.Release();
    tablesStale_ = false;
    kuidsKnown_ = false;
  }
  // The tree, with the tables brought up to date.
  const ACSChunkPtr& Root();
  // Root as it is written: a package nothing was added to still carries
  // what a reader checks.
  const ACSChunkPtr& RootToWrite();

private:
  // The three tables from the assets, then "kind" and "package-version".
  void RebuildTables();
  // True when every root tag a reader needs is present.
  bool HasTables() const;

  ACSChunkPtr root_;
  bool tablesStale_ = false;  // assets were added since the last rebuild
  // The assets' KUIDs for AddAsset's check: read in one walk and kept while
  // the package has handed out nothing through which they could be edited
  // (GetAsset, Root). An added item's "kuid" is taken as it was added.
  mutable std::unordered_set<KUID, KUIDHash> kuids_;
  mutable bool kuidsKnown_ = false;
};

// Why a package whose root (its tables) and count of assets are these
// cannot be read, or null when it can.
const char* CheckPackageRoot(const ACSChunkPtr& root, int assetCount);
// The text for a file that holds no package at all.
const char* PackageNotReadable();

// Appends to `out` the KUIDs the asset's config depends on, without the
// asset itself, what it obsoletes, nulls or repeats.
void CollectAssetDependencies(const KUID& kuid, const ACSChunkPtr& config, KUIDList& out);
// The KUIDs the asset's config makes obsolete, each once, without itself.
void CollectObsoletedKUIDs(const KUID& kuid, const ACSChunkPtr& config, KUIDList& out);
// A copy of the item's config as installing saves it: without files,
// signature, compression, folder icon and ".cache", "kind" in lower case and
// the "kuid-table" renumbered from "0". Marks the item changed when its
// "kind" was not in lower case or it carried a ".cache".
ACSChunkPtr MakePackageAssetSummary(ContentPackageItem& item);
