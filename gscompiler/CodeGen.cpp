/*
 * Turns the checked syntax tree of a library into byte code: an initialiser for member values per
 * class, and a code buffer with line records per function. Generator walks the classes, their
 * functions, then each body's statements and expressions, writing through out_, which points at
 * the class initialiser or the current function. Forward jumps are reserved and patched once their
 * target offset is known (if, loops, switch and wait tables). break, continue and goto go through
 * labels_, which is resolved when a function ends. GenerationInTurn drives the same Generator one
 * class and function at a time, holding its messages until Finish.
 */
#include "gscompiler/CodeGen.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gscompiler/GSCClass.h"
#include "gscompiler/GSSymbol.h"
#include "gscompiler/LibraryWriter.h"
#include "gscompiler/Labels.h"
#include "gscompiler/Semantic.h"
#include "gscompiler/Types.h"

namespace GSCompiler {

namespace {

// There are eight scratch slots per function, placed after the frame's c + a slots;
// AcquireTemporary fails past them.
constexpr int kTemporaries = 8;
// The sort key of a default entry: the largest int32, so it sorts after every case value.
constexpr int32_t kDefaultCase = 0x7FFFFFFF;

// One case or default met in a switch body, holding its value, the offset where its code starts,
// and its line for error reports.
struct CaseRecord {
  int32_t value;
  uint32_t offset;
  int32_t line;
  bool isDefault;
};

// One on-handler of a wait, holding the string ids of its two message parts and the offset of its
// code.
struct Handler {
  int64_t major;
  int64_t minor;
  uint32_t offset;
};

// The jump targets of the innermost loop, switch or wait.
struct Breakable {
  int breakLabel;
  int continueLabel;  // -1: a switch, which continue passes through
};

} // namespace

class Generator {
public:
  explicit Generator(CompileContext& context) : context_(context) {}

  bool Library();
  // The parts of Library, in the order it takes them.
  void Begin();
  bool Class(SyntaxNode* declaration);
  bool ClassHead(SyntaxNode* declaration);
  bool Function(SyntaxNode* declaration);
  // A class ends well when its initialiser buffer recorded no failure; other failures were already
  // returned by the steps themselves.
  bool ClassEnd() const { return !class_->initialiser.Failed(); }

private:
  // ---- classes and functions
  void DescribeLibrary();
  bool MemberInitialiser(SyntaxNode* variableList);
  int32_t ClassIndex(const std::string& name) const;

  // ---- statements
  bool GenerateCode(SyntaxNode* chain);
  bool Node(SyntaxNode* node);
  bool Statement(SyntaxNode* node);
  bool LocalVariables(SyntaxNode* list);
  bool Condition(SyntaxNode* chain);
  bool Jump(const char* message, bool toContinue, int32_t line);
  bool Switch(SyntaxNode* node);
  bool Wait(SyntaxNode* node);
  bool On(SyntaxNode* node);
  bool OnMessage(SyntaxNode* target);

  // ---- expressions
  // With `used` the value is left on the stack (none for void), else nothing.
  bool Expression(SyntaxNode* node, bool used);
  bool Child(SyntaxNode* node) { return Expression(node, true); }
  bool Value(SyntaxNode* node);
  bool Constant(SyntaxNode* node);
  bool Identifier(SyntaxNode* node);
  bool Call(SyntaxNode* node);
  bool Operator(SyntaxNode* node);
  bool Arithmetic(SyntaxNode* node, uint8_t intOp, uint8_t floatOp);
  bool Comparison(SyntaxNode* node);
  bool Logical(SyntaxNode* node, uint8_t jump);
  bool Assign(SyntaxNode* node, bool used);
  bool Copy(SyntaxNode* node);
  bool IncDec(SyntaxNode* node, bool used);
  bool New(SyntaxNode* node);
  bool AddressPart(SyntaxNode* target);
  bool Store(SyntaxNode* target, bool keep);
  bool ToString(int32_t type);
  bool Convert(int32_t fromType, const char* fromClass, int32_t toType, const char* toClass);
  void Drop(int32_t type);
  bool IsFrameVariable(SyntaxNode* node) const;
  bool IsMyMember(SyntaxNode* node) const;

  int AcquireTemporary();
  void ReleaseTemporary(int i) { temporaries_[i] = false; }
  // Temporary i sits past the function's c + a slots, so c 2 and a 3 give slots 5 to 12. In the
  // initialiser (no function) the slots start at 1.
  int32_t TemporarySlot(int i) const { return (function_ ? function_->c + function_->a : 1) + i; }
  // Returns false with no message, which ends generation through every caller.
  bool InternalError() { return false; }
  // A null text is interned as the empty string.
  int64_t StringId(const char* text) { return InternString(text != nullptr ? text : "", context_); }

  CompileContext& context_;
  GSCClass* class_ = nullptr;
  GSClassSymbol* classSymbol_ = nullptr;
  GSCFunction* function_ = nullptr;
  CodeEmitter* out_ = nullptr;
  int32_t highestTemporary_ = 0;
  // Marks the scratch slots in use; highestTemporary_ keeps the largest index taken, which becomes
  // the function's b.
  bool temporaries_[kTemporaries] = {};
  LabelTable labels_;
  std::vector<Breakable> breakables_;
  // One case list per switch being generated, with the innermost last.
  std::vector<std::vector<CaseRecord>> switches_;
  struct WaitState {
    std::vector<Handler> handlers;
    int breakLabel;
  };
  // One entry per wait being generated, holding its handlers so far and the label they jump to
  // when finished.
  std::vector<WaitState> waits_;
};

// ---- classes and functions

int32_t Generator::ClassIndex(const std::string& name) const {
  // An empty class name gives -1, the same as a name the table does not know.
  if (name.empty()) return -1;
  const GSClassSymbol* cls = context_.symbols.FindClass(name.c_str());
  return cls != nullptr ? cls->secondIndex : -1;
}

// Fills the context's tables of dependencies, classes and functions from the symbol table, indexed
// by slot and second index. Entries whose index is out of range are skipped and stay default.
void Generator::DescribeLibrary() {
  GSSymbolTable& table = context_.symbols;
  context_.dependencies.clear();
  for (auto it = table.symbols.Begin(); !it.IsEnd(); ++it) {
    const auto* symbol = static_cast<const GSSymbol*>(it.Node());
    if (symbol->kind != kSymbolDependent) continue;
    const auto* dependent = static_cast<const GSDependentSymbol*>(symbol);
    const auto slot = static_cast<size_t>(dependent->dependencySlot);
    // Dependency slots may come in any order, so the list grows to the highest slot met; slots
    // never met stay default.
    if (slot >= context_.dependencies.size()) context_.dependencies.resize(slot + 1);
    context_.dependencies[slot] = {dependent->sourceCrc, dependent->fileNameCrc};
  }
  context_.dependentCount = static_cast<int>(context_.dependencies.size());

  context_.knownClasses.assign(static_cast<size_t>(table.classCount), {});
  context_.functions.assign(static_cast<size_t>(table.functionCount), {});
  for (GSClassSymbol* cls : table.classes) {
    // Each class is laid out before its functions' virtual slots are taken below.
    LayOut(*cls);
    if (cls->secondIndex < 0 || cls->secondIndex >= table.classCount) continue;
    context_.knownClasses[cls->secondIndex] = {cls->name, cls->script != nullptr ? cls->script->dependencySlot : -1};
    for (GSFunctionSymbol* fn : cls->functions) {
      if (fn->secondIndex < 0 || fn->secondIndex >= table.functionCount) continue;
      context_.functions[fn->secondIndex] = {cls->secondIndex, fn->name, VirtualSlot(*cls, *fn)};
    }
  }
  context_.classCount = table.classCount;
}

void Generator::Begin() {
  DescribeLibrary();
  // The generated classes are cleared, so a run starts from the description tables alone.
  context_.classes.clear();
}

bool Generator::Library() {
  Begin();
  for (SyntaxNode* node = context_.root.tree; node != nullptr; node = node->next) {
    // Only top-level class declarations produce code; other nodes are skipped.
    if (node->nodeClass != NodeClass::Declaration || node->kind != kDeclClass) continue;
    if (!Class(node)) return false;
  }
  return true;
}

bool Generator::Class(SyntaxNode* declaration) {
  if (!ClassHead(declaration)) return false;
  // child[2] holds the members. Only functions and prototypes are generated here, because member
  // variables went into the initialiser in ClassHead.
  for (SyntaxNode* member = declaration->child[2]; member != nullptr; member = member->next) {
    PrefetchNeighbours(member);
    if ((member->kind == kDeclFunction || member->kind == kDeclPrototype) && !Function(member)) return false;
  }
  return ClassEnd();
}

bool Generator::ClassHead(SyntaxNode* declaration) {
  auto* symbol = static_cast<GSClassSymbol*>(NodeSymbol(declaration));
  // A symbol that is missing, not a class, or cannot be laid out ends generation.
  if (symbol == nullptr || symbol->kind != kSymbolClass || !LayOut(*symbol)) return InternalError();
  context_.classes.push_back(std::make_unique<GSCClass>());
  GSCClass& cls = *context_.classes.back();
  class_ = &cls;
  classSymbol_ = symbol;
  cls.symbol = symbol;
  cls.name = symbol->name;
  cls.classIndex = symbol->secondIndex;
  cls.flags = symbol->flags;
  cls.firstMemberSlot = symbol->firstMember;
  cls.firstFunctionSlot = symbol->firstFunction;
  cls.memberCount = symbol->memberCount;
  // Each base adds its offsets and one entry per function it declares, with that function's
  // virtual slot taken in this class.
  for (const BaseLink& link : symbol->derivation) {
    cls.bases.push_back({link.base->secondIndex, link.memberOffset, link.functionOffset, link.direct});
    for (const GSFunctionSymbol* fn : link.base->functions)
      cls.baseFunctions.push_back({fn->name, fn->type, ClassIndex(fn->returnClass), VirtualSlot(*symbol, *fn)});
  }
  for (const GSVariableSymbol* variable : symbol->variables) {
    // Variables flagged kSpecDefine get no member entry.
    if (variable->flags & kSpecDefine) continue;
    cls.members.push_back({variable->name, variable->type, ClassIndex(variable->className),
                           (variable->flags & kSpecPublic) != 0, variable->slot});
  }

  // The initialiser first, so its string ids come before the bodies'.
  function_ = nullptr;
  // With function_ null, TemporarySlot counts the initialiser's temporaries from 1.
  out_ = &cls.initialiser;
  highestTemporary_ = 0;
  for (SyntaxNode* member = declaration->child[2]; member != nullptr; member = member->next)
    if (member->kind == kDeclVariableList && !MemberInitialiser(member)) return false;
  // A return is added only when some member had a value, so an initialiser with nothing to do
  // stays empty.
  if (cls.initialiser.Offset() != 0) cls.initialiser.Emit(kBcReturn);
  cls.initialiserTemporaries = highestTemporary_;
  return true;
}

bool Generator::MemberInitialiser(SyntaxNode* list) {
  if (list->flags & kSpecDefine) return true;
  for (SyntaxNode* declarator = list->child[1]; declarator != nullptr; declarator = declarator->next) {
    auto* variable = static_cast<GSVariableSymbol*>(NodeSymbol(declarator));
    if (variable == nullptr || variable->kind != kSymbolVariable) return InternalError();
    // Reference members are listed whether or not they have an initial value.
    const bool reference = IsReferenceType(variable->type);
    if (reference) class_->referenceMemberSlots.push_back(variable->slot);
    SyntaxNode* value = declarator->child[1];
    if (value == nullptr) continue;
    // The value is converted to the member's declared type before the store; for example, an int 3
    // stored into a float member gets an int-to-float conversion.
    if (!Child(value) || !Convert(value->type, value->className, variable->type, variable->className.c_str()))
      return false;
    out_->EmitShort(reference ? kBcStoreMyRefMember : kBcStoreMyMember, variable->slot);
  }
  return true;
}

bool Generator::Function(SyntaxNode* declaration) {
  auto* symbol = static_cast<GSFunctionSymbol*>(NodeSymbol(declaration));
  if (symbol == nullptr || symbol->kind != kSymbolFunction) return InternalError();
  const bool native = (symbol->flags & kSpecNative) != 0;
  const bool withBody = declaration->kind == kDeclFunction;
  // A body left for later is generated only while it is there.
  if (withBody && declaration->child[3] != nullptr && (declaration->child[3]->flags & kMarkBodyLater))
    return InternalError();
  // A prototype that is not native is skipped when its body is generated elsewhere, and is an
  // error otherwise. A native prototype gets an entry with no code, and a native function with a
  // body is an error.
  if (!withBody) {
    if (!native) {
      if (symbol->hasBody) return true;  // the body is generated where it is declared
      ReportMessage("Function %s not implemented", symbol->name.c_str());
      return false;
    }
  } else if (native) {
    ReportMessage("Native function %s has been implemented", symbol->name.c_str());
    return false;
  }

  class_->functions.push_back(std::make_unique<GSCFunction>());
  GSCFunction& fn = *class_->functions.back();
  fn.symbol = symbol;
  fn.signature = symbol->name;
  fn.returnType = symbol->type;
  fn.returnClass = ClassIndex(symbol->returnClass);
  fn.flags = symbol->flags;
  fn.functionIndex = symbol->secondIndex;
  fn.virtualSlot = VirtualSlot(*classSymbol_, *symbol);
  fn.c = symbol->c;
  fn.a = symbol->a;
  for (int32_t i = 0; i < symbol->ParameterCount(); ++i)
    if (IsReferenceType(symbol->parameters[i].type)) fn.referenceSlots.push_back(i + 1);
  if (!withBody) return true;

  function_ = &fn;
  out_ = &fn;
  highestTemporary_ = 0;
  // Every body starts with all temporaries free.
  std::fill(std::begin(temporaries_), std::end(temporaries_), false);
  fn.TrackLines(true);
  const bool generated = GenerateCode(declaration->child[3]);
  fn.TrackLines(false);
  // b is the highest temporary index used, and it is written back to the symbol as well.
  fn.b = symbol->b = highestTemporary_;
  // Cleared after every body, so none of its entries reach the next one.
  breakables_.clear();
  switches_.clear();
  waits_.clear();
  if (!generated) {
    // On failure, the body's labels are dropped without being resolved.
    labels_.Clear();
    return false;
  }
  // Resolve patches the jumps to labels, and each label it cannot resolve is reported through the
  // callback with its line.
  const bool resolved = labels_.Resolve(fn, [&](const char* message, int32_t line) {
    ReportError(&context_.root, true, false, line, "%s, line %d", message, line);
  });
  if (!resolved || fn.Failed()) return false;
  // Kept as they are until the library is written; the next function's
  // code grows in the storage given back.
  fn.code.Settle(context_.settled);
  fn.lines.Settle(context_.settled);
  return true;
}

// ---- statements

bool Generator::GenerateCode(SyntaxNode* chain) {
  // The line is set from the first node, so code emitted before any expression carries it.
  if (chain != nullptr) out_->SetLine(chain->line);
  for (SyntaxNode* node = chain; node != nullptr; node = node->next)
    if (!Node(node)) return false;
  return true;
}

bool Generator::Node(SyntaxNode* node) {
  switch (node->nodeClass) {
  case NodeClass::Expression:
    // An expression marked as unused is generated with `used` false, so its value is dropped.
    return Expression(node, (node->flags & kMarkUnusedValue) == 0);
  case NodeClass::Statement:
    return Statement(node);
  case NodeClass::Declaration:
    // Inside a body, only variable lists are accepted as declarations.
    return node->kind == kDeclVariableList ? LocalVariables(node) : InternalError();
  }
  return InternalError();
}

bool Generator::LocalVariables(SyntaxNode* list) {
  for (SyntaxNode* declarator = list->child[1]; declarator != nullptr; declarator = declarator->next) {
    auto* variable = static_cast<GSVariableSymbol*>(NodeSymbol(declarator));
    if (variable == nullptr || variable->kind != kSymbolVariable) return InternalError();
    const bool reference = IsReferenceType(variable->type);
    // Reference locals are recorded even when they have no initial value.
    if (reference) function_->referenceSlots.push_back(variable->slot);
    SyntaxNode* value = declarator->child[1];
    if (value == nullptr) continue;
    out_->SetLine(value->line);
    if (!Child(value) || !Convert(value->type, value->className, variable->type, variable->className.c_str()))
      return false;
    out_->EmitShort(reference ? kBcStoreRef : kBcStore, variable->slot);
  }
  return true;
}

// A condition: the value of the list's last expression, as a condition.
bool Generator::Condition(SyntaxNode* chain) {
  out_->SetLine(chain->line);
  for (SyntaxNode* node = chain; node != nullptr; node = node->next) {
    // Only the last expression's value stays on the stack; the earlier values are dropped.
    const bool last = node->next == nullptr;
    if (!Expression(node, last)) return false;
    // A reference value is turned into a condition value by its own opcode.
    if (last && IsReferenceType(node->type)) out_->Emit(kBcRefToCondition);
  }
  return true;
}

bool Generator::Jump(const char* message, bool toContinue, int32_t line) {
  // The search runs from the innermost breakable outwards. A continue passes over switches (whose
  // continueLabel is -1) to the nearest loop or wait; finding no target at all is an internal
  // error.
  for (auto it = breakables_.rbegin(); it != breakables_.rend(); ++it) {
    const int label = toContinue ? it->continueLabel : it->breakLabel;
    if (label < 0) continue;
    labels_.Jump(*out_, kBcJump, label, message, line);
    return true;
  }
  return InternalError();
}

bool Generator::Statement(SyntaxNode* node) {
  switch (node->kind) {
  case kStmtCompound:
    return GenerateCode(node->child[0]);
  case kStmtReturn:
    if (node->child[0] == nullptr) {
      out_->Emit(kBcReturn);
      return true;
    }
    if (!Child(node->child[0])) return false;
    out_->Emit(IsReferenceType(node->child[0]->type) ? kBcReturnRef : kBcReturnValue);
    return true;
  case kStmtBreak:
    return Jump("Break", false, node->line);
  case kStmtContinue:
    return Jump("Continue", true, node->line);
  case kStmtGoto:
    // Jumps to the label for the goto's text; if Resolve finds that label never placed, it reports
    // the message given here.
    labels_.Jump(*out_, kBcJump, labels_.Named(node->child[0]->text), "no matching label", node->line);
    return true;
  case kStmtLabel:
    return labels_.Place(labels_.Named(node->child[0]->text), out_->Offset());
  case kStmtCase:
  case kStmtDefault: {
    if (switches_.empty()) return InternalError();
    const bool isDefault = node->kind == kStmtDefault;
    // A default uses kDefaultCase as its value, so it lands at the end of the list.
    const int32_t value = isDefault ? kDefaultCase : node->child[0]->number;
    std::vector<CaseRecord>& cases = switches_.back();
    // The insertion keeps the list sorted, and an equal value lands before the existing one.
    // Duplicates therefore end up as neighbours for the check in Switch.
    auto at = std::find_if(cases.begin(), cases.end(), [&](const CaseRecord& r) { return r.value >= value; });
    cases.insert(at, {value, out_->Offset(), node->line, isDefault});
    return true;
  }
  case kStmtIf: {
    if (!Condition(node->child[0])) return false;
    // Room is kept for the conditional jump, which is written once the end of the branch is known.
    const uint32_t test = out_->Reserve(5);
    if (!GenerateCode(node->child[1])) return false;
    if (node->child[2] == nullptr) {
      // Without an else, the false jump lands just past the then-branch.
      out_->WriteJumpAt(test, kBcJumpIfFalsePop, out_->Offset());
      return true;
    }
    // With an else, the then-branch ends in a jump over the else-branch, and the false jump lands
    // at elseStart.
    const uint32_t skip = out_->Reserve(5);
    const uint32_t elseStart = out_->Offset();
    if (!GenerateCode(node->child[2])) return false;
    out_->WriteJumpAt(test, kBcJumpIfFalsePop, elseStart);
    out_->WriteJumpAt(skip, kBcJump, out_->Offset());
    return true;
  }
  case kStmtWhile: {
    // The continue label sits at the condition, so continue tests it again.
    const Breakable loop{labels_.Create(), labels_.Create()};
    const uint32_t start = out_->Offset();
    labels_.Place(loop.continueLabel, start);
    if (!Condition(node->child[0])) return false;
    const uint32_t test = out_->Reserve(5);
    breakables_.push_back(loop);
    const bool ok = GenerateCode(node->child[1]);
    breakables_.pop_back();
    if (!ok) return false;
    // A back jump to the condition comes first; then the false exit is patched to land just after
    // it, where break also lands.
    out_->EmitWord(kBcJump, start);
    out_->WriteJumpAt(test, kBcJumpIfFalsePop, out_->Offset());
    labels_.Place(loop.breakLabel, out_->Offset());
    return true;
  }
  case kStmtFor: {
    // child[0] is the initialiser, child[1] the condition, child[2] the body and child[3] the
    // step; continue lands at the step.
    const Breakable loop{labels_.Create(), labels_.Create()};
    if (!GenerateCode(node->child[0])) return false;
    const uint32_t start = out_->Offset();
    if (node->child[1] != nullptr) {
      if (!Condition(node->child[1])) return false;
    } else {
      // With no condition, a constant 1 is tested instead.
      out_->Emit(kBcPush1);
    }
    const uint32_t test = out_->Reserve(5);
    breakables_.push_back(loop);
    const bool ok = GenerateCode(node->child[2]);
    breakables_.pop_back();
    if (!ok) return false;
    labels_.Place(loop.continueLabel, out_->Offset());
    if (!GenerateCode(node->child[3])) return false;
    out_->EmitWord(kBcJump, start);
    out_->WriteJumpAt(test, kBcJumpIfFalsePop, out_->Offset());
    labels_.Place(loop.breakLabel, out_->Offset());
    return true;
  }
  case kStmtSwitch:
    return Switch(node);
  case kStmtWait:
    return Wait(node);
  case kStmtOn:
    return On(node);
  default:
    return InternalError();
  }
}

// Emits the switch opcode, the count, and a table reserved before the body and patched after it,
// once every case's offset is known. The table holds count values, then count offsets, then one
// default offset. For example, 2 cases take 2*8+4 = 20 bytes.
bool Generator::Switch(SyntaxNode* node) {
  const Breakable target{labels_.Create(), -1};
  if (!Child(node->child[0])) return false;
  const int32_t count = NodeCount(node);
  out_->Emit(kBcSwitch);
  out_->AppendShort(count);
  const uint32_t table = out_->Reserve(static_cast<uint32_t>(std::max(count, 0)) * 8 + 4);
  breakables_.push_back(target);
  switches_.emplace_back();
  const bool ok = GenerateCode(node->child[1]);
  // The case list is taken before it is popped, since nested switches in the body pushed and
  // popped their own.
  std::vector<CaseRecord> cases = std::move(switches_.back());
  switches_.pop_back();
  breakables_.pop_back();
  if (!ok) return false;
  for (size_t i = 1; i < cases.size(); ++i) {
    // The list is sorted, so equal values are neighbours; default entries are not compared.
    if (cases[i].value == cases[i - 1].value && !cases[i].isDefault) {
      ReportError(&context_.root, true, false, cases[i].line, "case has duplicate value, line %d", cases[i].line);
      return false;
    }
  }
  // Without a default, the default offset is the end of the switch body.
  uint32_t defaultOffset = out_->Offset();
  std::vector<CaseRecord> labelled;
  for (const CaseRecord& r : cases) {
    if (r.isDefault)
      defaultOffset = r.offset;
    else
      labelled.push_back(r);
  }
  // The table was sized by the count of the checks; a body that disagrees
  // would overrun it.
  if (static_cast<int32_t>(labelled.size()) != count) return InternalError();
  uint32_t at = table;
  // The values go first, then the offsets in the same sorted order.
  for (const CaseRecord& r : labelled) out_->PatchWord(at, static_cast<uint32_t>(r.value)), at += 4;
  for (const CaseRecord& r : labelled) out_->PatchWord(at, r.offset), at += 4;
  out_->PatchWord(at, defaultOffset);
  labels_.Place(target.breakLabel, out_->Offset());
  return true;
}

// The continue label is placed before the wait opcode, so continue in a handler waits again, while
// break leaves past the body. The table holds count pairs of 2-byte string ids, followed by count
// 4-byte handler offsets.
bool Generator::Wait(SyntaxNode* node) {
  const Breakable target{labels_.Create(), labels_.Create()};
  labels_.Place(target.continueLabel, out_->Offset());
  const int32_t count = NodeCount(node);
  out_->Emit(kBcWait);
  out_->AppendShort(count);
  const uint32_t table = out_->Reserve(static_cast<uint32_t>(std::max(count, 0)) * 8);
  breakables_.push_back(target);
  waits_.push_back({{}, target.breakLabel});
  const bool ok = GenerateCode(node->child[0]);
  std::vector<Handler> handlers = std::move(waits_.back().handlers);
  waits_.pop_back();
  breakables_.pop_back();
  if (!ok) return false;
  if (static_cast<int32_t>(handlers.size()) != count) return InternalError();
  uint32_t at = table;
  for (const Handler& h : handlers) {
    out_->PatchShort(at, h.major);
    out_->PatchShort(at + 2, h.minor);
    at += 4;
  }
  for (const Handler& h : handlers) out_->PatchWord(at, h.offset), at += 4;
  labels_.Place(target.breakLabel, out_->Offset());
  return true;
}

bool Generator::On(SyntaxNode* node) {
  const int64_t major = StringId(node->child[0]->text);
  const int64_t minor = StringId(node->child[1]->text);
  // An on outside any wait becomes a one-entry wait whose offset is the byte just past that 4-byte
  // word, so the handler follows inline.
  if (waits_.empty()) {
    out_->Emit(kBcWait);
    out_->AppendShort(1);
    out_->AppendShort(major);
    out_->AppendShort(minor);
    out_->AppendWord(out_->Offset() + 4);
  } else {
    WaitState& wait = waits_.back();
    // Each handler after the first is preceded by a jump to the wait's end, so the previous
    // handler does not run on into this one.
    if (!wait.handlers.empty()) labels_.Jump(*out_, kBcJump, wait.breakLabel, "Break", node->line);
    wait.handlers.push_back({major, minor, out_->Offset()});
  }
  // The message is counted on the stack before OnMessage stores or drops it.
  out_->Adjust(1);  // the message
  return OnMessage(node->child[2]);
}

bool Generator::OnMessage(SyntaxNode* target) {
  if (target == nullptr) {
    out_->Emit(kBcDropRef);
    return true;
  }
  int temporary = -1;
  // For a target with address parts, the message is parked in a temporary while those parts are
  // pushed, then loaded back on top for Store.
  if (!IsFrameVariable(target) && !IsMyMember(target)) {
    temporary = AcquireTemporary();
    if (temporary < 0) return InternalError();
    out_->EmitShort(kBcStore, TemporarySlot(temporary));
    if (!AddressPart(target)) return false;
    out_->EmitShort(kBcLoad, TemporarySlot(temporary));
    ReleaseTemporary(temporary);
  }
  // An object target with a class name gets the message cast to that class first.
  if (IsObjectType(target->type) && target->className != nullptr && target->className[0] != '\0') {
    const int32_t index = ClassIndex(target->className);
    if (index < 0) return InternalError();
    out_->EmitShort(kBcCastObject, index);
  }
  return Store(target, false);
}

// ---- expressions

bool Generator::IsFrameVariable(SyntaxNode* node) const {
  if (node->nodeClass != NodeClass::Expression || node->kind != kExprIdentifier) return false;
  const GSSymbol* symbol = NodeSymbol(node);
  return symbol != nullptr && symbol->kind == kSymbolVariable &&
         static_cast<const GSVariableSymbol*>(symbol)->storage != Storage::Member;
}

bool Generator::IsMyMember(SyntaxNode* node) const {
  if (node->nodeClass != NodeClass::Expression || node->kind != kExprIdentifier) return false;
  const GSSymbol* symbol = NodeSymbol(node);
  return symbol != nullptr && symbol->kind == kSymbolVariable &&
         static_cast<const GSVariableSymbol*>(symbol)->storage == Storage::Member;
}

int Generator::AcquireTemporary() {
  for (int i = 0; i < kTemporaries; ++i) {
    if (temporaries_[i]) continue;
    temporaries_[i] = true;
    highestTemporary_ = std::max(highestTemporary_, i);
    return i;
  }
  return -1;
}

void Generator::Drop(int32_t type) {
  // A void value leaves nothing on the stack, so nothing is dropped.
  if (IsReferenceType(type))
    out_->Emit(kBcDropRef);
  else if (type != kTypeVoid)
    out_->Emit(kBcDrop);
}

bool Generator::Expression(SyntaxNode* node, bool used) {
  out_->SetLine(node->line);
  // Assignment, increment, decrement and copy emit their own stores and handle `used` themselves;
  // every other kind is generated as a value and dropped when unused.
  if (node->kind == kExprOperator) {
    switch (node->subKind) {
    case kOpAssign:
      return Assign(node, used);
    case kOpPreInc:
    case kOpPreDec:
    case kOpPostInc:
    case kOpPostDec:
      return IncDec(node, used);
    case kOpCopy:
      return Copy(node);
    default:
      break;
    }
  }
  if (!Value(node)) return false;
  if (!used) Drop(node->type);
  return true;
}

bool Generator::Value(SyntaxNode* node) {
  switch (node->kind) {
  case kExprConstant:
    return Constant(node);
  case kExprNull:
    out_->Emit(kBcPush0);
    return true;
  case kExprMe:
    // me is reference slot 0 of the frame.
    out_->EmitShort(kBcLoadRef, 0);
    return true;
  case kExprIdentifier:
    return Identifier(node);
  case kExprCall:
    return Call(node);
  case kExprOperator:
    return Operator(node);
  default:
    return InternalError();
  }
}

bool Generator::Constant(SyntaxNode* node) {
  switch (node->subKind) {
  case kConstBool:
    // A bool other than 0 or 1 is reported and stops generation; valid bools share the int path.
    if (node->number != 0 && node->number != 1) {
      ReportMessage("Compiler error GEC");
      return false;
    }
    [[fallthrough]];
  case kConstInt:
    // 0 and 1 have pushes with no operand; any other value, such as 42, is pushed with a 4-byte
    // word.
    if (node->number == 0)
      out_->Emit(kBcPush0);
    else if (node->number == 1)
      out_->Emit(kBcPush1);
    else
      out_->EmitWord(kBcPushWord, static_cast<uint32_t>(node->number));
    return true;
  case kConstFloat:
    // The float is pushed as the low 32 bits of number, unchanged.
    out_->EmitWord(kBcPushWord, static_cast<uint32_t>(node->number));
    return true;
  case kConstString:
    out_->EmitShort(kBcPushString, StringId(node->text));
    return true;
  default:
    return InternalError();
  }
}

bool Generator::Identifier(SyntaxNode* node) {
  const GSSymbol* symbol = NodeSymbol(node);
  if (symbol == nullptr) return InternalError();
  // A class name used as a value loads the class's static object by its index.
  if (symbol->kind == kSymbolClass) {
    out_->EmitShort(kBcStaticObject, symbol->secondIndex);
    return true;
  }
  if (symbol->kind != kSymbolVariable) return InternalError();
  const bool reference = IsReferenceType(node->type);
  if (IsMyMember(node))
    out_->EmitShort(reference ? kBcLoadMyRefMember : kBcLoadMyMember, NodeSlot(node));
  else
    out_->EmitShort(reference ? kBcLoadRef : kBcLoad, NodeSlot(node));
  return true;
}

bool Generator::Call(SyntaxNode* node) {
  const auto* callee = static_cast<const GSFunctionSymbol*>(NodeSymbol(node));
  SyntaxNode* target = node->child[0];
  if (callee == nullptr || callee->kind != kSymbolFunction || target == nullptr) return InternalError();
  // A target spelled inherited selects the inherited-call opcode.
  const bool inherited =
      target->kind == kExprIdentifier && target->text != nullptr && std::string(target->text) == "inherited";
  // A member call pushes the object before the arguments; a plain call pushes me.
  if (target->kind == kExprOperator && target->subKind == kOpMember) {
    if (!Child(target->child[0])) return false;
  } else {
    out_->EmitShort(kBcLoadRef, 0);
  }
  for (SyntaxNode* argument = node->child[1]; argument != nullptr; argument = argument->next)
    if (!Child(argument)) return false;
  const int32_t c = NodeCount(node);
  if (inherited) {
    // The operand is 1 - c, so c 3 gives -2.
    out_->EmitShort(kBcCallInherited, 1 - int64_t{c});
  } else {
    const uint8_t op = (callee->flags & kSpecNative) ? kBcCallNative : (callee->flags & kSpecThread) ? kBcCallThread : kBcCall;
    out_->EmitShorts(op, 1 - int64_t{c}, NodeSlot(node));
  }
  // For the stack count, the call removes c entries and leaves one result unless it returns void:
  // c 3 with an int result adjusts by -2.
  out_->Adjust((callee->type != kTypeVoid ? 1 : 0) - c);
  return true;
}

bool Generator::ToString(int32_t type) {
  switch (type) {
  case kTypeInt:
    out_->Emit(kBcIntToString);
    return true;
  case kTypeBool:
    out_->Emit(kBcBoolToString);
    return true;
  case kTypeFloat:
    out_->Emit(kBcFloatToString);
    return true;
  case kTypeString:
  // A null needs no conversion to a string.
  case kTypeNull:
    return true;
  default:
    ReportMessage("Compiler error GECTS");
    return false;
  }
}

bool Generator::Convert(int32_t fromType, const char* fromClass, int32_t toType, const char* toClass) {
  const std::string from = fromClass != nullptr ? fromClass : "";
  const std::string to = toClass != nullptr ? toClass : "";
  const bool objects = fromType == kTypeObject || fromType == kTypeObjectArray;
  // The same type needs no code, except objects of different classes, which go on to the cast
  // below.
  if (fromType == toType && (!objects || from == to)) return true;
  // null and object pass to each other without code.
  if ((fromType == kTypeNull && toType == kTypeObject) || (fromType == kTypeObject && toType == kTypeNull)) return true;
  if (toType == kTypeString) return ToString(fromType);
  if (toType == kTypeFloat && (fromType == kTypeBool || fromType == kTypeInt)) {
    out_->Emit(kBcIntToFloat);
    return true;
  }
  if ((toType == kTypeInt || toType == kTypeBool) && fromType == kTypeFloat) {
    out_->Emit(kBcFloatToInt);
    return true;
  }
  // An object converted to a named class is cast by that class's index; with no class name,
  // nothing is emitted.
  if (fromType == kTypeObject && toType == kTypeObject && !to.empty()) {
    const int32_t index = ClassIndex(to);
    if (index < 0) return InternalError();
    out_->EmitShort(kBcCastObject, index);
  }
  return true;
}

bool Generator::Arithmetic(SyntaxNode* node, uint8_t intOp, uint8_t floatOp) {
  // In float arithmetic each int operand is converted right after it is pushed: 1 + 2.5 pushes 1,
  // converts it, then pushes 2.5.
  const bool isFloat = node->type == kTypeFloat;
  for (SyntaxNode* operand : {node->child[0], node->child[1]}) {
    if (!Child(operand)) return false;
    if (isFloat && operand->type == kTypeInt) out_->Emit(kBcIntToFloat);
  }
  out_->Emit(isFloat ? floatOp : intOp);
  return true;
}

bool Generator::Comparison(SyntaxNode* node) {
  SyntaxNode* left = node->child[0];
  SyntaxNode* right = node->child[1];
  // The common type is string, then float, then reference, then int, the reference case being
  // decided by the left operand's type.
  enum { kInt, kFloat, kString, kReference } common = kInt;
  if (left->type == kTypeString || right->type == kTypeString)
    common = kString;
  else if (left->type == kTypeFloat || right->type == kTypeFloat)
    common = kFloat;
  else if (IsReferenceType(left->type))
    common = kReference;
  for (SyntaxNode* operand : {left, right}) {
    if (!Child(operand)) return false;
    if (common == kString && !ToString(operand->type)) return false;
    if (common == kFloat && operand->type != kTypeFloat) out_->Emit(kBcIntToFloat);
  }
  // Indexed in the order of the enum above.
  static constexpr uint8_t kCompare[] = {kBcIntCompare, kBcFloatCompare, kBcStringCompare, kBcRefCompare};
  // Each compare is followed by an opcode for its operator: kBcIsZero for equality, and
  // kBcNotEqual for the not-equal operator that is not listed.
  out_->Emit(kCompare[common]);
  switch (node->subKind) {
  case kOpLess: out_->Emit(kBcLess); break;
  case kOpGreater: out_->Emit(kBcGreater); break;
  case kOpLessEqual: out_->Emit(kBcLessEqual); break;
  case kOpGreaterEqual: out_->Emit(kBcGreaterEqual); break;
  case kOpEqual: out_->Emit(kBcIsZero); break;
  default: out_->Emit(kBcNotEqual); break;
  }
  return true;
}

bool Generator::Logical(SyntaxNode* node, uint8_t jump) {
  if (!Child(node->child[0])) return false;
  // Emits the left value and a jump whose 4-byte target is patched to the end. When the jump is
  // not taken, the left value is dropped and the right value takes its place.
  if (IsReferenceType(node->child[0]->type)) out_->Emit(kBcRefToCondition);
  out_->Emit(jump);
  const uint32_t operand = out_->Offset();
  out_->AppendWord(0);
  out_->Emit(kBcDrop);
  if (!Child(node->child[1])) return false;
  if (IsReferenceType(node->child[1]->type)) out_->Emit(kBcRefToCondition);
  out_->PatchWord(operand, out_->Offset());
  return true;
}

bool Generator::Operator(SyntaxNode* node) {
  SyntaxNode* a = node->child[0];
  switch (node->subKind) {
  case kOpMember: {
    if (!Child(a)) return false;
    out_->EmitShort(IsReferenceType(node->type) ? kBcLoadRefMember : kBcLoadMember, NodeSlot(node));
    return true;
  }
  case kOpPlus:
    return Child(a);
  case kOpMinus:
    if (!Child(a)) return false;
    if (a->type == kTypeInt)
      out_->Emit(kBcIntNeg);
    else if (a->type == kTypeFloat)
      out_->Emit(kBcFloatNeg);
    else {
      ReportMessage("Compiler error GEOUM");
      return false;
    }
    return true;
  case kOpNot:
    if (!Child(a)) return false;
    // Not tests bool and int values for zero, uses its own opcode for float, and tests references
    // for null.
    out_->Emit(a->type == kTypeBool || a->type == kTypeInt ? kBcIsZero : a->type == kTypeFloat ? kBcFloatNot : kBcRefIsNull);
    return true;
  case kOpComplement:
    if (!Child(a)) return false;
    out_->Emit(kBcBitNot);
    return true;
  case kOpIndex: {
    if (!Child(a) || !Child(node->child[1])) return false;
    if (a->type == kTypeString)
      out_->Emit(kBcLoadChar);
    else
      out_->Emit(IsReferenceType(a->type - kArrayOffset) ? kBcLoadRefElement : kBcLoadElement);
    return true;
  }
  case kOpRange:
    if (!AddressPart(node)) return false;
    out_->Emit(a->type == kTypeString ? kBcStringRange : kBcArrayRange);
    return true;
  case kOpCast:
    if (!Child(a)) return false;
    return Convert(a->type, a->className, node->type, node->className);
  case kOpMul: return Arithmetic(node, kBcIntMul, kBcFloatMul);
  case kOpDiv: return Arithmetic(node, kBcIntDiv, kBcFloatDiv);
  case kOpMod: return Arithmetic(node, kBcIntMod, kBcFloatMod);
  case kOpSub: return Arithmetic(node, kBcIntSub, kBcFloatSub);
  case kOpAdd:
    if (node->type == kTypeString) {
      // Each operand is converted to a string right after it is pushed: "n=" + 5 pushes the
      // string, pushes 5, converts it, then concatenates.
      for (SyntaxNode* operand : {a, node->child[1]})
        if (!Child(operand) || !ToString(operand->type)) return false;
      out_->Emit(kBcConcat);
      return true;
    }
    return Arithmetic(node, kBcIntAdd, kBcFloatAdd);
  case kOpShiftLeft:
  case kOpShiftRight:
  case kOpAnd:
  case kOpXor:
  case kOpOr: {
    if (!Child(a) || !Child(node->child[1])) return false;
    static constexpr struct {
      int32_t op;
      uint8_t code;
    } kBitwise[] = {{kOpShiftLeft, kBcShl}, {kOpShiftRight, kBcShr}, {kOpAnd, kBcBitAnd}, {kOpXor, kBcBitXor}, {kOpOr, kBcBitOr}};
    // Exactly one entry matches each of the five operators in this case.
    for (const auto& entry : kBitwise)
      if (entry.op == node->subKind) out_->Emit(entry.code);
    return true;
  }
  case kOpLess:
  case kOpGreater:
  case kOpLessEqual:
  case kOpGreaterEqual:
  case kOpEqual:
  case kOpNotEqual:
    return Comparison(node);
  case kOpLogicalAnd:
    return Logical(node, kBcJumpIfFalse);
  case kOpLogicalOr:
    return Logical(node, kBcJumpIfTrue);
  case kOpSize:
    if (!Child(a)) return false;
    out_->Emit(a->type == kTypeString ? kBcStringLength : kBcArraySize);
    return true;
  case kOpIsClass: {
    const GSSymbol* cls = NodeSymbol(node);
    if (cls == nullptr || !Child(a)) return InternalError();
    out_->EmitShort(kBcIsClassOf, cls->secondIndex);
    return true;
  }
  case kOpNew:
    return New(node);
  default:
    return InternalError();
  }
}

bool Generator::New(SyntaxNode* node) {
  // The subKind of child[0] holds the type being created.
  const int32_t type = node->child[0]->subKind;
  if (type == kTypeString) {
    out_->Emit(kBcNewString);
    return true;
  }
  if (type == kTypeObject) {
    const GSSymbol* cls = NodeSymbol(node);
    if (cls == nullptr) return InternalError();
    out_->EmitShort(kBcNewObject, cls->secondIndex);
    return true;
  }
  // An array needs a size expression in child[1].
  if (!IsArrayType(type) || node->child[1] == nullptr || !Child(node->child[1])) return InternalError();
  // String and object arrays hold references and get their own opcode.
  out_->Emit(type == kTypeStringArray || type == kTypeObjectArray ? kBcNewRefArray : kBcNewArray);
  return true;
}

bool Generator::AddressPart(SyntaxNode* target) {
  // A plain identifier has no address part; the store names its slot instead.
  if (target->kind != kExprOperator) return true;
  switch (target->subKind) {
  case kOpMember:
    return Child(target->child[0]);
  case kOpIndex:
    return Child(target->child[0]) && Child(target->child[1]);
  case kOpRange:
    if (!Child(target->child[0])) return false;
    // The upper bound (child[2]) is pushed before the lower bound (child[1]), and a missing bound
    // pushes 0xFFFFFFFF.
    for (SyntaxNode* bound : {target->child[2], target->child[1]}) {
      if (bound == nullptr)
        out_->EmitWord(kBcPushWord, 0xFFFFFFFF);
      else if (!Child(bound))
        return false;
    }
    return true;
  default:
    return InternalError();
  }
}

bool Generator::Store(SyntaxNode* target, bool keep) {
  const bool reference = IsReferenceType(target->type);
  if (IsFrameVariable(target)) {
    // The keep variants leave the stored value on the stack, for an assignment whose value is
    // used.
    out_->EmitShort(reference ? (keep ? kBcStoreRefKeep : kBcStoreRef) : (keep ? kBcStoreKeep : kBcStore), NodeSlot(target));
    return true;
  }
  if (IsMyMember(target)) {
    out_->EmitShort(reference ? (keep ? kBcStoreMyRefMemberKeep : kBcStoreMyRefMember)
                              : (keep ? kBcStoreMyMemberKeep : kBcStoreMyMember),
                    NodeSlot(target));
    return true;
  }
  if (target->kind != kExprOperator) return InternalError();
  // Indexing and ranges on a string store characters rather than elements.
  const bool onString = target->child[0] != nullptr && target->child[0]->type == kTypeString;
  switch (target->subKind) {
  case kOpMember:
    out_->EmitShort(reference ? (keep ? kBcStoreRefMemberKeep : kBcStoreRefMember)
                              : (keep ? kBcStoreMemberKeep : kBcStoreMember),
                    NodeSlot(target));
    return true;
  case kOpIndex:
    if (onString)
      out_->Emit(keep ? kBcStoreCharKeep : kBcStoreChar);
    else
      out_->Emit(reference ? (keep ? kBcStoreRefElementKeep : kBcStoreRefElement)
                           : (keep ? kBcStoreElementKeep : kBcStoreElement));
    return true;
  case kOpRange:
    if (onString)
      out_->Emit(keep ? kBcStoreStringRangeKeep : kBcStoreStringRange);
    else
      out_->Emit(keep ? kBcStoreArrayRangeKeep : kBcStoreArrayRange);
    return true;
  default:
    return InternalError();
  }
}

bool Generator::Assign(SyntaxNode* node, bool used) {
  SyntaxNode* target = node->child[0];
  SyntaxNode* value = node->child[1];
  // The address parts are pushed before the value, so the store finds them beneath it.
  if (!AddressPart(target) || !Child(value)) return false;
  if (!Convert(value->type, value->className, target->type, target->className)) return false;
  // A string taken from a variable, call, member, element, range or cast gets kBcStringCopy before
  // the store; a constant or a concatenated string does not.
  if (value->type == kTypeString) {
    const bool lvalue = value->kind == kExprIdentifier || value->kind == kExprCall ||
                        (value->kind == kExprOperator && (value->subKind == kOpMember || value->subKind == kOpIndex ||
                                                          value->subKind == kOpRange || value->subKind == kOpCast));
    if (lvalue) out_->Emit(kBcStringCopy);
  }
  return Store(target, used);
}

bool Generator::Copy(SyntaxNode* node) {
  SyntaxNode* target = node->child[0];
  if (!AddressPart(target) || !Child(node->child[1])) return false;
  // The copy opcode is chosen by the target's kind, and the result is stored with nothing left on
  // the stack.
  out_->Emit(target->type == kTypeString ? kBcStringCopy : kBcArrayCopy);
  return Store(target, false);
}

bool Generator::IncDec(SyntaxNode* node, bool used) {
  SyntaxNode* target = node->child[0];
  const bool increment = node->subKind == kOpPreInc || node->subKind == kOpPostInc;
  const bool postfix = node->subKind == kOpPostInc || node->subKind == kOpPostDec;
  const bool isFloat = target->type == kTypeFloat;
  const uint8_t step = isFloat ? (increment ? kBcFloatInc : kBcFloatDec) : (increment ? kBcIntInc : kBcIntDec);

  // For a frame variable or own member, a postfix form duplicates the loaded value so the old one
  // remains underneath. A used x++ with x at 5 leaves 5 and stores 6, while a used ++x stores with
  // keep and leaves 6.
  if (IsFrameVariable(target) || IsMyMember(target)) {
    if (!Identifier(target)) return false;
    if (postfix) out_->Emit(kBcDup);
    out_->Emit(step);
    if (!Store(target, !postfix && used)) return false;
    if (postfix && !used) Drop(target->type);
    return true;
  }
  if (target->kind != kExprOperator) return InternalError();
  if (target->subKind == kOpMember) {
    if (!Child(target->child[0])) return false;
    // The object is duplicated so one copy feeds the load and the other the store; Dup2 does the
    // same for an array and its index.
    out_->Emit(kBcDupRef);
    out_->EmitShort(kBcLoadMember, NodeSlot(target));
  } else if (target->subKind == kOpIndex) {
    if (!Child(target->child[0]) || !Child(target->child[1])) return false;
    out_->Emit(kBcDup2);
    out_->Emit(target->child[0]->type == kTypeString ? kBcLoadChar : kBcLoadElement);
  } else {
    return InternalError();
  }
  int temporary = -1;
  // A used postfix keeps the old value in a temporary, because the address parts sit beneath it on
  // the stack.
  if (postfix && used) {
    temporary = AcquireTemporary();
    if (temporary < 0) return InternalError();
    out_->EmitShort(kBcStoreKeep, TemporarySlot(temporary));
  }
  out_->Emit(step);
  if (!Store(target, !postfix && used)) return false;
  if (temporary >= 0) {
    out_->EmitShort(kBcLoad, TemporarySlot(temporary));
    ReleaseTemporary(temporary);
  }
  return true;
}

bool GenerateLibraryCode(CompileContext& context) {
  // Generation reports as the root unit, and the previous current unit is put back afterwards.
  CompileUnit* previous = gCurrentUnit;
  gCurrentUnit = &context.root;
  Generator generator(context);
  const bool ok = generator.Library();
  gCurrentUnit = previous;
  return ok;
}

GenerationInTurn::GenerationInTurn(CompileContext& context) : context_(context) {}
GenerationInTurn::~GenerationInTurn() = default;

template <typename Step>
void GenerationInTurn::Run(Step step) {
  CompileUnit& root = context_.root;
  // Once a step has failed, or the checks reported errors, later steps do nothing.
  if (failed_ || root.errors != 0) return;
  // The generation reports as the root script, and its errors are not the
  // checks'.
  CompileUnit* const previous = gCurrentUnit;
  MessageSink* const sink = root.sink;
  const int errors = root.errors;
  gCurrentUnit = &root;
  // Messages go to held_ and the error count is restored, so generation messages wait until
  // Finish.
  root.sink = &held_;
  // The generator and its description tables are made on the first step only.
  if (generator_ == nullptr) {
    generator_ = std::make_unique<Generator>(context_);
    generator_->Begin();
  }
  failed_ = !step(*generator_);
  root.sink = sink;
  root.errors = errors;
  gCurrentUnit = previous;
}

void GenerationInTurn::ClassBegins(SyntaxNode* declaration) {
  Run([&](Generator& generator) { return generator.ClassHead(declaration); });
}

void GenerationInTurn::Member(SyntaxNode* declaration) {
  Run([&](Generator& generator) { return generator.Function(declaration); });
}

void GenerationInTurn::ClassEnds() {
  Run([](Generator& generator) { return generator.ClassEnd(); });
}

bool GenerationInTurn::Finish() {
  // No class met: the library's description is all there is to make.
  if (generator_ == nullptr && !failed_) return GenerateLibraryCode(context_);
  // The held generation messages are passed on only now, after the checks' own.
  if (context_.root.sink != nullptr)
    for (uint32_t i = 0; i < held_.Count(); ++i) context_.root.sink->Add(held_.At(i));
  return !failed_;
}

} // namespace GSCompiler
