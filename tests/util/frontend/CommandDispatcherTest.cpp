// The dispatcher's commands that need no open asset database, how the
// others fail without one, and revert over an index built by the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assetdb/VADAssetEdit.h"
#include "content/ResultsLog.h"
#include "gscompiler/ScriptFile.h"
#include "platform/os/Env.h"
#include "tests/assetdb/database/IndexFixture.h"
#include "tests/platform/os/TempFolder.h"
#include "tests/util/frontend/PrintedLog.h"
#include "util/CommandDispatcher.h"
#include "util/EngineContext.h"

namespace {

// What one command line gives back: `failed` holds RunCommand's result, true when the command
// failed, and `log` the ResultsLog as PrintedLog renders it.
struct Outcome {
  bool failed;
  std::string log;
};

// Puts "VelmarUtil" in front as argv[0] and builds a null-ended argv over the vector's own
// strings. A new ResultsLog and EngineContext are made on every call, so nothing carries from one
// line to the next. An empty argument list still gives argc 1.
Outcome RunLine(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "VelmarUtil");
  std::vector<char*> argv;
  // These pointers stay good only while `arguments` is neither destroyed nor resized, which is why
  // the vector is taken by value and left alone once argv is built.
  for (std::string& argument : arguments) argv.push_back(argument.data());
  // The closing null is not counted in argc, as with main's arguments.
  argv.push_back(nullptr);
  ResultsLog log;
  EngineContext context;
  Outcome outcome;
  outcome.failed = RunCommand(log, context, static_cast<int>(arguments.size()), argv.data());
  outcome.log = PrintedLog(log);
  return outcome;
}

// Unlike every other expected log, this one has a blank line before the summary.
const char* const kInvalid =
    "- <NULL> : Invalid argument, please check the help for the list of valid argument\n\nOK (1 Errors, 0 Warnings)\n";

// Every case here must fail. "EDIT foo" reaches the edit command's own AssetID check rather than
// kInvalid, so command names are matched without regard to case, while "@batch.txt" still counts
// as invalid.
TEST(CommandDispatcherTest, MissingOrBadInput) {
  struct Case {
    std::vector<std::string> arguments;
    std::string log;
  };
  const Case cases[] = {
      {{"frobnicate"}, kInvalid},
      {{""}, kInvalid},
      {{}, kInvalid},
      {{"@batch.txt"}, kInvalid},
      {{"status"}, "- <NULL> : Missing AssetID parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"status", "<kuid:1:2>"}, "- <kuid:1:2> : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n"},
      {{"validate"}, "- <NULL> : Missing AssetID parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"validate", "<kuid:1:2>"}, "- <kuid:1:2> : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n"},
      {{"dlsparse"}, "- <NULL> : Missing CDP filepath.\nOK (1 Errors, 0 Warnings)\n"},
      {{"setlanguage"}, "- <NULL> : Missing input langauge id parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"setlanguage", ""}, "- <NULL> : Missing input langauge id parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"setlanguage", "xx"}, "- <NULL> : Unknown language code.\nOK (1 Errors, 0 Warnings)\n"},
      {{"installcdp"}, "- <NULL> : Missing input filepath parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"installfrompath"}, "- <NULL> : Missing input path parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"installfrompath", "/nonexistent-folder/x"}, "- <NULL> : $vad_invalid_input_path\nOK (1 Errors, 0 Warnings)\n"},
      {{"importconsists"}, "- <NULL> : Missing input path parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"importconsists", "/nonexistent-folder/x.txt"},
       "- <NULL> : $vad_invalid_input_path\nOK (1 Errors, 0 Warnings)\n"},
      {{"edit"}, "- <NULL> : Missing AssetID parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"EDIT", "foo"}, "- <NULL> : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n"},
      {{"printconfig", "<kuid:1:2>"}, "- <kuid:1:2> : Asset is not local.\nOK (1 Errors, 0 Warnings)\n"},
      {{"compile"}, "- <NULL> : Invalid file path.\nOK (1 Errors, 0 Warnings)\n"},
      {{"encrypt"}, "- <NULL> : Invalid file path.\nOK (1 Errors, 0 Warnings)\n"},
      {{"encrypt", "script.txt"}, "- <NULL> : Invalid file path.\nOK (1 Errors, 0 Warnings)\n"},
      {{"commit"}, "- <NULL> : Missing AssetID parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"revert"}, "- <NULL> : Missing AssetID parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"delete"}, "- <NULL> : Missing AssetID parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"compresstexture"}, "- <NULL> : Missing AssetID parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"searchbycategory", "-a"}, "- <NULL> : Missing category parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"searchbycategory", "-A", ""}, "- <NULL> : Missing category parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"createcdp"}, "- <NULL> : Missing output path parameter.\nOK (1 Errors, 0 Warnings)\n"},
      {{"createcdp", "out.zip"}, "- <NULL> : The output filename must have a .cdp extension.\nOK (1 Errors, 0 Warnings)\n"},
      {{"createcdp", "out.cdp", "nonsense"}, "- <NULL> : Invalid AssetID.\nOK (1 Errors, 0 Warnings)\n"},
      {{"createcdp", "out.cdp", "<kuid:1:2>"}, "- <kuid:1:2> : Asset is not local.\nOK (1 Errors, 0 Warnings)\n"},
  };
  for (const Case& c : cases) {
    std::string line;
    // Each argument is shown in brackets so that an empty one stays visible in a failure message,
    // e.g. {"setlanguage", ""} prints "[setlanguage][]".
    for (const std::string& argument : c.arguments) line += "[" + argument + "]";
    const Outcome outcome = RunLine(c.arguments);
    EXPECT_TRUE(outcome.failed) << line;
    EXPECT_EQ(outcome.log, c.log) << line;
  }
}

TEST(CommandDispatcherTest, SetLanguageFailsWhenTheSettingIsNotStored) {
  // No asset database is open here, so the index cannot take the code.
  const Outcome outcome = RunLine({"setlanguage", "FR"});
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.log, "- <NULL> : $vad_language_not_stored\nOK (1 Errors, 0 Warnings)\n");
}

// The one car names a kuid that no database holds, so no asset can be made for the train and the
// command fails with $vad_consist_not_made.
TEST(CommandDispatcherTest, ImportConsistsFailsWhenATrainsAssetCannotBeMade) {
  platform::test::TempFolder folder;
  // The list is written with CRLF line ends.
  folder.WriteFile("list.txt",
                   "train-0\r\n{\r\n  name \"Goods\"\r\n  list\r\n  {\r\n    car-0 <kuid:414141:3>\r\n  }\r\n}\r\n");
  const Outcome outcome = RunLine({"importconsists", folder / "list.txt"});
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.log, "- <NULL> : $vad_consist_not_made\nOK (1 Errors, 0 Warnings)\n");
}

// A train with no list of cars asks for no asset, and the tag after it is not a train, so nothing
// can fail.
TEST(CommandDispatcherTest, ImportConsistsOfAListWithoutTrainsSucceeds) {
  platform::test::TempFolder folder;
  folder.WriteFile("list.txt", "train-0\r\n{\r\n  name \"No cars\"\r\n}\r\nother 1\r\n");
  const Outcome outcome = RunLine({"importconsists", folder / "list.txt"});
  EXPECT_FALSE(outcome.failed) << outcome.log;
}

TEST(ScriptCommandsTest, EncryptIsDoneOnlyWhenTheScriptWasWritten) {
  platform::test::TempFolder folder;
  folder.WriteFile("Scripts/Engine.gs", "class Engine {};\n");
  folder.WriteFile("Scripts/empty.gs", "");
  const std::string failed = "- <NULL> : Invalid file path.\nOK (1 Errors, 0 Warnings)\n";
  struct Case {
    std::string script;
    bool failed;
    std::string log;
  };
  // Engine.GS, with its upper-case extension, is still taken. The missing and the empty script
  // both fail with the same invalid-path message.
  const Case cases[] = {
      {folder / "Scripts/Engine.GS", false, "OK (0 Errors, 0 Warnings)\n"},
      {folder / "Scripts/missing.gs", true, failed},
      {folder / "Scripts/empty.gs", true, failed},  // an empty text cannot be packed
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunLine({"encrypt", c.script});
    EXPECT_EQ(outcome.failed, c.failed) << c.script;
    EXPECT_EQ(outcome.log, c.log) << c.script;
  }
  // The output name is the lower-cased parameter's.
  ScriptFile packed;
  // Reading the packed output back proves it was written and that it holds the same plain text.
  ASSERT_TRUE(packed.Load(nullptr, (folder / "Scripts/engine.gse").c_str()));
  EXPECT_EQ(std::string(packed.GetText(), packed.GetPlainLength()), "class Engine {};\n");
  // A failed encrypt leaves no output file behind.
  EXPECT_FALSE(folder.Has("Scripts/empty.gse"));
  EXPECT_FALSE(folder.Has("Scripts/missing.gse"));
}

TEST(ScriptCommandsTest, CompileHandsTheLineOnAndFailsOnErrors) {
  platform::test::TempFolder folder;
  folder.WriteFile("bad.gs", "class {");
  struct Case {
    std::vector<std::string> arguments;
    bool failed;
    std::string printed;  // the first line on standard output
    std::string log;      // a failure says why there too (no interface text here)
  };
  const std::string ok = "OK (0 Errors, 0 Warnings)\n";
  const std::string errors = "- <NULL> : $cm_compile_errors\nOK (1 Errors, 0 Warnings)\n";
  // "-s" prints the compiler's banner and still fails, while "-d" succeeds and its output goes
  // unchecked. For a parse error or an unreadable file, the compiler's own words go to standard
  // output and the log gives only $cm_compile_errors.
  const Case cases[] = {
      {{"compile", "-s"}, true, "MOXEL VozoVavuri Compiler V1.02",  // usage: 1
       "- <NULL> : Invalid file path.\nOK (1 Errors, 0 Warnings)\n"},
      {{"compile", "-d"}, false, "", ok},
      {{"compile", folder / "bad.gs"}, true, "bad.gs(1) : parse error, line 1", errors},
      {{"compile", folder / "missing.gs"}, true, "Could not read file  missing.gs.", errors},
  };
  for (const Case& c : cases) {
    // Standard output is captured around RunLine alone, and GetCapturedStdout must end each
    // capture before the next one starts.
    testing::internal::CaptureStdout();
    const Outcome outcome = RunLine(c.arguments);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.failed, c.failed) << c.arguments[1];
    EXPECT_EQ(outcome.log, c.log) << c.arguments[1];
    // An empty `printed` means standard output is not checked for that case.
    if (!c.printed.empty()) {
      // Only the text up to the first line break is compared, or the whole output if it has none.
      EXPECT_EQ(printed.substr(0, printed.find('\n')), c.printed) << c.arguments[1];
    }
  }
  // A script that does not compile leaves no compiled file.
  EXPECT_FALSE(folder.Has("bad.gsl"));
}

// Folders that cannot be removed, as on a read-only disk.
class ReadOnlyDisk : public platform::EnvWrapper {
public:
  // Wraps the current environment and hands on every call except DeleteFolder.
  ReadOnlyDisk() : EnvWrapper(platform::Env::Current()) {}
  // Reports failure without removing anything and never calls the given callback.
  bool DeleteFolder(const char*, bool (*)(const char*)) override { return false; }
};

using RevertCommandTest = IndexFixture;

// A revert that fails says why, whatever stopped it.
TEST_F(RevertCommandTest, AFailedRevertSaysWhy) {
  // The shed is local but has no editingPath, so it is not open for edit.
  WriteConfig("local/shed", "kuid <kuid:414141:7>\nkind \"scenery\"\n");
  gVadAssetIndex.Insert(LocalRecord(KUID(414141, 7, 0), "shed"));
  WriteConfig("local/hut", "kuid <kuid:414141:8>\nkind \"scenery\"\n");
  WriteConfig("editing/hut", "kuid <kuid:414141:8>\nkind \"scenery\"\n");
  // The hut has an editing copy on disk, and its editingPath is written with a backslash.
  VADAssetInfo edited = LocalRecord(KUID(414141, 8, 0), "hut");
  edited.editingPath = "editing\\hut";
  gVadAssetIndex.Insert(edited);
  ReadOnlyDisk disk;
  // From here on, the commands run against the disk whose folders cannot be removed.
  platform::ScopedEnv useDisk(disk);

  // The shed is refused for not being open for edit, before anything on disk is touched.
  Outcome outcome = RunLine({"revert", "<kuid:414141:7>"});
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.log, "- <kuid:414141:7> : $vad_revert_not_open_for_edit\nOK (1 Errors, 0 Warnings)\n");
  // The hut's editing folder cannot be removed, so the revert reports a file error, and its
  // editing config must still be in place afterwards.
  outcome = RunLine({"revert", "<kuid:414141:8>"});
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(outcome.log, "- <kuid:414141:8> : $vad_revert_file_error\nOK (1 Errors, 0 Warnings)\n");
  EXPECT_TRUE(root_.Has("editing/hut/config.txt"));
}

} // namespace
