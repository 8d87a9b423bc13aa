/*
 * Evaluates asset records against two kinds of test: a tree of filter elements (state leaves,
 * text-list leaves, and groups that combine children as all-of or any-of with optional negation),
 * and the flat VADSearchCriteria record, whose tri-state fields reuse the leaves' state tests
 * through Holds. VADSelectAssets and VADSearchAssets each hand an accept callback to
 * CollectRecords, which walks the sorted index under one shared lock and appends the KUID of each
 * accepted record to the caller's list. Leaf key words come from two tables indexed by kind, so
 * each table's order must follow its kind enum in the header.
 */
#include "assetdb/VADFilters.h"

#include <string>
#include <unordered_set>

#include "assetdb/CategoryList.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADAssetInfo.h"
#include "assetdb/VADAssetQueries.h"
#include "assetdb/VADLock.h"
#include "content/TextHelpers.h"

namespace {

// Entry n is the key word of VADFilterElementBool kind n. Inserting a kind without inserting its
// word at the same position shifts KeyWord for every later kind, and with it Equals.
const char* const kBoolKeyWords[] = {
    "local",
    "download-station",
    "location-unknown",
    "locally-available",
    "up-to-date",
    "obsolete",
    "locally-modified",
    "valid-name",
    "open-for-edit",
    "in-archive",
    "locally-enabled",
    "has-missing-dependencies",
    "has-faulty-dependencies",
    "faulty",
    "from-dyeloft",
    "builtin",
    "listing-privilege",
    "favorite",
    "warnings",
};
// Indexed by VADFilterElementString::Kind, so keyword-list sits at 3 and region-list at 4, as in
// that enum.
const char* const kStringKeyWords[] = {"asset-name", "category-list", "era-list", "keyword-list", "region-list"};
// Kinds at or past these counts (19 and 5) fall back to "unknown" in KeyWord.
constexpr uint32_t kBoolKinds = sizeof(kBoolKeyWords) / sizeof(kBoolKeyWords[0]);
constexpr uint32_t kStringKinds = sizeof(kStringKeyWords) / sizeof(kStringKeyWords[0]);

// Only the flag; Holds pairs it with HasAnyLocation so a record without any location is either
// download-station or location-unknown.
bool OnDownloadStation(const VADAssetInfo& record) { return (record.Flags() & VADAssetInfo::kDownloadStation) != 0; }

// The name holds the value, letter case aside.
bool NameContains(const char* name, const char* value) {
  // Contained only when the matched length reported by MatchLengthIgnoreCase equals the full
  // length of value.
  unsigned length = 0;
  bool atStart = false;
  MatchLengthIgnoreCase(name, value, length, atStart);
  return length == std::char_traits<char>::length(value);
}

// A tri-state test of a state kind: 0 it must hold, 1 it must not, 2 either
// (and then the answer, cached or not, is never asked for).
bool Passes(uint8_t state, uint32_t kind, VADAssetInfo& record) REQUIRES_SHARED(VADLock::IndexLock()) {
  // Any state other than kMust or kAny acts as must-not. For example, with state 1 and Holds true,
  // true == false gives false, and the record is rejected.
  return state == VADSearchCriteria::kAny || VADFilterElementBool::Holds(kind, record) == (state == VADSearchCriteria::kMust);
}

// Both bounds are inclusive. For example, with from 100 and to 0, a time of 150 passes and 50
// fails.
bool InstalledWithin(int64_t time, int64_t from, int64_t to) { return (from == 0 || time >= from) && (to == 0 || time <= to); }

// Every record in display-name order that `accept` takes, under one shared
// hold (none while the database is closed, as for every query).
template <typename F>
void CollectRecords(KUIDList& out, F accept) {
  // The lock is taken before the count is read and is kept for the whole walk, so every accept
  // call runs under the shared hold that the REQUIRES_SHARED tests need.
  VADLock lock;
  lock.AcquireShared();
  const uint32_t count = gVadAssetIndex.RecordCount();
  for (uint32_t n = 0; n < count; ++n) {
    VADAssetInfo* record = gVadAssetIndex.SortedAt(n);
    // Null entries are skipped, and out is appended to, never cleared.
    if (record != nullptr && accept(*record)) out.Append(record->kuid);
  }
}

} // namespace

// Negation is not compared here, so a negated leaf equals an otherwise identical plain one.
bool VADFilterElement::Equals(const VADFilterElement& other) const {
  return KeyWord() == other.KeyWord() && ValueText() == other.ValueText();
}

// Out-of-range kinds all read "unknown", so any two such leaves compare equal.
Vak::PString VADFilterElementBool::KeyWord() const { return kind_ < kBoolKinds ? kBoolKeyWords[kind_] : "unknown"; }

// The text is fixed, so two bool leaves are equal exactly when their kinds' key words are.
Vak::PString VADFilterElementBool::ValueText() const { return "true"; }

// The three location kinds split every record exactly once: local when it has a location,
// otherwise download-station or location-unknown by the flag. kValidName means a non-empty display
// name, and kWarnings counts only for installed records. Unknown kinds never hold.
bool VADFilterElementBool::Holds(uint32_t kind, VADAssetInfo& record) {
  switch (kind) {
    case kLocal:
      return record.HasAnyLocation();
    case kDownloadStation:
      return OnDownloadStation(record) && !record.HasAnyLocation();
    case kLocationUnknown:
      return !OnDownloadStation(record) && !record.HasAnyLocation();
    case kLocallyAvailable:
      return record.IsInstalled();
    case kUpToDate:
      return record.IsUpToDate();
    case kObsolete:
      return record.IsObsolete();
    case kLocallyModified:
      return VADIsAssetLocallyModified(record.kuid);
    case kValidName:
      return record.DisplayName().Size() > 0;
    case kOpenForEdit:
      return record.HasEditingFolder();
    case kInArchive:
      return VADIsRecordArchived(record);
    case kLocallyEnabled:
      return (record.Flags() & VADAssetInfo::kLocallyEnabled) != 0;
    case kHasMissingDependencies:
      return record.HasMissingDependencies();
    case kHasFaultyDependencies:
      return record.HasFaultyDependencies();
    case kFaulty:
      return record.HasErrors();
    case kReskin:
      return (record.Flags() & VADAssetInfo::kReskin) != 0;
    case kBuiltIn:
      return record.IsBuiltIn();
    case kListingPrivilege:
      return (record.permissions & VADAssetInfo::kPermitListing) != 0;
    case kFavourite:
      return (record.Flags() & VADAssetInfo::kFavourite) != 0;
    case kWarnings:
      return (record.StateFlags() & VADAssetInfo::kWarnings) && record.IsInstalled();
    default:
      return false;
  }
}

bool VADFilterElementBool::Evaluate(VADAssetInfo& record) const { return Holds(kind_, record); }

// Only asset names are unquoted. For example, "\"Box\"" (length 5) becomes Box with exact_ set. A
// lone quote is kept as it is, and "\"\"" becomes an empty exact name.
VADFilterElementString::VADFilterElementString(uint32_t kind, const char* value) : kind_(kind), value_(value) {
  const unsigned length = value_.Length();
  if (kind == kAssetName && length > 1 && value[0] == '"' && value[length - 1] == '"') {
    value_ = Vak::PString(value + 1, length - 2);
    exact_ = 1;
  }
}

Vak::PString VADFilterElementString::KeyWord() const {
  return kind_ < kStringKinds ? kStringKeyWords[kind_] : "unknown";
}

bool VADFilterElementString::Evaluate(VADAssetInfo& record) const {
  // A null value accepts every record by asset name. The other kinds pass the null on to
  // CategoryList.
  const char* value = value_.IsNull() ? nullptr : value_.c_str();
  switch (kind_) {
    case kAssetName:
      if (value == nullptr) return true;
      // A whole-name match is a contained one of the same length.
      if (exact_ && record.DisplayName().Size() != value_.Length()) return false;
      // For example, with the exact value box, the display name BOX (size 3) is checked and
      // matches ignoring case, while Boxcar (size 6) is rejected by the size test.
      return NameContains(record.DisplayName(), value);
    case kCategoryList:
      return CategoryList::Match(value, record.categoryClasses);
    case kEraList:
      return CategoryList::Match(value, record.eraList);
    case kRegionList:
      return CategoryList::Match(value, record.regionList);
    case kKeywordList:
      // The argument order is reversed here: the record's list comes first and the filter text
      // second, unlike the Match calls above.
      return CategoryList::MatchKeywords(record.KeywordList(), value);
    default:
      return false;
  }
}

// A null first child leaves the group empty, which evaluates true unless negated.
VADFilterElementGroup::VADFilterElementGroup(VADFilterElement* firstChild) { Add(firstChild); }

void VADFilterElementGroup::Add(VADFilterElement* child) {
  // Children are owned by unique_ptr and deleted with the group.
  if (child != nullptr) children_.emplace_back(child);
}

Vak::PString VADFilterElementGroup::KeyWord() const { return "group"; }

// For example, a bool local child and an asset-name box child give "(local:true asset-name:box)".
// Nested groups appear as group:(...). Negation and all-of do not show in the text.
Vak::PString VADFilterElementGroup::ValueText() const {
  std::string text = "(";
  for (std::size_t i = 0; i < children_.size(); ++i) {
    if (i > 0) text += ' ';
    text += children_[i]->KeyWord().c_str();
    text += ':';
    text += children_[i]->ValueText().c_str();
  }
  text += ')';
  return text.c_str();
}

bool VADFilterElementGroup::Equals(const VADFilterElement& other) const {
  // The cast fails for leaves, so a group never equals a leaf.
  const auto* group = dynamic_cast<const VADFilterElementGroup*>(&other);
  if (group == nullptr || group->children_.size() != children_.size() || group->negate_ != negate_ ||
      group->allOf_ != allOf_)
    return false;
  for (std::size_t i = 0; i < children_.size(); ++i) {
    // Children are compared by position, so the same children in another order are unequal. Each
    // pair is checked from both sides, so both elements' own Equals must agree.
    if (!children_[i]->Equals(*group->children_[i]) || !group->children_[i]->Equals(*children_[i])) return false;
  }
  return true;
}

// decider is true for any-of and false for all-of. For example, an all-of group that is not
// negated returns false != false (false) at the first failing child, and !false != false (true)
// when every child passes. A negated any-of group returns false at its first passing child.
bool VADFilterElementGroup::Evaluate(VADAssetInfo& record) const {
  const bool negate = negate_ != 0;
  if (children_.empty()) return !negate;
  // All-of stops at the first failure, any-of at the first success.
  const bool decider = allOf_ == 0;
  for (const auto& child : children_) {
    if (child->Evaluate(record) == decider) return decider != negate;
  }
  return !decider != negate;
}

// Position 7 is buildMode, whose values come from the Build enum rather than State.
uint8_t& VADSearchCriteria::State(unsigned n) {
  static constexpr uint8_t VADSearchCriteria::*kStates[kStateCount] = {
      &VADSearchCriteria::hasAnyLocation, &VADSearchCriteria::isInstalled,
      &VADSearchCriteria::hasLocalFolder, &VADSearchCriteria::isOpenForEdit,
      &VADSearchCriteria::inArchive,      &VADSearchCriteria::locallyEnabled,
      &VADSearchCriteria::buildMode,      &VADSearchCriteria::hasName,
      &VADSearchCriteria::upToDate,       &VADSearchCriteria::obsolete,
      &VADSearchCriteria::missingDependencies, &VADSearchCriteria::faultyDependencies,
      &VADSearchCriteria::faulty,         &VADSearchCriteria::reskin,
      &VADSearchCriteria::builtIn,        &VADSearchCriteria::listingPermitted,
  };
  // n is 1-based: 1 gives hasAnyLocation and 16 gives listingPermitted. Other values wrap, so 17
  // gives hasAnyLocation, and 0 (unsigned -1 % 16 = 15) gives listingPermitted.
  return this->*kStates[(n - 1) % kStateCount];
}

void VADSelectAssets(const VADFilterElement& filter, KUIDList& out) {
  CollectRecords(out, [&](VADAssetInfo& record) { return filter.Evaluate(record); });
}

void VADSearchAssets(const VADSearchCriteria& c, KUIDList& out) {
  // The KUID list is copied into a hash set once, so each record's membership check does not scan
  // the list.
  std::unordered_set<KUID, KUIDHash> wanted;
  if (c.kuids != nullptr) {
    for (const KUID& kuid : *c.kuids) wanted.insert(kuid);
  }
  const bool byMap = !c.mapKuid.IsNull();
  KUID mapTarget;
  // The criteria's map KUID is resolved once, under its own brief shared hold. Each record's map
  // KUID is resolved inside the walk and compared with it.
  if (byMap) {
    VADLock lock;
    lock.AcquireShared();
    mapTarget = VADResolveKuid(c.mapKuid);
  }
  using B = VADFilterElementBool;
  // Tests run in sequence and the first failure rejects the record. hasLocalFolder is tested with
  // the locally-modified kind.
  auto accept = [&](VADAssetInfo& r) REQUIRES_SHARED(VADLock::IndexLock()) {
    if (!Passes(c.hasAnyLocation, B::kLocal, r) || !Passes(c.isInstalled, B::kLocallyAvailable, r)) return false;
    if (c.categories.Size() > 0 && !CategoryList::Match(c.categories, r.categoryClasses)) return false;
    if (!Passes(c.hasLocalFolder, B::kLocallyModified, r) || !Passes(c.isOpenForEdit, B::kOpenForEdit, r) ||
        !Passes(c.inArchive, B::kInArchive, r) || !Passes(c.locallyEnabled, B::kLocallyEnabled, r))
      return false;
    // Any buildMode other than the two bounds skips the build test. For example, with build 3.5, a
    // record at 3.5 passes kBuildAtLeast and fails kBuildBelow.
    if (c.buildMode == VADSearchCriteria::kBuildAtLeast && !(r.build >= c.build)) return false;
    if (c.buildMode == VADSearchCriteria::kBuildBelow && !(r.build < c.build)) return false;
    // Both the first and the last install time must lie within the bounds.
    if (!InstalledWithin(r.firstInstalled, c.installedFrom, c.installedTo) ||
        !InstalledWithin(r.lastInstalled, c.installedFrom, c.installedTo))
      return false;
    // The range applies only while ratingMax >= ratingMin. The defaults 0..255 admit every rating,
    // and a minimum above the maximum turns the test off. For example, with the range 3..5, a
    // rating of 2 is rejected.
    if (c.ratingMax >= c.ratingMin && (r.localRating < c.ratingMin || r.localRating > c.ratingMax)) return false;
    if (!Passes(c.hasName, B::kValidName, r)) return false;
    if (c.eras.Size() > 0 && !CategoryList::Match(c.eras, r.eraList)) return false;
    if (c.regions.Size() > 0 && !CategoryList::Match(c.regions, r.regionList)) return false;
    if (c.kuids != nullptr && wanted.count(r.kuid) == 0) return false;
    if (!Passes(c.upToDate, B::kUpToDate, r) || !Passes(c.obsolete, B::kObsolete, r)) return false;
    // The author is compared with the user field of the record's KUID.
    if (c.authorId != 0 && r.kuid.user != c.authorId) return false;
    if (!Passes(c.missingDependencies, B::kHasMissingDependencies, r) ||
        !Passes(c.faultyDependencies, B::kHasFaultyDependencies, r) || !Passes(c.faulty, B::kFaulty, r))
      return false;
    if (!Passes(c.reskin, B::kReskin, r) || !Passes(c.builtIn, B::kBuiltIn, r) ||
        !Passes(c.listingPermitted, B::kListingPrivilege, r))
      return false;
    if (byMap && VADResolveKuid(r.mapKuid) != mapTarget) return false;
    // Words mode calls MatchKeywords with the record's list first. Categories mode calls Match
    // with the criteria text first.
    if (c.keywords.Size() > 0) {
      const bool match = c.keywordMode == VADSearchCriteria::kKeywordWords
                             ? CategoryList::MatchKeywords(r.KeywordList(), c.keywords)
                             : CategoryList::Match(c.keywords, r.KeywordList());
      if (!match) return false;
    }
    return true;
  };
  CollectRecords(out, accept);
}
