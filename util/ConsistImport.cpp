/*
 * Loads a legacy consist list and turns each listed train into a new consist asset. ListedTrains
 * yields the trains. Each one whose name already belongs to a selected consist asset is skipped.
 * Each other train gets a fresh asset whose config.txt is loaded, filled by FillConsist, saved and
 * committed. A train that fails marks the whole import as failed, but the remaining trains are
 * still tried.
 */
#include "util/ConsistImport.h"

#include <set>
#include <tuple>
#include <vector>

#include "Vak/Bexlorn/File.h"
#include "assetdb/VADAssetEdit.h"
#include "assetdb/VADAssetHandle.h"
#include "assetdb/VADAssetQueries.h"
#include "assetdb/VADFilters.h"
#include "content/ACSChunkPtr.h"
#include "content/ResultsLog.h"

namespace {

using Vak::PString;

// Formats one key from a pattern with a single %d; for example ("car-%d", 2) gives "car-2".
PString Numbered(const char* pattern, int n) {
  PString name;
  name.Setf(pattern, n);
  return name;
}

// Runs a fresh selection on every call, so an import makes one query per train. The name match is
// exact and case-sensitive.
bool ConsistExists(const PString& name) {
  VADFilterElementGroup filter(new VADFilterElementString(VADFilterElementString::kCategoryList, "CN"));
  filter.Add(new VADFilterElementBool(VADFilterElementBool::kLocal));
  filter.Add(new VADFilterElementBool(VADFilterElementBool::kLocallyAvailable));
  filter.Add(new VADFilterElementBool(VADFilterElementBool::kListingPrivilege));
  // The obsolete test sits in its own group so that the negation covers only that test: obsolete
  // assets are left out of the selection.
  auto* notObsolete = new VADFilterElementGroup(new VADFilterElementBool(VADFilterElementBool::kObsolete));
  notObsolete->SetNegate(true);
  filter.Add(notObsolete);
  KUIDList found;
  VADSelectAssets(filter, found);
  for (const KUID& kuid : found)
    if (std::string_view(static_cast<const char*>(VADGetAssetName(kuid))) == name.c_str()) return true;
  return false;
}

// Strict ordering for the KUID set: user first, then content, then version, each compared as an
// unsigned 32-bit value. For example, user 5 with content 1 sorts before user 5 with content 2.
bool KuidOrder(const KUID& a, const KUID& b) {
  const auto key = [](const KUID& k) {
    return std::make_tuple(static_cast<uint32_t>(k.user), static_cast<uint32_t>(k.content),
                           static_cast<uint32_t>(k.version));
  };
  return key(a) < key(b);
}

} // namespace

void FillConsist(ACSChunkPtr& config, const PString& name, const ACSChunkPtr& cars) {
  config.SetChildString(PString("kind"), "consist");
  config.SetChildString(PString("username"), name.c_str());
  config.SetChildFloat(PString("velmar-build"), 3.1f);
  ACSChunkPtr list;
  list.MakeContainer();
  // The set keeps each KUID once, in KuidOrder. Cars A, B, A give the entries "0" = A and "1" = B.
  std::set<KUID, decltype(&KuidOrder)> table(&KuidOrder);
  // Stops at the first missing "car-%d", so car-0 followed by car-2 yields only car-0. A missing
  // "num-%d" or "dir-%d" becomes 0 or false.
  for (int n = 0; cars.HasChild(Numbered("car-%d", n)); ++n) {
    const KUID kuid = cars.GetChildKUID(Numbered("car-%d", n), KUID::Null());
    ACSChunkPtr car;
    car.MakeContainer();
    car.SetChildKUID(PString("car-kuid"), kuid);
    car.SetChildInt(PString("car-num"), cars.GetChildInt(Numbered("num-%d", n), 0));
    car.SetChildBool(PString("car-dir"), cars.GetChildBool(Numbered("dir-%d", n), false));
    list.SetChild(Numbered("car-%d", n), car);
    table.insert(kuid);
  }
  ACSChunkPtr kuids;
  kuids.MakeContainer();
  int i = 0;
  for (const KUID& kuid : table) kuids.SetChildKUID(Numbered("%d", i++), kuid);
  config.SetChild(PString("consist-list"), list);
  config.SetChild(PString("kuid-table"), kuids);
}

namespace {

// One new consist asset; false when any step of it failed.
bool CreateConsist(ResultsLog& log, const PString& name, const ACSChunkPtr& cars) {
  // The commit says why it failed; the steps before it say nothing.
  auto notMade = [&] {
    ACSChunkPtr parameters;
    parameters.MakeContainer();
    parameters.SetChildString(PString("asset_name"), name.c_str());
    log.AddMessage(ResultsLog::kError, nullptr, "$vad_consist_not_made", parameters);
    return false;
  };
  VADAssetHandle handle = VADCreateAsset(KUID::Null(), true, nullptr);
  Vak::File::Path file;
  // Every failure before the commit is reported by notMade, which names the train as asset_name.
  if (!handle.IsValid() || !handle.GetPath(file) || !file.AddPath("config.txt")) return notMade();
  ACSChunkPtr config;
  // Once the asset exists, a failed load or save reverts its handle so that no half-filled asset
  // is left.
  if (!config.Load(nullptr, file) || config.IsNull()) {
    VADRevertAsset(handle, nullptr);
    return notMade();
  }
  FillConsist(config, name, cars);
  if (!config.Save(nullptr, file)) {
    VADRevertAsset(handle, nullptr);
    return notMade();
  }
  bool kept = false;
  // The commit reports its own failure into the log, and its result becomes the result for this
  // train.
  return VADCommitAssetEdits(handle, 0, &log, kept);
}

} // namespace

std::vector<ListedTrain> ListedTrains(const ACSChunkPtr& root) {
  std::vector<ListedTrain> trains;
  for (int n = 0; root.HasChild(Numbered("train-%d", n)); ++n) {
    const ACSChunkPtr train = root.GetChildContainer(Numbered("train-%d", n));
    ListedTrain listed{train.GetChildString(PString("name")), train.GetChildContainer(PString("list"))};
    // An unnamed train or one without a car list is dropped quietly, and the walk goes on with the
    // next number.
    if (listed.name.Length() == 0 || listed.cars.IsNull()) continue;
    trains.push_back(std::move(listed));
  }
  return trains;
}

bool ImportConsists(ResultsLog& log, const char* path) {
  ACSChunkPtr root;
  // A path that exists but cannot be loaded and a path that does not exist get different messages.
  if (!root.Load(nullptr, path) || root.IsNull()) {
    const bool there = Vak::File::Exists(path).Ok();
    VADReportPath(&log, ResultsLog::kError, there ? "$vad_consist_list_unreadable" : "$vad_invalid_input_path", path);
    return false;
  }
  bool failed = false;
  for (const ListedTrain& train : ListedTrains(root)) {
    // A train that already exists counts as success, not failure.
    if (ConsistExists(train.name)) continue;
    if (!CreateConsist(log, train.name, train.cars)) failed = true;
  }
  return !failed;
}
