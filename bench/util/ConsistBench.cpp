// A consist config filled from a train's car list, as importconsists makes
// it, at several train lengths: every car distinct (the KUID table grows with
// each car) or a handful of distinct cars repeated (as real trains are).
#include <benchmark/benchmark.h>

#include "Vak/Bexlorn/PString.h"
#include "content/ACSChunkPtr.h"
#include "util/ConsistImport.h"

namespace {

ACSChunkPtr Cars(int count, int distinct) {
  ACSChunkPtr cars;
  cars.MakeContainer();
  for (int n = 0; n < count; ++n) {
    Vak::PString name;
    name.Setf("car-%d", n);
    cars.SetChildKUID(name, KUID(414141, 1000 + n % distinct, 0));
  }
  return cars;
}

void Fill(benchmark::State& state, int distinct) {
  const int count = static_cast<int>(state.range(0));
  const ACSChunkPtr cars = Cars(count, distinct ? distinct : count);
  const Vak::PString name("Goods");
  for (auto _ : state) {
    ACSChunkPtr config;
    config.MakeContainer();
    FillConsist(config, name, cars);
    benchmark::DoNotOptimize(config.GetChildCount());
  }
  state.SetItemsProcessed(state.iterations() * count);
}

void BM_FillConsistDistinctCars(benchmark::State& state) { Fill(state, 0); }
void BM_FillConsistEightKinds(benchmark::State& state) { Fill(state, 8); }

BENCHMARK(BM_FillConsistDistinctCars)->Arg(30)->Arg(300)->Arg(3000)->Arg(30000);
BENCHMARK(BM_FillConsistEightKinds)->Arg(30)->Arg(300)->Arg(3000);

}  // namespace
