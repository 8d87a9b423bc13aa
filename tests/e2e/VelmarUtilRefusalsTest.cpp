// Every command word with missing or bad input: the exact output, error
// output and exit code, and an installation that the command left as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cdp/ContentPackage.h"
#include "tests/e2e/E2ESupport.h"
#include "tests/e2e/HelpText.h"

namespace {

using e2e::Installation;
using e2e::Result;

std::string Errors(const std::string& lines, int count) {
  return lines + "OK (" + std::to_string(count) + " Errors, 0 Warnings)\n";
}

const std::string kInvalid = "- <NULL> : Invalid argument, please check the help for the list of valid argument\n\n";

struct Case {
  const char* name;
  std::vector<std::string> arguments;  // with "@" first: batch file content follows
  std::string out;
  std::string err;
  int code;
};

class VelmarUtilRefusalsTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    install_ = new Installation;
    const Result first = install_->Run({"version"});
    EXPECT_EQ(first.code, 0) << first.err;
    before_ = new e2e::Snapshot(install_->Take());
  }
  static void TearDownTestSuite() {
    delete before_;
    delete install_;
  }

  // Runs one case, compares standard output, error output and exit code exactly, checks the error
  // count against the exit code, and finally compares a fresh snapshot with the suite's baseline.
  static void Check(const Case& c) {
    // Adds the case name to every failure reported below, because all cases run inside a single
    // test.
    SCOPED_TRACE(c.name);
    Result result;
    if (!c.arguments.empty() && c.arguments[0] == "@") {
      // A case whose first argument is "@" hands its second element, or an empty string when there
      // is none, to RunBatch; any further elements are ignored.
      result = install_->RunBatch(c.arguments.size() > 1 ? c.arguments[1] : "");
    } else {
      result = install_->Run(c.arguments);
    }
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.code, c.code);
    e2e::ExpectCountAgreesWithExitCode(result);
    // All cases share one installation, so a case that changed it would also make every later
    // comparison fail; this check is what makes each refusal count as leaving the installation
    // untouched.
    EXPECT_EQ(install_->Take(), *before_);
  }

  // Inline static members need no definition outside the class; both stay null until
  // SetUpTestSuite runs.
  static inline Installation* install_ = nullptr;
  static inline e2e::Snapshot* before_ = nullptr;
};

// All refusals run in one test, in array order. EXPECT_EQ is used throughout, so a failing case
// does not stop the cases after it.
TEST_F(VelmarUtilRefusalsTest, MissingOrBadInput) {
  const std::string missingId = Errors("- <NULL> : Missing AssetID parameter.\n", 1);
  const std::string missingPath = Errors("- <NULL> : Missing input path parameter.\n", 1);
  // Quotes the path inside the message, so invalidPath("/a") gives "- <NULL> : Invalid input path:
  // '/a' does not exist\n" followed by the count line for one error.
  auto invalidPath = [](const std::string& path) {
    return Errors("- <NULL> : Invalid input path: '" + path + "' does not exist\n", 1);
  };
  // Relative paths are taken from the program's folder.
  const std::string bin = install_->Root() + "/bin/";
  // A package of no assets, which createcdp refuses to write.
  const std::string empty = install_->Scratch("Empty.cdp");
  {
    // The library writes this package directly because the tool will not produce it. The block
    // ends the package object before any case runs.
    ContentPackage package;
    Vak::String error;
    // On failure the library's error text is streamed after the assertion.
    EXPECT_TRUE(package.Write(error, empty.c_str())) << static_cast<const char*>(error);
  }
  const std::string invalidFile = Errors("- <NULL> : Invalid file path.\n", 1);
  // Success output with no error lines: just "OK (0 Errors, 0 Warnings)\n".
  const std::string nothing = Errors("", 0);
  // Bytes that start like no package.
  const std::string damaged = install_->Scratch("Damaged.cdp");
  // The path is absolute, so the expected message quotes it unchanged. Relative arguments, by
  // contrast, appear with bin in front.
  e2e::WriteText(damaged, "ACS$\x01\x00\x00\x00garbage");
  // Every refusal expects exit code 255 and empty error output, except the missing batch file.
  // That case writes its message to error output and nothing to standard output. Version,
  // dlsdeleteall and the empty batch file succeed with 0. Relative arguments gain the bin prefix,
  // for example "List.txt" becomes bin + "List.txt". The backupkeywords case expects that path in
  // lower case. The batch line "edit  <kuid:414141:1>" holds two spaces and is expected to report
  // a missing AssetID. That output and the nested-batch output each end with one extra newline.
  const Case cases[] = {
      {"no arguments", {}, e2e::kHelpText + "\n", "", 255},
      {"unknown word", {"frobnicate"}, Errors(kInvalid, 1), "", 255},
      {"empty word", {""}, Errors(kInvalid, 1), "", 255},
      {"version with a parameter is still version", {"VERSION", "norender"}, "Build 38841\n" + nothing, "", 0},
      {"setlanguage", {"setlanguage"}, Errors("- <NULL> : Missing input langauge id parameter.\n", 1), "", 255},
      {"setlanguage unknown", {"setlanguage", "XX"}, Errors("- <NULL> : Unknown language code.\n", 1), "", 255},
      {"installcdp", {"installcdp"}, Errors("- <NULL> : Missing input filepath parameter.\n", 1), "", 255},
      {"installcdp missing", {"installcdp", "/no/such/File.cdp"},
       Errors("- <NULL> : Package '/no/such/File.cdp' could not be read\n", 1), "", 255},
      {"installcdp missing, relative", {"installcdp", "Meine Sachen/Ü.cdp"},
       Errors("- <NULL> : Package '" + bin + "Meine Sachen/Ü.cdp' could not be read\n", 1), "", 255},
      {"installcdp of a package of no assets", {"installcdp", empty},
       Errors("- <NULL> : Package '" + empty + "' holds no asset\n", 1), "", 255},
      {"installfrompath", {"installfrompath"}, missingPath, "", 255},
      {"installfrompath missing", {"installfrompath", "/no/such/Folder"}, invalidPath("/no/such/Folder"), "", 255},
      {"installfrompath missing, relative", {"installfrompath", "No/Such"}, invalidPath(bin + "No/Such"), "", 255},
      {"importconsists", {"importconsists"}, missingPath, "", 255},
      {"importconsists missing", {"importconsists", "/no/such/List.txt"}, invalidPath("/no/such/List.txt"), "",
       255},
      {"importconsists missing, relative", {"importconsists", "List.txt"}, invalidPath(bin + "List.txt"), "", 255},
      {"importconsists of a file that is no list", {"importconsists", bin + "VelmarUtil"},
       Errors("- <NULL> : The consist list '" + bin + "VelmarUtil' could not be read\n", 1), "", 255},
      {"edit", {"edit"}, missingId, "", 255},
      {"edit unparsable", {"edit", "foo"}, Errors("- <NULL> : Unknown AssetID.\n", 1), "", 255},
      {"edit unknown", {"edit", "<kuid:1:2>"}, Errors("- <kuid:1:2> : Unknown AssetID.\n", 1), "", 255},
      {"printconfig", {"printconfig"}, missingId, "", 255},
      {"printconfig unknown", {"printconfig", "<KUID:1:2>"}, Errors("- <kuid:1:2> : Asset is not local.\n", 1), "", 255},
      {"compile", {"compile"}, invalidFile, "", 255},
      {"compile of a missing script", {"compile", "main.gs"},
       "Could not read file  main.gs.\n\nBuild Failed...\n" +
           Errors("- <NULL> : Script 'main.gs' did not compile: 1 errors; no library was written\n", 1),
       "", 255},
      {"encrypt", {"encrypt"}, invalidFile, "", 255},
      {"encrypt of a missing script", {"encrypt", "main.gs"}, invalidFile, "", 255},
      {"encrypt wrong extension", {"encrypt", "script.txt"}, invalidFile, "", 255},
      {"commit", {"commit"}, missingId, "", 255},
      {"commit unknown", {"commit", "<kuid:1:2>"}, Errors("- <kuid:1:2> : Unknown AssetID.\n", 1), "", 255},
      {"revert", {"revert"}, missingId, "", 255},
      {"revert unknown", {"revert", "<kuid:1:2>"}, Errors("- <kuid:1:2> : Unknown AssetID.\n", 1), "", 255},
      {"delete", {"delete"}, missingId, "", 255},
      {"delete unparsable", {"delete", "foo"}, Errors("- <NULL> : Unknown AssetID.\n", 1), "", 255},
      {"compresstexture", {"compresstexture"}, missingId, "", 255},
      {"compresstexture missing", {"compresstexture", "/no/such/Folder"},
       Errors("- <NULL> : Unable to search path: '/no/such/Folder'\n", 1), "", 255},
      {"compresstexture missing, relative", {"compresstexture", "W/i/NotHere"},
       Errors("- <NULL> : Unable to search path: '" + bin + "W/i/NotHere'\n", 1), "", 255},
      {"searchbycategory -a", {"searchbycategory", "-a"}, Errors("- <NULL> : Missing category parameter.\n", 1), "",
       255},
      {"searchbycategory matching nothing", {"searchbycategory", "NOSUCH"},
       Errors("- <NULL> : No asset matches the specified criteria\n", 1), "", 255},
      {"createcdp", {"createcdp"}, Errors("- <NULL> : Missing output path parameter.\n", 1), "", 255},
      {"createcdp wrong extension", {"createcdp", "out.zip", "<kuid:1:2>"},
       Errors("- <NULL> : The output filename must have a .cdp extension.\n", 1), "", 255},
      {"createcdp unparsable", {"createcdp", "out.cdp", "foo"}, Errors("- <NULL> : Invalid AssetID.\n", 1), "", 255},
      {"createcdp unknown", {"createcdp", "out.cdp", "<kuid:1:2>"},
       Errors("- <kuid:1:2> : Asset is not local.\n", 1), "", 255},
      {"createcdp of no asset", {"createcdp", "/no/such/Out.cdp"}, missingId, "", 255},
      {"status", {"status"}, missingId, "", 255},
      {"status unknown", {"status", "<KUID:1:2>"}, Errors("- <kuid:1:2> : Unknown AssetID.\n", 1), "", 255},
      {"validate", {"validate"}, missingId, "", 255},
      {"validate unknown", {"validate", "<kuid:1:2>"}, Errors("- <kuid:1:2> : Unknown AssetID.\n", 1), "", 255},
      {"dlsparse", {"dlsparse"}, Errors("- <NULL> : Missing CDP filepath.\n", 1), "", 255},
      {"dlsparse missing", {"dlsparse", "/no/such/File.cdp"},
       Errors("- <NULL> : Package '/no/such/File.cdp' could not be read\n", 1), "", 255},
      {"dlsparse missing, relative", {"dlsparse", "File.cdp"},
       Errors("- <NULL> : Package '" + bin + "File.cdp' could not be read\n", 1), "", 255},
      {"dlsparse damaged", {"dlsparse", damaged}, Errors("- <NULL> : Package '" + damaged + "' could not be read\n", 1),
       "", 255},
      {"dlsdeleteall on an empty installation", {"dlsdeleteall"}, nothing, "", 0},
      {"backupkeywords into a folder that is not there", {"backupkeywords", "No/Such/K.dat"},
       Errors("- <NULL> : The keywords backup '" + bin + "no/such/k.dat' could not be written\n", 1), "", 255},
      {"empty parameter from a batch line", {"@", "edit  <kuid:414141:1>"}, missingId + "\n", "", 255},
      {"empty batch file", {"@", ""}, "", "", 0},
      {"batch files do not nest", {"@", "@other.txt"}, Errors(kInvalid, 1) + "\n", "", 255},
      {"missing batch file", {"@/no/such/batch.txt"}, "",
       "-The file \"/no/such/batch.txt\" does not exist, please specify a valid filename\n", 255},
  };
  // Every case is checked against the same baseline taken in SetUpTestSuite, so a case that
  // changes the installation is reported at that case.
  for (const Case& c : cases) Check(c);
}

} // namespace

namespace {

// Uses its own installation rather than the suite's, so it can take its own baseline after a
// successful "version" run.
TEST(VelmarUtilPackageNamesTest, AFolderWithAFileNameNoPackageCanHoldIsNotInstalled) {
  Installation install;
  ASSERT_EQ(install.Run({"version"}).code, 0);
  const e2e::Snapshot before = install.Take();
  const Result result = install.Run({"installfrompath", install.Samples() + "/badname"});
  EXPECT_EQ(result.code, 255);
  const std::string counts = "OK (1 Errors, 1 Warnings)\n";
  // Guards the substr below: if the output were shorter than the count line, size() -
  // counts.size() would wrap around as an unsigned value and substr would throw.
  ASSERT_GE(result.out.size(), counts.size()) << result.out;
  // Only the tail is compared, expecting one error and one warning; the lines before it are not
  // pinned down by this test.
  EXPECT_EQ(result.out.substr(result.out.size() - counts.size()), counts);
  EXPECT_EQ(install.Take(), before);
  // After the refused install, a printconfig of <kuid:414141:9> must also be refused.
  EXPECT_EQ(install.Run({"printconfig", "<kuid:414141:9>"}).code, 255);
}

// Each of these once left a record under a freshly generated KUID that no
// commit could match ("+ <NULL> : Installed asset <NULL>"), one per try. The
// error says what is wrong with the config, and counts.
TEST(VelmarUtilPackageNamesTest, AFolderWhoseConfigNamesNoAssetIsNotInstalled) {
  Installation install;
  ASSERT_EQ(install.Run({"version"}).code, 0);
  const e2e::Snapshot before = install.Take();
  struct Case {
    const char* name;
    // config.txt is made a directory for the one case whose config is empty.
    std::string config;  // empty: config.txt is a folder
    std::string reason;
  };
  std::string deep = "kuid <kuid:414141:77>\r\n";
  // Each pass opens one more nesting level, and the loop below closes all 513. That is one level
  // beyond the 512 named in that case's reason.
  for (int i = 0; i < 513; ++i) deep += "a\r\n{\r\n";
  for (int i = 0; i < 513; ++i) deep += "}\r\n";
  // The two strings holding NUL bytes are built with an explicit length, 19 and 37. Without it the
  // std::string constructor would stop at the first NUL.
  const Case cases[] = {
      {"nokuid", "kind \"scenery\"\r\nusername \"Sample Shed\"\r\nvelmar-build 3.1\r\n", "it has no kuid tag"},
      {"nullkuid", "kuid <kuid:-1:-1>\r\nkind \"scenery\"\r\n", "its kuid is the null KUID"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\x01\xff\xfe", 19), "it is not text"},
      {"nulbytes", std::string("kind \"scen\0ery\"\r\nusername \"Nul\"\r\n\0\0\0\0", 37), "it is not text"},
      {"deep", deep, "it is nested deeper than 512 levels"},
      {"folder", "", "it is a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own scratch folder under noasset/, named after the case, and the expected
    // message quotes that folder.
    const std::string folder = install.Scratch(std::string("noasset/") + c.name);
    if (c.config.empty()) std::filesystem::create_directories(folder + "/config.txt");
    else e2e::WriteText(folder + "/config.txt", c.config);
    // A second file is placed beside the config, so the folder holds more than config.txt.
    e2e::WriteText(folder + "/notes.html", "<html></html>\n");
    // Two attempts per case: the second must be refused with the same output and still leave the
    // installation equal to the baseline.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Result result = install.Run({"installfrompath", folder});
      EXPECT_EQ(result.out, "- <NULL> : The config at '" + folder + "' could not be read: " + c.reason +
                                "\nOK (1 Errors, 0 Warnings)\n");
      EXPECT_EQ(result.code, 255);
      EXPECT_EQ(install.Take(), before);
    }
  }
}

TEST(VelmarUtilStartUpTest, WithoutTheDataFolderNothingRuns) {
  Installation install;
  // The data folder is removed before the baseline is taken, so the snapshots below compare
  // against the installation without it.
  std::filesystem::remove_all(install.Root() + "/bin/RUZData");
  const e2e::Snapshot before = install.Take();
  // The first element's explicit std::vector type lets the braced list deduce an initializer list
  // of argument vectors.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"version"}, {"edit", "<kuid:1:2>"}, {"@/no/such/batch.txt"}}) {
    const Result result = install.Run(arguments);
    EXPECT_EQ(result.out, "") << arguments[0];
    // The same error comes from a plain command, an asset command and a batch file that does not
    // exist, with nothing on standard output.
    EXPECT_EQ(result.err, "- RUZLib initialisation failed.\n") << arguments[0];
    EXPECT_EQ(result.code, 255) << arguments[0];
    EXPECT_EQ(install.Take(), before) << arguments[0];
  }
  // Help needs no start-up.
  EXPECT_EQ(install.Run({"help"}).code, 0);
}

} // namespace
