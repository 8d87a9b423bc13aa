// The checks' walk over a function body or an initial value: the frames it
// keeps, the statements it checks and the locals it declares.
#include <cstddef>
#include <initializer_list>
#include <string>

#include "gscompiler/SemanticChecker.h"
#include "gscompiler/Types.h"

namespace GSCompiler::semantic {

// Walks the tree with an explicit frame stack instead of recursion. Enter runs when a node is
// pushed and Leave after all its walked children, so types flow up from leaves to their parents.
bool Checker::Walk(SyntaxNode* root) {
  stack_.clear();
  overflowed_ = false;
  if (root == nullptr || !Push(root)) return false;
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (SyntaxNode* child = NextChild(frame)) {
      child->parent = frame.node;
      // A failed push has already reported the depth error. Leave is not run for the frames still
      // on the stack.
      if (!Push(child)) break;
      // Names and constants have no children to ask for.
      if (child->nodeClass == NodeClass::Expression && child->kind != kExprCall && child->kind != kExprOperator) {
        // Leaf expressions are left at once because SlotOf gives them no children.
        Leave(stack_.back());
        stack_.pop_back();
      }
      continue;
    }
    Leave(stack_.back());
    stack_.pop_back();
  }
  // After an overflow the partial stack is discarded and the whole walk fails.
  if (overflowed_) {
    stack_.clear();
    return false;
  }
  return true;
}

bool Checker::Push(SyntaxNode* node) {
  // Depth is capped at kSemanticStackDepth frames. Deeper nesting stops the walk rather than
  // growing the stack further.
  if (stack_.size() >= static_cast<std::size_t>(kSemanticStackDepth)) {
    Error(node->line, "Stack overflow; code nested too deep.");
    overflowed_ = true;
    return false;
  }
  stack_.push_back(Frame{node});
  // Enter sees the new frame on top of the stack, which is why Enclosing starts below the top.
  Enter(stack_.back());
  return true;
}

SyntaxNode* Checker::NextChild(Frame& frame) {
  for (;;) {
    if (frame.cursor != nullptr) {
      SyntaxNode* node = frame.cursor;
      // Chain slots follow next links one sibling at a time. A single slot hands out only its
      // first node.
      frame.cursor = frame.chain ? node->next : nullptr;
      return node;
    }
    // Statement frames get AfterSlot once each slot is done, so conditions are checked after they
    // are typed and before the bodies that follow. Before the first slot, slot is negative and
    // nothing runs.
    if (frame.slot >= 0 && frame.node->nodeClass == NodeClass::Statement) AfterSlot(frame, frame.slot);
    // A skipped frame stops visiting its remaining slots.
    if (frame.skip) return nullptr;
    const Slot slot = SlotOf(frame, ++frame.slot);
    if (slot.end) return nullptr;
    // Empty slots, such as an omitted for condition, are passed over.
    if (slot.first == nullptr) continue;
    if (!slot.chain && slot.first->next != nullptr) {
      // A parenthesised comma list where one value is wanted.
      Error(slot.first->line, "Error in expression, line %d.", slot.first->line);
      // The error leaves the owning node untyped and stops its further children from being walked.
      SetType(frame.node, kTypeNone);
      frame.skip = true;
      continue;
    }
    frame.cursor = slot.first;
    frame.chain = slot.chain;
  }
}

// Gives the children walked for each slot of a node. Each slot is either one expression or a chain
// of statements, declarators or arguments. Children not listed here, such as type nodes, class
// names and member names, are never walked.
Checker::Slot Checker::SlotOf(Frame& frame, int slot) {
  SyntaxNode* node = frame.node;
  constexpr Slot kEnd{true, nullptr, false};
  auto single = [](SyntaxNode* n) { return Slot{false, n, false}; };
  auto chain = [](SyntaxNode* n) { return Slot{false, n, true}; };
  switch (node->nodeClass) {
    case NodeClass::Statement:
      switch (node->kind) {
        case kStmtCompound: return slot == 0 ? chain(node->child[0]) : kEnd;
        case kStmtReturn:
        case kStmtCase:
        case kStmtSwitch:
        case kStmtWhile:
        case kStmtIf:
          if (slot == 0) return single(node->child[0]);
          // A switch body is walked as one node, unlike the chained bodies of while and if.
          if (slot == 1 && node->kind == kStmtSwitch) return single(node->child[1]);
          if (slot == 1 && (node->kind == kStmtWhile || node->kind == kStmtIf)) return chain(node->child[1]);
          if (slot == 2 && node->kind == kStmtIf) return chain(node->child[2]);
          return kEnd;
        case kStmtFor:
          switch (slot) {
            // The four for slots are init, condition, step and body. AfterSlot checks the
            // condition after slot 1.
            case 0: return chain(node->child[0]);
            case 1: return single(node->child[1]);
            case 2: return chain(node->child[2]);
            case 3: return chain(node->child[3]);
            default: return kEnd;
          }
        case kStmtWait: return slot == 0 ? single(node->child[0]) : kEnd;
        // Only the on statement's third operand is walked. Its first two must be string constants,
        // which Enter checks.
        case kStmtOn: return slot == 0 ? single(node->child[2]) : kEnd;
        default: return kEnd;
      }
    case NodeClass::Declaration:
      if (node->kind == kDeclVariableList) return slot == 0 ? chain(node->child[1]) : kEnd;
      if (node->kind == kDeclDeclarator) return slot == 0 ? single(node->child[1]) : kEnd;
      return kEnd;
    case NodeClass::Expression:
      if (node->kind == kExprCall) {
        SyntaxNode* callee = node->child[0];
        // For a call only the object of a member callee is walked. An identifier callee gives an
        // empty slot, and the member name is looked up by LeaveCall.
        if (slot == 0) return single(callee != nullptr && callee->kind == kExprOperator && callee->subKind == kOpMember
                                         ? callee->child[0]
                                         : nullptr);
        if (slot == 1) return chain(node->child[1]);
        return kEnd;
      }
      if (node->kind != kExprOperator) return kEnd;
      switch (node->subKind) {
        // For new only the size or argument chain is walked, not the type node.
        case kOpNew: return slot == 0 ? chain(node->child[1]) : kEnd;
        case kOpCast:
        case kOpMember:
        case kOpSize:
        // Cast, member, size and isclass walk only their first operand. Their second child is a
        // type or a name.
        case kOpIsClass: return slot == 0 ? single(node->child[0]) : kEnd;
        case kOpRange: return slot < 3 ? single(node->child[slot]) : kEnd;
        default:
          if (IsUnary(node->subKind)) return slot == 0 ? single(node->child[0]) : kEnd;
          return slot < 2 ? single(node->child[slot]) : kEnd;
      }
  }
  return kEnd;
}

Checker::Frame* Checker::Enclosing(std::initializer_list<int32_t> statementKinds) {
  // Starts one below the top so the current node never finds itself, and returns the nearest
  // matching statement.
  for (std::size_t i = stack_.size() - 1; i-- > 0;) {
    const SyntaxNode* node = stack_[i].node;
    if (node->nodeClass != NodeClass::Statement) continue;
    for (int32_t kind : statementKinds)
      if (node->kind == kind) return &stack_[i];
  }
  return nullptr;
}

void Checker::Enter(Frame& frame) {
  SyntaxNode* node = frame.node;
  if (node->nodeClass == NodeClass::Declaration) {
    if (node->kind == kDeclVariableList) EnterVariableList(frame);
    return;
  }
  if (node->nodeClass == NodeClass::Expression) {
    // Using me in a static class is an error, and skipping the frame makes Leave type it
    // kTypeNone.
    if (node->kind == kExprMe && class_ != nullptr && (class_->flags & kSpecStatic)) {
      Error(node->line, "me keyword invalid in static, line %d.", node->line);
      frame.skip = true;
    }
    return;
  }
  switch (node->kind) {
    case kStmtCompound: EnterCompound(frame); break;
    case kStmtBreak:
      // Break is allowed inside for, while, switch or wait. Continue, below, is allowed inside
      // for, while or wait only.
      if (Enclosing({kStmtFor, kStmtWhile, kStmtSwitch, kStmtWait}) == nullptr)
        Error(node->line, "illegal break, line %d.", node->line);
      break;
    case kStmtContinue:
      if (Enclosing({kStmtFor, kStmtWhile, kStmtWait}) == nullptr)
        Error(node->line, "illegal continue, line %d.", node->line);
      break;
    case kStmtDefault: {
      Frame* owner = Enclosing({kStmtSwitch});
      if (owner == nullptr) {
        Error(node->line, "illegal default, line %d.", node->line);
      } else if (owner->hasDefault) {
        // A second default is reported unless the switch already reported a bad expression.
        if (!owner->reported) Error(node->line, "switch already has default, line %d.", node->line);
      } else {
        owner->hasDefault = true;
      }
      break;
    }
    case kStmtCase:
      if (Enclosing({kStmtSwitch}) == nullptr) {
        Error(node->line, "illegal case, line %d.", node->line);
        // A stray case is skipped so it is neither typed further nor counted.
        frame.skip = true;
      }
      break;
    case kStmtOn: {
      // Each on is counted by the nearest wait when entered. LeaveStatement rejects a wait whose
      // count stays zero.
      if (Frame* owner = Enclosing({kStmtWait})) ++owner->count;
      auto isString = [](const SyntaxNode* c) { return IsConstant(c) && c->subKind == kConstString; };
      if (!isString(node->child[0]) || !isString(node->child[1])) {
        Error(node->line, "on statement requires string constant for major and minor message types, line %d",
              node->line);
        frame.skip = true;
      }
      break;
    }
    default: break;
  }
}

void Checker::EnterCompound(Frame& frame) {
  frame.savedScope = scope_;
  // A function body's compound reuses the current scope, while any inner block opens a new nested
  // scope. The saved scope is restored when the block is left.
  if (!(frame.node->flags & kMarkFunctionBody)) scope_ = lib_.NewScope(scope_);
  Annotate(frame.node, scope_);
}

void Checker::EnterVariableList(Frame& frame) {
  SyntaxNode* list = frame.node;
  if (list->flags & kLocalRefused) {
    Error(list->line, "variable declaration has illegal specifiers, line %d.", list->line);
    frame.skip = true;
    return;
  }
  // The resolved type and class are kept on the list frame, where each declarator reads them from
  // the frame below its own.
  if (!ResolveType(list->child[0], frame.type, frame.className, list->line)) frame.skip = true;
}

void Checker::AfterSlot(Frame& frame, int slot) {
  SyntaxNode* node = frame.node;
  // Runs only after the condition slot: slot 1 for for, whose slot 0 is the init chain, and slot 0
  // otherwise.
  if (node->nodeClass != NodeClass::Statement || slot != (node->kind == kStmtFor ? 1 : 0)) return;
  switch (node->kind) {
    case kStmtIf: CheckCondition(node->child[0], "if"); break;
    case kStmtWhile: CheckCondition(node->child[0], "while"); break;
    case kStmtFor:
      if (node->child[1] != nullptr) CheckCondition(node->child[1], "for");
      break;
    case kStmtSwitch:
      if (node->child[0] != nullptr && node->child[0]->type != kTypeNone && node->child[0]->type != kTypeInt) {
        Error(node->line, "switch expression not integral, line %d.", node->line);
        // reported suppresses the later missing-case, missing-default and duplicate-default
        // messages for this switch.
        frame.reported = true;
      }
      break;
    default: break;
  }
}

bool Checker::CheckCondition(SyntaxNode* condition, const char* what) {
  // An operand that already failed returns false without another message.
  if (condition == nullptr || condition->type == kTypeNone) return false;
  if (ValueType(condition->type)) return true;
  Error(condition->line, "invalid %s expression, line %d.", what, condition->line);
  return false;
}

void Checker::Leave(Frame& frame) {
  SyntaxNode* node = frame.node;
  switch (node->nodeClass) {
    case NodeClass::Statement: LeaveStatement(frame); break;
    case NodeClass::Declaration:
      if (node->kind == kDeclDeclarator) LeaveDeclarator(frame);
      break;
    case NodeClass::Expression:
      // Skipped expressions, such as me in a static class, are typed kTypeNone without any further
      // checks.
      if (frame.skip) {
        SetType(node, kTypeNone);
      } else {
        LeaveExpression(frame);
      }
      break;
  }
}

void Checker::LeaveStatement(Frame& frame) {
  SyntaxNode* node = frame.node;
  switch (node->kind) {
    case kStmtCompound: scope_ = frame.savedScope; break;
    case kStmtSwitch:
      // The switch annotation records its case count even when errors were reported.
      node->annotation.count = frame.count;
      if (frame.reported) break;
      if (frame.count == 0) {
        Error(node->line, "switch statement without case, line %d.", node->line);
      } else if (!frame.hasDefault) {
        Error(node->line, "switch statement without default, line %d.", node->line);
      }
      break;
    case kStmtCase: {
      if (frame.skip) break;
      // Cases are counted when left, and only when not skipped. A case with an untyped value still
      // counts.
      if (Frame* owner = Enclosing({kStmtSwitch})) ++owner->count;
      SyntaxNode* value = node->child[0];
      if (value == nullptr || value->type == kTypeNone) break;
      // Case values must be int constants after folding, so case 2 * 3 is accepted as 6.
      if (!IsConstant(value) || value->subKind != kConstInt)
        Error(node->line, "case expression not constant or integral, line %d.", node->line);
      break;
    }
    case kStmtWait:
      node->annotation.count = frame.count;
      if (frame.count == 0) Error(node->line, "wait statement must have at least 1 on statement, line %d.", node->line);
      break;
    case kStmtOn: {
      SyntaxNode* target = node->child[2];
      if (frame.skip || target == nullptr || target->type == kTypeNone) break;
      // The third operand of on must be an assignable object.
      if (target->type != kTypeObject || !IsLValue(target))
        Error(node->line, "on statement requires object type for third parameter, line %d", node->line);
      break;
    }
    case kStmtReturn: {
      if (function_ == nullptr) break;
      SyntaxNode* value = node->child[0];
      const std::string expected = TypeText(function_->type, function_->returnClass.c_str());
      if (value == nullptr) {
        if (function_->type != kTypeVoid)
          Error(node->line, "expecting return type of %s, line %d.", expected.c_str(), node->line);
        break;
      }
      if (value->type == kTypeNone) break;
      const int32_t want = function_->type;
      // Null and object are accepted for each other in either direction.
      const bool nullObject = (want == kTypeObject && value->type == kTypeNull) ||
                              (want == kTypeNull && value->type == kTypeObject);
      if (want == kTypeVoid || (value->type != want && !nullObject)) {
        Error(node->line, "return type mismatch, expecting %s, line %d.", expected.c_str(), node->line);
      } else if (want == kTypeObject && value->type == kTypeObject) {
        // Returning an object checks the class with ObjectCompatible, which reports its own error.
        ObjectCompatible(function_->returnClass.c_str(), value->className, node->line);
      }
      break;
    }
    default: break;
  }
}

void Checker::LeaveDeclarator(Frame& frame) {
  // Member declarators are entered with their class; only locals here.
  if (function_ == nullptr || stack_.size() < 2) return;
  const Frame& list = stack_[stack_.size() - 2];
  SyntaxNode* declarator = frame.node;
  SyntaxNode* value = declarator->child[1];
  if (value != nullptr && value->type != kTypeNone)
    Assignable(list.type, list.className, value, declarator->line);
  auto* variable = new GSVariableSymbol(declarator->child[0]->text, list.type, list.className, Storage::Local);
  variable->line = declarator->line;
  variable->declaration = declarator;
  auto* scope = static_cast<GSSymbolTable*>(scope_);
  // A name already in this same scope is reported and the new symbol is freed. A name in an outer
  // scope is shadowed.
  if (!scope->Enter(variable)) {
    Error(declarator->line, "Variable %s already declared in this scope, line %d.", variable->name.c_str(),
          declarator->line);
    delete variable;
    return;
  }
  // Locals take consecutive slots starting at function_->c. For example, with c = 2 and a = 0 the
  // first local gets slot 2 and a becomes 1.
  variable->slot = function_->c + function_->a++;
  Annotate(declarator, variable, variable->slot);
}

} // namespace GSCompiler::semantic
