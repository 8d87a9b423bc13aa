#pragma once
// Compiles scripts held in memory into a compile context the way the driver
// compiles a library: the root script is dependent 0, each further script an
// include compiled before the root's checks, in order; then the code is
// generated. With `bodiesLater` each function body is parsed again for its
// checks and generated right after them, as the driver does; without, the
// whole trees are kept and generated at the end. Shared by the tests, the
// fuzz target and the bench.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "gscompiler/CodeGen.h"
#include "gscompiler/CompileContext.h"
#include "gscompiler/Parser.h"
#include "gscompiler/Semantic.h"

namespace GSCompiler {

enum class CompileStage { Parse, Check, Generate, Done };

struct SourceText {
  const char* name;  // the bare file name, lower case
  std::string text;
  uint32_t textCrc = 0;
  uint32_t nameCrc = 0;
};

class TextCompiler {
public:
  // How far the library got; messages go to `sink`.
  CompileStage Compile(CompileContext& context, const std::vector<SourceText>& scripts, MessageSink* sink,
                       bool bodiesLater = false) {
    context.Reset();
    includes_.clear();
    for (size_t i = 0; i < scripts.size(); ++i) {
      CompileUnit& unit = i == 0 ? context.root : includes_.emplace_back();
      unit.bodiesLater = bodiesLater;
      unit.text.assign(scripts[i].text.begin(), bodiesLater ? scripts[i].text.end() : scripts[i].text.begin());
      const char* text = bodiesLater ? reinterpret_cast<const char*>(unit.text.data()) : scripts[i].text.data();
      unit.symbols = &context.symbols;
      unit.name = scripts[i].name;
      unit.sink = sink;
      unit.textCrc = scripts[i].textCrc;
      unit.nameCrc = scripts[i].nameCrc;
      unit.errors = 0;
      unit.tree = nullptr;
      if (ParseText(unit, text, scripts[i].text.size()) != 0 || unit.tree == nullptr)
        return CompileStage::Parse;
      if (context.symbols.EnterDependent(unit.name, unit.textCrc, unit.nameCrc, context.dependentCount++) == nullptr)
        return CompileStage::Check;
    }
    for (size_t i = 1; i <= includes_.size(); ++i)
      if (!Check(context, includes_[i - 1], true)) return CompileStage::Check;
    GenerationInTurn inTurn(context);
    if (!Check(context, context.root, false, bodiesLater ? &inTurn : nullptr)) return CompileStage::Check;
    CompileUnit* previous = gCurrentUnit;
    gCurrentUnit = &context.root;
    const bool generated = bodiesLater ? inTurn.Finish() : GenerateLibraryCode(context);
    gCurrentUnit = previous;
    return generated ? CompileStage::Done : CompileStage::Generate;
  }

private:
  static bool Check(CompileContext& context, CompileUnit& unit, bool included, CheckedMembers* members = nullptr) {
    GSDependentSymbol* script = context.symbols.FindDependent(unit.name);
    if (script == nullptr || !context.symbols.ResolveScript(script)) return false;
    context.symbols.SetCurrentScript(script);
    unit.errors = 0;
    return CheckSemantics(unit, included, nullptr, members) == 0;
  }

  std::deque<CompileUnit> includes_;
};

} // namespace GSCompiler
