// A file deleted for later is gone by name at once, answers like a plain
// delete where there is nothing to hold, and the process never holds more
// than a few such files open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os/DeleteLater.h"
#include "platform/os/FileSystem.h"
#include "TempFolder.h"

namespace {

std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(DeleteLaterTest, TheNameGoesAtOnceAndFewFilesAreHeld) {
  platform::test::TempFolder folder;
  const std::size_t before = OpenDescriptors();
  for (int i = 0; i < 10; ++i) {
    const std::string name = "index" + std::to_string(i) + ".tdx";
    folder.WriteFile(name, std::string(1000, 'x'));
    // The case of the name as given need not match the file's.
    const std::string typed = folder / ("INDEX" + std::to_string(i) + ".TDX");
    EXPECT_EQ(platform::DeleteFileLater(typed.c_str()), platform::Error::None) << i;
    EXPECT_FALSE(folder.Has(name)) << i;
  }
  EXPECT_LE(OpenDescriptors(), before + platform::kDeletedFilesHeld);
}

// Let go, the held files close (their blocks are freed) and none is held.
TEST(DeleteLaterTest, HeldFilesAreLetGoOnRequest) {
  platform::test::TempFolder folder;
  platform::LetGoOfDeletedFiles();
  const std::size_t before = OpenDescriptors();
  for (int i = 0; i < 2; ++i) {
    const std::string name = "held" + std::to_string(i);
    folder.WriteFile(name, std::string(1000, 'x'));
    ASSERT_EQ(platform::DeleteFileLater((folder / name).c_str()), platform::Error::None);
  }
  EXPECT_EQ(OpenDescriptors(), before + 2);
  EXPECT_EQ(platform::LetGoOfDeletedFiles(), 2u);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(platform::LetGoOfDeletedFiles(), 0u);
}

// Held before a rename over it, the replaced file stays open under no name
// (its blocks not yet freed) while the new one answers to the name.
TEST(DeleteLaterTest, AFileHeldBeforeReplacingOutlivesTheRename) {
  platform::test::TempFolder folder;
  platform::LetGoOfDeletedFiles();
  folder.WriteFile("route.va", "old");
  folder.WriteFile("route.va-tmp", "new");
  EXPECT_FALSE(platform::HoldBeforeReplacing((folder / "missing.va").c_str()));
  ASSERT_TRUE(platform::HoldBeforeReplacing((folder / "route.va").c_str()));
  ASSERT_EQ(std::rename((folder / "route.va-tmp").c_str(), (folder / "route.va").c_str()), 0);
  const std::string deleted = std::filesystem::canonical(folder.Path()).string() + "/route.va (deleted)";
  bool held = false;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    held |= std::filesystem::read_symlink(fd.path(), error).string() == deleted;
  }
  EXPECT_TRUE(held);
  EXPECT_EQ(folder.ReadFile("route.va"), "new");
  EXPECT_EQ(platform::LetGoOfDeletedFiles(), 1u);
}

// The processes this one started.
std::vector<std::string> Children() {
  std::vector<std::string> children;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "children");
    for (std::string pid; in >> pid;) children.push_back(pid);
  }
  return children;
}

// Handed on, the held files are this process's no more: a child holds them
// (their last close is its) and nothing else of this process's, so neither
// a lock nor a pipe nor the output outlives this process through it.
TEST(DeleteLaterTest, HandedOnFilesAreHeldByAChildAlone) {
  platform::test::TempFolder folder;
  platform::LetGoOfDeletedFiles();
  folder.WriteFile("old.tdx", std::string(1000, 'x'));
  int ours[2];
  ASSERT_EQ(::pipe(ours), 0);
  const std::size_t before = OpenDescriptors();
  ASSERT_EQ(platform::DeleteFileLater((folder / "old.tdx").c_str()), platform::Error::None);
  platform::HandOnDeletedFiles();
  // The one end of the child's gate, kept to the end.
  EXPECT_EQ(OpenDescriptors(), before + 1);
  EXPECT_EQ(platform::LetGoOfDeletedFiles(), 0u);
  const std::string deleted = std::filesystem::canonical(folder.Path()).string() + "/old.tdx (deleted)";
  int holders = 0;
  for (const std::string& pid : Children()) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + pid + "/fd", error))
      if (std::filesystem::read_symlink(fd.path(), error) == deleted) ++holders;
  }
  EXPECT_EQ(holders, 1);
  // A child that kept its copy of our pipe's end would hold this read open.
  ::close(ours[1]);
  char byte;
  EXPECT_EQ(::read(ours[0], &byte, 1), 0);
  ::close(ours[0]);
  // Nothing held: nothing to hand on.
  platform::HandOnDeletedFiles();
  EXPECT_EQ(OpenDescriptors(), before + 1 - 2);
}

TEST(DeleteLaterTest, NothingToHoldAnswersAsAPlainDelete) {
  platform::test::TempFolder folder;
  std::filesystem::create_directory(folder.Path() / "sub");
  for (const std::string name : {"missing.tdx", "sub"}) {
    const std::string path = folder / name;
    EXPECT_EQ(platform::DeleteFileLater(path.c_str()), platform::DeleteFile(path.c_str())) << name;
  }
  EXPECT_TRUE(folder.Has("sub"));
  EXPECT_EQ(platform::DeleteFileLater(nullptr), platform::Error::InvalidArgument);
}

} // namespace
