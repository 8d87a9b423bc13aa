// Commands that fail where nothing else would say so: each prints one error
// line that names the reason, the closing line counts it, the exit code is
// 255 and the installation is left as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/E2ESupport.h"

namespace {

using e2e::Installation;
using e2e::Result;

// Builds the whole stdout of a command that fails with a single error, for example OneError("x")
// gives "- x\nOK (1 Errors, 0 Warnings)\n", so each case pins both the reason line and the closing
// count.
std::string OneError(const std::string& line) { return "- " + line + "\nOK (1 Errors, 0 Warnings)\n"; }

// More functions than a library can number, and a call that needs the last.
std::string ScriptPastTheLimits() {
  // The class body opens here and is closed after g, so the text is one class holding every
  // generated function.
  std::string text = "class Big\n{\n";
  const int functions = 33000;
  for (int i = 0; i < functions; ++i) text += "  public void f" + std::to_string(i) + "(void) { }\n";
  // With functions at 33000, g calls f32999, so the script names the highest-numbered function and
  // not only declares it.
  text += "  public void g(void) { f" + std::to_string(functions - 1) + "(); }\n};\n";
  return text;
}

TEST(VelmarUtilFailureReasonsTest, EachFailureNamesItsReasonAndCountsIt) {
  Installation install;
  // Installing and committing the samples gives <kuid:414141:1> as a committed asset, which the
  // revert case needs, and gives every case a populated installation to leave untouched.
  ASSERT_EQ(install.Run({"installfrompath", install.Samples() + "/assets"}).code, 0);
  ASSERT_EQ(install.Run({"commit", "<kuid:414141:1>"}).code, 0);

  const std::string notes = install.Scratch("notes");
  // The folder holds only a text file one level down and no config, which is what the
  // installfrompath case reports.
  e2e::WriteText(notes + "/shed/notes.txt", "a shed, some day\n");
  const std::string scripts = install.Scratch("scripts");
  // The member line `int x` has no semicolon, giving the single compile error the -s case counts.
  e2e::WriteText(scripts + "/bad.gs", "class Bad\n{\n  int x\n};\n");
  e2e::WriteText(scripts + "/big.gs", ScriptPastTheLimits());
  // This script compiles, so its case can fail only because the -p output folder does not exist.
  e2e::WriteText(scripts + "/good.gs", "class Good\n{\n  public int n;\n};\n");
  // Taken after every scratch file is written, so the snapshot already includes them and any
  // change a failing command makes shows up as a difference.
  const e2e::Snapshot before = install.Take();

  struct Case {
    const char* what;
    std::vector<std::string> arguments;
    std::string out;
  };
  const Case cases[] = {
      {"revert of an asset not open for edit",
       {"revert", "<kuid:414141:1>"},
       OneError("<kuid:414141:1> : Asset <kuid:414141:1> could not be reverted: it is not open for editing")},
      {"delete of an unknown KUID", {"delete", "<kuid:414141:99>"}, OneError("<kuid:414141:99> : Unknown AssetID.")},
      {"commit of an unknown KUID", {"commit", "<kuid:414141:99>"}, OneError("<kuid:414141:99> : Unknown AssetID.")},
      {"installfrompath of a folder holding no config",
       {"installfrompath", notes},
       OneError("<NULL> : No asset was found in '" + notes + "': no folder there holds a config.txt or config.chump")},
      {"importkeywords without its file",
       {"importkeywords"},
       OneError("<NULL> : The keywords file '" + install.Root() + "/KeywordsDump.dat' could not be read")},
      {"compile -s of a script with errors",
       {"compile", "-s", scripts + "/bad.gs"},
       OneError("<NULL> : Script '" + scripts + "/bad.gs' did not compile: 1 errors; no library was written")},
      {"compile of a script past the library's limits",
       {"compile", scripts + "/big.gs"},
       "\nInternal Code Generation Error...\n" +
           OneError("<NULL> : No library was made from '" + scripts +
                    "/big.gs': it is past a library's limits (its functions, members, strings or code)")},
      {"compile into a folder that is not there",
       {"compile", "-s", "-p" + scripts + "/none/", scripts + "/good.gs"},
       OneError("<NULL> : The library '" + scripts + "/none/good.gsl' could not be written: its folder does not exist")},
  };
  // All cases share one installation; since each must leave the snapshot as it was, a case that
  // changes it also fails every comparison after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result result = install.Run(c.arguments);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.code, 255);
    e2e::ExpectCountAgreesWithExitCode(result);
    EXPECT_EQ(install.Take(), before);
  }
}

} // namespace
