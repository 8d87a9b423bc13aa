/*
 * Checks that the tokens of a function body after its opening brace form statements the grammar
 * accepts, without building nodes. SkimBody wraps a Skimmer, a set of recursive-descent rules that
 * each consume one form and answer whether it was read. Any doubt returns false, so the full
 * parser takes over: an unknown token, nesting past kDeepest, or a name or string longer than
 * kLongestText. All rules share a two-slot look-ahead buffer, filled from the scanner only when
 * needed. Statement, Assignment, Cast and Unary also share a depth counter that Deeper raises and
 * lowers. Body succeeds only when the closing brace was consumed with no token peeked beyond it.
 */
#include "gscompiler/BodySkim.h"

#include "GSParser.hpp"
#include "gscompiler/Scanner.h"

namespace GSCompiler {

namespace {

// Deeper nesting is left to the parser, which knows the limits of its stack.
constexpr int kDeepest = 200;
// A name or a string this long might not fit a frame: the parser decides.
constexpr int kLongestText = 1024;

// A token counts as a primitive type when its number lies between KEYWORD_VOID and KEYWORD_OBJECT,
// so the grammar's numbering must keep the type keywords together in that range.
bool IsPrimitive(int token) { return token >= KEYWORD_VOID && token <= KEYWORD_OBJECT; }

// Literal tokens from CONSTANT_HEX through CONSTANT_STRING, plus true and false; the on-statement
// and Primary accept exactly these.
bool IsConstant(int token) {
  return (token >= CONSTANT_HEX && token <= CONSTANT_STRING) || token == KEYWORD_TRUE || token == KEYWORD_FALSE;
}

// All binary operators at every level at once: the skim needs no precedence, only that operands
// and operators alternate, so Binary reads them as one flat chain.
bool IsBinaryOperator(int token) {
  switch (token) {
    case KEYWORD_OR: case KEYWORD_AND: case '|': case '^': case '&': case SYMBOL_EQ: case SYMBOL_NEQ: case '<':
    case '>': case SYMBOL_LTE: case SYMBOL_GTE: case SYMBOL_LEFT_SHIFT: case SYMBOL_RIGHT_SHIFT: case '+': case '-':
    case '*': case '/': case '%':
      return true;
    default:
      return false;
  }
}

// The grammar's statements and expressions, read by recursive descent with
// two tokens of look-ahead. Each rule answers whether it read its form.
class Skimmer {
public:
  explicit Skimmer(ScriptScanner& scanner) : scanner_(scanner) {}

  // After the "{": the statements and the "}", with nothing read past it.
  bool Body() { return Compound() && count_ == 0; }

private:
  // Scoped depth guard: the constructor raises the shared counter and the destructor lowers it, so
  // every return path of a rule restores the depth. With kDeepest at 200, the 201st guard alive at
  // once fails the skim.
  class Deeper {
  public:
    explicit Deeper(int& depth) : depth_(++depth) {}
    ~Deeper() { --depth_; }
    bool TooDeep() const { return depth_ > kDeepest; }

  private:
    int& depth_;
  };

  // An over-long identifier or string becomes SYMBOL_UNKNOWN, which no rule accepts, so the skim
  // fails and the parser handles the text.
  int Read() {
    const int token = scanner_.Next();
    if ((token == IDENTIFIER || token == CONSTANT_STRING) && scanner_.Length() > kLongestText) return SYMBOL_UNKNOWN;
    return token;
  }
  // The token `ahead` places on (0 or 1), read when needed.
  int PeekAt(int ahead) {
    while (count_ <= ahead) tokens_[count_++] = Read();
    // Reading only up to `ahead` keeps count_ equal to the tokens really taken from the scanner,
    // which Body needs to be 0 at the end.
    return tokens_[ahead];
  }
  int Peek() { return PeekAt(0); }
  int PeekSecond() { return PeekAt(1); }
  // The Peek makes sure a token is there before it is dropped, so count_ never goes below 0; the
  // second slot's token moves to the front.
  void Take() {
    Peek();
    tokens_[0] = tokens_[1];
    --count_;
  }
  bool Accept(int token) {
    if (Peek() != token) return false;
    Take();
    return true;
  }

  // After a "{".
  bool Compound() {
    // The loop ends only at '}'; any token that no statement accepts ends it with false instead.
    while (Peek() != '}')
      if (!Statement()) return false;
    // The '}' is consumed here, so a nested compound returns with its own brace read and the
    // enclosing loop goes on.
    Take();
    return true;
  }

  // Chosen by the front token. An identifier needs the second token: a ':' makes a label, a name
  // or SYMBOL_OP_DIM makes a declaration, and anything else an expression.
  bool Statement() {
    const Deeper deeper(depth_);
    if (deeper.TooDeep()) return false;
    switch (Peek()) {
      case '{': Take(); return Compound();
      case IDENTIFIER:
        switch (PeekSecond()) {
          // Both the label's name and its ':' are consumed, then the labelled statement is read.
          case ':': Take(); Take(); return Statement();
          case IDENTIFIER:
          case SYMBOL_OP_DIM: return Declaration();
          default: return ExpressionStatement();
        }
      // A case value is read as a binary expression, not an assignment.
      case KEYWORD_CASE: Take(); return Binary(nullptr) && Accept(':') && Statement();
      case KEYWORD_DEFAULT: Take(); return Accept(':') && Statement();
      case KEYWORD_ON:
        Take();
        // Two constants separated by a comma, then either ':' or a comma, a unary target and ':'.
        if (!Constant() || !Accept(',') || !Constant()) return false;
        if (Accept(':')) return Statement();
        return Accept(',') && Unary() && Accept(':') && Statement();
      case KEYWORD_IF:
        Take();
        if (!Accept('(') || !Expression() || !Accept(')') || !Statement()) return false;
        // The innermost if tries the else first, so an else binds to the nearest if.
        return !Accept(KEYWORD_ELSE) || Statement();
      case KEYWORD_SWITCH: Take(); return Accept('(') && Expression() && Accept(')') && Accept('{') && Compound();
      // wait takes empty parentheses and a braced block only.
      case KEYWORD_WAIT: Take(); return Accept('(') && Accept(')') && Accept('{') && Compound();
      case KEYWORD_WHILE: Take(); return Accept('(') && Expression() && Accept(')') && Statement();
      case KEYWORD_FOR:
        Take();
        // The first two clauses are expression statements, each with its ';' and possibly empty;
        // the third is optional before ')'.
        if (!Accept('(') || !ExpressionStatement() || !ExpressionStatement()) return false;
        if (Accept(')')) return Statement();
        return Expression() && Accept(')') && Statement();
      case KEYWORD_GOTO: Take(); return Accept(IDENTIFIER) && Accept(';');
      case KEYWORD_CONTINUE:
      case KEYWORD_BREAK: Take(); return Accept(';');
      case KEYWORD_RETURN: Take(); return Accept(';') || (Expression() && Accept(';'));
      default:
        // Other type keywords open a declaration; everything else is tried as an expression
        // statement.
        if (IsPrimitive(Peek())) return Declaration();
        return ExpressionStatement();
    }
  }

  bool ExpressionStatement() { return Accept(';') || (Expression() && Accept(';')); }

  // A type, then one or more names separated by commas, each with an optional '=' value read as a
  // binary expression, ended by ';'.
  bool Declaration() {
    if (!TypeSpecifier()) return false;
    do {
      if (!Accept(IDENTIFIER)) return false;
      if (Accept('=') && !Binary(nullptr)) return false;
    } while (Accept(','));
    return Accept(';');
  }

  // A type keyword or a class name, optionally followed by SYMBOL_OP_DIM.
  bool TypeSpecifier() {
    if (!IsPrimitive(Peek()) && Peek() != IDENTIFIER) return false;
    Take();
    Accept(SYMBOL_OP_DIM);
    return true;
  }

  bool Constant() {
    if (!IsConstant(Peek())) return false;
    Take();
    return true;
  }

  // An argument list is the same: assignments separated by commas.
  bool Expression() {
    do {
      if (!Assignment()) return false;
    } while (Accept(','));
    return true;
  }

  // Only a unary expression takes "=".
  bool Assignment() {
    const Deeper deeper(depth_);
    if (deeper.TooDeep()) return false;
    bool unary = false;
    if (!Binary(&unary)) return false;
    // '=' is taken only after a lone unary operand: 'a = b' is read, but 'a + b = c' and '(int)a =
    // b' stop before the '='. The right side recurses, so 'a = b = c' chains.
    if (!unary || !Accept('=')) return true;
    return Assignment();
  }

  // Sets `unary` when the operand stood alone as a unary expression.
  bool Binary(bool* unary) {
    // Only the first operand can report being unary, and `alone` stays true only when no operator
    // followed it. So '-x' counts as unary, but 'x * y' does not.
    bool operandUnary = false;
    if (!Cast(&operandUnary)) return false;
    bool alone = true;
    while (IsBinaryOperator(Peek())) {
      Take();
      alone = false;
      if (!Cast(nullptr)) return false;
    }
    if (unary != nullptr) *unary = alone && operandUnary;
    return true;
  }

  bool Cast(bool* unary) {
    const Deeper deeper(depth_);
    if (deeper.TooDeep()) return false;
    if (unary != nullptr) *unary = false;
    // A '(' followed by a type keyword is a cast; a '(' followed by anything else is left to
    // Primary as a parenthesised expression.
    if (Peek() == '(' && IsPrimitive(PeekSecond())) {
      Take();
      Take();
      Accept(SYMBOL_OP_DIM);
      return Accept(')') && Cast(nullptr);
    }
    // The cast<T> form, where T may also be a class name.
    if (Accept(KEYWORD_CAST)) return Accept('<') && TypeSpecifier() && Accept('>') && Cast(nullptr);
    // Only this path marks the operand unary; both cast forms leave it false.
    if (unary != nullptr) *unary = true;
    return Unary();
  }

  bool Unary() {
    const Deeper deeper(depth_);
    if (deeper.TooDeep()) return false;
    switch (Peek()) {
      case SYMBOL_INC:
      // ++ and -- apply to a unary expression, while the prefix signs apply to a cast expression.
      case SYMBOL_DEC: Take(); return Unary();
      case '+':
      case '-':
      case '~':
      case '!': Take(); return Cast(nullptr);
      default: return Postfix();
    }
  }

  bool Postfix() {
    if (!Primary()) return false;
    for (;;) {
      switch (Peek()) {
        case '[':
          Take();
          // Four index forms are read: '[a]', '[,b]', '[a,]' and '[a,b]', each part being an
          // assignment.
          if (Accept(',')) {
            if (!Assignment() || !Accept(']')) return false;
          } else if (!Assignment()) {
            return false;
          } else if (Accept(',')) {
            if (!Accept(']') && (!Assignment() || !Accept(']'))) return false;
          } else if (!Accept(']')) {
            return false;
          }
          break;
        case '(':
          Take();
          // A call takes empty parentheses or an argument list.
          if (!Accept(')') && (!Expression() || !Accept(')'))) return false;
          break;
        case '.':
          Take();
          if (Accept(IDENTIFIER)) break;
          // After '.', besides a member name, only size(), isclass(name) and copy(value) are read.
          if (Accept(KEYWORD_SIZE)) {
            if (!Accept('(') || !Accept(')')) return false;
          } else if (Accept(KEYWORD_ISCLASS)) {
            if (!Accept('(') || !Accept(IDENTIFIER) || !Accept(')')) return false;
          } else if (Accept(KEYWORD_COPY)) {
            if (!Accept('(') || !Assignment() || !Accept(')')) return false;
          } else {
            return false;
          }
          break;
        case SYMBOL_INC:
        case SYMBOL_DEC: Take(); break;
        default: return true;
      }
    }
  }

  bool Primary() {
    const int token = Peek();
    if (token == IDENTIFIER || token == KEYWORD_ME || token == KEYWORD_NULL || IsConstant(token)) {
      Take();
      return true;
    }
    // new takes a type keyword or class name, followed either by parentheses with optional
    // arguments or by a bracketed size expression.
    if (Accept('(')) return Expression() && Accept(')');
    if (!Accept(KEYWORD_NEW)) return false;
    if (!IsPrimitive(Peek()) && Peek() != IDENTIFIER) return false;
    Take();
    if (Accept('(')) return Accept(')') || (Expression() && Accept(')'));
    return Accept('[') && Expression() && Accept(']');
  }

  ScriptScanner& scanner_;
  // tokens_[0] is the front token and tokens_[1] the one after it; count_ says how many are
  // filled, from 0 to 2.
  int tokens_[2] = {};
  int count_ = 0;
  int depth_ = 0;
};

} // namespace

// Each call builds its own Skimmer, so look-ahead and depth never carry over from one body to the
// next.
bool SkimBody(ScriptScanner& scanner) { return Skimmer(scanner).Body(); }

} // namespace GSCompiler
