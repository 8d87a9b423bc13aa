// Function bodies parsed again one at a time, each checked and generated in
// turn and then dropped, against whole trees kept to the end: the same stage,
// the same messages in the same order and the same library bytes, and no
// body's nodes or texts stay behind.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gscompiler/BodySkim.h"
#include "gscompiler/LibraryWriter.h"
#include "gscompiler/Parser.h"
#include "gscompiler/Scanner.h"
#include "tests/gscompiler/CompileText.h"

namespace GSCompiler {
namespace {

struct Outcome {
  CompileStage stage;
  std::string messages;
  std::string library;
};

Outcome CompileWith(const std::vector<SourceText>& scripts, bool bodiesLater) {
  TextCompiler compiler;
  CompileContext context;
  MessageSink sink;
  Outcome out{compiler.Compile(context, scripts, &sink, bodiesLater), "", ""};
  if (out.stage == CompileStage::Done) {
    CodeBuffer library(CodeBuffer::kLibraryStep);
    if (WriteLibrary(library, context, &sink, "k.gs"))
      out.library.assign(reinterpret_cast<const char*>(library.Data()), library.Length());
  }
  for (uint32_t i = 0; i < sink.Count(); ++i) out.messages += std::string(sink.At(i)) + "|";
  return out;
}

// Declarations, initialisers and bodies that share string constants (their
// ids count in order of first use), defines read in bodies, folding, nested
// blocks, labels, switch and wait, calls across classes and into an include.
const char* const kBase =
    "class Base {\n"
    "  public string name = \"base\";\n"
    "  public int Count(int a) { /* a comment\n spanning lines */ return a + 1; }\n"
    "  void Spare();\n"
    "  void Spare() { int[\n] list = new int[3]; list[0] = 1; }\n"
    "};\n";
const char* const kRoot =
    "include \"base.gs\"\n"
    "class Alpha isclass Base {\n"
    "  define string Tag = \"ta\" + \"g\";\n"
    "  string label = \"alpha\";\n"
    "  public int Count(int a) {\n"
    "    switch (a) {\n"
    "      case 3: { string s = Tag + \"x\"; return 30; }\n"
    "      case 1: return 10;\n"
    "      default: return inherited(a);\n"
    "    }\n"
    "  }\n"
    "  public void Loop() {\n"
    "    int i = 0;\n"
    "  again:\n"
    "    if (++i < 10) goto again;\n"
    "    while (i > 0) { i = i / 2; if (i == 3) continue; }\n"
    "  }\n"
    "  void Later();\n"
    "  int Plain() { }\n"
    "  void Later() { label = label + Tag + \"alpha\"; }\n"
    "};\r\n"
    "class Beta {\r\n"
    "  Alpha other;\r\n"
    "  void Run() {\r\n"
    "    wait() {\r\n"
    "      on \"Train\", \"Stop\": other = null;\r\n"
    "      on \"Train\", \"Go\": break;\r\n"
    "    }\r\n"
    "    other.Loop(); other.Count(2);\r\n"
    "  }\r\n"
    "};\r\n";

TEST(BodiesLaterTest, SameStageMessagesAndLibraryAsWholeTrees) {
  struct Case {
    const char* what;
    std::vector<SourceText> scripts;
    CompileStage stage;
  };
  const Case cases[] = {
      {"a library with an include", {{"k.gs", kRoot}, {"base.gs", kBase}}, CompileStage::Done},
      {"errors in several bodies, with their lines",
       {{"k.gs", "class K {\n void f() {\n int i;\n i = \"x\";\n }\n int g() {\n\n return undefinedName;\n }\n"
                 " void h() { string s; s = 1 - \"a\"; }\n};\n"}},
       CompileStage::Check},
      {"an error in an included script's body",
       {{"k.gs", "include \"i.gs\"\nclass K isclass I { };\n"}, {"i.gs", "class I {\n void f() { x = 1; }\n};\n"}},
       CompileStage::Check},
      {"a generation failure alone: its message",
       {{"k.gs", "class K {\n void f() {\n goto x;\n }\n void g() { }\n};\n"}}, CompileStage::Generate},
      {"a generation failure, then a check error: the check's messages alone",
       {{"k.gs", "class K {\n void f() {\n goto x;\n }\n void g() {\n int i = \"s\";\n }\n};\n"}},
       CompileStage::Check},
      {"a prototype never implemented, then a check error",
       {{"k.gs", "class K {\n void p();\n void g() {\n int i = \"s\";\n }\n};\n"}}, CompileStage::Check},
      {"a prototype never implemented", {{"k.gs", "class K {\n void p();\n void g() { }\n};\n"}},
       CompileStage::Generate},
      {"a syntax error in the second body",
       {{"k.gs", "class K {\n void f() { }\n void g() {\n int i = ;\n }\n};\n"}}, CompileStage::Parse},
      {"a name in a body too long for a frame",
       {{"k.gs", "class K {\n void f() {\n int " + std::string(3000, 'n') + ";\n }\n};\n"}}, CompileStage::Parse},
      {"a body too deep to skim, and a long name that fits",
       {{"k.gs", "class K {\n int f() {\n return " + std::string(300, '(') + "1" + std::string(300, ')') +
                     ";\n }\n void g() {\n int " + std::string(2000, 'n') + " = f();\n }\n};\n"}},
       CompileStage::Done},
      {"an unfinished body at the end", {{"k.gs", "class K {\n void f() {\n int i;\n"}}, CompileStage::Parse},
      {"a block in a class where no body may start",
       {{"k.gs", "class K {\n int m = (1)\n {\n int k;\n }\n};\n"}}, CompileStage::Parse},
      {"a body that ends inside a comment",
       {{"k.gs", "class K {\n void f() {\n /* a */ x /\n /* never closed\n"}}, CompileStage::Parse},
      {"a block between members", {{"k.gs", "class K {\n void f() { }\n {\n int k;\n }\n};\n"}}, CompileStage::Parse},
      // A body's parse answers the tokens its skim kept: a gap or a token
      // too long for a token's unit, and the lines after them.
      {"far-apart and long tokens, then errors on their lines",
       {{"k.gs", "class K {\n void f() {\n int i; /*" + std::string(300, '\n') + "*/ i = \"x\";\n int[" +
                     std::string(70000, ' ') + "\n] a; i = 'c" + std::string(70000, 'c') + "' + \"y\";\n }\n};\n"}},
       CompileStage::Check},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome whole = CompileWith(c.scripts, false);
    const Outcome later = CompileWith(c.scripts, true);
    EXPECT_EQ(whole.stage, c.stage) << whole.messages;
    EXPECT_EQ(later.stage, whole.stage);
    EXPECT_EQ(later.messages, whole.messages);
    EXPECT_EQ(later.library, whole.library);
    EXPECT_EQ(whole.library.empty(), c.stage != CompileStage::Done);
  }
}

// A body is skimmed only when the grammar certainly takes it; anything
// else is left to the parser, which reports what is wrong.
TEST(BodiesLaterTest, SkimmedBodiesAreThoseTheGrammarTakes) {
  struct Case {
    const char* body;
    bool skimmed;
  };
  const Case cases[] = {
      {"{ }", true},
      {"{ int a, b = 2 + 3; K k; K[] ks; string[\n] s; x: ; a = b = -c; { ; } }", true},
      {"{ if (a) if (b) x(); else y(); while (a and b or !c) a--; for (;;) break; for (i = 0; i < 3; i++) continue; }",
       true},
      {"{ switch (a) { case 1 + 2: default: return; } wait() { on \"a\", \"b\": ; on \"c\", \"d\", k.m: break; } }",
       true},
      {"{ goto x; return a[1] + a[,2].size() + s[1,] + s[1,2]; }", true},
      {"{ a = (int) b + (float[]) c + cast<K> d + cast<K[]> e + (a); ++a = --b; -a = 1; }", true},
      {"{ a.b.c(1, 2)(3); k.isclass(K); k.copy(j); new K(); new int[3, 4]; new K(a); me.x = null; 'c'; 0x1F; 1.5f; }",
       true},
      // Not the grammar's: the parser must see them.
      {"{ a + b = c; }", false},
      {"{ (int) a = 1; }", false},
      {"{ int a = b = 1; }", false},
      {"{ x }", false},
      {"{ a[]; }", false},
      {"{ new int[]; }", false},
      {"{ on \"a\", \"b\", (int) k: ; }", false},
      {"{ if (a) else b; }", false},
      {"{ int a; ", false},
      {"{ @ }", false},
      {"{ class K { }; }", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    ScriptScanner scanner(c.body, std::strlen(c.body));
    ASSERT_EQ(scanner.Next(), '{');
    EXPECT_EQ(SkimBody(scanner), c.skimmed);
    if (c.skimmed) {
      EXPECT_EQ(scanner.Next(), 0);  // nothing read past the "}"
    }
    // The parser agrees.
    const std::string script = std::string("class K {\n void f() ") + c.body + "\n};\n";
    CompileUnit unit;
    EXPECT_EQ(ParseText(unit, script.data(), script.size()) == 0, c.skimmed);
  }
  // A name that might not fit a frame is left to the parser, and so is deep
  // nesting.
  const std::string left[] = {"{ int " + std::string(1500, 'n') + "; }",
                              "{ a = \"" + std::string(1500, 's') + "\"; }",
                              "{ a = " + std::string(300, '(') + "1" + std::string(300, ')') + "; }"};
  for (const std::string& body : left) {
    ScriptScanner scanner(body.data(), body.size());
    ASSERT_EQ(scanner.Next(), '{');
    EXPECT_FALSE(SkimBody(scanner));
  }
}

// The nodes and texts the unit keeps are those of its declarations: bodies
// a hundred times longer leave exactly as many behind, and no scope of
// locals stays.
TEST(BodiesLaterTest, NoBodyStaysInTheUnit) {
  auto script = [](int statements) {
    std::string text = "class K {\n int m = 1;\n";
    for (int f = 0; f < 20; ++f) {
      text += " int f" + std::to_string(f) + "(int a) {\n";
      for (int i = 0; i < statements; ++i) text += "  m = m + a * " + std::to_string(i) + "; string s" + std::to_string(i) + ";\n";
      text += "  return m;\n }\n";
    }
    return text + "};\n";
  };
  struct Kept {
    unsigned nodes;
    uint64_t texts;
    std::size_t scopes;
  };
  auto kept = [](const std::string& text, bool bodiesLater) {
    TextCompiler compiler;
    CompileContext context;
    MessageSink sink;
    EXPECT_EQ(compiler.Compile(context, {{"k.gs", text}}, &sink, bodiesLater), CompileStage::Done);
    return Kept{context.root.pool.BlocksInUse(), context.root.pool.Frames().BytesGiven(), context.symbols.ScopeCount()};
  };
  const Kept shortBodies = kept(script(1), true);
  const Kept longBodies = kept(script(100), true);
  EXPECT_EQ(longBodies.nodes, shortBodies.nodes);
  EXPECT_EQ(longBodies.texts, shortBodies.texts);
  EXPECT_EQ(longBodies.scopes, 0u);
  // Whole trees keep every body, and the scopes their nodes point to.
  const Kept whole = kept(script(100), false);
  EXPECT_GT(whole.nodes, 20 * longBodies.nodes);
  EXPECT_EQ(whole.scopes, 20u);
}

} // namespace
} // namespace GSCompiler
