// The asset index's blocks: the first input byte chooses the reader, the rest
// is the block. A read either fails and leaves the structure empty, or
// succeeds; what it read writes a block that reads back to the same bytes
// (the dependency table: to the same entries).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "Vak/Bexlorn/ByteOrder.h"
#include "assetdb/KuidTable.h"
#include "assetdb/PersistentRecordList.h"
#include "assetdb/VADDependencyTable.h"
#include "assetdb/VADLog.h"
#include "content/DynamicBuffer.h"
#include "content/KUIDList.h"
#include "content/TStream.h"
#include "platform/os/ThreadSafety.h"

namespace {

TBuffer* InputOf(const uint8_t* data, size_t size, TBuffer& in) {
  if (size) in.GetBuffer().Write(data, static_cast<uint32_t>(size));
  in.GetBuffer().SetPosition(0);
  return &in;
}

std::string Bytes(TBuffer& buffer) {
  const DynamicBuffer& b = buffer.GetBuffer();
  return std::string(reinterpret_cast<const char*>(b.Data()), b.Size());
}

// Reads, checks the failure leaves nothing, and for a success checks that the
// structure's own block reads back and writes the same bytes.
// `exact`: the second write must give the first one's bytes (structures whose
// stored order does not depend on addresses).
template <class Structure, class ReadFn, class WriteFn, class CountFn>
void RoundTrip(const uint8_t* data, size_t size, bool exact, ReadFn read, WriteFn write, CountFn count) {
  Structure first;
  TBuffer in;
  if (!read(first, *InputOf(data, size, in))) {
    if (count(first) != 0) __builtin_trap();
    return;
  }
  // A structure that builds its entries when first asked writes them from
  // here on, as the second one below does.
  (void)count(first);
  TBuffer once;
  write(first, once);
  const std::string a = Bytes(once);
  Structure second;
  TBuffer again;
  if (!read(second, *InputOf(reinterpret_cast<const uint8_t*>(a.data()), a.size(), again))) __builtin_trap();
  if (count(second) != count(first)) __builtin_trap();
  TBuffer twice;
  write(second, twice);
  const std::string b = Bytes(twice);
  if (exact ? b != a : b.size() != a.size()) __builtin_trap();
}

using Key = std::tuple<int32_t, int32_t, int32_t>;
using Links = std::pair<std::set<Key>, std::set<Key>>;

Key KeyOf(const KUID& k) { return {k.user, k.content, k.version}; }

// Each entry's dependencies and dependants by KUID: what the table says,
// whatever order its sets keep.
std::map<Key, Links> Contents(const VADDependencyTable& table) NO_THREAD_SAFETY_ANALYSIS {
  std::map<Key, Links> contents;
  (void)table.Count();
  for (auto it = table.Table().Begin(); !it.IsEnd(); it.Next()) {
    const auto* entry = static_cast<const VADDependencyTable::DependencyInfo*>(it.Node());
    Links& links = contents[KeyOf(entry->kuid)];
    for (const auto* to : entry->dependencies) links.first.insert(KeyOf(to->kuid));
    for (const auto* from : entry->dependants) links.second.insert(KeyOf(from->kuid));
  }
  return contents;
}

}  // namespace

// One input runs on one thread with no index: nothing else reaches the tables
// that the index lock guards in the program (so too in Contents and the
// round trip's calls).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) NO_THREAD_SAFETY_ANALYSIS {
  if (size == 0) return 0;
  const uint8_t which = data[0];
  ++data;
  --size;
  switch (which % 4) {
    case 1:
      RoundTrip<KuidTable>(
          data, size, true, [](KuidTable& t, TStream& s) { return t.Read(s); },
          [](const KuidTable& t, TStream& s) { t.Write(s); }, [](const KuidTable& t) { return t.Count(); });
      break;
    case 2:
      RoundTrip<PersistentRecordList>(
          data, size, true, [](PersistentRecordList& l, TStream& s) { return l.Read(s); },
          [](const PersistentRecordList& l, TStream& s) { l.Write(s); },
          [](const PersistentRecordList& l) { return l.Records().Count(); });
      break;
    case 3:
      RoundTrip<VADLog>(
          data, size, true, [](VADLog& log, TStream& s) { return log.Read(s); },
          [](VADLog& log, TStream& s) { log.Write(s); },
          [](VADLog& log) { return log.FinishedList().Count(); });
      break;
    default: {
      // A block nobody asked about is written back as it was read, damage
      // (a KUID listed twice) included.
      VADDependencyTable untouched;
      TBuffer in;
      if (untouched.Read(*InputOf(data, size, in))) {
        TBuffer out;
        untouched.Write(out);
        const std::string written = Bytes(out);
        if (written.size() > size || std::memcmp(written.data(), data, written.size()) != 0) __builtin_trap();
      }
      // Once asked, the entries are written, each set in the order its
      // entries became known, which a read of the written block may meet in
      // another: only the size of a second write is stable, and the entries
      // read back are compared by KUID.
      {
        VADDependencyTable first;
        TBuffer in;
        if (first.Read(*InputOf(data, size, in))) {
          const std::map<Key, Links> contents = Contents(first);
          TBuffer out;
          first.Write(out);
          const std::string written = Bytes(out);
          VADDependencyTable second;
          TBuffer again;
          if (!second.Read(*InputOf(reinterpret_cast<const uint8_t*>(written.data()), written.size(), again)))
            __builtin_trap();
          if (Contents(second) != contents) __builtin_trap();
        }
      }
      RoundTrip<VADDependencyTable>(
          data, size, false, [](VADDependencyTable& t, TStream& s) NO_THREAD_SAFETY_ANALYSIS { return t.Read(s); },
          [](const VADDependencyTable& t, TStream& s) NO_THREAD_SAFETY_ANALYSIS { t.Write(s); },
          [](const VADDependencyTable& t) NO_THREAD_SAFETY_ANALYSIS { return t.Count(); });
      // A change on the kept block answers and writes as on the block read
      // whole: the first stored KUID gets the second and a new one.
      constexpr size_t kFirstEntry = 6;
      if (size >= kFirstEntry + 16) {
        std::string written[2];
        for (const bool whole : {false, true}) {
          VADDependencyTable table;
          TBuffer block;
          if (!table.Read(*InputOf(data, size, block))) break;
          if (whole) (void)table.Count();
          const KUID asset = KUID::Unpack(Vak::GetLE32(data + kFirstEntry + 4), Vak::GetLE32(data + kFirstEntry));
          const KUID other = KUID::Unpack(Vak::GetLE32(data + kFirstEntry + 12), Vak::GetLE32(data + kFirstEntry + 8));
          KUIDList list;
          list.Append(other);
          list.Append(KUID(7, 7, 0));
          table.SetDependencies(asset, list);
          KUIDList answers;
          table.GetDependants(other, KuidTable(), answers);
          table.GetDependencies(asset, answers);
          TBuffer out;
          table.Write(out);
          written[whole] = Bytes(out);
          for (const KUID& kuid : answers) written[whole] += kuid.ToConfigText().c_str();
        }
        if (written[0] != written[1]) __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
