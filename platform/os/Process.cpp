/*
 * Runs a child program and tracks it until it has been reaped. Start spawns the program directly,
 * using its path resolved through ResolvePath. Wait, Kill and the destructor all check on the
 * child through Reap, which is the only place that sets ended_ and exitCode_. A Process can be
 * started only once.
 */
#include "platform/os/Process.h"

#include "platform/os/NativePath.h"
#include "platform/os/Waitable.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform {

Process::~Process() {
  // Does not block: a child that is still running is neither waited for nor killed.
  if (started_ && !ended_) Reap(false);
}

Error Process::Start(const std::vector<std::string>& arguments) {
  if (started_ || arguments.empty() || arguments[0].empty()) return Error::InvalidArgument;
  // Resolving the path lets a program named with back-slashes or in a different case be found;
  // PATH is not searched.
  std::string program = ResolvePath(arguments[0].c_str());
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns its error number instead of setting errno, so rc is passed on.
  if (rc != 0) return ErrorFromErrno(rc, program.c_str());
  pid_ = pid;
  started_ = true;
  ended_ = false;
  exitCode_ = -1;
  return Error::None;
}

bool Process::Reap(bool block) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // Zero comes only with WNOHANG and means the child is still running.
  if (r == 0) return false;
  ended_ = true;
  if (r < 0)
    exitCode_ = -1;  // reaped elsewhere: the status is lost
  else if (WIFEXITED(status))
    exitCode_ = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    exitCode_ = 128 + WTERMSIG(status);
  return true;
}

bool Process::Wait(uint32_t timeoutMs) {
  if (!started_) return false;
  if (ended_) return true;
  if (timeoutMs == kInfinite) return Reap(true);
  if (Reap(false)) return true;
  if (timeoutMs == 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
#ifdef SYS_pidfd_open
  // The pidfd becomes readable when the child ends, so poll sleeps until then or until the
  // deadline, and one non-blocking Reap gives the answer either way.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  if (fd >= 0) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      int r = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      // On EINTR the loop polls again with the time that is left.
      if (r < 0 && errno == EINTR) continue;
      break;
    }
    ::close(fd);
    return Reap(false);
  }
#endif
  // No process descriptor: poll the status.
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (Reap(false)) return true;
  }
  return false;
}

Error ReplaceProcess(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0].empty()) return Error::InvalidArgument;
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execvp(argv[0], argv.data());
  // execvp returns only on failure, so errno still holds the reason.
  return ErrorFromErrno(errno, argv[0]);
}

bool Process::Kill() {
  // Reaping first means a child that has already ended is not signalled.
  if (!started_ || ended_ || Reap(false)) return false;
  return ::kill(pid_, SIGKILL) == 0;
}

} // namespace platform
