// Constant folding: an operator over constant operands becomes the constant
// it computes.
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "gscompiler/SemanticChecker.h"
#include "gscompiler/Types.h"

namespace GSCompiler::semantic {

namespace {

bool Truth(const Constant& v, bool& truth) {
  // Bool and int use the integer field and float uses the float field. Any other type, such as a
  // string, returns false so the caller skips folding.
  if (v.type == kTypeBool || v.type == kTypeInt) truth = v.i != 0;
  else if (v.type == kTypeFloat) truth = v.f != 0;
  else return false;
  return true;
}

// Ints are widened so mixed operands fold in float, as Arithmetic typed them.
float AsFloat(const Constant& v) { return v.type == kTypeFloat ? v.f : static_cast<float>(v.i); }

// Truncates to 32 bits modulo 2^32. For example, INT_MAX + 1 computed as 2147483648 wraps to
// INT_MIN.
int32_t Wrap(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

} // namespace

void Checker::MakeConstant(SyntaxNode* node, const Constant& value) {
  // Rewrites the node in place as a constant. Children, text and symbol annotation are cleared so
  // no later pass reads the folded operands.
  node->kind = kExprConstant;
  node->nodeClass = NodeClass::Expression;
  for (SyntaxNode*& child : node->child) child = nullptr;
  node->text = nullptr;
  node->number = 0;
  Annotate(node, nullptr);
  switch (value.type) {
    case kTypeBool: node->subKind = kConstBool; node->number = value.i; break;
    case kTypeInt: node->subKind = kConstInt; node->number = value.i; break;
    // A float constant keeps its bit pattern in the int32 number field rather than a converted
    // value.
    case kTypeFloat: node->subKind = kConstFloat; node->number = std::bit_cast<int32_t>(value.f); break;
    default: node->subKind = kConstString; node->text = value.s; break;
  }
  SetType(node, value.type);
}

// Computes an operator over constant operands the way the runtime does;
// what the runtime would fault on (a division by zero) is left to it.
void Checker::Fold(SyntaxNode* node) {
  const int32_t op = node->subKind;
  const bool unary = IsUnary(op);
  // Folding needs every operand to be a constant already. Nested expressions fold bottom-up
  // because children are left first.
  if (!IsConstant(node->child[0]) || (!unary && !IsConstant(node->child[1]))) return;
  const Constant l = ConstantOf(node->child[0]);
  const Constant r = unary ? Constant{kTypeNone} : ConstantOf(node->child[1]);
  // The result type comes from the operator typing already set on the node by LeaveOperator.
  Constant out{node->type};
  if (unary) {
    switch (op) {
      case kOpPlus: out = l; break;
      case kOpMinus:
        // Negation goes through 64 bits and wraps, so -INT_MIN folds to INT_MIN.
        if (l.type == kTypeInt) out.i = Wrap(-int64_t{l.i});
        else out.f = -l.f;
        break;
      case kOpComplement: out.i = ~l.i; break;
      case kOpNot: {
        bool truth;
        if (!Truth(l, truth)) return;
        out.i = !truth;
        break;
      }
      default: return;
    }
    return MakeConstant(node, out);
  }
  const bool anyString = l.type == kTypeString || r.type == kTypeString;
  switch (op) {
    case kOpAdd:
    case kOpSub:
    case kOpMul:
    case kOpDiv:
    case kOpMod:
      if (out.type == kTypeString) {
        // Only string + string is joined here; a number's text form is left to the runtime. The
        // joined text is copied into the pool, and the node stays unfolded if the copy fails.
        if (l.type != kTypeString || r.type != kTypeString) return;  // number texts are the runtime's
        const std::string joined = std::string(l.s) + r.s;
        out.s = unit_.pool.Frames().StrDup(joined.c_str());
        if (out.s == nullptr) return;
      } else if (out.type == kTypeFloat) {
        // For example, 7 / 2.0 folds to 3.5f, and % uses fmod on floats.
        const float a = AsFloat(l), b = AsFloat(r);
        out.f = op == kOpAdd ? a + b : op == kOpSub ? a - b : op == kOpMul ? a * b : op == kOpDiv ? a / b
                                                                                               : std::fmod(a, b);
      } else {
        // Division or remainder by zero, and INT_MIN / -1 whose quotient does not fit, stay
        // unfolded for the runtime.
        if ((op == kOpDiv || op == kOpMod) && (r.i == 0 || (l.i == INT_MIN && r.i == -1))) return;
        const int64_t a = l.i, b = r.i;
        // Add, subtract and multiply are done in 64 bits and then wrapped. Quotient and remainder
        // use the 32-bit values and truncate toward zero.
        out.i = op == kOpAdd ? Wrap(a + b) : op == kOpSub ? Wrap(a - b) : op == kOpMul ? Wrap(a * b)
                                                         : op == kOpDiv ? l.i / r.i : l.i % r.i;
      }
      break;
    // The shift count is masked to 0..31, so x << 33 folds as x << 1. Shifting as unsigned lets
    // bits wrap out.
    case kOpShiftLeft: out.i = static_cast<int32_t>(static_cast<uint32_t>(l.i) << (r.i & 31)); break;
    // The count is masked as for left shifts.
    case kOpShiftRight: out.i = l.i >> (r.i & 31); break;
    case kOpAnd: out.i = l.i & r.i; break;
    case kOpXor: out.i = l.i ^ r.i; break;
    case kOpOr: out.i = l.i | r.i; break;
    case kOpLess:
    case kOpGreater:
    case kOpLessEqual:
    case kOpGreaterEqual:
    case kOpEqual:
    case kOpNotEqual: {
      int order;
      // A string compared with a number is not folded. Two strings order by strcmp.
      if (anyString) {
        if (l.type != kTypeString || r.type != kTypeString) return;
        order = std::strcmp(l.s, r.s);
      } else if (l.type == kTypeFloat || r.type == kTypeFloat) {
        const float a = AsFloat(l), b = AsFloat(r);
        // NaN operands are left unfolded.
        if (std::isnan(a) || std::isnan(b)) return;
        order = a < b ? -1 : a > b ? 1 : 0;
      } else {
        order = l.i < r.i ? -1 : l.i > r.i ? 1 : 0;
      }
      const bool truth = op == kOpLess ? order < 0 : op == kOpGreater ? order > 0 : op == kOpLessEqual ? order <= 0
                         : op == kOpGreaterEqual ? order >= 0 : op == kOpEqual ? order == 0 : order != 0;
      out.i = truth;
      break;
    }
    case kOpLogicalAnd:
    case kOpLogicalOr: {
      bool a, b;
      // Logical operators fold only when both sides have a truth value. Both sides are already
      // constants, so no short-circuit is needed.
      if (!Truth(l, a) || !Truth(r, b)) return;
      out.i = op == kOpLogicalAnd ? (a && b) : (a || b);
      break;
    }
    default: return;
  }
  MakeConstant(node, out);
}

} // namespace GSCompiler::semantic
