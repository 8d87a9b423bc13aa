// What a full or a read-only disk allows, and what the user is told. The
// installation is copied into a small tmpfs, or bound read-only over
// itself, inside a mount namespace of the test's own (the programs are
// bound in, not copied); where no namespace or mount can be made (not root,
// no unshare), these tests skip. Root ignores file modes, so a mount is the
// only read-only disk that holds for every user.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/E2ESupport.h"

namespace {

namespace fs = std::filesystem;
using e2e::Installation;
using e2e::Result;

const std::string kOk = "OK (0 Errors, 0 Warnings)\n";
const std::string kNotWritten = "- The asset index could not be written.\n";
const std::string kKept =
    "- The asset index could not be written; the changes to the asset folders are kept and will be taken in at "
    "the next start.\n";
const std::string kNothingLost = "! The asset index could not be written; nothing the command did is lost.\n";

constexpr const char* kShed = "<kuid:414141:1>";   // open for edit once installed
constexpr const char* kWagon = "<kuid:414141:2>";  // committed by the fixtures
constexpr const char* kVan = "<kuid:414141:3>";

// Steps run in the namespace. "small": the tmpfs is left with half of the
// index's size free (the larger of "assets.tdx" and "cache/assets.bku");
// "roomy": it grows again; "ro": the installation itself, bound read-only.
// Each step: the disk, the number of arguments, the arguments.
constexpr const char* kScript = R"sh(
mode=$1; root=$2; out=$3; shift 3
place=$root
if [ "$mode" = ro ]; then
  mount --bind "$root" "$root" && mount -o remount,bind,ro "$root" || exit 77
else
  place=$out/disk
  mkdir -p "$place" && mount -t tmpfs -o size=512m tmpfs "$place" || exit 77
  for entry in "$root"/*; do
    if [ "${entry##*/}" = bin ]; then
      mkdir "$place/bin" && mount --bind "$entry" "$place/bin" || exit 77
    else
      cp -a "$entry" "$place/" || exit 1
    fi
  done
fi
n=0
while [ $# -gt 0 ]; do
  disk=$1; count=$2; shift 2
  if [ "$disk" = small ]; then
    index=0
    for file in "$place/assets.tdx" "$place/cache/assets.bku"; do
      if [ -f "$file" ]; then size=$(stat -c %s "$file"); [ "$size" -gt "$index" ] && index=$size; fi
    done
    used=$(df -B1 --output=used "$place" | tail -n 1)
    mount -o remount,size=$((used + index / 2)) "$place" || exit 1
  elif [ "$disk" = roomy ]; then
    mount -o remount,size=512m "$place" || exit 1
  fi
  "$place/bin/VelmarUtil" "${@:1:$count}" >"$out/$n.out" 2>"$out/$n.err"
  echo $? >"$out/$n.code"
  shift "$count"; n=$((n + 1))
done
)sh";

struct Step {
  const char* disk;
  std::vector<std::string> arguments;
};

// The steps' results, in order; `skipped` when the namespace could not be
// made.
std::vector<Result> RunInNamespace(const Installation& install, const char* mode, const std::vector<Step>& steps,
                                   bool& skipped) {
  static int runs = 0;
  const std::string out = install.Scratch("namespace" + std::to_string(runs++));
  fs::create_directories(out);
  skipped = e2e::RunProgram({"unshare", "-m", "/bin/true"}, out).code != 0;
  if (skipped) return {};
  std::vector<std::string> line{"unshare", "-m", "/bin/bash", "-c", kScript, "bash", mode, install.Root(), out};
  for (const Step& step : steps) {
    line.push_back(step.disk);
    line.push_back(std::to_string(step.arguments.size()));
    line.insert(line.end(), step.arguments.begin(), step.arguments.end());
  }
  const Result run = e2e::RunProgram(line, out);
  skipped = run.code != 0;
  std::vector<Result> results;
  if (skipped) {
    EXPECT_EQ(run.code, 77) << run.err;
    return results;
  }
  for (std::size_t n = 0; n < steps.size(); ++n) {
    const std::string base = out + "/" + std::to_string(n);
    Result result;
    result.out = e2e::ReadText(base + ".out");
    result.err = e2e::ReadText(base + ".err");
    result.code = std::stoi("0" + e2e::ReadText(base + ".code"));
    results.push_back(result);
  }
  return results;
}

std::string Unknown(const std::string& kuid) {
  return "- " + kuid + " : Unknown AssetID.\nOK (1 Errors, 0 Warnings)\n";
}

// An installation whose index is some hundreds of kB (assets with long
// keywords): half of it is room for a commit's files, not for the index.
class SmallDiskTest : public ::testing::Test {
protected:
  void SetUp() override {
    const std::string big = install_.Scratch("big");
    std::string keywords;
    for (int i = 0; i < 40000; ++i) keywords += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    for (int n = 1; n <= 8; ++n)
      e2e::WriteText(big + "/a" + std::to_string(n) + "/config.txt",
                     "kuid <kuid:414143:" + std::to_string(n) + ">\r\nkind \"scenery\"\r\nusername \"Big " +
                         std::to_string(n) + "\"\r\ncategory-keyword \"" + keywords + std::to_string(n) + "\"\r\n");
    ASSERT_EQ(install_.Run({"installfrompath", big}).code, 0);
    ASSERT_EQ(install_.Run({"installfrompath", install_.Samples() + "/assets"}).code, 0);
    ASSERT_EQ(install_.Run({"commit", kWagon}).code, 0);
    ASSERT_GT(fs::file_size(install_.Root() + "/assets.tdx"), 200000u);
  }

  std::string Root(const std::string& relative) const { return install_.Root() + "/" + relative; }

  Installation install_;
};

// The old backup, deleted by the change's demotion, holds its blocks while
// the process holds it: the new index fits only once it is let go.
TEST_F(SmallDiskTest, AnIndexWriteFitsOnceTheOldBackupIsLetGo) {
  ASSERT_EQ(install_.Run({"setlanguage", "us"}).code, 0);
  ASSERT_TRUE(fs::exists(Root("cache/assets.bku")));
  bool skipped = false;
  const std::vector<Result> results =
      RunInNamespace(install_, "small", {{"small", {"setlanguage", "de"}}, {"roomy", {"status", kWagon}}}, skipped);
  if (skipped) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(results[0].out, kOk);
  EXPECT_EQ(results[0].err, "");
  EXPECT_EQ(results[0].code, 0);
  // Read without a restore: nothing to write.
  EXPECT_EQ(results[1].out, "+ <kuid:414141:2> : eIadLme : TR;TV;ROLL : Sample Wagon\n" + kOk);
  EXPECT_EQ(results[1].err, "");
}

// The folder work of a commit or a delete is done when the index cannot be
// written: the next start restores the index and takes it in. A setting
// lives in the index alone and is lost.
TEST_F(SmallDiskTest, AChangeKeptInTheFoldersIsTakenInAtTheNextStart) {
  // No backup to let go: the index cannot fit.
  fs::remove(Root("cache/assets.bku"));
  struct Case {
    std::vector<std::string> arguments;
    std::string out, err;
    std::string kuid, after;  // status of the KUID at the next start
  };
  // An asset too large for the disk: its install fails and no folder
  // changes, so nothing is kept in them.
  const std::string huge = install_.Scratch("huge/asset");
  e2e::WriteText(huge + "/config.txt", "kuid <kuid:414144:1>\r\nkind \"scenery\"\r\nusername \"Huge\"\r\n");
  e2e::WriteText(huge + "/sound.wav", std::string(4 << 20, 'x'));
  const Case cases[] = {
      {{"installfrompath", huge},
       "- <kuid:414144:1> : Asset <kuid:414144:1> could not be installed\nOK (1 Errors, 0 Warnings)\n",
       kNotWritten,
       "<kuid:414144:1>",
       Unknown("<kuid:414144:1>")},
      {{"commit", kShed},
       "+ <kuid:414141:1> : Committed asset <kuid:414141:1>\n" + kOk,
       kKept,
       kShed,
       "+ <kuid:414141:1> : eIadLme : SY;SCEN : Sample Shed\n" + kOk},
      {{"delete", kWagon}, kOk, kKept, kWagon, Unknown(kWagon)},
      {{"setlanguage", "de"}, kOk, kNotWritten, kVan, "+ <kuid:414141:3> : EIadlme : TR;TV;ROLL : Sample Van\n" + kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    bool skipped = false;
    const std::vector<Result> results =
        RunInNamespace(install_, "small", {{"small", c.arguments}, {"roomy", {"status", c.kuid}}}, skipped);
    if (skipped) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(results[0].out, c.out);
    EXPECT_EQ(results[0].err, c.err);
    EXPECT_EQ(results[0].code, 255);
    EXPECT_EQ(results[1].out, c.after);
    EXPECT_EQ(results[1].err, "");
  }
}

// A package larger than the room left: the error says the disk is full,
// where it once spoke of the file's extension.
TEST_F(SmallDiskTest, APackageThatDoesNotFitSaysTheDiskIsFull) {
  std::vector<std::string> arguments{"createcdp", "../all.cdp"};
  for (int n = 1; n <= 8; ++n) {
    const std::string kuid = "<kuid:414143:" + std::to_string(n) + ">";
    ASSERT_EQ(install_.Run({"commit", kuid}).code, 0) << kuid;
    arguments.push_back(kuid);
  }
  bool skipped = false;
  const std::vector<Result> results = RunInNamespace(install_, "small", {{"small", arguments}}, skipped);
  if (skipped) GTEST_SKIP() << "no mount namespace here";
  const std::string tail = "/bin/../all.cdp' could not be written: the disk is full\nOK (1 Errors, 0 Warnings)\n";
  ASSERT_GE(results[0].out.size(), tail.size()) << results[0].out;
  EXPECT_EQ(results[0].out.substr(0, 21), "- <NULL> : Package '/") << results[0].out;
  EXPECT_EQ(results[0].out.substr(results[0].out.size() - tail.size()), tail);
  EXPECT_EQ(results[0].err, "");
  EXPECT_EQ(results[0].code, 255);
}

// After an unclean end the index comes back from the backup, and the
// restored index cannot be written: a query still ends by its own result.
TEST_F(SmallDiskTest, AQueryAfterAnUncleanEndEndsByItsOwnResult) {
  // What a kill after a change's demotion leaves.
  fs::rename(Root("assets.tdx"), Root("cache/assets.bku"));
  struct Case {
    const char* kuid;
    std::string out;
    int code;
  };
  const Case cases[] = {
      {kWagon, "+ <kuid:414141:2> : eIadLme : TR;TV;ROLL : Sample Wagon\n" + kOk, 0},
      {"<kuid:414141:99>", Unknown("<kuid:414141:99>"), 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kuid);
    bool skipped = false;
    const std::vector<Result> results = RunInNamespace(install_, "small", {{"small", {"status", c.kuid}}}, skipped);
    if (skipped) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(results[0].out, c.out);
    EXPECT_EQ(results[0].err, kNothingLost);
    EXPECT_EQ(results[0].code, c.code);
  }
}

TEST(VelmarUtilReadOnlyTest, DeleteAndEditSayWhatFailed) {
  Installation install;
  ASSERT_EQ(install.Run({"installfrompath", install.Samples() + "/assets"}).code, 0);
  ASSERT_EQ(install.Run({"commit", kWagon}).code, 0);
  bool skipped = false;
  const std::vector<Result> results = RunInNamespace(
      install, "ro", {{"ro", {"delete", kWagon}}, {"ro", {"edit", kWagon}}, {"ro", {"createcdp", "../out.cdp", kWagon}}},
      skipped);
  if (skipped) GTEST_SKIP() << "no mount namespace here";
  EXPECT_EQ(results[0].out,
            "- <kuid:414141:2> : Asset <kuid:414141:2> could not be deleted: its files could not be removed\n"
            "OK (1 Errors, 0 Warnings)\n");
  EXPECT_EQ(results[0].code, 255);
  EXPECT_EQ(results[1].out,
            "- <kuid:414141:2> : Asset <kuid:414141:2> could not be opened for editing: its editing folder could "
            "not be made\nOK (1 Errors, 0 Warnings)\n");
  EXPECT_EQ(results[1].err, "");
  EXPECT_EQ(results[1].code, 255);
  EXPECT_EQ(results[2].out, "- <NULL> : Package '" + install.Root() +
                                "/bin/../out.cdp' could not be written: permission denied\n"
                                "OK (1 Errors, 0 Warnings)\n");
  // The wagon's status, asked first, caches its dependency answers, which
  // the index cannot keep here.
  EXPECT_EQ(results[2].err, kNothingLost);
  EXPECT_EQ(results[2].code, 255);
  // Still there, as it was.
  const Result status = install.Run({"status", kWagon});
  EXPECT_EQ(status.out, "+ <kuid:414141:2> : eIadLme : TR;TV;ROLL : Sample Wagon\n" + kOk);
}

// An install over an asset open for edit replaces the editing copy; what
// the user had in it is kept in "trash", and the warning says where.
TEST(VelmarUtilInstallOverEditTest, TheReplacedEditingCopyIsKeptInTrash) {
  Installation install;
  ASSERT_EQ(install.Run({"installfrompath", install.Samples() + "/assets"}).code, 0);
  // The van committed and packed, then open for edit again.
  ASSERT_EQ(install.Run({"commit", kVan}).code, 0);
  const std::string package = install.Scratch("van.cdp");
  ASSERT_EQ(install.Run({"createcdp", package, kVan}).code, 0);
  struct Case {
    std::vector<std::string> arguments;
    const char* kuid;
    std::string editing, trash;  // the editing folder, and where its copy goes
  };
  const Case cases[] = {
      {{"installfrompath", install.Samples() + "/assets/shed"}, kShed, "editing/Sample Shed", "trash/Sample Shed"},
      {{"installcdp", package}, kVan, "editing/Sample Van", "trash/Sample Van"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0]);
    const Result edit = install.Run({"edit", c.kuid});
    ASSERT_EQ(edit.code, 0) << edit.out;
    ASSERT_TRUE(fs::exists(install.Root() + "/" + c.editing + "/config.txt"));
    e2e::WriteText(install.Root() + "/" + c.editing + "/mine.txt", "the user's own\n");

    const Result result = install.Run(c.arguments);
    const std::string kuid = c.kuid;
    EXPECT_EQ(result.out, "! " + kuid + " : Asset " + kuid + " was open for editing: its editing copy was moved to '" +
                              install.Root() + "/" + c.trash + "'\n+ " + kuid + " : Installed asset " + kuid +
                              "\nOK (0 Errors, 1 Warnings)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(e2e::ReadText(install.Root() + "/" + c.trash + "/mine.txt"), "the user's own\n");
    EXPECT_FALSE(fs::exists(install.Root() + "/" + c.editing + "/mine.txt"));
    EXPECT_TRUE(fs::exists(install.Root() + "/" + c.editing + "/config.txt"));
    const Result status = install.Run({"status", c.kuid});
    EXPECT_EQ(status.out.substr(0, kuid.size() + 6), "+ " + kuid + " : E") << status.out;
  }
}

} // namespace
