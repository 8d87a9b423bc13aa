// compile and encrypt on fresh installations.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gscompiler/Driver.h"
#include "tests/e2e/E2ESupport.h"

namespace {

using e2e::Installation;
using e2e::Result;

const std::string kOk = "OK (0 Errors, 0 Warnings)\n";
// compile with no path and encrypt of a non-.gs, missing or empty file all print this.
const std::string kInvalidPath = "- <NULL> : Invalid file path.\nOK (1 Errors, 0 Warnings)\n";

// The line a failed compile adds whether or not the compiler printed.
std::string DidNotCompile(const std::string& source, int errors) {
  return "- <NULL> : Script '" + source + "' did not compile: " + std::to_string(errors) +
         " errors; no library was written\nOK (1 Errors, 0 Warnings)\n";
}

const char* const kCar =
    "class Car\n"
    "{\n"
    "  public int speed;\n"
    "  public void Faster(int by) { speed = speed + by; }\n"
    "};\n";
// Train includes car.gs, so compiling train.gs also reads car.gs from the same folder.
const char* const kTrain =
    "include \"car.gs\"\n"
    "\n"
    "class Train\n"
    "{\n"
    "  Car[] cars;\n"
    "  public void Couple(int n)\n"
    "  {\n"
    "    int i;\n"
    "    cars = new Car[n];\n"
    "    for (i = 0; i < n; i++) cars[i] = new Car();\n"
    "  }\n"
    "  public string Describe(void) { return \"cars: \" + cars.size(); }\n"
    "};\n";

// What the compiler's own library call writes for the same source path.
std::string LibraryOfTheCall(const std::string& source) {
  // The library path is the source up to its last '.' plus ".gsl", e.g. ".../train.gs" gives
  // ".../train.gsl". The file is removed before the call, so an old file cannot be read, and after
  // it, so the command under test writes it anew.
  std::string library = source.substr(0, source.rfind('.')) + ".gsl";
  std::filesystem::remove(library);
  GSCompiler::MessageSink sink;
  EXPECT_EQ(GSCompiler::CompileLibrary(source.c_str(), nullptr, {}, sink), 0);
  std::string bytes = e2e::ReadText(library);
  std::filesystem::remove(library);
  return bytes;
}

TEST(VelmarUtilCompileTest, CompilesAndPacksScriptsLikeTheLibraryCall) {
  Installation install;
  const std::string scripts = install.Scratch("scripts");
  e2e::WriteText(scripts + "/car.gs", kCar);
  e2e::WriteText(scripts + "/train.gs", kTrain);
  const std::string expected = LibraryOfTheCall(scripts + "/train.gs");
  ASSERT_FALSE(expected.empty());

  Result result = install.Run({"compile", scripts + "/train.gs"});
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(e2e::ReadText(scripts + "/train.gsl"), expected);

  // Packed sources, each found in place of the plain one, give the same library.
  for (const char* name : {"car", "train"}) {
    result = install.Run({"encrypt", scripts + "/" + name + ".gs"});
    EXPECT_EQ(result.out, kOk) << name;
    EXPECT_EQ(result.code, 0) << name;
    std::filesystem::remove(scripts + "/" + name + ".gs");
  }
  // Removes the first library, so the check below reads what the second compile wrote.
  std::filesystem::remove(scripts + "/train.gsl");
  result = install.Run({"compile", scripts + "/train.gs"});
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(e2e::ReadText(scripts + "/train.gsl"), expected);

  // Named by its packed form, the library stores that path: the same up to
  // the path's length word, which is one longer.
  result = install.Run({"compile", scripts + "/train.gse"});
  EXPECT_EQ(result.out, kOk);
  EXPECT_EQ(result.code, 0);
  const std::string packed = e2e::ReadText(scripts + "/train.gsl");
  ASSERT_GT(packed.size(), 24u);
  // Bytes 0 to 3 are not compared, but bytes 4 to 19 must match the plain build.
  EXPECT_EQ(packed.substr(4, 16), expected.substr(4, 16));
  const auto pathLength = [](const std::string& library) {
    uint32_t n = 0;
    // Reads bytes 20 to 23 as a little-endian 32-bit count: byte 20 is the lowest.
    for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<uint8_t>(library[20 + i]);
    return n;
  };
  EXPECT_EQ(pathLength(packed), pathLength(expected) + 1);
  // The stored path includes its terminating '\0', and ".gse" is one character longer than ".gs",
  // hence the +1.
  EXPECT_EQ(packed.substr(24, pathLength(packed)), scripts + "/train.gse" + '\0');
}

TEST(VelmarUtilCompileTest, ErrorsAndRefusalsPrintTheirMessagesAndFail) {
  Installation install;
  const std::string scripts = install.Scratch("scripts");
  e2e::WriteText(scripts + "/bad.gs", "class Bad\n{\n  int x\n};\n");
  e2e::WriteText(scripts + "/empty.gs", "");
  e2e::WriteText(scripts + "/notes.txt", "class A {};");
  struct Case {
    std::vector<std::string> arguments;
    std::string out;
    int code;
  };
  const Case cases[] = {
      {{"compile", scripts + "/bad.gs"},
       "bad.gs(4) : parse error, line 4\n\nBuild Failed...\n" + DidNotCompile(scripts + "/bad.gs", 1), 255},
      {{"compile", scripts + "/missing.gs"},
       "Could not read file  missing.gs.\n\nBuild Failed...\n" + DidNotCompile(scripts + "/missing.gs", 1), 255},
      {{"compile", "-s", scripts + "/bad.gs"}, DidNotCompile(scripts + "/bad.gs", 1), 255},
      {{"compile"}, kInvalidPath, 255},
      {{"encrypt", scripts + "/notes.txt"}, kInvalidPath, 255},
      {{"encrypt", scripts + "/missing.gs"}, kInvalidPath, 255},
      {{"encrypt", scripts + "/empty.gs"}, kInvalidPath, 255},
  };
  for (const Case& c : cases) {
    const Result result = install.Run(c.arguments);
    EXPECT_EQ(result.out, c.out) << c.arguments.back();
    EXPECT_EQ(result.err, "") << c.arguments.back();
    EXPECT_EQ(result.code, c.code) << c.arguments.back();
  }
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(scripts)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  // After all the failures, the folder holds only the three sources: no library and no packed file
  // was left behind.
  EXPECT_EQ(names, (std::vector<std::string>{"bad.gs", "empty.gs", "notes.txt"}));
}

// A library that cannot be written names why. The read-only folder and the
// full disk are mounts in a mount namespace of the test's own (root ignores
// file modes); where none can be made, those cases are skipped.
TEST(VelmarUtilCompileTest, ALibraryThatCannotBeWrittenSaysWhy) {
  Installation install;
  const std::string scripts = install.Scratch("scripts");
  e2e::WriteText(scripts + "/car.gs", kCar);
  const std::string out = install.Scratch("out");
  std::filesystem::create_directories(out + "/ro");
  std::filesystem::create_directories(out + "/full");
  struct Case {
    const char* folder;
    const char* mount;  // made before the compile, in the namespace
    const char* cause;
  };
  const Case cases[] = {
      {"missing", "", "its folder does not exist"},
      {"ro", R"(mount --bind "$out/ro" "$out/ro" && mount -o remount,bind,ro "$out/ro")", "permission denied"},
      // One page, filled before the compile.
      {"full",
       R"(mount -t tmpfs -o size=4k tmpfs "$out/full" && { head -c 65536 /dev/zero >"$out/full/filler" 2>/dev/null || true; })",
       "the disk is full"},
  };
  // If unshare -m can run /bin/true, mount namespaces can be made. Otherwise the cases that need a
  // mount are skipped, and "missing" still runs.
  const bool namespaces = e2e::RunProgram({"unshare", "-m", "/bin/true"}, out).code == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    if (*c.mount != '\0' && !namespaces) continue;
    const std::string script =
        std::string(c.mount) + (*c.mount != '\0' ? " || exit 77; " : "") + R"(exec "$program" "$@")";
    std::vector<std::string> argv{"/usr/bin/env", "out=" + out, "program=" + install.Program(), "/bin/bash", "-c",
                                  script, "bash", "compile", "-p" + out + "/" + c.folder + "/", scripts + "/car.gs"};
    // unshare wraps the whole command, so the mounts exist only for this process and its children.
    if (*c.mount != '\0') argv.insert(argv.begin(), {"unshare", "-m"});
    const Result result = e2e::RunProgram(argv, out);
    // 77 means the mount setup failed, so the output would say nothing about the library.
    ASSERT_NE(result.code, 77) << result.err;
    EXPECT_EQ(result.out, "Unable to open output file.\n\n- <NULL> : The library '" + out + "/" + c.folder +
                              "/car.gsl' could not be written: " + c.cause + "\nOK (1 Errors, 0 Warnings)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.code, 255);
  }
}

TEST(VelmarUtilCompileTest, SilentBuildLogIsAppendedAndTheDocumentPrints) {
  Installation install;
  const std::string scripts = install.Scratch("scripts");
  e2e::WriteText(scripts + "/bad.gs", "class {");
  const std::string log = install.Scratch("build.log");
  e2e::WriteText(log, "earlier\n");
  const std::string messages = "bad.gs(1) : parse error, line 1\n\nBuild Failed...\n";
  for (int run = 1; run <= 2; ++run) {
    const Result result = install.Run({"compile", "-s", "-b" + log, scripts + "/bad.gs"});
    EXPECT_EQ(result.out, DidNotCompile(scripts + "/bad.gs", 1));
    EXPECT_EQ(result.code, 255);
  }
  // -b appends to the log, so both runs' messages follow the earlier text, while -s keeps them off
  // the output.
  EXPECT_EQ(e2e::ReadText(log), "earlier\n" + messages + messages);

  const Result result = install.Run({"compile", scripts + "/bad.gs", "-d"});
  // With -d the command prints the language document and exits with 0, although bad.gs would not
  // compile.
  EXPECT_EQ(result.out, std::string(GSCompiler::LanguageDocument()) + "\n" + kOk);
  EXPECT_EQ(result.code, 0);
}

} // namespace
