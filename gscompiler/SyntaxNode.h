#pragma once
// One node of a script's syntax tree, a block of its compile unit's pool.
#include <cstdint>

namespace GSCompiler {

enum class NodeClass : int8_t { Declaration, Statement, Expression };

enum DeclarationKind : int32_t {
  kDeclFunction,
  kDeclPrototype,
  kDeclInclude,
  kDeclClass,
  kDeclVariableList,
  kDeclDeclarator,
  kDeclType,
  kDeclParameter,
  kDeclName,
};

enum StatementKind : int32_t {
  kStmtReturn,
  kStmtBreak,
  kStmtContinue,
  kStmtGoto,
  kStmtFor,
  kStmtWhile,
  kStmtSwitch,
  kStmtIf,
  kStmtDefault,
  kStmtCase,
  kStmtLabel,
  kStmtCompound,
  kStmtWait,
  kStmtOn,
};

enum ExpressionKind : int32_t {
  kExprIdentifier,
  kExprConstant,
  kExprCall,
  kExprMemberName,
  kExprMe,
  kExprNull,
  kExprOperator,
};

// Sub-kinds of a constant expression.
enum ConstantKind : int32_t { kConstBool, kConstInt, kConstFloat, kConstString };

// Type codes: the sub-kind of a type node and the type of an expression. An
// array type is its element type + kArrayOffset.
enum TypeCode : int32_t {
  kTypeVoid,
  kTypeBool,
  kTypeInt,
  kTypeFloat,
  kTypeString,
  kTypeObject,
  kTypeVoidArray,
  kTypeBoolArray,
  kTypeIntArray,
  kTypeFloatArray,
  kTypeStringArray,
  kTypeObjectArray,
  kTypeNone,
  kTypeNull,
};
inline constexpr int32_t kArrayOffset = 6;

enum OperatorCode : int32_t {
  kOpPostDec,
  kOpPostInc,
  kOpMember,
  kOpPlus,
  kOpMinus,
  kOpNot,
  kOpComplement,
  kOpPreDec,
  kOpPreInc,
  kOpRange,
  kOpIndex,
  kOpCast,
  kOpMul,
  kOpDiv,
  kOpMod,
  kOpAdd,
  kOpSub,
  kOpShiftLeft,
  kOpShiftRight,
  kOpLess,
  kOpGreater,
  kOpLessEqual,
  kOpGreaterEqual,
  kOpEqual,
  kOpNotEqual,
  kOpAnd,
  kOpXor,
  kOpOr,
  kOpLogicalAnd,
  kOpLogicalOr,
  kOpAssign,
  kOpSize,
  kOpIsClass,
  kOpCopy,
  kOpNew,
};

// Declaration specifiers and the marks the parser leaves in a node's flags.
enum Specifier : uint32_t {
  kSpecPublic = 0x01,
  kSpecNative = 0x02,
  kSpecStatic = 0x04,
  kSpecFinal = 0x08,
  kSpecThread = 0x10,
  kSpecConstructor = 0x20,
  kSpecGame = 0x40,
  kSpecDefine = 0x80,
  kMarkMember = 0x4000000,        // a variable list declared directly in a class
  kMarkFunctionBody = 0x8000000,  // the compound statement of a function
  kMarkUnusedValue = 0x10000000,  // an expression whose value is not used
  // A function body's stand-in while its nodes are not there: its number is
  // the body's offset in the unit's text, its count the body's length, its
  // line the line of the body's "{" and its slot where the body's tokens
  // start in the unit's record of them, or -1 (ParseBody).
  kMarkBodyLater = 0x20000000,
};

// What the semantic checks leave on a node (Semantic.h).
struct NodeAnnotation {
  void* symbol;
  int32_t slot;
  int32_t count;
};

// Pointers first, then the narrower fields without padding between them. A
// large script's tree takes most of a compile's memory, so the codes that
// never pass a few dozen take a byte each and a node takes 96 bytes.
struct SyntaxNode {
  SyntaxNode* child[4];
  SyntaxNode* next;
  SyntaxNode* parent;
  // A name's or a string constant's text (in the unit's pool).
  const char* text;
  // Filled by the semantic checks, with type and annotation.
  const char* className;
  NodeAnnotation annotation;
  NodeClass nodeClass;
  int8_t kind;  // of the node's class: a DeclarationKind, StatementKind or ExpressionKind
  int8_t subKind;
  int8_t type;
  int32_t number;  // an integer, a bool 0/1, or the bits of a 32-bit float
  int32_t line;
  uint32_t flags;
};
static_assert(sizeof(void*) != 8 || sizeof(SyntaxNode) == 96, "a syntax node fills its pool block");
// Every kind, sub-kind and type code fits its byte.
static_assert(kDeclName <= INT8_MAX && kStmtOn <= INT8_MAX && kExprOperator <= INT8_MAX);
static_assert(kOpNew <= INT8_MAX && kConstString <= INT8_MAX && kTypeNull <= INT8_MAX);

// A large script's declarations outgrow the caches and the walks over a
// class's members wait on memory: such a walk asks for a node's children and
// its next sibling when it reaches the node, so that they load while the
// node is handled. A function body is parsed just before its walks and is
// in the caches already.
inline void PrefetchNeighbours(const SyntaxNode* node) {
  auto fetch = [](const SyntaxNode* n) {
    if (n == nullptr) return;
    __builtin_prefetch(n);
    __builtin_prefetch(reinterpret_cast<const char*>(n) + 64);  // a node spans two cache lines
  };
  for (const SyntaxNode* child : node->child) fetch(child);
  fetch(node->next);
}

} // namespace GSCompiler
