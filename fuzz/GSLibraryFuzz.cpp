// Scripts compiled all the way to a library: whatever passes the checks is
// generated and written, and a written library must walk cleanly (every
// record length, padding, "lgbd" and count consistent). A failed generation
// or write leaves no partial library behind it. Bodies parsed again one at a
// time and generated in turn give the same stage, messages and library as
// whole trees.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "gscompiler/LibraryWriter.h"
#include "tests/gscompiler/CompileText.h"
#include "tests/gscompiler/GslWalker.h"

namespace {

using namespace GSCompiler;

void Check(bool condition) {
  if (!condition) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  TextCompiler compiler;
  CompileContext context;
  MessageSink sink;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<SourceText> scripts = {{"fuzz.gs", text, 0x12345678, 0x9ABCDEF0}};
  const CompileStage stage = compiler.Compile(context, scripts, &sink);
  TextCompiler laterCompiler;
  CompileContext later;
  MessageSink laterSink;
  Check(laterCompiler.Compile(later, scripts, &laterSink, true) == stage);
  Check(laterSink.Count() == sink.Count());
  for (uint32_t i = 0; i < sink.Count(); ++i) Check(std::strcmp(laterSink.At(i), sink.At(i)) == 0);
  if (stage != CompileStage::Done) return 0;

  CodeBuffer out(CodeBuffer::kLibraryStep);
  CodeBuffer laterOut(CodeBuffer::kLibraryStep);
  const bool written = WriteLibrary(out, context, &sink, "fuzz.gs");
  Check(WriteLibrary(laterOut, later, &laterSink, "fuzz.gs") == written);
  if (!written) return 0;
  Check(out.Length() == laterOut.Length() && std::memcmp(out.Data(), laterOut.Data(), out.Length()) == 0);
  try {
    const GslWalker::Library lib = GslWalker::Walk(out.Data(), out.Length());
    Check(lib.dependencies.size() == 1 && lib.path == "fuzz.gs");
    Check(lib.bodies.size() == context.classes.size());
    for (const GslWalker::ClassBody& body : lib.bodies)
      for (const GslWalker::FunctionRecord& fn : body.functions) Check(fn.words[4] >= 1 && fn.words[6] <= 7);
  } catch (const std::runtime_error&) {
    Check(false);
  }
  return 0;
}
