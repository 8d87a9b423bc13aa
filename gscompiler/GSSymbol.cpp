/*
 * Implements the symbol kinds, the library and scope tables, name look-up and class layout.
 * Symbols hash their names with NameHash and compare by name, then by index; a class keeps its
 * members in an intrusive hash table plus a name map and a (bucket, name) order, so inserts and
 * look-ups need no chain walk. Find climbs the owner chain from a scope through class members,
 * their bases in AllBases order and scope tables. LayOut places each class's members and functions
 * after those of its bases, recursively, and MemberSlot and VirtualSlot add a base's offsets to
 * its own slots. The dump functions format text with Format and queue it on a MessageSink.
 */
#include "gscompiler/GSSymbol.h"

#include <cstdarg>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/FormatBuffer.h"
#include "gscompiler/MessageSink.h"
#include "gscompiler/Types.h"

namespace GSCompiler {

namespace {

const char* const kClassRule = "========================================";

// The attribute has the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Vak::FormatBuffer text(format, args);
  va_end(args);
  return std::string(text.Text(), text.Length());
}

void DumpTyped(MessageSink& sink, const GSSymbol& symbol, const std::string& className) {
  // The class name shows in angle brackets after the type only when it is not empty.
  const std::string specifiers = SpecifierNames(symbol.flags);
  if (!className.empty()) {
    sink.Add(Format("%d:%d:%s<%s> %s %s", symbol.index, symbol.secondIndex, TypeName(symbol.type),
                    className.c_str(), symbol.name.c_str(), specifiers.c_str())
                 .c_str());
  } else {
    sink.Add(Format("%d:%d:%s %s %s", symbol.index, symbol.secondIndex, TypeName(symbol.type), symbol.name.c_str(),
                    specifiers.c_str())
                 .c_str());
  }
}

GSSymbol* OfKind(GSSymbol* symbol, SymbolKind kind) {
  // A null symbol stays null; kSymbolAny lets every kind through.
  return symbol != nullptr && (kind == kSymbolAny || symbol->kind == kind) ? symbol : nullptr;
}

uint32_t NameHash(std::string_view name) {
  uint32_t h = 0;
  // Each character is taken as a signed byte, so bytes of 0x80 and up add values that wrap modulo
  // 2^32; "ab" hashes to 97 * 3 + 98 = 389.
  for (char c : name) h = h * 3 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

// What a look-up compares with a table's symbols: a name that orders as a
// symbol of that name and any index would, hashed once however many tables
// it is looked for in, and with no copy of its text.
class NameKey : public Utils::IHashNode {
public:
  // A null name is looked for as the empty string; the hash is computed here once.
  explicit NameKey(const char* name) : name_(name != nullptr ? name : ""), hash_(NameHash(name_)) {}
  uint32_t Hash() const override { return hash_; }
  // Case always matters and no index is compared, so a key meets a symbol of its exact name and
  // any index; a dependent whose name differs only in case is not met.
  int Compare(const Utils::IHashNode& other) const override {
    const int order = std::strcmp(name_, static_cast<const GSSymbol&>(other).name.c_str());
    return order == 0 ? 0 : order < 0 ? -1 : 1;
  }

private:
  const char* name_;
  uint32_t hash_;
};

GSSymbol* FindIn(const Utils::HashTable& table, const NameKey& key, SymbolKind kind) {
  auto it = table.Find(key);
  if (it.IsEnd()) return nullptr;
  return OfKind(static_cast<GSSymbol*>(it.Node()), kind);
}

GSSymbol* FindIn(const Utils::HashTable& table, const char* name, SymbolKind kind) {
  return FindIn(table, NameKey(name), kind);
}

// Bases of `cls` in derivation order, each once; ends on cycles.
std::vector<const GSClassSymbol*> AllBases(const GSClassSymbol* cls) {
  std::vector<const GSClassSymbol*> order;
  std::unordered_set<const GSClassSymbol*> seen{cls};
  // pending is a stack and bases go in reversed, so the first declared base comes out first: for C
  // with bases A, B and A with base X, the order is A, X, B.
  std::vector<const GSClassSymbol*> pending(cls->bases.rbegin(), cls->bases.rend());
  while (!pending.empty()) {
    const GSClassSymbol* next = pending.back();
    pending.pop_back();
    // A base reached twice, as in a diamond, is listed at its first reach only; cls is seen from
    // the start, so a cycle back to it ends.
    if (!seen.insert(next).second) continue;
    order.push_back(next);
    pending.insert(pending.end(), next->bases.rbegin(), next->bases.rend());
  }
  return order;
}

} // namespace

// ---- GSSymbol

GSSymbol::GSSymbol(const char* name, SymbolKind kind) : name(name != nullptr ? name : ""), kind(kind) {}

GSSymbol::~GSSymbol() = default;

uint32_t GSSymbol::Hash() const { return NameHash(name); }

int GSSymbol::Compare(const Utils::IHashNode& other) const {
  const auto& that = static_cast<const GSSymbol&>(other);
  // Case is ignored only when both are dependents; a dependent against any other kind compares
  // with case.
  int order = kind == kSymbolDependent && that.kind == kSymbolDependent
                  ? Vak::CodePage::CompareIgnoreCase(name.c_str(), that.name.c_str())
                  : std::strcmp(name.c_str(), that.name.c_str());
  if (order != 0) return order < 0 ? -1 : 1;
  // An index of -1 on either side matches any index, so symbols of one name with indexes 3 and -1
  // compare equal.
  if (index == -1 || that.index == -1 || index == that.index) return 0;
  return index < that.index ? -1 : 1;
}

void GSSymbol::Dump(MessageSink& sink) const { DumpTyped(sink, *this, std::string()); }

bool GSSymbol::EnterMembers(GSSymbolTable&) { return false; }

bool GSSymbol::Resolve() { return false; }

// ---- kinds

GSDependentSymbol::GSDependentSymbol(const char* bareFileName, uint32_t sourceCrc, uint32_t fileNameCrc,
                                     int32_t dependencySlot)
    : GSSymbol(bareFileName, kSymbolDependent), sourceCrc(sourceCrc), fileNameCrc(fileNameCrc),
      dependencySlot(dependencySlot) {}

void GSDependentSymbol::Dump(MessageSink& sink) const {
  sink.Add(Format("\nDependent \"%s\", crc 0x%X, filename crc 0x%X\n", name.c_str(), sourceCrc, fileNameCrc).c_str());
}

GSVariableSymbol::GSVariableSymbol(const char* name, int32_t type, const char* className, Storage storage)
    : GSSymbol(name, kSymbolVariable), className(className != nullptr ? className : ""), storage(storage) {
  // type belongs to GSSymbol, so it is set in the body rather than in the initialiser list.
  this->type = type;
}

void GSVariableSymbol::Dump(MessageSink& sink) const { DumpTyped(sink, *this, className); }

// The base is built first, so SignatureName reads parameters before the member initialiser moves
// them away.
GSFunctionSymbol::GSFunctionSymbol(const char* plainName, int32_t returnType, const char* returnClass,
                                   std::vector<ParameterType> parameters)
    : GSSymbol(SignatureName(plainName, parameters).c_str(), kSymbolFunction), plainName(plainName),
      returnClass(returnClass != nullptr ? returnClass : ""), parameters(std::move(parameters)) {
  type = returnType;
  // Slot 0 counts for me, so a function of two parameters gets c = 3.
  c = 1 + ParameterCount();
}

void GSFunctionSymbol::Dump(MessageSink& sink) const { DumpTyped(sink, *this, returnClass); }

GSClassSymbol::GSClassSymbol(const char* name) : GSSymbol(name, kSymbolClass) {}

GSClassSymbol::~GSClassSymbol() { members.DeleteAllNodes(); }

void GSClassSymbol::Dump(MessageSink& sink) const {
  sink.Add(kClassRule);
  // The first base shows in parentheses, then every base as index:name: bases A (3) and B (4) give
  // "(A)::3:A,4:B,".
  std::string header = Format("%d:%s %s (%s)::", index, name.c_str(), SpecifierNames(flags).c_str(),
                              bases.empty() ? "" : bases.front()->name.c_str());
  for (const GSClassSymbol* base : bases) header += Format("%d:%s,", base->index, base->name.c_str());
  sink.Add(header.c_str());
  for (const GSVariableSymbol* variable : variables) variable->Dump(sink);
  for (const GSFunctionSymbol* function : functions) function->Dump(sink);
}

bool GSClassSymbol::Link(GSSymbol* member) {
  // chainOrder_ is sorted by (bucket, name); the entry before lower_bound in the same bucket is
  // the member to insert after, and there is none when the new name sorts first in its bucket.
  const std::pair<unsigned, std::string_view> key{members.BucketOf(member->Hash()), member->name};
  auto after = chainOrder_.lower_bound(key);
  GSSymbol* previous = nullptr;
  if (after != chainOrder_.begin() && std::prev(after)->first.first == key.first) previous = std::prev(after)->second;
  // An insert that fails leaves chainOrder_ as it was.
  if (!members.InsertAfter(previous, member)) return false;
  chainOrder_.emplace_hint(after, key, member);
  return true;
}

void GSClassSymbol::Indexed(GSSymbol* member) {
  // Members with one name could only come from an insert whose index was
  // set; the chain then decides which is found.
  if (!byName_.emplace(member->name, member).second) byNameExact_ = false;
}

GSSymbol* GSClassSymbol::FindMember(const char* name) const {
  if (!byNameExact_) return FindIn(members, name, kSymbolAny);
  const auto found = byName_.find(name);
  return found != byName_.end() ? found->second : nullptr;
}

bool GSClassSymbol::EnterVariable(GSVariableSymbol* variable) {
  if (!Link(variable)) return false;
  Indexed(variable);
  variable->owner = this;
  // Member indexes run 0, 1, 2 in order of entry; LayOut later turns them into slots s + index.
  variable->index = memberCount++;
  variables.push_back(variable);
  return true;
}

bool GSClassSymbol::EnterFunction(GSFunctionSymbol* function, GSSymbolTable& library) {
  if (!Link(function)) return false;
  Indexed(function);
  function->owner = this;
  function->ownerClass = this;
  // index counts within the class; secondIndex counts across the whole library.
  function->index = functionCount++;
  function->secondIndex = library.functionCount++;
  functions.push_back(function);
  return true;
}

// ---- tables

GSSymbolTable::GSSymbolTable(const char* name, unsigned buckets) : GSSymbol(name, kSymbolScope), symbols(buckets) {}

GSSymbolTable::~GSSymbolTable() { Clear(); }

void GSSymbolTable::Clear() {
  // Scopes first: their symbols may be looked at through classes' names.
  scopes_.clear();
  symbols.DeleteAllNodes();
  classes.clear();
  currentScript = nullptr;
  classCount = 0;
  functionCount = 0;
}

bool GSSymbolTable::Enter(GSSymbol* symbol) {
  // On a failed insert nothing is changed and the symbol stays the caller's.
  if (!symbols.Insert(symbol)) return false;
  symbol->owner = this;
  if (symbol->kind == kSymbolClass) {
    auto* cls = static_cast<GSClassSymbol*>(symbol);
    // A class's index and secondIndex are the same number, and the class records the script being
    // entered.
    cls->index = cls->secondIndex = classCount++;
    cls->script = currentScript;
    classes.push_back(cls);
  }
  return true;
}

GSDependentSymbol* GSSymbolTable::EnterDependent(const char* bareFileName, uint32_t sourceCrc, uint32_t fileNameCrc,
                                                 int32_t dependencySlot) {
  // A name that differs only in case already counts as present, and then nothing is made.
  if (FindDependent(bareFileName) != nullptr) return nullptr;
  auto* dependent = new GSDependentSymbol(bareFileName, sourceCrc, fileNameCrc, dependencySlot);
  // The table did not take the symbol, so it is deleted here.
  if (!Enter(dependent)) {
    delete dependent;
    return nullptr;
  }
  return dependent;
}

GSDependentSymbol* GSSymbolTable::FindDependent(const char* bareFileName) const {
  // The hash keeps case, the comparison of dependents does not: look at
  // every dependent, so that names differing only in case meet.
  for (auto it = symbols.Begin(); !it.IsEnd(); it.Next()) {
    auto* symbol = static_cast<GSSymbol*>(it.Node());
    if (symbol->kind == kSymbolDependent && Vak::CodePage::CompareIgnoreCase(symbol->name.c_str(), bareFileName) == 0)
      return static_cast<GSDependentSymbol*>(symbol);
  }
  return nullptr;
}

GSClassSymbol* GSSymbolTable::FindClass(const char* name) const {
  // A symbol of that name but of another kind gives null.
  return static_cast<GSClassSymbol*>(FindIn(symbols, name, kSymbolClass));
}

bool GSSymbolTable::ResolveScript(GSDependentSymbol* script) {
  // Only a dependent entered into this table is accepted.
  if (script == nullptr || script->owner != this) return false;
  currentScript = script;
  return Resolve();
}

bool GSSymbolTable::Resolve() {
  if (currentScript == nullptr) return false;
  currentScript->resolved = true;
  return true;
}

GSSymbolTable* GSSymbolTable::NewScope(GSSymbol* enclosing) {
  // Each scope is held by a unique_ptr, so its address stays the same when scopes_ grows.
  scopes_.push_back(std::make_unique<GSSymbolTable>("", kScopeBuckets));
  GSSymbolTable* scope = scopes_.back().get();
  scope->owner = enclosing;
  return scope;
}

void GSSymbolTable::DropScopes(std::size_t count) {
  // A count at or above the size changes nothing; with five scopes and count 3, the fourth and
  // fifth are destroyed.
  if (count < scopes_.size()) scopes_.resize(count);
}

void GSSymbolTable::Dump(MessageSink& sink) const { DumpSymbols(*this, sink); }

// ---- look-ups

GSSymbol* Find(const GSSymbol* scope, const char* name, SymbolKind kind, bool outward) {
  // The key is hashed once and reused in every scope table on the walk; classes look up by name
  // through FindMember.
  const NameKey key(name);
  for (const GSSymbol* at = scope; at != nullptr; at = at->owner) {
    if (at->kind == kSymbolClass) {
      const auto* cls = static_cast<const GSClassSymbol*>(at);
      // A member of another kind is skipped by OfKind, and the search goes on.
      if (GSSymbol* found = OfKind(cls->FindMember(name), kind)) return found;
      if (!outward) return nullptr;
      // The first base in AllBases order that has the name wins, so an earlier declared base hides
      // later ones.
      for (const GSClassSymbol* base : AllBases(cls))
        if (GSSymbol* found = OfKind(base->FindMember(name), kind)) return found;
    } else if (at->kind == kSymbolScope) {
      if (GSSymbol* found = FindIn(static_cast<const GSSymbolTable*>(at)->symbols, key, kind)) return found;
      if (!outward) return nullptr;
    } else {
      // An owner that is neither a class nor a scope ends the search with null.
      return nullptr;
    }
  }
  return nullptr;
}

GSClassSymbol* EnclosingClass(const GSSymbol* scope) {
  for (const GSSymbol* at = scope; at != nullptr; at = at->owner)
    if (at->kind == kSymbolClass) return const_cast<GSClassSymbol*>(static_cast<const GSClassSymbol*>(at));
  return nullptr;
}

std::string SignatureName(const char* plainName, const std::vector<ParameterType>& parameters) {
  // The lambda hands the template each parameter's type and class name, the same as a list would.
  return SignatureName(plainName, parameters.size(), [&](std::size_t i) {
    return std::pair<int32_t, const char*>{parameters[i].type, parameters[i].className.c_str()};
  });
}

std::string PlainFunctionName(const char* signatureName) {
  // "::Init(int,Train[])" gives "Init"; without "::" the text starts at the beginning, and without
  // "(" it runs to the end.
  const char* start = std::strstr(signatureName, "::");
  start = start != nullptr ? start + 2 : signatureName;
  const char* end = std::strchr(start, '(');
  return end != nullptr ? std::string(start, end) : std::string(start);
}

std::vector<GSFunctionSymbol*> FindFunctions(const GSClassSymbol* cls, const char* plainName, int parameterCount) {
  std::vector<GSFunctionSymbol*> found;
  // The class itself comes before its bases, so the most derived function of each signature is
  // kept.
  std::vector<const GSClassSymbol*> order{cls};
  for (const GSClassSymbol* base : AllBases(cls)) order.push_back(base);
  for (const GSClassSymbol* at : order) {
    for (GSFunctionSymbol* function : at->functions) {
      if (function->ParameterCount() != parameterCount ||
          PlainFunctionName(function->name.c_str()) != plainName)
        continue;
      bool overridden = false;
      // A function whose signature name is already found is overridden by it and left out.
      for (const GSFunctionSymbol* seen : found) overridden |= seen->name == function->name;
      if (!overridden) found.push_back(function);
    }
  }
  return found;
}

// ---- derivation and layout

bool LeadsTo(const GSClassSymbol* from, const GSClassSymbol* target) {
  std::unordered_set<const GSClassSymbol*> seen;
  // The walk starts from the bases, not from `from`, so LeadsTo(x, x) is true only through a
  // cycle.
  std::vector<const GSClassSymbol*> pending(from->bases.begin(), from->bases.end());
  while (!pending.empty()) {
    const GSClassSymbol* next = pending.back();
    pending.pop_back();
    // target is tested before the seen set, so it is found by whichever path reaches it first.
    if (next == target) return true;
    if (!seen.insert(next).second) continue;
    pending.insert(pending.end(), next->bases.begin(), next->bases.end());
  }
  return false;
}

bool DerivesFrom(const GSClassSymbol* cls, const GSClassSymbol* base) {
  // A class derives from itself; null against a different class gives false.
  return cls == base || (cls != nullptr && base != nullptr && LeadsTo(cls, base));
}

bool LayOut(GSClassSymbol& cls) {
  // A class already laid out returns at once, so a base shared by several classes is laid out only
  // once.
  if (cls.laidOut) return true;
  // The cycle test comes before the recursion into the bases, which would otherwise never end on a
  // cycle through cls.
  if (LeadsTo(&cls, &cls)) return false;
  int32_t s = 2;
  int32_t f = 0;
  std::vector<BaseLink> derivation;
  for (GSClassSymbol* base : cls.bases) {
    // A failing base fails this class as well, and nothing of cls is set.
    if (!LayOut(*base)) return false;
    derivation.push_back({base, s, f, true});
    for (const BaseLink& inherited : base->derivation)
      derivation.push_back({inherited.base, inherited.memberOffset + s, inherited.functionOffset + f, false});
    // Each base takes its own firstMember plus its members: for A with no bases and three
    // variables, s is 2; B with base A gets the link {A, 2, 0} and s = 2 + 2 + 3 = 7.
    s += base->firstMember + base->memberCount;
    f += base->firstFunction + base->functionCount;
  }
  cls.firstMember = s;
  cls.firstFunction = f;
  cls.derivation = std::move(derivation);
  for (GSVariableSymbol* variable : cls.variables) variable->slot = s + variable->index;
  cls.laidOut = true;
  return true;
}

const BaseLink* FindBase(const GSClassSymbol& cls, const GSClassSymbol* base) {
  // In a diamond, the first of the base's occurrences is the one answered.
  for (const BaseLink& link : cls.derivation)
    if (link.base == base) return &link;
  return nullptr;
}

int32_t MemberSlot(const GSClassSymbol& seenFrom, const GSVariableSymbol& variable) {
  const auto* owner = static_cast<const GSClassSymbol*>(variable.owner);
  // -1 for a variable whose owner is not a class, such as a local or a parameter, or when seenFrom
  // is not laid out.
  if (owner == nullptr || owner->kind != kSymbolClass || !seenFrom.laidOut) return -1;
  if (owner == &seenFrom) return seenFrom.firstMember + variable.index;
  const BaseLink* link = FindBase(seenFrom, owner);
  // Through a base: with B as laid out above, A's variable 0 lies at 2 + 2 + 0 = 4 as seen from B.
  return link != nullptr ? link->memberOffset + owner->firstMember + variable.index : -1;
}

int32_t VirtualSlot(const GSClassSymbol& seenFrom, const GSFunctionSymbol& function) {
  const GSClassSymbol* owner = function.ownerClass;
  if (owner == nullptr || !seenFrom.laidOut) return -1;
  if (owner == &seenFrom) return seenFrom.firstFunction + function.index;
  const BaseLink* link = FindBase(seenFrom, owner);
  // The same sum with the function offsets gives the virtual slot.
  return link != nullptr ? link->functionOffset + owner->firstFunction + function.index : -1;
}

// ---- dump

std::string SpecifierNames(uint32_t flags) {
  // names[i] belongs to bit i; bits above 7 are ignored, so flags 0b101 give "public static ".
  static const char* const names[] = {"public ", "native ", "static ",    "final ",
                                      "thread ", "constructor ", "game ", "define "};
  std::string text;
  for (unsigned bit = 0; bit < 8; ++bit)
    if (flags & (1u << bit)) text += names[bit];
  return text;
}

void DumpSymbols(const GSSymbolTable& table, MessageSink& sink) {
  sink.Add("Symbol Table");
  // Classes come in the order entered; dependents follow in the hash table's iteration order.
  for (const GSClassSymbol* cls : table.classes) cls->Dump(sink);
  for (auto it = table.symbols.Begin(); !it.IsEnd(); it.Next()) {
    const auto* symbol = static_cast<const GSSymbol*>(it.Node());
    if (symbol->kind == kSymbolDependent) symbol->Dump(sink);
  }
}

} // namespace GSCompiler
