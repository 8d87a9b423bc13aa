// The entry of the semantic checks and their declaration passes: classes,
// bases, members, initial values, then each function body in turn.
#include "gscompiler/Semantic.h"

#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

#include "Vak/Bexlorn/FormatBuffer.h"
#include "gscompiler/Parser.h"
#include "gscompiler/SemanticChecker.h"
#include "gscompiler/Types.h"

namespace GSCompiler {

namespace semantic {

// Formats the message printf-style and hands it, with the line, to the unit's error reporting
// through ReportErrorV.
void Checker::Error(int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ReportErrorV(&unit_, true, false, line, format, args);
  va_end(args);
}

// Counts the error even when there is no sink, so CheckSemantics still returns a nonzero count;
// the text is queued only when a sink exists.
void Checker::Internal(const char* text) {
  ++unit_.errors;
  if (unit_.sink != nullptr) unit_.sink->Add(text);
}

// ---- declarations

uint32_t Checker::Run() {
  uint32_t result = 0;
  // Every top-level node must be a declaration; any other node counts as an internal error, but
  // the loop goes on with the rest.
  for (SyntaxNode* node = unit_.tree; node != nullptr; node = node->next) {
    if (node->nodeClass != NodeClass::Declaration) {
      Internal("Internal compiler error.");
      continue;
    }
    // The result bit is set before DeclareClass runs, so a class declaration that is then refused
    // still counts as declaring a class.
    if (node->kind == kDeclClass) {
      result |= kSemanticDeclaresClass;
      DeclareClass(node);
    }
  }
  // Bases are resolved only after every class is declared, so a class may extend one declared
  // later in the script.
  for (auto& [node, cls] : classes_) SetBases(node, cls);
  // Each class on a cycle reports it; its bases are then dropped, so that
  // every later walk along the bases ends.
  std::vector<GSClassSymbol*> cyclic;
  for (auto& [node, cls] : classes_) {
    for (GSClassSymbol* base : cls->bases) {
      // Only the first offending base is reported for each class. For example, with A extending B
      // and B extending A, both A and B report and both end up in `cyclic`.
      if (base == cls || LeadsTo(base, cls)) {
        Error(node->line, "Class %s and %s causes cyclic derivation, line %d.", cls->name.c_str(), base->name.c_str(),
              node->line);
        cyclic.push_back(cls);
        break;
      }
    }
  }
  // The bases are cleared only after the whole scan. Clearing them inside the loop would break the
  // cycle before its later classes were examined, so those classes would never report it.
  for (GSClassSymbol* cls : cyclic) cls->bases.clear();
  // Each pass runs over all classes before the next begins. CheckInitialValues reads variable
  // slots, so it comes after every class is laid out.
  for (auto& [node, cls] : classes_) EnterMembers(node, cls);
  for (auto& [node, cls] : classes_) LayOut(*cls);
  for (auto& [node, cls] : classes_) CheckInitialValues(node, cls);
  for (auto& [node, cls] : classes_) {
    // The observer sees ClassBegins, then each function and prototype in declaration order, then
    // ClassEnds. A function is reported only after its body has been checked.
    if (members_ != nullptr) members_->ClassBegins(node);
    for (SyntaxNode* member = node->child[2]; member != nullptr; member = member->next) {
      PrefetchNeighbours(member);
      if (member->kind == kDeclFunction) {
        CheckBodyInTurn(member, cls);
      } else if (member->kind == kDeclPrototype && members_ != nullptr) {
        members_->Member(member);
      }
    }
    if (members_ != nullptr) members_->ClassEnds();
  }
  return result;
}

// A body left for later is there only from its checks until it is told;
// its scopes go with it, as only its nodes point to them.
void Checker::CheckBodyInTurn(SyntaxNode* node, GSClassSymbol* cls) {
  SyntaxNode* standIn = nullptr;
  // A body marked for later is parsed here, just before its checks. The node ParseBody returns is
  // what DropBody later takes back.
  if (node->child[3] != nullptr && (node->child[3]->flags & kMarkBodyLater)) {
    standIn = ParseBody(unit_, node);
    if (standIn == nullptr) return Internal("Internal compiler error.");
  }
  // The scope count is taken before the check, so that every scope this body opens can be dropped
  // afterward.
  const std::size_t scopes = lib_.ScopeCount();
  CheckBody(node, cls);
  // The observer is told while the body is still attached, before DropBody removes it.
  if (members_ != nullptr) members_->Member(node);
  if (standIn == nullptr) return;
  DropBody(unit_, node, standIn);
  // `scope_` may point into one of the scopes dropped next, so it is cleared first.
  scope_ = nullptr;
  lib_.DropScopes(scopes);
}

void Checker::DeclareClass(SyntaxNode* node) {
  const char* name = node->child[0] != nullptr ? node->child[0]->text : nullptr;
  if (name == nullptr) return Internal("Internal compiler error.");
  // Refused specifiers stop the declaration here, so the class never enters the library or
  // `classes_`, and no later pass sees it.
  if (node->flags & kClassRefused) return Error(node->line, "Class has illegal declaration specifiers, line %d.", node->line);
  auto* cls = new GSClassSymbol(name);
  // Only the low eight specifier bits are kept on the symbol.
  cls->flags = node->flags & kSpecifierBits;
  cls->line = node->line;
  cls->declaration = node;
  // When a class of that name already exists, the new symbol is deleted and the first declaration
  // stays.
  if (!lib_.Enter(cls)) {
    delete cls;
    return Error(node->line, "Class %s has already been declared, line %d.", name, node->line);
  }
  Annotate(node, cls);
  classes_.emplace_back(node, cls);
}

void Checker::SetBases(SyntaxNode* node, GSClassSymbol* cls) {
  // An unknown, static or final base is reported and skipped. Every other base is appended in the
  // order the bases are listed.
  for (SyntaxNode* baseName = node->child[1]; baseName != nullptr; baseName = baseName->next) {
    GSClassSymbol* base = lib_.FindClass(baseName->text);
    if (base == nullptr) {
      Error(node->line, "Class %s has not been declared, line %d.", baseName->text, node->line);
    } else if (base->flags & kSpecStatic) {
      Error(node->line, "Cannot extend static class %s, line %d.", baseName->text, node->line);
    } else if (base->flags & kSpecFinal) {
      Error(node->line, "Cannot extend final class %s, line %d.", baseName->text, node->line);
    } else {
      cls->bases.push_back(base);
    }
  }
}

bool Checker::ResolveType(SyntaxNode* typeNode, int32_t& type, const char*& className, int line) {
  // `className` is set only for an object type that names a class. It then points into the class
  // symbol's own name, which lets callers compare class names by pointer.
  type = typeNode->subKind;
  className = nullptr;
  if (IsObjectType(type) && typeNode->child[0] != nullptr) {
    GSClassSymbol* cls = lib_.FindClass(typeNode->child[0]->text);
    if (cls == nullptr) {
      Error(line, "object<%s> not declared, line %d.", typeNode->child[0]->text, line);
      return false;
    }
    className = cls->name.c_str();
  }
  return true;
}

void Checker::EnterMembers(SyntaxNode* node, GSClassSymbol* cls) {
  for (SyntaxNode* member = node->child[2]; member != nullptr; member = member->next) {
    PrefetchNeighbours(member);
    switch (member->kind) {
      case kDeclVariableList: EnterMemberVariables(member, cls); break;
      case kDeclFunction:
      case kDeclPrototype: EnterFunction(member, cls); break;
      default: Internal("Internal compiler error."); break;
    }
  }
}

void Checker::EnterMemberVariables(SyntaxNode* list, GSClassSymbol* cls) {
  // Bad specifiers or an unresolved type drop the whole list. After that, each declarator stands
  // alone, and a duplicate name drops only that declarator.
  if (list->flags & kMemberRefused)
    return Error(list->line, "member declaration has invalid specifiers, line %d.", list->line);
  int32_t type;
  const char* className;
  if (!ResolveType(list->child[0], type, className, list->line)) return;
  for (SyntaxNode* declarator = list->child[1]; declarator != nullptr; declarator = declarator->next) {
    const char* name = declarator->child[0]->text;
    auto* variable = new GSVariableSymbol(name, type, className, Storage::Member);
    variable->flags = list->flags & kSpecifierBits;
    variable->line = declarator->line;
    variable->declaration = declarator;
    if (!cls->EnterVariable(variable)) {
      delete variable;
      Error(declarator->line, "Variable %s already declared in this scope, line %d.", name, declarator->line);
      continue;
    }
    Annotate(declarator, variable);
    // Only a missing initializer is reported here. Whether an initializer is constant is checked
    // later, in CheckInitialValues.
    if ((list->flags & kSpecDefine) && declarator->child[1] == nullptr)
      Error(declarator->line, "define variable must have a const assignment, line %d.", declarator->line);
  }
}

void Checker::EnterFunction(SyntaxNode* node, GSClassSymbol* cls) {
  const int line = node->line;
  const uint32_t flags = node->flags & kSpecifierBits;
  // native and thread are refused together, even when each is allowed on its own.
  if ((flags & kFunctionRefused) || ((flags & kSpecNative) && (flags & kSpecThread)))
    return Error(line, "Function has illegal declaration specifiers, line %d.", line);
  int32_t returnType;
  const char* returnClass;
  if (!ResolveType(node->child[0], returnType, returnClass, line)) return;
  std::vector<ParameterType> parameters;
  for (SyntaxNode* parameter = node->child[2]; parameter != nullptr; parameter = parameter->next) {
    int32_t type;
    const char* className;
    if (!ResolveType(parameter->child[0], type, className, line)) return;
    // A parameter without a class gets an empty class name. Any unresolved parameter type drops
    // the whole function, after ResolveType has reported it.
    parameters.push_back({type, className != nullptr ? className : ""});
  }
  if ((flags & kSpecThread) && returnType != kTypeVoid)
    return Error(line, "thread function must return void, line %d.", line);

  const bool hasBody = node->kind == kDeclFunction;
  auto* function = new GSFunctionSymbol(node->child[1]->text, returnType, returnClass, std::move(parameters));
  function->flags = flags;
  function->line = line;
  function->declaration = node;
  function->hasBody = hasBody;
  // An earlier function is matched by name alone, and parameters are not compared. Return classes
  // can be compared as pointers because both point into the same class symbol's name.
  auto* earlier = static_cast<GSFunctionSymbol*>(Find(cls, function->name.c_str(), kSymbolFunction, false));
  if (earlier != nullptr) {
    const bool sameReturn = earlier->type == function->type && earlier->returnClass == function->returnClass;
    // The name is copied first because `function` is deleted before the messages that use it.
    const std::string signature = function->name;
    delete function;
    if (!sameReturn) return Error(line, "Function differs only by return type, line %d.", line);
    // Two bodies or two prototypes are refused. A prototype and a body pair up: the body takes
    // over `declaration`, which is the node CheckBody requires before it checks anything.
    if (earlier->hasBody == hasBody) return Error(line, "Function %s already declared, line %d.", signature.c_str(), line);
    if (earlier->flags != flags) return Error(line, "Function specifiers differ from prototype, line %d.", line);
    if (hasBody) {
      earlier->hasBody = true;
      earlier->declaration = node;
    }
    return Annotate(node, earlier);
  }
  // Each direct base is searched (here with the last argument true) for a final function of the
  // same name that this one would override.
  for (GSClassSymbol* base : cls->bases) {
    auto* overridden = static_cast<GSFunctionSymbol*>(Find(base, function->name.c_str(), kSymbolFunction, true));
    if (overridden != nullptr && overridden->kind == kSymbolFunction && (overridden->flags & kSpecFinal)) {
      delete function;
      return Error(line, "Cannot override final function, line %d.", line);
    }
  }
  if (!cls->EnterFunction(function, lib_)) {
    delete function;
    return Internal("Internal compiler error.");
  }
  Annotate(node, function);
}

void Checker::CheckInitialValues(SyntaxNode* node, GSClassSymbol* cls) {
  // The checks run as class code outside any function. `scope_` is reset for each declarator,
  // because the walk of one value may leave it changed.
  class_ = cls;
  function_ = nullptr;
  for (SyntaxNode* list = node->child[2]; list != nullptr; list = list->next) {
    if (list->kind != kDeclVariableList) continue;
    for (SyntaxNode* declarator = list->child[1]; declarator != nullptr; declarator = declarator->next) {
      auto* variable = static_cast<GSVariableSymbol*>(NodeSymbol(declarator));
      SyntaxNode* value = declarator->child[1];
      if (variable == nullptr || value == nullptr) continue;
      if (variable->storage != Storage::Member) continue;
      // The declarator carries the member slot that layout gave the variable.
      declarator->annotation.slot = variable->slot;
      scope_ = cls;
      if (!Walk(value)) continue;
      // The value is read again from the declarator after the walk, rather than using the pointer
      // taken before it.
      value = declarator->child[1];
      if (value->type == kTypeNone) continue;
      if (!Assignable(variable->type, variable->className.c_str(), value, declarator->line)) continue;
      if (!(variable->flags & kSpecDefine)) continue;
      if (!IsConstant(value)) {
        Error(declarator->line, "define variable must have a const assignment, line %d.", declarator->line);
        continue;
      }
      // For example, a define member int X = 2 + 3 folds to an int constant 5. It stores kConstInt
      // and 5, and a float constant keeps its bits in `number`.
      variable->hasConstant = true;
      variable->constantKind = value->subKind;
      variable->constantNumber = value->number;
      if (value->subKind == kConstString) variable->constantText = value->text;
    }
  }
}

void Checker::CheckBody(SyntaxNode* node, GSClassSymbol* cls) {
  auto* function = static_cast<GSFunctionSymbol*>(NodeSymbol(node));
  // The check is skipped when the node has no symbol, or when the symbol's declaration is another
  // node. A body refused as a duplicate is one such case.
  if (function == nullptr || function->declaration != node) return;
  class_ = cls;
  function_ = function;
  // The walk adds the locals of every nested block to `a`, so it starts at zero.
  function->a = 0;
  GSSymbolTable* scope = lib_.NewScope(cls);
  scope->function = function;
  // Parameters take slots from 1 upward. For example, f(int x, string y) puts x in slot 1 and y in
  // slot 2, which matches c = 3.
  int32_t slot = 1;
  for (SyntaxNode* parameter = node->child[2]; parameter != nullptr; parameter = parameter->next, ++slot) {
    // EnterFunction resolved the parameter types in the same order as this syntax list, so both
    // are indexed together.
    const ParameterType& type = function->parameters[slot - 1];
    auto* variable = new GSVariableSymbol(parameter->child[1]->text, type.type, type.className.c_str(),
                                          Storage::Parameter);
    variable->slot = slot;
    variable->line = parameter->line;
    variable->declaration = parameter;
    // A duplicate parameter name is reported, but the slot still advances, so later parameters
    // keep their positions.
    if (!scope->Enter(variable)) {
      Error(parameter->line, "Variable %s already declared in this scope, line %d.", variable->name.c_str(),
            parameter->line);
      delete variable;
      continue;
    }
    Annotate(parameter, variable, slot);
  }
  scope_ = scope;
  Walk(node->child[3]);
  function_ = nullptr;
}

} // namespace semantic

int CheckSemantics(CompileUnit& unit, bool included, uint32_t* resultFlags, CheckedMembers* members) {
  (void)included;  // an included script is checked like the root
  if (resultFlags != nullptr) *resultFlags = 0;
  // Without a symbol table, nothing is checked. One internal error is counted and returned.
  if (unit.symbols == nullptr) {
    ++unit.errors;
    if (unit.sink != nullptr) unit.sink->Add("Internal compiler error.");
    return unit.errors;
  }
  unit.symbols->currentUnit = &unit;
  semantic::Checker checker(unit, *unit.symbols, members);
  const uint32_t result = checker.Run();
  if (resultFlags != nullptr) *resultFlags = result;
  // With two errors in unit "main", this queues "(main) 2 semantic error(s)". A unit with no name
  // gives "() 2 semantic error(s)".
  if (unit.errors > 0 && unit.sink != nullptr) {
    const std::string summary = std::string("(") + (unit.name != nullptr ? unit.name : "") + ") " +
                                std::to_string(unit.errors) + " semantic error(s)";
    unit.sink->Add(summary.c_str());
  }
  return unit.errors;
}

} // namespace GSCompiler
