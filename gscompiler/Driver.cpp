/*
 * Compiles one script library from the command line or from a caller. RunCommandLine reads the
 * options, CompileLibrary rebuilds the global include list (the source's folder first) and owns
 * the CompileContext, and Build compiles the root script, generating each function's code as its
 * checks finish. CompileSource loads each script through LoadSource and compiles its includes
 * first, recursively, into units kept in IncludedUnits until the code is made. WriteLibrary then
 * fills a buffer that is written whole to the named file. Every message is queued in one sink and
 * printed or logged only at the end; Includes() must be filled before any script is searched for.
 */
#include "gscompiler/Driver.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/File.h"
#include "content/FileHelpers.h"
#include "gscompiler/CodeBuffer.h"
#include "gscompiler/CodeGen.h"
#include "gscompiler/GSCClass.h"
#include "gscompiler/GSCFunction.h"
#include "gscompiler/GSSymbol.h"
#include "gscompiler/LibraryWriter.h"
#include "gscompiler/Parser.h"
#include "gscompiler/ScriptFile.h"
#include "gscompiler/Semantic.h"
#include "platform/os/Program.h"

namespace GSCompiler {

namespace {

// Set by LeaveMemoryToExit; read only by the Release guard in CompileLibrary.
bool gLeaveToExit = false;

// The ':' lets a drive prefix count as a folder, so "c:a.gs" splits after the colon.
bool IsSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

// The build log is appended to, never replaced.
constexpr unsigned long kLogMode = Vak::File::kWrite | Vak::File::kOpenAlways;

// Makes `unit` the unit that ReportMessage queues into, for one scope.
class CurrentUnit {
public:
  // Saves the previous current unit and restores it on destruction, so a nested use leaves the
  // outer unit current again.
  explicit CurrentUnit(CompileUnit& unit) : saved_(gCurrentUnit) { gCurrentUnit = &unit; }
  ~CurrentUnit() { gCurrentUnit = saved_; }
  CurrentUnit(const CurrentUnit&) = delete;
  CurrentUnit& operator=(const CurrentUnit&) = delete;

private:
  CompileUnit* saved_;
};

// The units of included scripts, shared across the whole recursion of CompileSource. Each is held
// by unique_ptr, so a reference to a unit stays valid while later includes grow the vector.
std::vector<std::unique_ptr<CompileUnit>>& IncludedUnits() {
  static std::vector<std::unique_ptr<CompileUnit>> units;
  return units;
}

// Without a report only the messages tell what failed.
void Fail(CompileReport* report, CompileFailure failure, int errors) {
  if (report == nullptr) return;
  report->failure = failure;
  report->errors = errors;
}

// The last message queued from `first` on, without the line ends around it:
// the compiler's own words for a step that failed, when it gave any.
std::string LastMessage(const MessageSink* sink, uint32_t first) {
  std::string text;
  // Walks back from the newest message, never past `first`, so messages from before the failed
  // step are not used; with no sink the count is 0 and the loop does not run. Example: with 5
  // messages and first 3, index 4 is tried, then 3 if 4 was only line ends.
  for (uint32_t i = sink != nullptr ? sink->Count() : 0; i > first && text.empty();) {
    text = sink->At(--i);
    text.erase(0, text.find_first_not_of("\r\n"));
    // A message made only of line ends ends up empty, so the loop looks one further back.
    text.erase(text.find_last_not_of("\r\n") + 1);
  }
  return text;
}

// The code or the library's records could not be made.
void FailToMake(CompileReport* report, bool pastLimits, const std::string& detail) {
  // A refusal past the limits carries no detail; either way one error is counted.
  Fail(report, pastLimits ? CompileFailure::kPastLimits : CompileFailure::kCodeGeneration, 1);
  if (report != nullptr && !pastLimits) report->detail = detail;
}

// Whether the generation met an operand its 16 bits cannot hold.
bool OperandOverflow(const CompileContext& context) {
  // Each class's initialiser and every one of its functions carry their own emitter flags, so all
  // must be checked.
  for (const auto& cls : context.classes) {
    if (cls->initialiser.Flags() & CodeEmitter::kOperandOverflow) return true;
    for (const auto& fn : cls->functions)
      if (fn->Flags() & CodeEmitter::kOperandOverflow) return true;
  }
  return false;
}

void ReleaseTree(CompileUnit& unit) {
  // The tree pointer is cleared before the pool's blocks go, so no node pointer outlives them.
  unit.tree = nullptr;
  unit.pool.FreeBlocks();
}

void Queue(MessageSink* sink, const char* text) {
  if (sink != nullptr) sink->Add(text);
}

std::string Lower(const char* text) {
  std::string out(text);
  for (char& c : out) c = Vak::CodePage::AsciiLower(c);
  return out;
}

// `folder` joined with `name`: a separator between them only when the folder
// is not empty and does not end in one. False when it does not fit.
bool JoinFolder(Vak::File::Path& out, const char* folder, const char* name) {
  if (!out.Set(folder)) return false;
  const char last = out.LastChar();
  // Example: "scripts" and "a.gs" give "scripts/a.gs"; "" gives "a.gs"; "x\" gives "x\a.gs".
  if (out.Length() > 0 && last != '\\' && last != '/' && !out.Add("/")) return false;
  return out.Add(name);
}

bool Exists(const IncludeFolder& folder, const char* path) {
  // A folder with a substitute is checked through it; one without, by the path alone.
  if (folder.substitute.Length() == 0) return Vak::File::Exists(path).Ok();
  Vak::PString substitute(folder.substitute);
  return Vak::File::Exists(substitute, path).Ok();
}

// The first include folder that holds the script, as written or in its
// scrambled form, each folder tried with both before the next.
bool FindScript(const char* name, Vak::File::Path& found, Vak::PString& layer) {
  for (const IncludeFolder& folder : Includes()) {
    // Set before each try, so on success `layer` belongs to the folder that matched.
    layer = folder.substitute;
    // A folder whose joined path does not fit is skipped, not treated as an error.
    if (!JoinFolder(found, folder.path, name)) continue;
    if (Exists(folder, found)) return true;
    // Only a ".gs" name is retried as ".gse"; SetExt changes `found` in place, so the caller gets
    // the form that exists.
    if (found.IsExt("gs") && found.SetExt("gse") && Exists(folder, found)) return true;
  }
  return false;
}

// Drains the sink with Take until it answers null or an empty text. The log is opened in append
// mode; when it cannot be opened the messages are still printed unless silent.
void PrintMessages(MessageSink& sink, const char* logName, bool silent) {
  Vak::File log;
  const bool logging = logName != nullptr && log.Open(logName, kLogMode).Ok();
  while (const char* text = sink.Take()) {
    if (*text == '\0') break;
    if (logging) {
      log.Write(text, std::strlen(text), 1);
      log.Write("\n", 1, 1);
    }
    if (!silent) std::printf("%s\n", text);
  }
  if (logging) log.Close();
  // Flushed so the messages appear before the process returns its exit code.
  std::fflush(stdout);
}

void PrintUsage(const char* programPath) {
  const char* program = BareFileNameOf(programPath != nullptr ? programPath : "");
  std::printf("MOXEL VozoVavuri Compiler V%4.2f\n\n", kCompilerVersion);
  std::printf("%s returns number of compile errors\n", program);
  std::printf("%s <option> <option>..\nwhere <option> is one of the following\n\n", program);
  std::printf("<-d> print documentation, u might wanna pipe it to a text document =)\n");
  std::printf("<-s> silent\n");
  std::printf("<-bfilename> dump the build info (compile log) to file\n");
  std::printf("<-ppathname> output path\n");
  std::printf("<-ofilename> output library filename\n");
  std::printf("<filename> input source file\n");
  std::printf("<-ipathname> additional include path\n");
}

} // namespace

bool NameBuffer::Set(const char* text) { return Set(text, std::strlen(text)); }

// The length must leave room for the terminator. memmove, because BareFileName passes a pointer
// into text_ itself.
bool NameBuffer::Set(const char* text, std::size_t length) {
  if (length >= kChars) return false;
  std::memmove(text_, text, length);
  text_[length] = '\0';
  length_ = length;
  return true;
}

bool NameBuffer::Append(const char* text) {
  const std::size_t length = std::strlen(text);
  if (length_ + length >= kChars) return false;
  // Copies the terminator too. Example: at length 2040, seven more characters give 2047, under
  // kChars, and the zero lands at index 2047.
  std::memcpy(text_ + length_, text, length + 1);
  length_ += length;
  return true;
}

bool NameBuffer::AppendPathPart(const char* part) {
  const bool separate = length_ > 0 && text_[length_ - 1] != '\\' && text_[length_ - 1] != '/';
  // The whole length is checked up front, so a failure leaves the text unchanged rather than
  // ending in a lone separator.
  if (length_ + (separate ? 1 : 0) + std::strlen(part) >= kChars) return false;
  if (separate) Append("/");
  return Append(part);
}

void NameBuffer::BareFileName() {
  const char* bare = BareFileNameOf(text_);
  // Example: "dir/a.gs" has length 8 and its bare part starts at offset 4, so Set(bare, 4) leaves
  // "a.gs".
  Set(bare, length_ - static_cast<std::size_t>(bare - text_));
}

const char* BareFileNameOf(const char* path) { return path + FolderPartLength(path); }

std::size_t FolderPartLength(const char* path) {
  std::size_t folder = 0;
  for (std::size_t i = 0; path[i] != '\0'; ++i)
    if (IsSeparator(path[i])) folder = i + 1;
  return folder;
}

uint32_t ReflectedCrc32(const void* data, std::size_t length) {
  // zlib's starting value. An empty input never enters the loop, so the answer is 0.
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto* bytes = static_cast<const Bytef*>(data);
  while (length > 0) {
    // zlib takes uInt lengths, so the data goes in pieces of at most 0x40000000 bytes; chaining
    // the running value gives the same CRC as a single call.
    const uInt piece = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
    crc = crc32(crc, bytes, piece);
    bytes += piece;
    length -= piece;
  }
  return static_cast<uint32_t>(crc);
}

bool LibraryFileName(const char* sourcePath, const char* outputFolder, NameBuffer& out) {
  const char* folder = outputFolder != nullptr ? outputFolder : sourcePath;
  // Only the folder part of either path is kept. Example: source "src/game.gs" with no output
  // folder gives "src/", and the result is "src/game.gsl".
  if (!out.Set(folder, FolderPartLength(folder))) return false;
  std::string name = BareFileNameOf(sourcePath);
  const std::size_t dot = name.rfind('.');
  // Only the last extension is cut: "a.b.gs" becomes "a.b"; a name with no dot stays whole.
  if (dot != std::string::npos) name.resize(dot);
  return out.AppendPathPart(name.c_str()) && out.Append(".gsl");
}

IncludeList& Includes() {
  static IncludeList list;
  return list;
}

int RunCommandLine(int argc, char** argv, CompileReport* report) {
  MessageSink sink;
  IncludeList extraIncludes;
  const char* source = nullptr;
  const char* logName = nullptr;
  const char* outputFolder = nullptr;
  bool silent = false;
  // Option values are attached to their letter ("-blog.txt"); when several arguments lack a dash,
  // the last one is the source.
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i] != nullptr ? argv[i] : "";
    if (argument[0] != '-') {
      source = argument;
      continue;
    }
    switch (argument[1]) {
      case 's': silent = true; break;
      case 'b': logName = argument + 2; break;
      case 'p': outputFolder = argument + 2; break;
      case 'i': AddIncludeFolder(extraIncludes, argument + 2); break;
      case 'd':
        std::printf("%s\n", LanguageDocument());
        std::fflush(stdout);
        // Returns before any compile, so nothing queued is printed.
        return 0;
      default: break;  // -c, -t, -l, -o and anything else change nothing
    }
  }
  int result = 1;
  if (source != nullptr && *source != '\0') {
    result = CompileLibrary(source, outputFolder, extraIncludes, sink, report);
  } else {
    PrintUsage(argc > 0 ? argv[0] : "");
    Fail(report, CompileFailure::kNoSource, 1);
  }
  // Runs after any compile, successful or not, so the log and console receive every queued
  // message.
  PrintMessages(sink, logName, silent);
  return result;
}

void LeaveMemoryToExit(bool leave) { gLeaveToExit = leave; }

int CompileLibrary(const char* sourcePath, const char* outputFolder, const IncludeList& extraIncludes,
                   MessageSink& sink, CompileReport* report) {
  if (report != nullptr) {
    *report = CompileReport();
    report->source = sourcePath;
  }
  IncludeList& includes = Includes();
  // Rebuilt on every call; the source's own folder is searched first, then the extras in their
  // given order.
  includes.clear();
  const std::string folder(sourcePath, FolderPartLength(sourcePath));
  AddIncludeFolder(includes, folder.c_str());
  includes.insert(includes.end(), extraIncludes.begin(), extraIncludes.end());

  auto owned = std::make_unique<CompileContext>();
  CompileContext& context = *owned;
  // Runs on every return path. It is declared after `owned`, so the included units go before the
  // context whose symbol table they point to. In leave mode both move into statics that are never
  // freed, and the released `owned` then frees nothing.
  struct Release {
    std::unique_ptr<CompileContext>& context;
    ~Release() {
      if (!platform::kUnderSanitizer && gLeaveToExit) {
        // Still reachable from here, never freed: the process ends next.
        static std::vector<std::unique_ptr<CompileUnit>>* leftUnits = nullptr;
        static CompileContext* leftContext = nullptr;
        leftUnits = new std::vector<std::unique_ptr<CompileUnit>>(std::move(IncludedUnits()));
        leftContext = context.release();
        (void)leftUnits;
        (void)leftContext;
      }
      IncludedUnits().clear();
    }
  } release{owned};
  // Only the bare name is passed, so the root script is found through the include list, whose
  // first entry is the source's folder.
  const int errors = Build(BareFileNameOf(sourcePath), context, &sink, report);
  if (errors != 0) return errors;

  CodeBuffer library(CodeBuffer::kLibraryStep);
  // Marks the messages queued so far, so LastMessage reads only the writer's.
  const uint32_t queued = sink.Count();
  if (!WriteLibrary(library, context, &sink, sourcePath)) {
    // The writer names the faults of the script it meets; what it refuses
    // without a word is a number its records cannot hold (a slot or a
    // string id past 16 bits, a length past 32).
    const std::string detail = LastMessage(&sink, queued);
    // A refusal without a message is reported as past the limits, with no detail.
    FailToMake(report, detail.empty(), detail);
    sink.Add("Internal Compiler Error.\n");
    return 1;
  }
  // Written beside the earlier file and renamed over it only when complete.
  NameBuffer output;
  const bool named = LibraryFileName(sourcePath, outputFolder, output);
  // Recorded as soon as the name is known, even when the write then fails.
  if (report != nullptr && named) report->library = output.Text();
  // Left as Other when the name did not fit, since no write was attempted.
  platform::Error cause = platform::Error::Other;
  if (!named || !WriteWholeFile(output.Text(), library.Data(), library.Length(), &cause)) {
    sink.Add("Unable to open output file.\n");
    Fail(report, CompileFailure::kOutputFile, 1);
    if (report != nullptr) report->writeCause = cause;
    return 1;
  }
  return 0;
}

int Build(const char* scriptName, CompileContext& context, MessageSink* sink, CompileReport* report) {
  std::string name = scriptName;
  // "x.gse" is searched as "x.gs"; the search falls back to the scrambled form.
  if (!name.empty() && name.back() == 'e') name.pop_back();

  // Clears what an earlier Build left, so the same context can be built again.
  IncludedUnits().clear();
  context.Reset();
  context.root.symbols = &context.symbols;
  context.root.sink = sink;

  // Each function's code is made right after its checks, and its nodes go
  // before the next body is read.
  context.root.bodiesLater = true;
  // Passed to CompileSource as the root's checked-members receiver; Finish completes what the
  // checks started.
  GenerationInTurn generation(context);
  const int errors = CompileSource(name.c_str(), context, context.root, true, &generation);
  if (errors != 0) {
    Queue(sink, "\nBuild Failed...");
    Fail(report, CompileFailure::kScriptErrors, errors);
    return errors;
  }
  const uint32_t queued = sink != nullptr ? sink->Count() : 0;
  if (!generation.Finish()) {
    // The overflow flags decide whether the failure counts as past the limits.
    FailToMake(report, OperandOverflow(context), LastMessage(sink, queued));
    Queue(sink, "\nInternal Code Generation Error...");
    return 1;
  }
  // The code is made and no tree is looked at again: the declarations'
  // nodes go before the library is written.
  ReleaseTree(context.root);
  for (const auto& unit : IncludedUnits()) ReleaseTree(*unit);
  return 0;
}

int CompileSource(const char* scriptName, CompileContext& context, CompileUnit& unit, bool root,
                  CheckedMembers* members) {
  // The lowered name is copied into the unit's frames so it lives as long as the unit; if the copy
  // fails, the name is empty.
  char* name = unit.pool.Frames().StrDup(Lower(scriptName).c_str());
  unit.name = name != nullptr ? name : "";
  const int loaded = LoadSource(unit.name, unit);
  if (loaded != 0) return loaded;

  GSSymbolTable& symbols = *unit.symbols;
  const char* bare = BareFileNameOf(unit.name);
  // Counted apart as well, so that the reset before the checks keeps it.
  int internalErrors = 0;
  // The script enters itself before reading its includes, so an include that leads back to it is
  // found at FindDependent and skipped.
  if (symbols.EnterDependent(bare, unit.textCrc, unit.nameCrc, context.dependentCount) == nullptr) {
    Queue(unit.sink, "Internal Compiler Error.");
    ++unit.errors;
    // Kept apart because unit.errors is reset before the checks.
    ++internalErrors;
  } else {
    ++context.dependentCount;
  }

  bool includeFailed = false;
  for (const SyntaxNode* node = unit.tree; node != nullptr; node = node->next) {
    // Only the include declarations at the top of the chain are followed; classes are left to the
    // checks.
    if (node->nodeClass != NodeClass::Declaration || node->kind != kDeclInclude) continue;
    const char* included = node->child[0] != nullptr && node->child[0]->text != nullptr ? node->child[0]->text : "";
    if (symbols.FindDependent(BareFileNameOf(included)) != nullptr) continue;
    // Kept until the library's code is made: its symbols point into its tree.
    IncludedUnits().push_back(std::make_unique<CompileUnit>());
    CompileUnit& includedUnit = *IncludedUnits().back();
    // Included units share the table, the sink and the deferred-body mode, but are given no
    // members receiver.
    includedUnit.symbols = unit.symbols;
    includedUnit.sink = unit.sink;
    includedUnit.bodiesLater = unit.bodiesLater;
    const int errors = CompileSource(included, context, includedUnit, false);
    if (errors != 0) includeFailed = true;
    unit.errors += errors;
  }

  GSDependentSymbol* script = symbols.FindDependent(bare);
  symbols.ResolveScript(script);
  // Resolved even when an include failed, but the script is then left unchecked.
  if (includeFailed) return unit.errors;
  if (unit.tree == nullptr) return 1;
  symbols.SetCurrentScript(script);
  // At this point unit.errors can hold only the internal error, since a parse error returned
  // earlier; it is added back below.
  unit.errors = 0;
  const int errors = CheckSemantics(unit, !root, nullptr, members) + internalErrors;
  // Every body has been read for the last time.
  ScriptBytes().swap(unit.text);
  unit.bodyTokens = {};
  return errors;
}

int LoadSource(const char* scriptName, CompileUnit& unit) {
  // Falls back to the caller's text when the copy cannot be made.
  const char* name = unit.pool.Frames().StrDup(scriptName);
  if (name == nullptr) name = scriptName;
  Vak::File::Path path;
  Vak::PString layer;
  ScriptFile script;
  const bool found = FindScript(name, path, layer);
  if (!found || !script.Load(layer.c_str(), path)) {
    // ReportMessage writes to the current unit, so this unit is made current only for the message.
    CurrentUnit current(unit);
    ReportMessage("Could not read file %s %s.", layer.Length() > 0 ? layer.c_str() : "", name);
    ++unit.errors;
    return 1;
  }
  const char* text = script.GetText();
  // Returns without counting an error.
  if (text == nullptr) return 1;
  const uint32_t length = script.GetPlainLength();
  // The text is taken out of the ScriptFile, which is destroyed on return, so ParseBody can read
  // the bodies later.
  if (unit.bodiesLater) {
    unit.text = script.TakeText();
    text = reinterpret_cast<const char*>(unit.text.data());
  }
  const int parsed = ParseText(unit, text, length);
  unit.errors += parsed;
  if (parsed == 0) {
    // The CRCs are taken only after a clean parse. The name's CRC is over the lowered bare name,
    // so the same name in another folder or case gives the same value.
    unit.textCrc = ReflectedCrc32(text, length);
    const std::string bare = Lower(BareFileNameOf(name));
    unit.nameCrc = ReflectedCrc32(bare.data(), bare.size());
  }
  return parsed;
}

} // namespace GSCompiler
