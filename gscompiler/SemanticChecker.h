#pragma once
// What the units of the semantic checks share: the checker itself, whose
// passes are split over Semantic.cpp (the declarations), SemanticWalk.cpp
// (the walk and its statements), SemanticExpressions.cpp (expressions) and
// SemanticFolding.cpp (constant operands), and the small helpers more than
// one of them needs. Only those units include it.
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "gscompiler/Semantic.h"
#include "gscompiler/Types.h"

namespace GSCompiler::semantic {

// Specifier bits each declaration refuses.
inline constexpr uint32_t kSpecifierBits = 0xFF;
inline constexpr uint32_t kClassRefused = 0x93;
inline constexpr uint32_t kFunctionRefused = 0xC4;
inline constexpr uint32_t kMemberRefused = 0x5E;
inline constexpr uint32_t kLocalRefused = 0xDF;

// A value that a constant node holds, for folding.
struct Constant {
  int32_t type;
  int32_t i = 0;
  float f = 0;
  const char* s = nullptr;
};

inline bool ValueType(int32_t type) {
  return (type >= kTypeBool && type <= kTypeObject) || IsElementArray(type);
}

inline bool IsUnary(int32_t op) {
  return op == kOpPostDec || op == kOpPostInc || (op >= kOpPlus && op <= kOpPreInc && op != kOpMember);
}

inline bool IsConstant(const SyntaxNode* node) {
  return node != nullptr && node->nodeClass == NodeClass::Expression && node->kind == kExprConstant;
}

inline Constant ConstantOf(const SyntaxNode* node) {
  Constant value{kTypeNone};
  switch (node->subKind) {
    case kConstBool: value.type = kTypeBool; value.i = node->number; break;
    case kConstInt: value.type = kTypeInt; value.i = node->number; break;
    case kConstFloat: value.type = kTypeFloat; value.f = std::bit_cast<float>(node->number); break;
    case kConstString: value.type = kTypeString; value.s = node->text; break;
  }
  return value;
}

class Checker {
public:
  Checker(CompileUnit& unit, GSSymbolTable& library, CheckedMembers* members)
      : unit_(unit), lib_(library), members_(members) {
    stack_.reserve(kSemanticStackDepth);
  }

  uint32_t Run();

private:
  // Pointers first, then the numbers and the flags: a frame is made for
  // every node.
  struct Frame {
    SyntaxNode* node;
    SyntaxNode* cursor = nullptr;
    GSSymbol* savedScope = nullptr;
    const char* className = nullptr;
    int slot = -1;
    int32_t type = kTypeNone;  // of a variable list
    int32_t count = 0;  // case labels of a switch, on statements of a wait
    bool chain = false;
    bool skip = false;
    bool hasDefault = false;
    bool reported = false;  // an error of the statement itself is out
  };
  struct Slot {
    bool end;
    SyntaxNode* first;
    bool chain;
  };

  void Error(int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void Internal(const char* text);

  // Declaration passes.
  void DeclareClass(SyntaxNode* node);
  void SetBases(SyntaxNode* node, GSClassSymbol* cls);
  void EnterMembers(SyntaxNode* node, GSClassSymbol* cls);
  void EnterMemberVariables(SyntaxNode* list, GSClassSymbol* cls);
  void EnterFunction(SyntaxNode* node, GSClassSymbol* cls);
  void CheckInitialValues(SyntaxNode* node, GSClassSymbol* cls);
  void CheckBody(SyntaxNode* node, GSClassSymbol* cls);
  void CheckBodyInTurn(SyntaxNode* node, GSClassSymbol* cls);
  bool ResolveType(SyntaxNode* typeNode, int32_t& type, const char*& className, int line);

  // The walk.
  bool Walk(SyntaxNode* root);
  bool Push(SyntaxNode* node);
  SyntaxNode* NextChild(Frame& frame);
  Slot SlotOf(Frame& frame, int slot);
  void Enter(Frame& frame);
  void AfterSlot(Frame& frame, int slot);
  void Leave(Frame& frame);
  Frame* Enclosing(std::initializer_list<int32_t> statementKinds);
  bool IsObjectOfAccess() const;

  void EnterCompound(Frame& frame);
  void EnterVariableList(Frame& frame);
  void LeaveDeclarator(Frame& frame);
  void LeaveStatement(Frame& frame);
  void LeaveExpression(Frame& frame);
  void LeaveIdentifier(SyntaxNode* node);
  void LeaveOperator(SyntaxNode* node);
  void LeaveMember(SyntaxNode* node);
  void LeaveCall(SyntaxNode* node);
  void LeaveInherited(SyntaxNode* node, const std::vector<SyntaxNode*>& args);
  void LeaveIndex(SyntaxNode* node);
  void LeaveRange(SyntaxNode* node);
  void LeaveCast(SyntaxNode* node);
  void LeaveCopy(SyntaxNode* node);
  void LeaveNew(SyntaxNode* node);
  GSClassSymbol* ObjectClass(SyntaxNode* object, bool& isStatic);
  bool CheckCondition(SyntaxNode* condition, const char* what);
  bool Assignable(int32_t target, const char* targetClass, SyntaxNode* value, int line);
  bool ObjectCompatible(const char* targetClass, const char* valueClass, int line);
  bool ArgumentMatches(const ParameterType& parameter, const SyntaxNode* argument) const;
  bool Accessible(const GSSymbol& member, const GSClassSymbol* cls) const;
  bool IsLValue(const SyntaxNode* node) const;
  void Fold(SyntaxNode* node);
  void MakeConstant(SyntaxNode* node, const Constant& value);
  bool MakeDefineConstant(SyntaxNode* node, const GSVariableSymbol& variable);
  void SetType(SyntaxNode* node, int32_t type, const char* className = nullptr) {
    node->type = type;
    node->className = className != nullptr && *className != '\0' ? className : nullptr;
  }
  static void Annotate(SyntaxNode* node, GSSymbol* symbol, int32_t slot = 0, int32_t count = 0) {
    node->annotation.symbol = symbol;
    node->annotation.slot = slot;
    node->annotation.count = count;
  }
  const char* ClassName(const GSClassSymbol* cls) const { return cls != nullptr ? cls->name.c_str() : ""; }

  CompileUnit& unit_;
  GSSymbolTable& lib_;
  CheckedMembers* members_;
  std::vector<Frame> stack_;
  std::vector<std::pair<SyntaxNode*, GSClassSymbol*>> classes_;
  GSClassSymbol* class_ = nullptr;      // whose code is checked
  GSFunctionSymbol* function_ = nullptr;
  GSSymbol* scope_ = nullptr;           // innermost scope of names
  bool overflowed_ = false;
};

} // namespace GSCompiler::semantic
