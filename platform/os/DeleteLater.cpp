#include "platform/os/DeleteLater.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/FileSystem.h"
#include "platform/os/ListingCache.h"
#include "platform/os/NativePath.h"

namespace platform {
namespace {

std::mutex gHeldMutex;
// Never closed at exit on purpose: the kernel frees the blocks after the
// process is gone, which is the point.
std::deque<int>& Held() {
  static auto* held = new std::deque<int>;
  return *held;
}

void Hold(int fd) {
  std::lock_guard<std::mutex> guard(gHeldMutex);
  auto& held = Held();
  if (held.size() >= kDeletedFilesHeld) {
    ::close(held.front());
    held.pop_front();
  }
  held.push_back(fd);
}

// A descriptor that keeps the file's blocks while it is held; -1 when the
// file cannot be opened.
int OpenToHold(const std::string& native) {
  return ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
}

} // namespace

Error DeleteFileLater(const char* path) {
  if (path == nullptr) return Error::InvalidArgument;
  std::string native = ResolvePath(path);
  const int fd = OpenToHold(native);
  if (fd < 0) return DeleteFile(path);
  listing::Change change(native);
  if (::unlink(native.c_str()) != 0) {
    ::close(fd);
    return DeleteFile(path);  // gives a folder or a missing right its own answer
  }
  change.Removed();
  Hold(fd);
  return Error::None;
}

bool HoldBeforeReplacing(const char* path) {
  if (path == nullptr) return false;
  const int fd = OpenToHold(ResolvePath(path));
  if (fd < 0) return false;
  Hold(fd);
  return true;
}

unsigned LetGoOfDeletedFiles() {
  std::lock_guard<std::mutex> guard(gHeldMutex);
  auto& held = Held();
  const unsigned count = static_cast<unsigned>(held.size());
  for (int fd : held) ::close(fd);
  held.clear();
  return count;
}

void HandOnDeletedFiles() {
  std::lock_guard<std::mutex> guard(gHeldMutex);
  auto& held = Held();
  if (held.empty()) return;
  // The child waits for the end of the pipe this process keeps open until
  // it is gone.
  int gate[2];
  if (::pipe2(gate, O_CLOEXEC) != 0) return;
  // What the child keeps, in order: made before the fork, as the child of a
  // threaded process may not allocate.
  std::vector<int> keep(held.begin(), held.end());
  keep.push_back(gate[0]);
  std::sort(keep.begin(), keep.end());
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(gate[0]);
    ::close(gate[1]);
    return;
  }
  if (child == 0) {
    // Nothing else of the parent's: no lock, pipe or output outlives it here.
    unsigned from = 0;
    for (const int fd : keep) {
      if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
      from = static_cast<unsigned>(fd) + 1;
    }
    ::close_range(from, ~0u, 0);
    char byte;
    while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);  // the last close of each held file
  }
  ::close(gate[0]);
  // Not the last close: the child holds them.
  for (const int fd : held) ::close(fd);
  held.clear();
  // gate[1] stays open to the end.
}

} // namespace platform
