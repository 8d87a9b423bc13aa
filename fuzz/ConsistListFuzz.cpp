// A legacy consist list of arbitrary text, as importconsists reads it: its
// trains walked and each made into a new consist config, which is saved in
// text form and read back as the asset's config would be. The config lists
// every car of the train in order; its KUID table holds each car KUID once,
// strictly in KUID order; and the saved config reads back with the same name
// (double quotes written as single ones), cars and table.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "content/ACSChunkPtr.h"
#include "fuzz/FuzzInputFile.h"
#include "fuzz/NameSweep.h"
#include "util/ConsistImport.h"

namespace {

using Vak::PString;
using Key = std::tuple<uint32_t, uint32_t, uint32_t>;

Key KeyOf(const KUID& k) {
  return {static_cast<uint32_t>(k.user), static_cast<uint32_t>(k.content), static_cast<uint32_t>(k.version)};
}

PString Numbered(const char* pattern, int n) {
  PString name;
  name.Setf(pattern, n);
  return name;
}

// The car KUIDs of a config's "consist-list" and its "kuid-table", in order.
void Cars(const ACSChunkPtr& config, std::vector<Key>& cars, std::vector<Key>& table) {
  const ACSChunkPtr list = config.GetChildContainer(PString("consist-list"));
  for (int n = 0; list.HasChild(Numbered("car-%d", n)); ++n)
    cars.push_back(KeyOf(list.GetChildContainer(Numbered("car-%d", n)).GetChildKUID(PString("car-kuid"), KUID::Null())));
  if (list.GetChildCount() != static_cast<int>(cars.size())) __builtin_trap();
  const ACSChunkPtr kuids = config.GetChildContainer(PString("kuid-table"));
  for (int n = 0; kuids.HasChild(Numbered("%d", n)); ++n)
    table.push_back(KeyOf(kuids.GetChildKUID(Numbered("%d", n), KUID::Null())));
  if (kuids.GetChildCount() != static_cast<int>(table.size())) __builtin_trap();
}

void CheckTrain(const ListedTrain& train, const std::string& savedPath) {
  std::vector<Key> listed;
  for (int n = 0; train.cars.HasChild(Numbered("car-%d", n)); ++n)
    listed.push_back(KeyOf(train.cars.GetChildKUID(Numbered("car-%d", n), KUID::Null())));

  ACSChunkPtr config;
  config.MakeContainer();
  FillConsist(config, train.name, train.cars);
  std::vector<Key> cars, table;
  Cars(config, cars, table);
  if (cars != listed) __builtin_trap();
  for (size_t i = 1; i < table.size(); ++i)
    if (!(table[i - 1] < table[i])) __builtin_trap();
  if (std::set<Key>(table.begin(), table.end()) != std::set<Key>(listed.begin(), listed.end())) __builtin_trap();

  if (!config.Save(nullptr, savedPath.c_str())) return;
  ACSChunkPtr saved;
  if (!saved.Load(nullptr, savedPath.c_str()) || saved.IsNull()) __builtin_trap();
  std::vector<Key> savedCars, savedTable;
  Cars(saved, savedCars, savedTable);
  if (savedCars != cars || savedTable != table) __builtin_trap();
  // The text form has no escape for a double quote: it is written as a
  // single one.
  std::string name = train.name.c_str();
  for (char& c : name)
    if (c == '"') c = '\'';
  if (saved.GetChildString(PString("username")).c_str() != name) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fuzz::NameSweep sweep;
  const fuzz::InputFile input("list.txt");
  if (!input.Write(data, size)) return 0;
  const std::string saved = fuzz::ScratchFolder::Get().FileNamed("config.txt");
  {
    ACSChunkPtr root;
    if (!root.Load(nullptr, input.Path().c_str()) || root.IsNull()) return 0;
    for (const ListedTrain& train : ListedTrains(root)) CheckTrain(train, saved);
  }
  return 0;
}
