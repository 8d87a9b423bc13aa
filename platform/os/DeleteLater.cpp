#include "platform/os/DeleteLater.h"

#include <fcntl.h>
#include <unistd.h>

#include <deque>
#include <mutex>
#include <string>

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

} // namespace

Error DeleteFileLater(const char* path) {
  if (path == nullptr) return Error::InvalidArgument;
  std::string native = ResolvePath(path);
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return DeleteFile(path);
  listing::Change change(native);
  if (::unlink(native.c_str()) != 0) {
    ::close(fd);
    return DeleteFile(path);  // gives a folder or a missing right its own answer
  }
  change.Removed();
  std::lock_guard<std::mutex> guard(gHeldMutex);
  auto& held = Held();
  if (held.size() >= kDeletedFilesHeld) {
    ::close(held.front());
    held.pop_front();
  }
  held.push_back(fd);
  return Error::None;
}

unsigned LetGoOfDeletedFiles() {
  std::lock_guard<std::mutex> guard(gHeldMutex);
  auto& held = Held();
  const unsigned count = static_cast<unsigned>(held.size());
  for (int fd : held) ::close(fd);
  held.clear();
  return count;
}

} // namespace platform
