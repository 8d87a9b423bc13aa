/*
 * Tests the command-line driver through RunCommandLine and the pieces it uses: argument handling,
 * the usage and language document, message printing and the build log, include folders, the CRC,
 * the source search, library file names, name buffers and the reports of failed runs. RunLine runs
 * a whole command line and returns what it printed, WriteScrambled turns plain scripts into .gse
 * files through ScriptFile, and WalkFile reads a written library back through GslWalker.
 * Includes() is a list shared across runs and tests, so the tests that depend on it clear it
 * before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Vak/Bexlorn/File.h"
#include "gscompiler/Driver.h"
#include "gscompiler/GSCClass.h"
#include "gscompiler/GSSymbol.h"
#include "gscompiler/ScriptFile.h"
#include "tests/gscompiler/GslWalker.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using namespace GSCompiler;
using platform::test::TempFolder;

// The run's return value, which is the error count, and everything written to standard output
// during the run.
struct Printed {
  int result;
  std::string printed;
};

// Arguments are taken by value so argv can point into the strings' own writable buffers, which
// live until the call returns; a program path is put in front as argv[0].
Printed RunLine(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "/opt/velmar/bin/VelmarUtil");
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // Capture starts before the run so the usage, the document and any printed messages all come
  // back in `printed`.
  testing::internal::CaptureStdout();
  const int result = RunCommandLine(static_cast<int>(argv.size()), argv.data());
  return {result, testing::internal::GetCapturedStdout()};
}

// Compared whole and byte for byte with the output of every run that gets no usable source, blank
// lines included.
const char* const kUsage =
    "MOXEL VozoVavuri Compiler V1.02\n"
    "\n"
    "VelmarUtil returns number of compile errors\n"
    "VelmarUtil <option> <option>..\n"
    "where <option> is one of the following\n"
    "\n"
    "<-d> print documentation, u might wanna pipe it to a text document =)\n"
    "<-s> silent\n"
    "<-bfilename> dump the build info (compile log) to file\n"
    "<-ppathname> output path\n"
    "<-ofilename> output library filename\n"
    "<filename> input source file\n"
    "<-ipathname> additional include path\n";

// Packs `text` as "<path>.gse" through a plain file that is removed again.
void WriteScrambled(const TempFolder& dir, const std::string& path, const std::string& text) {
  // The plain copy is written only so ScriptFile can load it, and it is removed afterwards, so the
  // folder holds only the scrambled form.
  dir.WriteFile(path + ".tmp.gs", text);
  ScriptFile script;
  ASSERT_TRUE(script.Load(nullptr, (dir / (path + ".tmp.gs")).c_str()));
  ASSERT_TRUE(script.Save(nullptr, (dir / (path + ".gse")).c_str()));
  std::filesystem::remove(dir / (path + ".tmp.gs"));
}

// Arguments without a source print the usage and return 1, an empty argument counting as a source
// that is missing; -d prints the document and returns 0 wherever it stands, and no source is
// compiled then.
TEST(DriverTest, CommandLineWithoutASourcePrintsTheUsageOrTheDocument) {
  TempFolder dir;
  dir.WriteFile("a.gs", "class {");
  // The document is printed with one newline after it.
  const std::string document = std::string(LanguageDocument()) + "\n";
  struct Case {
    std::vector<std::string> arguments;
    int result;
    std::string printed;
  };
  const Case cases[] = {
      {{}, 1, kUsage},
      {{"-s", "-c", "-t", "-l", "-o", "-", "-x", "-ifolder"}, 1, kUsage},
      {{""}, 1, kUsage},
      {{dir / "a.gs", ""}, 1, kUsage},  // the last source wins, and it is empty
      {{"-d"}, 0, document},
      {{dir / "a.gs", "-d", "-s"}, 0, document},  // the source is not compiled
      {{"-s", "-d", dir / "a.gs"}, 0, document},
  };
  for (const Case& c : cases) {
    std::string line;
    // Each argument is bracketed so that empty ones still show as [] in a failure message.
    for (const std::string& argument : c.arguments) line += "[" + argument + "]";
    const Printed run = RunLine(c.arguments);
    EXPECT_EQ(run.result, c.result) << line;
    EXPECT_EQ(run.printed, c.printed) << line;
  }
  // A lower bound on the built-in text's length that does not depend on the data file being found.
  EXPECT_GT(std::string(LanguageDocument()).size(), 45000u);
}

// The text is kept in data/ and built into the program: every byte of the
// file, line ends and the last newline too, and nothing after it.
TEST(DriverTest, TheDocumentIsItsDataFileByteForByte) {
  // The file named by the macro GSC_DOCUMENT is read in binary so its line ends are compared
  // unchanged.
  std::ifstream in(GSC_DOCUMENT, std::ios::binary);
  ASSERT_TRUE(in) << GSC_DOCUMENT;
  const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(std::string(LanguageDocument()), file);
}

// -b appends to a log that already exists, and -s stops the printing but not the logging, so the
// second run leaves the same messages in the log twice.
TEST(DriverTest, MessagesArePrintedAtTheEndAndAppendedToTheBuildLog) {
  TempFolder dir;
  dir.WriteFile("build.log", "earlier\n");
  const std::string log = "-b" + dir / "build.log";
  const std::string missing = dir / "y.gs";
  // The message names only the bare file name, not its folder, and is followed by a blank line and
  // then the build's result.
  const std::string messages = "Could not read file  y.gs.\n\nBuild Failed...\n";

  Printed run = RunLine({"-s", log, missing});
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.printed, "");
  EXPECT_EQ(dir.ReadFile("build.log"), "earlier\n" + messages);

  run = RunLine({log, missing});
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.printed, messages);
  EXPECT_EQ(dir.ReadFile("build.log"), "earlier\n" + messages + messages);

  // The last source wins; a parse error is the script's.
  dir.WriteFile("bad.gs", "class A {};\nclass {");
  run = RunLine({"-o", missing, dir / "bad.gs"});
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.printed, "bad.gs(2) : parse error, line 2\n\nBuild Failed...\n");
}

// The 300-character folder is dropped, so the list holds the source's own folder with a trailing
// slash first and then dir/inc; the list is read after the run because it outlives it.
TEST(DriverTest, IncludeFoldersThatDoNotFitAreNotAdded) {
  TempFolder dir;
  RunLine({"-i" + std::string(300, 'f'), "-i" + dir / "inc", dir / "missing.gs"});
  ASSERT_EQ(Includes().size(), 2u);
  EXPECT_EQ(std::string(Includes()[0].path), dir.Path().string() + "/");
  EXPECT_EQ(std::string(Includes()[1].path), dir / "inc");
}

// 0xCBF43926 is the standard check value of the reflected CRC-32 for "123456789", and no bytes
// give 0.
TEST(DriverTest, CrcIsTheReflectedVariant) {
  EXPECT_EQ(ReflectedCrc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(ReflectedCrc32("", 0), 0u);
}

TEST(DriverTest, SearchTriesBothFormsInEachFolderBeforeTheNext) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> plain;  // file, text
    std::vector<std::pair<std::string, std::string>> scrambled;
    std::vector<std::string> folders;  // relative to the test folder; "" is the test folder as the current one
    const char* script;
    std::string expected;  // the text read; empty: nothing found
  };
  const Case cases[] = {
      {"scrambled in the first beats plain in the second", {{"two/x.gs", "class Plain2 {};"}},
       {{"one/x", "class Scrambled1 {};"}}, {"one", "two"}, "x.gs", "class Scrambled1 {};"},
      {"plain before scrambled in one folder", {{"one/x.gs", "class Plain1 {};"}},
       {{"one/x", "class Scrambled1 {};"}}, {"one", "two"}, "x.gs", "class Plain1 {};"},
      {"the second folder's scrambled form", {}, {{"two/x", "class Scrambled2 {};"}}, {"one", "two"}, "X.GS",
       "class Scrambled2 {};"},
      {"a path below a folder", {{"one/sub/x.gs", "class Sub {};"}}, {}, {"one"}, "sub/x.gs", "class Sub {};"},
      {"an empty folder is the current one", {{"x.gs", "class Here {};"}}, {}, {""}, "x.gs", "class Here {};"},
      {"nowhere", {{"three/x.gs", "class Elsewhere {};"}}, {}, {"one", "two"}, "x.gs", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    for (const auto& [file, text] : c.plain) dir.WriteFile(file, text);
    for (const auto& [file, text] : c.scrambled) WriteScrambled(dir, file, text);
    // "one" is created in every case so a case that puts nothing there still searches a folder
    // that exists.
    std::filesystem::create_directories(dir / "one");
    // The working folder is changed so that an empty folder entry means the test folder; it is
    // restored right after the search, before any check can leave the loop.
    Vak::File::Path saved;
    Vak::File::GetCwd(saved);
    Vak::File::ChDir(dir.Path().c_str());
    // Includes() is shared, so folders left by earlier cases or tests would otherwise join the
    // search.
    Includes().clear();
    for (const std::string& folder : c.folders) AddIncludeFolder(Includes(), folder.empty() ? "" : (dir / folder).c_str());

    MessageSink sink;
    CompileUnit unit;
    unit.sink = &sink;
    std::string name = c.script;
    // The name is lowered before the search, so "X.GS" finds files that were written in lower
    // case.
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const int result = LoadSource(name.c_str(), unit);
    Vak::File::ChDir(saved);
    // Nothing found gives a result of 1, a single error on the unit and one message that names the
    // bare file.
    if (c.expected.empty()) {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(unit.errors, 1);
      ASSERT_EQ(sink.Count(), 1u);
      EXPECT_STREQ(sink.At(0), "Could not read file  x.gs.");
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(unit.errors, 0);
    EXPECT_EQ(sink.Count(), 0u);
    // textCrc covers the text as read, after unscrambling, and nameCrc covers the bare name:
    // "sub/x.gs" and "X.GS" both give the CRC of "x.gs".
    EXPECT_EQ(unit.textCrc, ReflectedCrc32(c.expected.data(), c.expected.size()));
    EXPECT_EQ(unit.nameCrc, ReflectedCrc32("x.gs", 4));
    ASSERT_NE(unit.tree, nullptr);
  }
  // Cleared again so later tests start from an empty include list.
  Includes().clear();
}

// The last extension is replaced by .gsl, or .gsl is added where there is none, and case is kept
// ("A.GSE" gives "A.gsl"); a -p value that ends in a separator is the folder, otherwise its last
// component is dropped, so "/p/q" gives "/p/" and "out" gives no folder at all.
TEST(DriverTest, LibraryFileName) {
  struct Case {
    const char* source;
    const char* output;  // -p value, or none
    const char* expected;  // null: does not fit
  };
  // This folder alone fills kChars, so no name built on it fits, whether it comes from the source
  // or from -p.
  const std::string longFolder(NameBuffer::kChars, 'd');
  const std::string longSource = longFolder + "/a.gs";
  const std::string longOutput = longFolder + "/";
  const Case cases[] = {
      {"a.gs", nullptr, "a.gsl"},
      {"/a.gs", nullptr, "/a.gsl"},
      {"dir/sub/a.gs", nullptr, "dir/sub/a.gsl"},
      {"dir\\A.GSE", nullptr, "dir\\A.gsl"},
      {"dir/a.b.gs", nullptr, "dir/a.b.gsl"},
      {"dir/noext", nullptr, "dir/noext.gsl"},
      {"src/a.gs", "out/", "out/a.gsl"},
      {"src/a.gs", "/p/q", "/p/a.gsl"},  // the -p value loses its last component
      {"src/a.gs", "out", "a.gsl"},
      {"src/a.gs", "", "a.gsl"},
      {longSource.c_str(), nullptr, nullptr},
      {"a.gs", longOutput.c_str(), nullptr},
  };
  for (const Case& c : cases) {
    NameBuffer name;
    const bool fits = LibraryFileName(c.source, c.output, name);
    EXPECT_EQ(fits, c.expected != nullptr) << c.source;
    // The text is compared only when the name fits and a name is expected.
    if (fits && c.expected != nullptr) {
      EXPECT_STREQ(name.Text(), c.expected) << c.source;
    }
  }
}

// BareFileName cuts at either separator, so "c:\\x/y.gs" keeps "y.gs"; a name appended to an empty
// buffer gets no separator in front.
TEST(DriverTest, NameBufferEditsStayBounded) {
  NameBuffer name;
  EXPECT_TRUE(name.Set("c:\\x/y.gs"));
  name.BareFileName();
  EXPECT_STREQ(name.Text(), "y.gs");
  EXPECT_TRUE(name.Set(""));
  EXPECT_TRUE(name.AppendPathPart("a"));
  EXPECT_STREQ(name.Text(), "a");  // no separator in front of a name in an empty folder
  EXPECT_TRUE(name.AppendPathPart("b"));
  EXPECT_STREQ(name.Text(), "a/b");
  // After "a/b" the length is 3, so kChars-3 more characters would leave no room for the
  // terminator; the failed append changes nothing, as the next one of kChars-4 characters reaches
  // exactly kChars-1.
  EXPECT_FALSE(name.Append(std::string(NameBuffer::kChars - 3, 'x').c_str()));
  EXPECT_TRUE(name.Append(std::string(NameBuffer::kChars - 4, 'x').c_str()));
  // The buffer is full, so even an empty part fails because its separator does not fit, and the
  // length stays at kChars-1.
  EXPECT_FALSE(name.AppendPathPart(""));  // no room for the separator
  EXPECT_EQ(name.Length(), NameBuffer::kChars - 1);
}

TEST(DriverTest, AScriptWhoseDependentIsRegisteredIsAnInternalError) {
  TempFolder dir;
  dir.WriteFile("a.gs", "class A {};");
  Includes().clear();
  AddIncludeFolder(Includes(), (dir.Path().string() + "/").c_str());
  CompileContext context;
  // "a.gs" is registered as a dependent before the compile, so the compile's own registration of
  // the same name is refused.
  ASSERT_NE(context.symbols.EnterDependent("a.gs", 1, 2, 0), nullptr);
  MessageSink sink;
  CompileUnit unit;
  unit.symbols = &context.symbols;
  unit.sink = &sink;
  // The unit's name is lowered from "A.gs" to "a.gs", and the refused registration is reported as
  // an internal error with at least one error counted.
  EXPECT_GE(CompileSource("A.gs", context, unit, true), 1);
  EXPECT_STREQ(unit.name, "a.gs");
  ASSERT_GE(sink.Count(), 1u);
  EXPECT_STREQ(sink.At(0), "Internal Compiler Error.");
  Includes().clear();
}

// A build parses each body again for its checks and makes its code at once;
// it keeps no body, no script text after the checks and, once the code is
// made, no tree.
TEST(DriverTest, ABuildKeepsNoBodyAndNoTextPastTheChecks) {
  TempFolder dir;
  dir.WriteFile("a.gs", "include \"b.gs\"\nclass A isclass B {\n int f() { return g() + 1; }\n};\n");
  dir.WriteFile("b.gs", "class B { public int g() { return 1; } };\n");
  Includes().clear();
  AddIncludeFolder(Includes(), (dir.Path().string() + "/").c_str());
  CompileContext context;
  MessageSink sink;
  // b.gs is found through the include folder and A's f calls g from it; a result of 0 means the
  // build had no errors.
  ASSERT_EQ(Build("a.gs", context, &sink), 0);
  EXPECT_TRUE(context.root.bodiesLater);
  // After the build the root keeps its name but no text, no tree and no pool blocks, which shows
  // that bodies were handled one at a time and then dropped.
  EXPECT_TRUE(context.root.text.empty());
  EXPECT_EQ(context.root.tree, nullptr);
  EXPECT_EQ(context.root.pool.BlocksInUse(), 0u);
  EXPECT_STREQ(context.root.name, "a.gs");
  // Only the root script's classes are listed, so B from b.gs is not among them.
  ASSERT_EQ(context.classes.size(), 1u);
  ASSERT_EQ(context.classes[0]->functions.size(), 1u);
  // A nonzero offset shows that f's code was made even though no tree is kept.
  EXPECT_GT(context.classes[0]->functions[0]->Offset(), 0u);
  Includes().clear();
}

// Reads the whole library file in binary and parses it with GslWalker.
GslWalker::Library WalkFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return GslWalker::Walk(bytes);
}

// The pair a library records for a script: the CRC of its text, then the CRC of its bare name.
std::pair<uint32_t, uint32_t> Identifier(const std::string& text, const std::string& bareName) {
  return {ReflectedCrc32(text.data(), text.size()), ReflectedCrc32(bareName.data(), bareName.size())};
}

// With two sources only the last is compiled; -o does not change the library's name or place; -p
// with a trailing slash is the output folder, and without one its last part is dropped, so
// "out/x.gsl" writes out/b.gsl.
TEST(DriverTest, CompilesTheLastSourceIntoTheFolderOfItsPath) {
  TempFolder dir;
  dir.WriteFile("src/a.gs", "class A {};");
  dir.WriteFile("src/b.gs", "class B {};");
  std::filesystem::create_directories(dir / "out");
  struct Case {
    std::vector<std::string> arguments;
    std::string written;  // relative to the test folder
  };
  const Case cases[] = {
      {{dir / "src/a.gs", dir / "src/b.gs"}, "src/b.gsl"},
      {{"-o" + dir / "other.gsl", dir / "src/a.gs"}, "src/a.gsl"},
      {{"-p" + dir / "out/", dir / "src/a.gs"}, "out/a.gsl"},
      {{"-p" + dir / "out", dir / "src/a.gs"}, "a.gsl"},  // "out" is taken as a file name
      {{"-p" + dir / "out/x.gsl", dir / "src/b.gs"}, "out/b.gsl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const Printed run = RunLine(c.arguments);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.printed, "");
    std::vector<std::string> libraries;
    // The whole test folder is searched so a library written anywhere unexpected is caught, and
    // each one is removed so the next case starts with none.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.Path()))
      if (entry.path().extension() == ".gsl") libraries.push_back(entry.path().lexically_relative(dir.Path()).string());
    EXPECT_EQ(libraries, std::vector<std::string>{c.written});
    for (const std::string& library : libraries) std::filesystem::remove(dir / library);
  }
}

// a includes b and inc/c; b includes d, found only through -i; c includes "D.GS" and b again. The
// test checks the order of the dependency slots and then builds again from scrambled sources.
TEST(DriverTest, IncludesCompileOnceInDepthFirstSlotsAndScrambledSourcesGiveTheSameLibrary) {
  TempFolder dir;
  const std::string a = "include \"b.gs\"\ninclude \"inc/c.gs\"\nclass A isclass B, C {};\n";
  const std::string b = "include \"d.gs\"\nclass B isclass D {};\n";
  const std::string c = "include \"D.GS\"\ninclude \"b.gs\"\nclass C isclass D {};\n";
  const std::string d = "class D { int x; };\n";
  dir.WriteFile("src/a.gs", a);
  dir.WriteFile("src/b.gs", b);
  dir.WriteFile("src/inc/c.gs", c);
  dir.WriteFile("lib/d.gs", d);
  const std::string include = "-i" + dir / "lib";

  Printed run = RunLine({include, dir / "src/a.gs"});
  ASSERT_EQ(run.result, 0) << run.printed;
  const std::string plain = dir.ReadFile("src/a.gsl");
  const GslWalker::Library library = WalkFile(dir / "src/a.gsl");
  // d.gs is reached through b.gs first, and b.gs and d.gs are not compiled again for c.gs.
  const std::vector<std::pair<uint32_t, uint32_t>> slots = {
      Identifier(a, "a.gs"), Identifier(b, "b.gs"), Identifier(d, "d.gs"), Identifier(c, "c.gs")};
  EXPECT_EQ(library.dependencies, slots);
  // The library's own identifier is the root script's, slot 0.
  EXPECT_EQ(std::make_pair(library.textCrc, library.nameCrc), slots[0]);
  EXPECT_EQ(library.path, dir / "src/a.gs");

  // The same scripts scrambled give the same library, byte for byte.
  for (const auto& [name, text] : {std::pair{"src/a", a}, {"src/b", b}, {"src/inc/c", c}}) {
    WriteScrambled(dir, name, text);
    std::filesystem::remove(dir / (std::string(name) + ".gs"));
  }
  // The old library is removed so the comparison below reads what this run wrote.
  std::filesystem::remove(dir / "src/a.gsl");
  run = RunLine({include, dir / "src/a.gs"});
  ASSERT_EQ(run.result, 0) << run.printed;
  EXPECT_EQ(dir.ReadFile("src/a.gsl"), plain);

  // A .gse source names the library after it; its plain form wins when there.
  run = RunLine({include, dir / "src/a.gse"});
  ASSERT_EQ(run.result, 0) << run.printed;
  EXPECT_EQ(WalkFile(dir / "src/a.gsl").path, dir / "src/a.gse");
  EXPECT_EQ(WalkFile(dir / "src/a.gsl").dependencies, slots);
  const std::string changed = a + "// plain\n";
  dir.WriteFile("src/a.gs", changed);
  run = RunLine({include, dir / "src/a.gse"});
  ASSERT_EQ(run.result, 0) << run.printed;
  EXPECT_EQ(WalkFile(dir / "src/a.gsl").textCrc, Identifier(changed, "a.gs").first);
}

// Each case fails in a different place: an override that changes the return type, an include that
// cannot be found, an output name too long for a NameBuffer, an output name that is already a
// folder, and an output folder that does not exist.
TEST(DriverTest, FailedBuildsAndWritesReportAndLeaveNoLibrary) {
  TempFolder dir;
  dir.WriteFile("wrong.gs", "class B { int f(void) { return 1; } };\nclass A isclass B { void f(void) { } };\n");
  dir.WriteFile("inc.gs", "include \"gone.gs\"\nclass A {};\n");
  dir.WriteFile("ok.gs", "class A {};");
  dir.WriteFile("taken.gs", "class A {};");
  dir.WriteFile("taken.gsl/keep", "kept");
  // The -p value alone is kChars characters long before its slash, so the library name cannot fit.
  const std::string tooLong = "-p" + std::string(NameBuffer::kChars, 'p') + "/";
  struct Case {
    std::vector<std::string> arguments;
    int result;
    std::string printed;
  };
  const Case cases[] = {
      {{dir / "wrong.gs"}, 1, "Wrong return type on function: ::f()\n\nInternal Compiler Error.\n\n"},
      {{dir / "inc.gs"}, 1, "Could not read file  gone.gs.\n\nBuild Failed...\n"},
      {{tooLong, dir / "ok.gs"}, 1, "Unable to open output file.\n\n"},
      {{dir / "taken.gs"}, 1, "Unable to open output file.\n\n"},
      {{"-p" + dir / "no/such/", dir / "ok.gs"}, 1, "Unable to open output file.\n\n"},
  };
  for (const Case& c : cases) {
    const Printed run = RunLine(c.arguments);
    EXPECT_EQ(run.result, c.result) << c.arguments.back();
    EXPECT_EQ(run.printed, c.printed) << c.arguments.back();
  }
  // The folder standing where the library would go is left with its content.
  EXPECT_EQ(dir.ReadFile("taken.gsl/keep"), "kept");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // No .gsl file is left by any of the failed runs; taken.gsl is the folder made above.
  EXPECT_EQ(names, (std::vector<std::string>{"inc.gs", "ok.gs", "taken.gs", "taken.gsl", "wrong.gs"}));

  // A library replaces an earlier, longer file whole.
  dir.WriteFile("ok.gsl", std::string(10000, 'x'));
  ASSERT_EQ(RunLine({dir / "ok.gs"}).result, 0);
  const GslWalker::Library library = WalkFile(dir / "ok.gsl");
  EXPECT_EQ(library.fileLength, dir.ReadFile("ok.gsl").size());
}

// What stopped a run reaches the caller, who reports it also when nothing
// was printed: the kind, and the compiler's own words where it had any.
TEST(DriverTest, AFailedRunTellsItsCallerWhatStoppedIt) {
  TempFolder dir;
  dir.WriteFile("wrong.gs", "class B { int f(void) { return 1; } };\nclass A isclass B { void f(void) { } };\n");
  dir.WriteFile("unbuilt.gs", "class A\n{\n  void f(void);\n};\n");
  dir.WriteFile("bad.gs", "class A {\n  int x\n};\nclass {");
  dir.WriteFile("ok.gs", "class A {};");
  // More functions than a library's 16-bit slots number.
  std::string big = "class Big\n{\n";
  for (int i = 0; i < 33000; ++i) big += "  public void f" + std::to_string(i) + "(void) { }\n";
  dir.WriteFile("big.gs", big + "};\n");
  struct Case {
    std::vector<std::string> arguments;
    CompileFailure failure;
    int errors;
    std::string detail;
    std::string library;
  };
  // The return value equals the error count; detail holds the compiler's words only for the code
  // generation failures here, and library names the intended output even when it could not be
  // written.
  const Case cases[] = {
      {{"-s", dir / "ok.gs"}, CompileFailure::kNone, 0, "", dir / "ok.gsl"},
      {{"-s"}, CompileFailure::kNoSource, 1, "", ""},
      {{"-s", dir / "bad.gs"}, CompileFailure::kScriptErrors, 1, "", ""},
      {{"-s", dir / "wrong.gs"}, CompileFailure::kCodeGeneration, 1, "Wrong return type on function: ::f()", ""},
      {{"-s", dir / "unbuilt.gs"}, CompileFailure::kCodeGeneration, 1, "Function ::f() not implemented", ""},
      {{"-s", dir / "big.gs"}, CompileFailure::kPastLimits, 1, "", ""},
      {{"-s", "-p" + dir / "no/such/", dir / "ok.gs"}, CompileFailure::kOutputFile, 1, "", dir / "no/such/ok.gsl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.begin(), "VelmarUtil");
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    CompileReport report;
    report.failure = CompileFailure::kOutputFile;  // overwritten by every run
    testing::internal::CaptureStdout();  // the usage text
    EXPECT_EQ(RunCommandLine(static_cast<int>(argv.size()), argv.data(), &report), c.errors);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(report.failure, c.failure);
    EXPECT_EQ(report.errors, c.errors);
    EXPECT_EQ(report.detail, c.detail);
    // Without a source the last argument is "-s", so the report's source is not compared.
    if (c.failure != CompileFailure::kNoSource) {
      EXPECT_EQ(report.source, c.arguments.back());
    }
    EXPECT_EQ(report.library, c.library);
  }
}

} // namespace
