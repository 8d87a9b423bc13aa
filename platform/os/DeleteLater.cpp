#include "platform/os/DeleteLater.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <string>

#include "platform/os/FileSystem.h"
#include "platform/os/ListingCache.h"
#include "platform/os/NativePath.h"
#include "platform/os/RawSyscall.h"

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

// What the holder keeps, in order, and the pipe it waits on: written before
// it starts, at the foot of the room its stack grows down in.
struct Handover {
  int keep[kDeletedFilesHeld + 1];
  unsigned count = 0;
  int gate = -1;
};
constexpr std::size_t kHolderRoom = 16 * 1024;

// The child's whole life. It shares the parent's memory and runs with its
// TLS pointer, so it touches nothing but its own stack and the handover and
// calls the kernel alone.
VAK_RAW_CODE int HoldUntilParentEnds(void* arg) {
  const Handover* handover = static_cast<const Handover*>(arg);
  // Nothing else of the parent's: no lock, pipe or output outlives it here.
  unsigned from = 0;
  for (unsigned i = 0; i < handover->count; ++i) {
    const auto fd = static_cast<unsigned>(handover->keep[i]);
    if (fd > from) raw::Syscall(SYS_close_range, from, fd - 1, 0);
    from = fd + 1;
  }
  raw::Syscall(SYS_close_range, from, ~0u, 0);
  char byte;
  long got;
  do got = raw::Syscall(SYS_read, handover->gate, reinterpret_cast<long>(&byte), 1);
  while (got > 0 || got == -EINTR);
  return 0;  // the last close of each held file
}

// Valgrind ends a process that makes a child sharing its memory: under it the
// holder gets a copy instead. Its request is a no-op on the processor alone.
bool UnderValgrind() {
  volatile unsigned long request[6] = {0x1001, 0, 0, 0, 0, 0};
  unsigned long answer = 0;
  asm volatile("rolq $3, %%rdi; rolq $13, %%rdi; rolq $61, %%rdi; rolq $51, %%rdi; xchgq %%rbx, %%rbx"
               : "+d"(answer)
               : "a"(&request[0])
               : "cc", "memory");
  return answer != 0;
}

// Starts the holder with every signal blocked, so that none of this
// process's handlers runs in it; its pid, or a negative number.
long StartHolder(Handover* handover, void* stackTop) {
  const std::uint64_t all = ~std::uint64_t{0};
  std::uint64_t before = 0;
  raw::Syscall(SYS_rt_sigprocmask, SIG_BLOCK, reinterpret_cast<long>(&all), reinterpret_cast<long>(&before),
               sizeof before);
  long child;
  if (UnderValgrind()) {
    child = ::fork();
    if (child == 0) raw::Syscall(SYS_exit, HoldUntilParentEnds(handover));
  } else {
    // Nothing of this process's page tables is copied, and its exit leaves
    // the freeing of the memory to the child, after the exit is seen.
    child = raw::CloneSharingMemory(HoldUntilParentEnds, handover, stackTop);
  }
  raw::Syscall(SYS_rt_sigprocmask, SIG_SETMASK, reinterpret_cast<long>(&before), 0, sizeof before);
  return child;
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
  void* room = ::mmap(nullptr, kHolderRoom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (room == MAP_FAILED) {
    ::close(gate[0]);
    ::close(gate[1]);
    return;
  }
  auto* handover = new (room) Handover;
  for (const int fd : held) handover->keep[handover->count++] = fd;
  handover->keep[handover->count++] = gate[0];
  std::sort(handover->keep, handover->keep + handover->count);
  handover->gate = gate[0];
  if (StartHolder(handover, static_cast<char*>(room) + kHolderRoom) < 0) {
    ::munmap(room, kHolderRoom);
    ::close(gate[0]);
    ::close(gate[1]);
    return;
  }
  // The room is the child's to the end: never unmapped.
  ::close(gate[0]);
  // Not the last close: the child holds them.
  for (const int fd : held) ::close(fd);
  held.clear();
  // gate[1] stays open to the end.
}

} // namespace platform
