// The checks of expressions: names, members, calls, operators and their
// typing table, casts, copies and new.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gscompiler/SemanticChecker.h"
#include "gscompiler/Types.h"

namespace GSCompiler::semantic {

namespace {

// Decides whether the comparison operators accept the pair. Every type code from kTypeBool through
// kTypeString compares with every other (int with string gives true), null pairs with null,
// string, object or any array type, and two objects compare whatever their classes. An array
// compares only with the identical array type.
bool Comparable(int32_t l, int32_t r) {
  // Relies on the basic types being the contiguous codes kTypeBool to kTypeString.
  auto basic = [](int32_t t) { return t >= kTypeBool && t <= kTypeString; };
  auto nullable = [](int32_t t) { return t == kTypeString || t == kTypeObject || IsArrayType(t); };
  if (basic(l) && basic(r)) return true;
  // Null is checked on each side separately so that both null == x and x == null accept the same
  // set.
  if (l == kTypeNull) return r == kTypeNull || nullable(r);
  if (r == kTypeNull) return nullable(l);
  if (l == kTypeObject) return r == kTypeObject;
  if (IsArrayType(l)) return r == l;
  return false;
}

// Result of an arithmetic operator ("*", "/", "%", "-") or kTypeNone.
int32_t Arithmetic(int32_t l, int32_t r) {
  // Two ints stay int. Any mix of int and float widens to float, so int * float gives float.
  // Anything else, such as a string, makes the pair illegal.
  if (l == kTypeInt && r == kTypeInt) return kTypeInt;
  if ((l == kTypeInt || l == kTypeFloat) && (r == kTypeInt || r == kTypeFloat)) return kTypeFloat;
  return kTypeNone;
}

// The operator typing table: the result type of `op` over the operand
// types, or kTypeNone when the pair is not in the table.
int32_t OperatorResult(int32_t op, int32_t l, int32_t r) {
  switch (op) {
    case kOpPlus:
    case kOpMinus:
    case kOpPreInc:
    case kOpPreDec:
    case kOpPostInc:
    // Unary operators keep their operand's type, so -x on a float is float. Non-numeric operands
    // such as bool or string are rejected.
    case kOpPostDec: return l == kTypeInt || l == kTypeFloat ? l : kTypeNone;
    case kOpComplement: return l == kTypeInt ? kTypeInt : kTypeNone;
    // Logical not accepts any type that ValueType allows and always yields bool.
    case kOpNot: return ValueType(l) ? kTypeBool : kTypeNone;
    case kOpMul:
    case kOpDiv:
    case kOpMod:
    case kOpSub: return Arithmetic(l, r);
    case kOpAdd:
      // Concatenation wins before arithmetic: string + number, number + string and string + string
      // all give string. Two numbers fall through to Arithmetic.
      if ((l == kTypeString && (IsNumericType(r) || r == kTypeString)) || (r == kTypeString && IsNumericType(l)))
        return kTypeString;
      return Arithmetic(l, r);
    case kOpShiftLeft:
    case kOpShiftRight:
    case kOpAnd:
    case kOpXor:
    // Shifts and bitwise operators need int on both sides; float is refused, not converted.
    case kOpOr: return l == kTypeInt && r == kTypeInt ? kTypeInt : kTypeNone;
    case kOpLess:
    case kOpGreater:
    case kOpLessEqual:
    case kOpGreaterEqual:
    case kOpEqual:
    // Comparisons always produce bool when Comparable accepts the pair.
    case kOpNotEqual: return Comparable(l, r) ? kTypeBool : kTypeNone;
    case kOpLogicalAnd:
    case kOpLogicalOr: return ValueType(l) && ValueType(r) ? kTypeBool : kTypeNone;
    default: return kTypeNone;
  }
}

// Treats every operator code from kOpMul through kOpLogicalOr as binary, so those codes must stay
// contiguous.
bool IsBinary(int32_t op) { return op >= kOpMul && op <= kOpLogicalOr; }
// Increment and decrement need an l-value and are never folded; see LeaveOperator.
bool IsIncrement(int32_t op) { return op == kOpPostDec || op == kOpPostInc || op == kOpPreDec || op == kOpPreInc; }

} // namespace

// Called when the walk leaves an expression node, after all its walked children have their types.
// The node's own type is set here, and later checks read it.
void Checker::LeaveExpression(Frame& frame) {
  SyntaxNode* node = frame.node;
  switch (node->kind) {
    case kExprIdentifier: LeaveIdentifier(node); break;
    case kExprConstant: {
      static const int32_t types[] = {kTypeBool, kTypeInt, kTypeFloat, kTypeString};
      // subKind indexes the table directly, so the table order must match the constant kinds from
      // 0 up to kConstString. An out-of-range kind yields kTypeNone instead of reading past the
      // table.
      SetType(node, node->subKind >= 0 && node->subKind <= kConstString ? types[node->subKind] : kTypeNone);
      break;
    }
    case kExprMe:
      // Outside a class, me has no type. It is an object of the enclosing class's name inside one.
      if (class_ == nullptr) return SetType(node, kTypeNone);
      SetType(node, kTypeObject, class_->name.c_str());
      break;
    case kExprNull: SetType(node, kTypeNull); break;
    case kExprCall: LeaveCall(node); break;
    case kExprOperator: LeaveOperator(node); break;
    default: Internal("Internal compiler error."); break;
  }
}

bool Checker::IsObjectOfAccess() const {
  // The node being left is on top of the stack and its parent frame is just below it.
  if (stack_.size() < 2) return false;
  const SyntaxNode* node = stack_.back().node;
  const SyntaxNode* parent = stack_[stack_.size() - 2].node;
  if (parent->nodeClass != NodeClass::Expression) return false;
  // Only the left operand of the member operator counts. The member name on the right is never
  // walked.
  if (parent->kind == kExprOperator && parent->subKind == kOpMember) return parent->child[0] == node;
  // For a call, the walk pushes the object of a member callee directly under the call node, so the
  // parent frame is the call, not the member operator.
  if (parent->kind == kExprCall) {
    const SyntaxNode* callee = parent->child[0];
    return callee != nullptr && callee->kind == kExprOperator && callee->subKind == kOpMember &&
           callee->child[0] == node;
  }
  return false;
}

bool Checker::MakeDefineConstant(SyntaxNode* node, const GSVariableSymbol& variable) {
  // Only members that are both defines and carry a known constant are replaced. Returning false
  // leaves the caller to treat the name as an ordinary member.
  if (!(variable.flags & kSpecDefine) || !variable.hasConstant) return false;
  SyntaxNode value{};
  value.subKind = variable.constantKind;
  value.number = variable.constantNumber;
  // String constants are copied into the frame pool so the new constant node owns text that
  // outlives the symbol. If the copy fails, no replacement is made.
  if (value.subKind == kConstString) {
    value.text = unit_.pool.Frames().StrDup(variable.constantText.c_str());
    if (value.text == nullptr) return false;
  }
  // A temporary node is built only to reuse ConstantOf. MakeConstant then rewrites the identifier
  // node in place.
  MakeConstant(node, ConstantOf(&value));
  return true;
}

void Checker::LeaveIdentifier(SyntaxNode* node) {
  const char* name = node->text;
  if (auto* variable = static_cast<GSVariableSymbol*>(Find(scope_, name, kSymbolVariable, true))) {
    // Member slots are relative to the current class, and -1 marks a member seen with no class.
    // Locals and other storage carry their own slot.
    if (variable->storage == Storage::Member) {
      if (MakeDefineConstant(node, *variable)) return;
      Annotate(node, variable, class_ != nullptr ? MemberSlot(*class_, *variable) : -1);
    } else {
      Annotate(node, variable, variable->slot);
    }
    SetType(node, variable->type, variable->className.c_str());
    return;
  }
  // A class name is accepted only where it is the object of an access, such as Foo.x or Foo.f(). A
  // bare class name is reported as an undeclared variable.
  const bool object = IsObjectOfAccess();
  // Only static classes may be named this way. The annotation with a class symbol is what
  // ObjectClass later reads to detect static access.
  if (GSClassSymbol* cls = object ? lib_.FindClass(name) : nullptr) {
    if (!(cls->flags & kSpecStatic)) {
      Error(node->line, "class %s is not static, line %d.", name, node->line);
      return SetType(node, kTypeNone);
    }
    Annotate(node, cls, -1);
    return SetType(node, kTypeObject, cls->name.c_str());
  }
  if (object) {
    Error(node->line, "%s is not a static class or variable within this class, line %d.", name, node->line);
  } else {
    Error(node->line, "variable %s not declared, line %d.", name, node->line);
  }
  SetType(node, kTypeNone);
}

bool Checker::IsLValue(const SyntaxNode* node) const {
  // Only variables, member accesses that resolved to a variable, and index or range results can be
  // assigned. Constants, calls and other operators cannot.
  if (node->nodeClass != NodeClass::Expression) return false;
  const GSSymbol* symbol = NodeSymbol(node);
  if (node->kind == kExprIdentifier) return symbol != nullptr && symbol->kind == kSymbolVariable;
  if (node->kind != kExprOperator) return false;
  // A member access annotated with a variable (set by LeaveMember) is assignable. One that was
  // replaced by a define constant is no longer an operator node at all.
  if (node->subKind == kOpMember) return symbol != nullptr && symbol->kind == kSymbolVariable;
  // Index and range results are always l-values here; their base is not checked.
  return node->subKind == kOpIndex || node->subKind == kOpRange;
}

void Checker::LeaveOperator(SyntaxNode* node) {
  const int32_t op = node->subKind;
  // If any operand already failed, the operator quietly takes kTypeNone so only the first error is
  // reported. Non-expression children, such as type nodes, are skipped.
  for (int i = 0; i < 3; ++i) {
    // The type node of a cast or new, and the class name of isclass, are
    // not values.
    if (node->child[i] == nullptr || node->child[i]->nodeClass != NodeClass::Expression) continue;
    // The right side of a member operator is a bare name that the walk never types, so it must not
    // be read here.
    if (op == kOpMember && i > 0) continue;
    if (node->child[i]->type == kTypeNone) return SetType(node, kTypeNone);
  }
  switch (op) {
    case kOpMember: return LeaveMember(node);
    case kOpIndex: return LeaveIndex(node);
    case kOpRange: return LeaveRange(node);
    case kOpCast: return LeaveCast(node);
    case kOpCopy: return LeaveCopy(node);
    case kOpNew: return LeaveNew(node);
    case kOpSize: {
      const int32_t type = node->child[0]->type;
      if (type != kTypeString && !IsArrayType(type)) {
        Error(node->line, ".size operator requires an array type, line %d.", node->line);
        return SetType(node, kTypeNone);
      }
      return SetType(node, kTypeInt);
    }
    case kOpIsClass: {
      if (node->child[0]->type != kTypeObject) {
        Error(node->line, ".isclass operator requires an object type, line %d.", node->line);
        return SetType(node, kTypeNone);
      }
      // child[1] of isclass is a class name, not a walked expression. It is resolved by text and
      // the operator is annotated with the class found.
      GSClassSymbol* cls = lib_.FindClass(node->child[1]->text);
      if (cls == nullptr) {
        Error(node->line, "class %s not declared for .isclass operator, line %d.", node->child[1]->text, node->line);
        return SetType(node, kTypeNone);
      }
      Annotate(node, cls);
      return SetType(node, kTypeBool);
    }
    case kOpAssign: {
      SyntaxNode* target = node->child[0];
      if (!IsLValue(target)) {
        Error(node->line, "illegal l-value for assignment, line %d.", node->line);
        return SetType(node, kTypeNone);
      }
      // Assignable reports its own error. The assignment expression takes the target's type and
      // class, so a = b = 1 types b = 1 as b's type.
      if (!Assignable(target->type, target->className, node->child[1], node->line)) return SetType(node, kTypeNone);
      return SetType(node, target->type, target->className);
    }
    default: break;
  }
  if (!IsUnary(op) && !IsBinary(op)) {
    Internal("Internal compiler error");
    return SetType(node, kTypeNone);
  }
  const bool unary = IsUnary(op);
  // Increments modify their operand, so it must be assignable before its type is even looked at.
  if (IsIncrement(op) && !IsLValue(node->child[0])) {
    Error(node->line, "expression not an l-value for %s operator, line %d", OperatorText(op), node->line);
    return SetType(node, kTypeNone);
  }
  // Unary operators pass kTypeNone as the right type, which OperatorResult ignores for them.
  const int32_t result = OperatorResult(op, node->child[0]->type, unary ? int32_t{kTypeNone} : node->child[1]->type);
  if (result == kTypeNone) {
    if (unary) {
      Error(node->line, "illegal types for unary operand %s, line %d", OperatorText(op), node->line);
    } else {
      Error(node->line, "illegal types for operand %s, line %d", OperatorText(op), node->line);
    }
    return SetType(node, kTypeNone);
  }
  SetType(node, result);
  // Increments are not folded because their effect on the variable must happen at run time. Other
  // operators become constants when their operands are constants.
  if (!IsIncrement(op)) Fold(node);
}

GSClassSymbol* Checker::ObjectClass(SyntaxNode* object, bool& isStatic) {
  const GSSymbol* symbol = NodeSymbol(object);
  // A static access is an identifier that LeaveIdentifier annotated with a class symbol. Its class
  // comes straight from that symbol.
  isStatic = object->kind == kExprIdentifier && symbol != nullptr && symbol->kind == kSymbolClass;
  if (isStatic) return const_cast<GSClassSymbol*>(static_cast<const GSClassSymbol*>(symbol));
  if (object->type != kTypeObject) {
    Error(object->line, ". operator cannot be used on a non-reference type, line %d.", object->line);
    return nullptr;
  }
  // An object with no class name cannot be searched for members, so it reports an unknown class.
  GSClassSymbol* cls = object->className != nullptr ? lib_.FindClass(object->className) : nullptr;
  if (cls == nullptr) Error(object->line, "unknown object class for '.' operator, line %d.", object->line);
  return cls;
}

bool Checker::Accessible(const GSSymbol& member, const GSClassSymbol* owner) const {
  // Non-public members are reachable only from code in a class that derives from the member's
  // owner, including the owner itself.
  return (member.flags & kSpecPublic) || (class_ != nullptr && DerivesFrom(class_, owner));
}

void Checker::LeaveMember(SyntaxNode* node) {
  bool isStatic;
  GSClassSymbol* cls = ObjectClass(node->child[0], isStatic);
  if (cls == nullptr) return SetType(node, kTypeNone);
  SyntaxNode* member = node->child[1];
  // The lookup starts in the object's class. The owner found may be a base class, and that owner
  // is what access is checked against.
  auto* variable = static_cast<GSVariableSymbol*>(Find(cls, member->text, kSymbolVariable, true));
  if (variable == nullptr) {
    Error(node->line, "member %s does not exist in object %s, line %d.", member->text, cls->name.c_str(), node->line);
    return SetType(node, kTypeNone);
  }
  const auto* owner = static_cast<const GSClassSymbol*>(variable->owner);
  if (!Accessible(*variable, owner)) {
    Error(node->line, "member %s not public in object %s, line %d.", member->text, cls->name.c_str(), node->line);
    return SetType(node, kTypeNone);
  }
  // A define member read through an object or class becomes its constant, and the member operator
  // node is rewritten.
  if (MakeDefineConstant(node, *variable)) return;
  // The slot is computed against the object's class cls, not the current class. Both the operator
  // and its member-name node carry it, and both get the member's type.
  const int32_t slot = MemberSlot(*cls, *variable);
  Annotate(node, variable, slot);
  Annotate(member, variable, slot);
  SetType(member, variable->type, variable->className.c_str());
  SetType(node, variable->type, variable->className.c_str());
}

bool Checker::ArgumentMatches(const ParameterType& parameter, const SyntaxNode* argument) const {
  // Null passes for any object parameter, whatever its class.
  if (parameter.type == kTypeObject && argument->type == kTypeNull) return true;
  if (parameter.type != argument->type) return false;
  // Non-object types, and object parameters with no class name, match on type alone.
  if (!IsObjectType(parameter.type) || parameter.className.empty()) return true;
  if (argument->className == nullptr) return false;
  // Object arrays need the exact same class name. Derived classes are not accepted for arrays.
  if (parameter.type == kTypeObjectArray) return parameter.className == argument->className;
  // A single object argument matches when its class derives from the parameter's class.
  return DerivesFrom(lib_.FindClass(argument->className), lib_.FindClass(parameter.className.c_str()));
}

void Checker::LeaveCall(SyntaxNode* node) {
  std::vector<SyntaxNode*> args;
  for (SyntaxNode* arg = node->child[1]; arg != nullptr; arg = arg->next) {
    // One failed argument makes the whole call untyped without another message.
    if (arg->type == kTypeNone) return SetType(node, kTypeNone);
    args.push_back(arg);
  }
  SyntaxNode* callee = node->child[0];
  GSClassSymbol* cls = nullptr;
  const char* name = nullptr;
  bool throughObject = false;
  if (callee->kind == kExprIdentifier) {
    name = callee->text;
    // The name inherited is a reserved call form and is handled apart from the class lookup.
    if (std::strcmp(name, "inherited") == 0) return LeaveInherited(node, args);
    cls = class_;
  } else if (callee->kind == kExprOperator && callee->subKind == kOpMember) {
    if (callee->child[0]->type == kTypeNone) return SetType(node, kTypeNone);
    bool isStatic;
    cls = ObjectClass(callee->child[0], isStatic);
    if (cls == nullptr) return SetType(node, kTypeNone);
    name = callee->child[1]->text;
    throughObject = true;
  } else {
    Error(node->line, "Error in expression, line %d.", node->line);
    return SetType(node, kTypeNone);
  }
  if (cls == nullptr) {
    Error(node->line, "function %s not declared, line %d.", name, node->line);
    return SetType(node, kTypeNone);
  }
  // First try an exact signature built from the argument types and classes. Only when that fails
  // are overloads scanned.
  const std::string signature = SignatureName(name, args.size(), [&](std::size_t i) {
    return std::pair<int32_t, const char*>{args[i]->type, args[i]->className};
  });
  auto* function = static_cast<GSFunctionSymbol*>(Find(cls, signature.c_str(), kSymbolFunction, true));
  // The scan keeps every candidate with the right argument count whose parameters all accept the
  // arguments through ArgumentMatches. Null or derived-class arguments can therefore match more
  // than one overload.
  if (function == nullptr || function->kind != kSymbolFunction) {
    function = nullptr;
    std::vector<GSFunctionSymbol*> matches;
    for (GSFunctionSymbol* candidate : FindFunctions(cls, name, static_cast<int>(args.size()))) {
      bool all = true;
      for (std::size_t i = 0; i < args.size() && all; ++i) all = ArgumentMatches(candidate->parameters[i], args[i]);
      if (all) matches.push_back(candidate);
    }
    // Two or more acceptable overloads are an error rather than a choice, so adding an overload
    // can break existing calls.
    if (matches.size() > 1) {
      Error(node->line, "function call %s is ambiguous, line %d.", name, node->line);
      return SetType(node, kTypeNone);
    }
    if (matches.empty()) {
      if (throughObject) {
        Error(node->line, "function %s not declared in class %s or derivative, line %d.", name, cls->name.c_str(),
              node->line);
      } else {
        Error(node->line, "function %s not declared, line %d.", name, node->line);
      }
      return SetType(node, kTypeNone);
    }
    function = matches.front();
  }
  // Access is only checked for calls through an object. Unqualified calls inside a class skip it.
  if (throughObject && !Accessible(*function, function->ownerClass)) {
    Error(node->line, "function %s not public in object %s, line %d.", name, cls->name.c_str(), node->line);
    return SetType(node, kTypeNone);
  }
  // The call is annotated with the function, its virtual slot in the receiver's class, and the
  // function's c value.
  Annotate(node, function, VirtualSlot(*cls, *function), function->c);
  SetType(node, function->type, function->returnClass.c_str());
}

void Checker::LeaveInherited(SyntaxNode* node, const std::vector<SyntaxNode*>& args) {
  GSFunctionSymbol* current = function_;
  // Only a method being checked inside a class can call inherited.
  if (current == nullptr || class_ == nullptr) {
    Error(node->line, "'inherited' can only be used on current function, line %d.", node->line);
    return SetType(node, kTypeNone);
  }
  if (current->flags & (kSpecNative | kSpecThread)) {
    Error(node->line, "'inherited' can not be used on native or thread function, line %d.", node->line);
    return SetType(node, kTypeNone);
  }
  // The arguments must match the current function's own parameter list, in both count and
  // ArgumentMatches.
  bool same = args.size() == current->parameters.size();
  for (std::size_t i = 0; i < args.size() && same; ++i) same = ArgumentMatches(current->parameters[i], args[i]);
  if (!same) {
    Error(node->line, "'inherited' can only be used on current function, line %d.", node->line);
    return SetType(node, kTypeNone);
  }
  GSFunctionSymbol* base = nullptr;
  // Bases are searched in derivation order, and the first base declaring a function of the same
  // name wins.
  for (const BaseLink& link : class_->derivation) {
    base = static_cast<GSFunctionSymbol*>(Find(link.base, current->name.c_str(), kSymbolFunction, false));
    if (base != nullptr) break;
  }
  if (base == nullptr) {
    Error(node->line, "internal compiler error while parsing 'inherited', line %d.", node->line);
    return SetType(node, kTypeNone);
  }
  // The base function is annotated with slot -1, unlike LeaveCall's virtual slot. The result type
  // is that of the current function.
  Annotate(node, base, -1, current->c);
  SetType(node, current->type, current->returnClass.c_str());
}

void Checker::LeaveIndex(SyntaxNode* node) {
  const SyntaxNode* base = node->child[0];
  // Strings can be indexed as well as element arrays.
  if (base->type != kTypeString && !IsElementArray(base->type)) {
    Error(node->line, "%s not an array type for [] operator, line %d", TypeText(base->type, base->className).c_str(),
          node->line);
    return SetType(node, kTypeNone);
  }
  if (node->child[1]->type != kTypeInt) {
    Error(node->line, "index not integral for [] operator, line %d", node->line);
    return SetType(node, kTypeNone);
  }
  // Indexing a string gives int.
  if (base->type == kTypeString) return SetType(node, kTypeInt);
  // Subtracting kArrayOffset maps an array type to its element type. The class name carries over,
  // so indexing an object array gives an object of that class.
  SetType(node, base->type - kArrayOffset, base->className);
}

void Checker::LeaveRange(SyntaxNode* node) {
  const SyntaxNode* base = node->child[0];
  if (base->type != kTypeString && !IsElementArray(base->type)) {
    Error(node->line, "%s not an array type for [,] operator, line %d", TypeText(base->type, base->className).c_str(),
          node->line);
    return SetType(node, kTypeNone);
  }
  // Either bound of a range may be omitted. A bound that is present must be int.
  if (node->child[1] != nullptr && node->child[1]->type != kTypeInt) {
    Error(node->line, "left index not integral for [,] operator, line %d", node->line);
    return SetType(node, kTypeNone);
  }
  if (node->child[2] != nullptr && node->child[2]->type != kTypeInt) {
    Error(node->line, "right index not integral for [,] operator, line %d", node->line);
    return SetType(node, kTypeNone);
  }
  // A range has the same type and class as what it slices.
  SetType(node, base->type, base->className);
}

bool Checker::ObjectCompatible(const char* targetClass, const char* valueClass, int line) {
  // An unnamed object goes anywhere: the conversion casts it at run time.
  if (targetClass == nullptr || *targetClass == '\0' || valueClass == nullptr || *valueClass == '\0') return true;
  GSClassSymbol* value = lib_.FindClass(valueClass);
  if (value == nullptr) {
    Error(line, "class %s not defined, line %d.", valueClass, line);
    return false;
  }
  GSClassSymbol* target = lib_.FindClass(targetClass);
  if (target == nullptr) {
    Error(line, "class %s not defined, line %d.", targetClass, line);
    return false;
  }
  // Only upcasts are implicit: the value's class must derive from the target's class.
  if (!DerivesFrom(value, target)) {
    Error(line, "cannot cast from object<%s> to object<%s>, line %d.", valueClass, targetClass, line);
    return false;
  }
  return true;
}

bool Checker::Assignable(int32_t target, const char* targetClass, SyntaxNode* value, int line) {
  const int32_t v = value->type;
  bool legal = false;
  switch (target) {
    case kTypeVoid: break;
    case kTypeBool:
    case kTypeInt:
    // Bool, int and float targets accept any numeric value.
    case kTypeFloat: legal = IsNumericType(v); break;
    // Strings accept numbers, other strings and null.
    case kTypeString: legal = IsNumericType(v) || v == kTypeString || v == kTypeNull; break;
    case kTypeObject:
      // Object-to-object assignment is decided entirely by the class check, which reports its own
      // error.
      if (v == kTypeObject) return ObjectCompatible(targetClass, value->className, line);
      legal = v == kTypeNull;
      break;
    case kTypeVoidArray:
    case kTypeNone: legal = v == kTypeNone; break;
    case kTypeNull: legal = v == kTypeString || v == kTypeObject || IsElementArray(v); break;
    default:
      if (!IsElementArray(target)) break;
      // Arrays take null or the identical array type. For object arrays, class names must match
      // exactly when both are named.
      legal = v == kTypeNull ||
              (v == target && (target != kTypeObjectArray || targetClass == nullptr || value->className == nullptr ||
                               std::strcmp(targetClass, value->className) == 0));
      break;
  }
  // A single message covers every refused pair, so Assignable reports errors for initial values as
  // well as for assignments.
  if (!legal) Error(line, "illegal types for operand %s, line %d", OperatorText(kOpAssign), line);
  return legal;
}

void Checker::LeaveCast(SyntaxNode* node) {
  const SyntaxNode* value = node->child[0];
  // The type node is child[1] and its subKind is the target type code. Its optional child[0] names
  // a class.
  int32_t target = node->child[1]->subKind;
  const char* targetClass = nullptr;
  GSClassSymbol* cls = nullptr;
  // The class is resolved before the operand check, so an unknown class name is reported first.
  if (IsObjectType(target) && node->child[1]->child[0] != nullptr) {
    const char* name = node->child[1]->child[0]->text;
    cls = lib_.FindClass(name);
    if (cls == nullptr) {
      Error(node->line, "class %s not defined, line %d.", name, node->line);
      return SetType(node, kTypeNone);
    }
    targetClass = cls->name.c_str();
  }
  const int32_t v = value->type;
  bool legal = false;
  // Numeric casts accept only numeric values. Strings cannot be cast to numbers.
  if (IsNumericType(target)) {
    legal = IsNumericType(v);
  } else if (target == kTypeString) {
    legal = IsNumericType(v) || v == kTypeString || v == kTypeNull;
  } else if (target == kTypeObject) {
    legal = v == kTypeNull || v == kTypeObject;
    // Unlike implicit assignment, a cast allows either direction of derivation, so downcasts pass.
    // Unrelated classes are refused.
    if (v == kTypeObject && cls != nullptr && value->className != nullptr) {
      GSClassSymbol* from = lib_.FindClass(value->className);
      // If the value's class cannot be found, the cast is let through.
      if (from != nullptr && !DerivesFrom(from, cls) && !DerivesFrom(cls, from)) {
        Error(node->line, "cannot cast from object<%s> to object<%s>, line %d.", value->className, targetClass,
              node->line);
        return SetType(node, kTypeNone);
      }
    }
  } else if (IsElementArray(target)) {
    // Array casts accept null or the identical array type. When both sides name a class, the names
    // must match exactly.
    legal = v == kTypeNull || (v == target && (targetClass == nullptr || value->className == nullptr ||
                                               std::strcmp(targetClass, value->className) == 0));
  }
  if (!legal) {
    Error(node->line, "cannot cast from %s to %s, line %d.", TypeText(v, value->className).c_str(),
          TypeText(target, targetClass).c_str(), node->line);
    return SetType(node, kTypeNone);
  }
  // The cast is annotated with the target class, which stays null for non-object targets or
  // unnamed objects.
  Annotate(node, cls);
  SetType(node, target, targetClass);
}

void Checker::LeaveCopy(SyntaxNode* node) {
  const SyntaxNode* target = node->child[0];
  const SyntaxNode* source = node->child[1];
  // Strings count as copyable together with every array type.
  auto copyable = [](int32_t t) { return t == kTypeString || IsArrayType(t); };
  // The checks run in order and only the first failure is reported. Every failure leaves the node
  // untyped.
  if (!copyable(target->type)) {
    Error(node->line, ".copy operator requires an array type, line %d.", node->line);
  } else if (!copyable(source->type)) {
    Error(node->line, ".copy expression must be an array type, line %d.", node->line);
  } else if (target->type != source->type ||
             (target->className != nullptr && source->className != nullptr &&
              std::strcmp(target->className, source->className) != 0)) {
    Error(node->line, "left and right types incompatible for .copy operator, line %d.", node->line);
  } else if (!IsLValue(target)) {
    Error(node->line, "illegal l-value for assignment, line %d.", node->line);
  } else {
    return SetType(node, kTypeVoid);
  }
  SetType(node, kTypeNone);
}

void Checker::LeaveNew(SyntaxNode* node) {
  const SyntaxNode* typeNode = node->child[0];
  const int32_t type = typeNode->subKind;
  // An optional class name hangs under the type node.
  const char* name = typeNode->child[0] != nullptr ? typeNode->child[0]->text : nullptr;
  GSClassSymbol* cls = nullptr;
  if (name != nullptr) {
    cls = lib_.FindClass(name);
    if (cls == nullptr) {
      Error(node->line, "cannot find class %s in this translation unit, line %d.", name, node->line);
      return SetType(node, kTypeNone);
    }
  }
  // The annotation is set before any array or constructor checks. cls is null when no class was
  // named.
  Annotate(node, cls);
  if (IsArrayType(type)) {
    // Array new needs exactly one int size. A missing size, a comma list or a non-int size is
    // refused.
    if (node->child[1] == nullptr || node->child[1]->next != nullptr || node->child[1]->type != kTypeInt) {
      Error(node->line, "non-integral expression for new[], line %d.", node->line);
      return SetType(node, kTypeNone);
    }
    return SetType(node, type, ClassName(cls));
  }
  // Arguments to a non-array new are refused.
  if (node->child[1] != nullptr) {
    Error(node->line, "constructors not yet supported, line %d.", node->line);
    return SetType(node, kTypeNone);
  }
  // new string needs no class and yields a string.
  if (type == kTypeString) return SetType(node, kTypeString);
  if (type != kTypeObject) {
    Error(node->line, "cannot new type %s, line %d.", TypeName(type), node->line);
    return SetType(node, kTypeNone);
  }
  if (cls == nullptr) {
    Error(node->line, "cannot new unnamed object, line %d.", node->line);
    return SetType(node, kTypeNone);
  }
  // Static and game classes cannot be instantiated. Only a named, non-static, non-game class
  // yields an object.
  if (cls->flags & (kSpecStatic | kSpecGame)) {
    Error(node->line, "cannot new static or game class, line %d.", node->line);
    return SetType(node, kTypeNone);
  }
  SetType(node, kTypeObject, cls->name.c_str());
}

} // namespace GSCompiler::semantic
