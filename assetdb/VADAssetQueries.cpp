/*
 * Answers the front end's questions about one asset by its KUID. Each query finds the record in
 * the global asset index under a shared index lock and copies values out, or returns a
 * caller-chosen fallback when the index has no record. VADGetAssetStatus packs the record's flags
 * and permissions into `state` and `detail` bytes, and a request mask decides which costlier parts
 * are filled. VADStatusLetters turns those bytes and three further queries into a seven-letter
 * code. A record's archived answer is cached in its flags, so the persistent list is searched only
 * once per record.
 */
#include "assetdb/VADAssetQueries.h"

#include "assetdb/CategoryList.h"
#include "assetdb/GWSpecRegistry.h"
#include "assetdb/PersistentRecordList.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADLock.h"
#include "assetdb/VADRecordConfig.h"
#include "assetdb/VADServices.h"
#include <utility>

using Vak::PString;

// The copy constructor in the header assigns through this operator, so any new field must be
// copied here too.
VADAssetStatus& VADAssetStatus::operator=(const VADAssetStatus& other) {
  if (this == &other) return *this;
  name = other.name;
  text1 = other.text1;
  state = other.state;
  detail = other.detail;
  commitAllowed = other.commitAllowed;
  listingAllowed = other.listingAllowed;
  userId = other.userId;
  text2 = other.text2;
  number = other.number;
  classText = other.classText;
  text0 = other.text0;
  stateLow = other.stateLow;
  stateByte = other.stateByte;
  build = other.build;
  installTime = other.installTime;
  modifiedTime = other.modifiedTime;
  valid = other.valid;
  return *this;
}

bool VADIsRecordArchived(VADAssetInfo& record) {
  const uint8_t flags = record.Flags();
  // Once kInArchiveKnown is set, kInArchiveAnswer holds the cached result and the persistent list
  // is not searched again.
  if (flags & VADAssetInfo::kInArchiveKnown) return flags & VADAssetInfo::kInArchiveAnswer;
  const bool archived = PersistentRecordList::Global().Contains(record.kuid);
  // Stores the known bit together with the answer, so the next call returns at the check above.
  record.UpdateFlags(VADAssetInfo::kInArchiveAnswer,
                     VADAssetInfo::kInArchiveKnown | (archived ? VADAssetInfo::kInArchiveAnswer : 0));
  return archived;
}

namespace {

// Runs `answer` on the record of the KUID under a shared lock; `none` when
// there is no record.
template <typename T, typename F>
T WithRecord(const KUID& kuid, T none, F answer) {
  VADLock lock;
  lock.AcquireShared();
  VADAssetInfo* record = gVadAssetIndex.Find(kuid);
  return record ? answer(*record) : none;
}

} // namespace

// Fields whose mask bit is clear keep whatever `status` held before, but `state`, `detail` and the
// unmasked fields are always overwritten. With mask 0, for example, `name` and the texts stay
// untouched, and kUpToDate, kInArchive and the test bits of `detail` are never set.
bool VADGetAssetStatus(const KUID& kuid, VADAssetStatus& status, uint32_t mask) {
  return WithRecord(kuid, false, [&](VADAssetInfo& record) REQUIRES_SHARED(VADLock::IndexLock()) {
    const bool installed = record.IsInstalled();
    if (mask & VADAssetStatus::kName) status.name = record.DisplayName();
    if (mask & VADAssetStatus::kTexts) status.text1 = record.name;

    uint8_t state = 0;
    if ((mask & VADAssetStatus::kTests) && record.IsUpToDate()) state |= VADAssetStatus::kUpToDate;
    if (record.HasLocalFolder()) state |= VADAssetStatus::kLocal;
    if (record.HasAnyLocation()) state |= VADAssetStatus::kInstalled;
    if (record.IsBuiltIn()) state |= VADAssetStatus::kBuiltIn;
    if (record.Flags() & VADAssetInfo::kArchiveHeld) state |= VADAssetStatus::kStationItem;
    if (record.Flags() & VADAssetInfo::kDownloadStation) state |= VADAssetStatus::kOnStation;
    // The archive test runs only when kArchived is requested, because its first call per record
    // searches the persistent list.
    if ((mask & VADAssetStatus::kArchived) && VADIsRecordArchived(record)) state |= VADAssetStatus::kInArchive;
    status.state = state;

    uint8_t detail = 0;
    if (record.HasEditingFolder()) detail |= VADAssetStatus::kOpenForEdit;
    if (mask & VADAssetStatus::kTests) {
      // Errors and warnings count only for an installed record; the two dependency tests below do
      // not depend on that.
      if (installed && (record.StateFlags() & VADAssetInfo::kFaulty)) detail |= VADAssetStatus::kHasErrors;
      if (installed && (record.StateFlags() & VADAssetInfo::kWarnings)) detail |= VADAssetStatus::kHasWarnings;
      if (record.HasMissingDependencies()) detail |= VADAssetStatus::kMissingDependencies;
      if (record.HasFaultyDependencies()) detail |= VADAssetStatus::kFaultyDependencies;
    }
    if (record.permissions & VADAssetInfo::kHasDependencies) detail |= VADAssetStatus::kHasDependencies;
    if (record.permissions & VADAssetInfo::kHasDependants) detail |= VADAssetStatus::kHasDependants;
    if (record.permissions & VADAssetInfo::kPermitEdit) detail |= VADAssetStatus::kEditAllowed;
    status.detail = detail;

    status.commitAllowed = (record.permissions & VADAssetInfo::kPermitCommit) ? 1 : 0;
    status.listingAllowed = (record.permissions & VADAssetInfo::kPermitListing) ? 1 : 0;
    status.userId = record.kuid.user;
    if (mask & VADAssetStatus::kTexts) status.text2 = record.regionList;
    status.number = record.sizeOnDisk;
    if (mask & VADAssetStatus::kClassText) status.classText = CategoryList::KindForCodes(record.categoryClasses);
    if (mask & VADAssetStatus::kTexts) status.text0 = record.categoryClasses;
    // Only bits 0 to 3 of the record's flags fit the four-bit field.
    status.stateLow = record.Flags() & 0x0F;
    status.stateByte = record.localRating;
    status.build = record.build;
    status.installTime = record.firstInstalled;
    status.modifiedTime = record.lastInstalled;
    status.valid = true;
    return true;
  });
}

// The lock is held across both lookups. A spec registry tree wins whenever it is non-null; a null
// tree falls through to the record's config.
ACSChunkPtr VADGetAssetConfig(const KUID& kuid) {
  VADLock lock;
  lock.AcquireShared();
  if (const GlimmerwerkSpec* spec = GWSpecRegistry::Find(kuid)) {
    ACSChunkPtr tree = GWSpecRegistry::GetChunkHandle(spec);
    if (!tree.IsNull()) return tree;
  }
  const VADAssetInfo* record = gVadAssetIndex.Find(kuid);
  return record ? GetRecordConfig(*record) : ACSChunkPtr();
}

Vak::String VADGetAssetName(const KUID& kuid) {
  return WithRecord(kuid, Vak::String(), [](VADAssetInfo& record) REQUIRES_SHARED(VADLock::IndexLock()) { return record.DisplayName(); });
}

Vak::String VADGetAssetEraList(const KUID& kuid) {
  return WithRecord(kuid, Vak::String(), [](VADAssetInfo& record) REQUIRES_SHARED(VADLock::IndexLock()) { return record.eraList; });
}

Vak::String VADGetAssetRegionList(const KUID& kuid) {
  return WithRecord(kuid, Vak::String(), [](VADAssetInfo& record) REQUIRES_SHARED(VADLock::IndexLock()) { return record.regionList; });
}

Vak::String VADGetAssetDescription(const KUID& kuid) {
  return WithRecord(kuid, Vak::String(), [&](VADAssetInfo& record) REQUIRES_SHARED(VADLock::IndexLock()) {
    // The order is the record's own text, then the config's "description" child. The network is
    // asked only when both are empty and the asset has no location; without a network service the
    // empty text is returned.
    if (record.description.Size() > 0) return record.description;
    const ACSChunkPtr config = GetRecordConfig(record);
    Vak::String text(config.GetChildString(PString("description")).c_str());
    if (text.Size() > 0 || record.HasAnyLocation()) return text;
    VADNetworkService* network = GetVADServices().network;
    return network ? network->RequestDescription(kuid) : text;
  });
}

bool VADAssetHasErrors(const KUID& kuid) {
  return WithRecord(kuid, false, [](VADAssetInfo& record) REQUIRES_SHARED(VADLock::IndexLock()) { return record.HasErrors(); });
}

bool VADIsAssetLocallyModified(const KUID& kuid) {
  // The local folder is both the mark of a change and a location, so an
  // archive alone never counts.
  return WithRecord(kuid, false, [](VADAssetInfo& record) { return record.HasLocalFolder() && record.IsInstalled(); });
}

bool VADHasFaultyDependencies(const KUID& kuid) {
  return WithRecord(kuid, false,
                    [](VADAssetInfo& record) REQUIRES_SHARED(VADLock::IndexLock()) { return record.HasErrors() || record.HasFaultyDependencies(); });
}

bool VADHasMissingDependencies(const KUID& kuid, int uninstalledAnswer) {
  // For an unknown KUID the answer is `uninstalledAnswer != 0`. With 1, a record without any
  // location returns true before its dependencies are checked; with 0, only the dependency test
  // decides.
  return WithRecord(kuid, uninstalledAnswer != 0, [&](VADAssetInfo& record) REQUIRES_SHARED(VADLock::IndexLock()) {
    if (!record.HasAnyLocation() && uninstalledAnswer != 0) return true;
    return record.HasMissingDependencies();
  });
}

bool VADGetObsoletedKuids(const KUID& kuid, KUIDList& list) {
  return WithRecord(kuid, false, [&](VADAssetInfo& record) REQUIRES_SHARED(VADLock::IndexLock()) {
    // std::as_const selects the const TableB. The result is true for any known KUID, even when the
    // lookup adds nothing to `list`.
    std::as_const(gVadAssetIndex).TableB().ReverseLookup(record.kuid, list);
    return true;
  });
}

bool VADGetDependencies(const KUID& kuid, KUIDList& list) {
  return WithRecord(kuid, false, [&](VADAssetInfo& record) REQUIRES_SHARED(VADLock::IndexLock()) {
    VADDependencyTable::Instance().GetDependencies(record.kuid, list);
    return true;
  });
}

bool VADGetAuthorName(int32_t authorId, PString& name) {
  VADNetworkService* network = GetVADServices().network;
  // Without a network service the name becomes a null PString, so the result is false.
  name = network ? network->GetUserName(authorId) : PString();
  return !name.IsNull() && name.Length() > 0;
}

Vak::AnsiString VADStatusLetters(const KUID& kuid) {
  VADAssetStatus status;
  // Mask 0xFF requests every part. The result is ignored: for an unknown KUID `status` keeps its
  // defaults (state and detail 0), and the three other queries give false, so the letters come out
  // "eiadlme". Each query takes the lock on its own, so the answers may come from different
  // moments.
  VADGetAssetStatus(kuid, status, 0xFF);
  return VADStatusLetters(status, VADIsAssetLocallyModified(kuid), VADHasMissingDependencies(kuid, 0),
                          VADAssetHasErrors(kuid));
}

Vak::AnsiString VADStatusLetters(const VADAssetStatus& status, bool locallyModified, bool missingDependencies,
                                 bool hasErrors) {
  // The entries follow the order of `names`, one letter per test.
  const bool letters[7] = {
      (status.detail & VADAssetStatus::kOpenForEdit) != 0,
      (status.state & VADAssetStatus::kInstalled) != 0,
      (status.state & VADAssetStatus::kInArchive) != 0,
      (status.state & VADAssetStatus::kOnStation) != 0,
      locallyModified,
      missingDependencies,
      hasErrors,
  };
  const char names[] = "EIADLME";
  Vak::AnsiString text;
  for (int i = 0; i < 7; ++i) {
    // A false test lowers its letter by shifting it from the upper-case range to the lower-case
    // one: 'I' becomes 'i'.
    const char c = letters[i] ? names[i] : static_cast<char>(names[i] - 'A' + 'a');
    text.Addf("%c", c);
  }
  return text;
}
