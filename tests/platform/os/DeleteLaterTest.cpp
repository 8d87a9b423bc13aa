// A file deleted for later is gone by name at once, answers like a plain
// delete where there is nothing to hold, and the process never holds more
// than a few such files open.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <thread>

#include <algorithm>
#include <chrono>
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

// Where each descriptor of the process points.
std::vector<std::string> DescriptorTargets(pid_t pid) {
  std::vector<std::string> targets;
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    targets.push_back(std::filesystem::read_symlink(fd.path(), error).string());
  std::sort(targets.begin(), targets.end());
  return targets;
}

// A process that hands a deleted file on and then opens another, ended by
// its own exit or by SIGKILL: the child holding the file shares its memory
// (nothing of it copied), holds that file and the pipe it waits on alone, and
// ends once the process is gone. This test takes the orphan, so it can wait
// for it.
TEST(DeleteLaterTest, TheHolderSharesTheMemoryAndEndsWithTheProcess) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "exits");
    platform::test::TempFolder folder;
    folder.WriteFile("old.tdx", std::string(1000, 'x'));
    int report[2], go[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(go), 0);
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
      ::close(report[0]);
      ::close(go[1]);
      platform::LetGoOfDeletedFiles();
      if (platform::DeleteFileLater((folder / "old.tdx").c_str()) != platform::Error::None) ::_exit(2);
      platform::HandOnDeletedFiles();
      if (::open((folder / "later.txt").c_str(), O_WRONLY | O_CREAT, 0600) < 0) ::_exit(3);
      if (::write(report[1], "", 1) != 1) ::_exit(4);
      char byte;
      (void)::read(go[0], &byte, 1);
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(go[0]);
    char byte;
    ASSERT_EQ(::read(report[0], &byte, 1), 1);
    ::close(report[0]);
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
    std::string child, another;
    ASSERT_TRUE(children >> child);
    EXPECT_FALSE(children >> another);
    const pid_t holder = std::stoi(child);
    const std::string deleted = std::filesystem::canonical(folder.Path()).string() + "/old.tdx (deleted)";
    // It closes the rest of its copy of the table as it starts.
    std::vector<std::string> held = DescriptorTargets(holder);
    for (int tries = 0; tries < 3000 && held.size() > 2; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      held = DescriptorTargets(holder);
    }
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[0], deleted);
    EXPECT_EQ(held[1].rfind("pipe:", 0), 0u) << held[1];
    EXPECT_EQ(::syscall(SYS_kcmp, parent, holder, KCMP_VM, 0, 0), 0);
    if (killed)
      ::kill(parent, SIGKILL);
    else
      ::close(go[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    EXPECT_EQ(killed ? WTERMSIG(status) : WEXITSTATUS(status), killed ? SIGKILL : 0);
    if (killed) ::close(go[1]);
    // Orphaned, it is this test's to wait for; a holder that never ends
    // fails here rather than hanging the run.
    pid_t ended = 0;
    for (int tries = 0; tries < 3000 && ended == 0; ++tries) {
      ended = ::waitpid(holder, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ended, holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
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
