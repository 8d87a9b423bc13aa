/*
 * Implements the string table's interning and stored order, and the context's setup and reset. The
 * constructor sizes the node pool for SyntaxNode and points the root unit at the shared symbol
 * table.
 */
#include "gscompiler/CompileContext.h"

#include "gscompiler/GSCClass.h"

namespace GSCompiler {

uint32_t StringTable::Hash(const char* text) {
  uint32_t h = 0;
  // Characters are sign-extended, so bytes above 127 count as negative, and the sum wraps modulo
  // 2^32; for "ab": 97*3+98 = 389.
  for (const char* c = text; *c != '\0'; ++c) h = h * 3 + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c)));
  return h;
}

StringTable::StringTable() : buckets_(kBuckets) {}

uint32_t StringTable::Intern(const char* text) {
  const std::string_view key(text);
  if (const auto found = ids_.find(key); found != ids_.end()) return found->second;
  const auto id = static_cast<uint32_t>(texts_.size());
  // Map nodes keep their keys in place across rehashing, so texts_ can hold the key's address.
  texts_.push_back(&ids_.emplace(key, id).first->first);
  buckets_[Hash(text) % kBuckets].push_back(id);
  return id;
}

std::vector<uint32_t> StringTable::StoredOrder() const {
  std::vector<uint32_t> order;
  order.reserve(texts_.size());
  for (const auto& chain : buckets_) order.insert(order.end(), chain.begin(), chain.end());
  return order;
}

void StringTable::Clear() {
  ids_.clear();
  texts_.clear();
  // Restores 61 empty chains, since Intern indexes buckets_ by hash modulo kBuckets.
  buckets_.assign(kBuckets, {});
}

CompileContext::CompileContext() {
  pool.Setup(Utils::BlockMemory::kUnitThreshold, sizeof(SyntaxNode), Utils::BlockMemory::kUnitBlocksPerChunk);
  root.symbols = &symbols;
}

CompileContext::~CompileContext() = default;

void CompileContext::Reset() {
  symbols.Clear();
  classes.clear();
  settled.Release();
  strings.Clear();
  dependentCount = 0;
  classCount = 0;
  dependencies.clear();
  knownClasses.clear();
  functions.clear();
}

} // namespace GSCompiler
