#pragma once
// Turns the annotated syntax tree of the root script into the classes and
// byte code of the library.
#include <memory>

#include "gscompiler/CodeBuffer.h"
#include "gscompiler/CompileContext.h"
#include "gscompiler/MessageSink.h"
#include "gscompiler/Semantic.h"
#include "gscompiler/SyntaxNode.h"

namespace GSCompiler {

// Lays out and generates every class that the root script declares into
// context.classes; false on an internal error or a failing function.
bool GenerateLibraryCode(CompileContext& context);

class Generator;

// The same generation while the root script's checks run (CheckSemantics'
// `members`): each function as soon as its body is checked, so that its
// nodes can go before the next body is parsed. It stops at the first error
// of the checks or failure of its own; the messages of a failure are held
// back, as the checks might still find errors, which come alone.
class GenerationInTurn : public CheckedMembers {
public:
  explicit GenerationInTurn(CompileContext& context);
  ~GenerationInTurn() override;
  GenerationInTurn(const GenerationInTurn&) = delete;
  GenerationInTurn& operator=(const GenerationInTurn&) = delete;

  void ClassBegins(SyntaxNode* declaration) override;
  void Member(SyntaxNode* declaration) override;
  void ClassEnds() override;
  // Once the checks found no error: what GenerateLibraryCode answers, and
  // the messages held back are queued.
  bool Finish();

private:
  // Runs one step of the generation with its messages held back.
  template <typename Step>
  void Run(Step step);

  CompileContext& context_;
  std::unique_ptr<Generator> generator_;
  MessageSink held_;
  bool failed_ = false;
};

} // namespace GSCompiler
