#include "platform/os/File.h"

#include "platform/os/FileSystem.h"
#include "platform/os/ListingCache.h"
#include "platform/os/NativePath.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

// Repeats a read call (bytes to, count, bytes done so far) until `size` bytes
// came, the end of the file, or a failure other than an interruption.
template <class Call> Error ReadAll(void* buffer, std::size_t size, std::size_t& read, Call call) {
  auto* out = static_cast<char*>(buffer);
  while (read < size) {
    ssize_t n = call(out + read, size - read, read);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno);
    }
    if (n == 0) break;
    read += static_cast<std::size_t>(n);
  }
  return Error::None;
}

// Repeats a write call until all `size` bytes are written or it fails.
template <class Call> Error WriteAll(const void* data, std::size_t size, Call call) {
  const auto* in = static_cast<const char*>(data);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = call(in + done, size - done, done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrorFromErrno(errno);
    }
    if (n == 0) return Error::Other;
    done += static_cast<std::size_t>(n);
  }
  return Error::None;
}

// open(2), again after an interruption; -1 with errno on failure.
int OpenFd(const std::string& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// fsync, again after an interruption; -1 with errno on failure.
int SyncFd(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

} // namespace

// The ranges asked of StartWriteBack, started one after another by a thread
// of their own, which holds the descriptor's number (the file may move).
struct File::WriteBack {
  explicit WriteBack(int descriptor) : fd(descriptor), worker([this] { Run(); }) {}
  ~WriteBack() {
    {
      std::lock_guard<std::mutex> guard(mutex);
      stop = true;
    }
    wake.notify_one();
    worker.join();
  }
  void Ask(int64_t offset, int64_t size) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (!ranges.empty() && ranges.back().second == offset) ranges.back().second += size;
      else ranges.emplace_back(offset, offset + size);
    }
    wake.notify_one();
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || !ranges.empty(); });
      if (stop) return;
      const auto [from, to] = ranges.front();
      ranges.pop_front();
      lock.unlock();
      ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
      lock.lock();
    }
  }

  const int fd;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<int64_t, int64_t>> ranges;  // [from, to)
  bool stop = false;
  std::thread worker;  // last: it starts once the rest is made
};

File::File() = default;
File::~File() { Close(); }

File::File(File&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), openedSize_(std::exchange(other.openedSize_, -1)),
      writeBack_(std::move(other.writeBack_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    openedSize_ = std::exchange(other.openedSize_, -1);
    writeBack_ = std::move(other.writeBack_);
  }
  return *this;
}

Error File::Open(const char* path, Access access, Disposition disposition) {
  if (path == nullptr || IsOpen()) return Error::InvalidArgument;
  int flags = O_CLOEXEC;
  switch (access) {
    case Access::Read: flags |= O_RDONLY; break;
    case Access::Write: flags |= O_WRONLY; break;
    case Access::ReadWrite: flags |= O_RDWR; break;
  }
  switch (disposition) {
    case Disposition::OpenExisting: break;
    case Disposition::OpenAlways: flags |= O_CREAT; break;
    case Disposition::CreateNew: flags |= O_CREAT | O_EXCL; break;
    case Disposition::CreateAlways: flags |= O_CREAT | O_TRUNC; break;
    case Disposition::TruncateExisting:
      // Emptying a file one may not write would be surprising; the Win32
      // open refuses it too.
      if (access == Access::Read) return Error::InvalidArgument;
      flags |= O_TRUNC;
      break;
  }
  int fd = -1;
  // Without a create, the entry as written needs no resolving.
  if (!(flags & O_CREAT)) fd = OpenFd(AsWritten(path), flags);
  std::optional<listing::Change> change;
  if (fd < 0) {
    bool absent = false;
    std::string native = ResolvePath(path, absent);
    if (absent && !(flags & O_CREAT)) return Error::NotFound;
    if (flags & O_CREAT) change.emplace(native);
    fd = OpenFd(native, flags);
    if (fd < 0) return ErrorFromErrno(errno, native.c_str());
  }
  if (change) change->Added();
  // A folder opens for reading here; it is not a file. Opened for writing it
  // fails above.
  openedSize_ = -1;
  if (access == Access::Read) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Error::IsFolder;
    }
    openedSize_ = static_cast<int64_t>(st.st_size);
  }
  fd_ = fd;
  return Error::None;
}

Error File::OpenAsWritten(const char* path, int flags) {
  if (path == nullptr || IsOpen()) return Error::InvalidArgument;
  const std::string native = AsWritten(path);
  const int fd = OpenFd(native, flags | O_CLOEXEC);
  if (fd < 0) return ErrorFromErrno(errno, native.c_str());
  openedSize_ = -1;
  fd_ = fd;
  return Error::None;
}

Error File::OpenToReadAsWritten(const char* path) { return OpenAsWritten(path, O_RDONLY); }

Error File::CreateNew(const char* path) { return OpenAsWritten(path, O_WRONLY | O_CREAT | O_EXCL); }

Error File::OpenUnnamed(const char* folder) {
  if (folder == nullptr || IsOpen()) return Error::InvalidArgument;
  // The folder as written first: it mostly is, and needs no resolving then.
  constexpr int kFlags = O_TMPFILE | O_WRONLY | O_CLOEXEC;
  int fd = OpenFd(AsWritten(folder), kFlags);
  if (fd < 0 && errno == ENOENT) fd = OpenFd(ResolvePath(folder), kFlags);
  if (fd < 0) return ErrorFromErrno(errno);
  openedSize_ = -1;
  fd_ = fd;
  return Error::None;
}

Error File::LinkAs(const char* path) {
  if (path == nullptr || !IsOpen()) return Error::InvalidArgument;
  // An entry of another case resolves to itself, and the link finds it there.
  const std::string native = ResolvePath(path);
  listing::Change change(native);
  // Through the descriptor's name in /proc: linking the descriptor itself
  // needs a privilege.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, native.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return ErrorFromErrno(errno, native.c_str());
  change.Added();
  return Error::None;
}

Error File::LinkAsNew(const char* path) {
  if (path == nullptr || !IsOpen()) return Error::InvalidArgument;
  const std::string native = AsWritten(path);
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, native.c_str(), AT_SYMLINK_FOLLOW) != 0)
    return ErrorFromErrno(errno, native.c_str());
  return Error::None;
}

Error File::Close() {
  EndWriteBack();
  if (!IsOpen()) return Error::None;
  int fd = std::exchange(fd_, -1);
  openedSize_ = -1;
  // The descriptor is gone even when close reports a failure; never retry.
  if (::close(fd) != 0 && errno != EINTR) return ErrorFromErrno(errno);
  return Error::None;
}

Error File::Read(void* buffer, std::size_t size, std::size_t& read) {
  read = 0;
  if (!IsOpen() || (buffer == nullptr && size != 0)) return Error::InvalidArgument;
  return ReadAll(buffer, size, read, [this](char* to, std::size_t n, std::size_t) { return ::read(fd_, to, n); });
}

Error File::Write(const void* data, std::size_t size) {
  if (!IsOpen() || (data == nullptr && size != 0)) return Error::InvalidArgument;
  return WriteAll(data, size, [this](const char* from, std::size_t n, std::size_t) { return ::write(fd_, from, n); });
}

Error File::Seek(int64_t offset, Origin origin, int64_t* position) {
  if (!IsOpen()) return Error::InvalidArgument;
  int whence = SEEK_SET;
  switch (origin) {
    case Origin::Begin: whence = SEEK_SET; break;
    case Origin::Current: whence = SEEK_CUR; break;
    case Origin::End: whence = SEEK_END; break;
  }
  off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
  if (at < 0) return ErrorFromErrno(errno);
  if (position != nullptr) *position = at;
  return Error::None;
}

int64_t File::Tell() const {
  if (!IsOpen()) return -1;
  off_t at = ::lseek(fd_, 0, SEEK_CUR);
  return at < 0 ? -1 : static_cast<int64_t>(at);
}

int64_t File::Size() const {
  if (!IsOpen()) return -1;
  struct stat st;
  if (::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

Error File::SetEndOfFile() {
  int64_t at = Tell();
  if (at < 0) return Error::InvalidArgument;
  int rc;
  do {
    rc = ::ftruncate(fd_, static_cast<off_t>(at));
  } while (rc != 0 && errno == EINTR);
  // A descriptor opened without writing says EINVAL; it is a matter of access.
  if (rc != 0) return errno == EINVAL || errno == EBADF ? Error::AccessDenied : ErrorFromErrno(errno);
  return Error::None;
}

Error File::ReadAt(int64_t offset, void* buffer, std::size_t size, std::size_t& read) {
  read = 0;
  if (!IsOpen() || offset < 0 || (buffer == nullptr && size != 0)) return Error::InvalidArgument;
  return ReadAll(buffer, size, read, [this, offset](char* to, std::size_t n, std::size_t done) {
    return ::pread(fd_, to, n, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

Error File::ReadAtOnce(int64_t offset, void* buffer, std::size_t size, std::size_t& read) {
  read = 0;
  if (!IsOpen() || offset < 0 || (buffer == nullptr && size != 0)) return Error::InvalidArgument;
  ssize_t n;
  do {
    n = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ErrorFromErrno(errno);
  read = static_cast<std::size_t>(n);
  return Error::None;
}

Error File::CopyFrom(File& source, int64_t sourceOffset, uint64_t size, uint64_t& copied, bool throughBuffer) {
  copied = 0;
  if (!IsOpen() || !source.IsOpen() || sourceOffset < 0) return Error::InvalidArgument;
  // Pieces of at most 1 GiB: the system call takes a size_t but moves less
  // than 2 GiB at once anyway.
  constexpr uint64_t kPiece = uint64_t{1} << 30;
  loff_t from = sourceOffset;
  bool inSystem = !throughBuffer;
  while (copied < size && inSystem) {
    const auto want = static_cast<std::size_t>(std::min(size - copied, kPiece));
    const ssize_t n = ::copy_file_range(source.fd_, &from, fd_, nullptr, want, 0);
    if (n > 0) {
      copied += static_cast<uint64_t>(n);
      continue;
    }
    if (n == 0) return Error::None;
    if (errno == EINTR) continue;
    // Across file systems on older kernels, or a file system without it:
    // the bytes go through this process.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return ErrorFromErrno(errno);
    inSystem = false;
  }
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  std::unique_ptr<char[]> buffer;
  while (copied < size) {
    if (!buffer) buffer.reset(new char[kBuffer]);
    const auto want = static_cast<std::size_t>(std::min<uint64_t>(size - copied, kBuffer));
    std::size_t got = 0;
    if (const Error error = source.ReadAt(from, buffer.get(), want, got); error != Error::None) return error;
    if (got == 0) return Error::None;
    if (const Error error = Write(buffer.get(), got); error != Error::None) return error;
    from += static_cast<loff_t>(got);
    copied += got;
  }
  return Error::None;
}

bool File::IsNamedBy(const char* path) const {
  if (!IsOpen() || path == nullptr) return false;
  bool absent = false;
  const std::string native = ResolvePath(path, absent);
  struct stat named, open;
  return !absent && ::stat(native.c_str(), &named) == 0 && ::fstat(fd_, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

Error File::WriteAt(int64_t offset, const void* data, std::size_t size) {
  if (!IsOpen() || offset < 0 || (data == nullptr && size != 0)) return Error::InvalidArgument;
  return WriteAll(data, size, [this, offset](const char* from, std::size_t n, std::size_t done) {
    return ::pwrite(fd_, from, n, static_cast<off_t>(offset + static_cast<int64_t>(done)));
  });
}

Error File::Sync() {
  if (!IsOpen()) return Error::InvalidArgument;
  EndWriteBack();
  return SyncFd(fd_) != 0 ? ErrorFromErrno(errno) : Error::None;
}

void File::StartWriteBack(int64_t offset, int64_t size) {
  if (!IsOpen() || offset < 0 || size <= 0) return;
  if (!writeBack_) {
    try {
      writeBack_ = std::make_unique<WriteBack>(fd_);
    } catch (const std::system_error&) {
      return;  // no thread: the sync does it all
    }
  }
  writeBack_->Ask(offset, size);
}

void File::EndWriteBack() { writeBack_.reset(); }

namespace {

thread_local int tBatchDepth = 0;

// One open descriptor per file system with deferred syncs: syncfs needs one.
struct Deferred {
  std::mutex mutex;
  std::vector<std::pair<dev_t, int>> pending;
};

Deferred& DeferredSyncs() {
  static Deferred deferred;
  return deferred;
}

} // namespace

namespace {

// Notes the file system of `fd` for the batch's flush; false when that
// cannot be done (the caller syncs instead).
bool DeferSync(int fd) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  Deferred& deferred = DeferredSyncs();
  std::lock_guard<std::mutex> hold(deferred.mutex);
  for (const auto& [device, held] : deferred.pending)
    if (device == status.st_dev) return true;
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  deferred.pending.emplace_back(status.st_dev, copy);
  return true;
}

} // namespace

Error File::SyncOrDefer() {
  if (tBatchDepth == 0) return Sync();
  if (!IsOpen()) return Error::InvalidArgument;
  return DeferSync(fd_) ? Error::None : Sync();
}

SyncBatch::SyncBatch() { ++tBatchDepth; }

SyncBatch::~SyncBatch() {
  if (--tBatchDepth == 0) FlushDeferredSyncs();
}

Error FlushDeferredSyncs() {
  Deferred& deferred = DeferredSyncs();
  std::lock_guard<std::mutex> hold(deferred.mutex);
  Error result = Error::None;
  std::vector<std::pair<dev_t, int>> failed;
  for (const auto& [device, fd] : deferred.pending) {
    if (::syncfs(fd) != 0) {
      result = ErrorFromErrno(errno);
      failed.emplace_back(device, fd);
      continue;
    }
    ::close(fd);
  }
  deferred.pending = std::move(failed);
  return result;
}

namespace {

// Syncs and closes each of `fds`, which is left empty; the first failure
// goes to `result` unless it holds one.
void SyncAndClose(std::vector<int>& fds, Error& result) {
  for (const int fd : fds) {
    if (SyncFd(fd) != 0 && result == Error::None) result = ErrorFromErrno(errno);
    ::close(fd);
  }
  fds.clear();
}

} // namespace

Error SyncFolder(const char* folder) {
  if (folder == nullptr) return Error::InvalidArgument;
  const int fd = OpenFd(ResolvePath(folder), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
  if (fd < 0) return ErrorFromErrno(errno);
  Error result = Error::None;
  if ((tBatchDepth == 0 || !DeferSync(fd)) && SyncFd(fd) != 0) result = ErrorFromErrno(errno);
  ::close(fd);
  return result;
}

Error SyncFolderFiles(const char* folder) {
  if (folder == nullptr) return Error::InvalidArgument;
  std::vector<std::string> folders{ResolvePath(folder)};
  if (tBatchDepth > 0) {
    const int self = OpenFd(folders.front(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    if (self < 0) return ErrorFromErrno(errno);
    const bool deferred = DeferSync(self);
    const int rc = deferred ? 0 : ::syncfs(self);
    ::close(self);
    return rc == 0 ? Error::None : Error::Other;
  }
  // Held open from the start of their write-back to their sync, so many at
  // most: a tree of thousands of files stays well inside the usual limit of
  // open descriptors.
  constexpr std::size_t kHeld = 256;
  Error result = Error::None;
  std::vector<int> held;
  held.reserve(kHeld);
  const auto hold = [&](int fd) {
    held.push_back(fd);
    if (held.size() >= kHeld) SyncAndClose(held, result);
  };
  while (!folders.empty() && result == Error::None) {
    const std::string at = std::move(folders.back());
    folders.pop_back();
    // The folder's own entries, the names of its files and sub-folders.
    const int self = OpenFd(at, O_RDONLY | O_CLOEXEC | O_DIRECTORY | O_NOFOLLOW);
    if (self < 0) {
      result = ErrorFromErrno(errno);
      break;
    }
    hold(self);
    std::vector<FolderEntry> entries;
    if (result == Error::None) result = ListFolder(at.c_str(), entries);
    for (const FolderEntry& entry : entries) {
      if (entry.info.isLink || result != Error::None) continue;
      std::string path = at;
      path += '/';
      path += entry.name;
      if (entry.info.isFolder) {
        folders.push_back(std::move(path));
        continue;
      }
      const int fd = OpenFd(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0) {
        result = ErrorFromErrno(errno);
        continue;
      }
      struct stat status;
      if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        continue;
      }
      ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      hold(fd);
    }
  }
  SyncAndClose(held, result);
  return result;
}

bool HasDeferredSyncs() {
  Deferred& deferred = DeferredSyncs();
  std::lock_guard<std::mutex> hold(deferred.mutex);
  return !deferred.pending.empty();
}

} // namespace platform
