/*
 * Path-level file system calls for Linux: status, rename, deletion, folder creation, listing, tree
 * deletion, free space and the working folder. Most calls first try the path as written
 * (AsWritten) and fall back to ResolvePath, whose `absent` flag lets a missing entry become
 * NotFound without another system call. Each call that changes an entry builds a listing::Change
 * before the system call and reports Added, Removed or Moved only after it succeeds, so kept
 * listings follow only real changes. Folders that are removed or replaced are also dropped from
 * those listings with listing::Forget. Status comes from statx, with fstatat where the kernel
 * lacks it.
 */
#include "platform/os/FileSystem.h"

#include "platform/os/ListingCache.h"
#include "platform/os/NativePath.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {

namespace {

// FileTime counts nanoseconds: tv_sec 2 and tv_nsec 5 give 2000000005.
constexpr FileTime kNanosecondsPerSecond = 1'000'000'000;

FileTime ToFileTime(const struct statx_timestamp& t) {
  return static_cast<FileTime>(t.tv_sec) * kNanosecondsPerSecond + t.tv_nsec;
}

FileTime ToFileTime(const struct timespec& t) {
  return static_cast<FileTime>(t.tv_sec) * kNanosecondsPerSecond + t.tv_nsec;
}

// Status of `path` relative to the folder `dirfd`; the errno on failure.
// `flags` may add AT_SYMLINK_NOFOLLOW.
int StatAt(int dirfd, const char* path, FileInfo& info, int flags = 0) {
  struct statx stx;
  const unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_BTIME;
  info.isLink = false;
  if (::statx(dirfd, path, AT_STATX_SYNC_AS_STAT | flags, mask, &stx) == 0) {
    info.isLink = S_ISLNK(stx.stx_mode);
    info.isFolder = S_ISDIR(stx.stx_mode);
    // A folder's size is always reported as 0, whatever the file system says.
    info.size = info.isFolder ? 0 : stx.stx_size;
    info.modified = ToFileTime(stx.stx_mtime);
    info.accessed = ToFileTime(stx.stx_atime);
    // Where the file system keeps no birth time, the creation time is the modification time.
    info.created = (stx.stx_mask & STATX_BTIME) ? ToFileTime(stx.stx_btime) : info.modified;
    info.device = static_cast<uint64_t>(makedev(stx.stx_dev_major, stx.stx_dev_minor));
    info.inode = stx.stx_ino;
    return 0;
  }
  // Only a missing statx falls back to fstatat; any other failure is returned as it is.
  if (errno != ENOSYS) return errno;
  // Kernels (or sandboxes) without statx.
  struct stat st;
  if (::fstatat(dirfd, path, &st, flags) != 0) return errno;
  info.isLink = S_ISLNK(st.st_mode);
  info.isFolder = S_ISDIR(st.st_mode);
  info.size = info.isFolder ? 0 : static_cast<uint64_t>(st.st_size);
  info.modified = ToFileTime(st.st_mtim);
  info.accessed = ToFileTime(st.st_atim);
  info.created = info.modified;
  info.device = static_cast<uint64_t>(st.st_dev);
  info.inode = static_cast<uint64_t>(st.st_ino);
  return 0;
}

// An entry's status as a listing gives it: a link as a link, with its
// target's status; false for a link to nothing or an entry gone.
bool StatEntry(int dirfd, const char* name, FileInfo& info) {
  // The first look does not follow a link, so a link is seen as one. The second look follows it
  // and takes the target's size and times, but keeps isLink true and isFolder false, so a link to
  // a folder never lists as a folder. A dangling link fails the second look and is left out.
  if (StatAt(dirfd, name, info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (info.isLink) {
    if (StatAt(dirfd, name, info) != 0) return false;
    info.isLink = true;
    info.isFolder = false;
  }
  return true;
}

// Byte-wise order of names, so "B" comes before "a".
void SortEntries(std::vector<FolderEntry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
}

bool IsFolderAt(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The path up to its last component, and that component as written.
std::string FolderOf(const std::string& path) {
  // The folder part keeps its trailing slash: "a/b/" gives "a/", and a bare "b" gives "".
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

std::string LastComponent(const char* path) {
  std::string p(path);
  // Back-slashes count as separators here: "x\\Foo.txt" gives "Foo.txt".
  std::replace(p.begin(), p.end(), '\\', '/');
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

} // namespace

Error Stat(const char* path, FileInfo& info) {
  if (path == nullptr) return Error::InvalidArgument;
  // As written first. Any failure then tries the resolved path.
  if (StatAt(AT_FDCWD, AsWritten(path).c_str(), info) == 0) return Error::None;
  bool absent = false;
  std::string native = ResolvePath(path, absent);
  if (absent) return Error::NotFound;
  int err = StatAt(AT_FDCWD, native.c_str(), info);
  return err == 0 ? Error::None : ErrorFromErrno(err, native.c_str());
}

bool Exists(const char* path) {
  FileInfo info;
  return Stat(path, info) == Error::None;
}

bool ExistsExactly(const char* path) {
  FileInfo info;
  // Not resolved, so the case and separators must match the entry exactly.
  return path != nullptr && StatAt(AT_FDCWD, AsWritten(path).c_str(), info) == 0;
}

Error GetFileId(const char* path, FileId& id) {
  if (path == nullptr) return Error::InvalidArgument;
  struct stat st;
  if (::stat(AsWritten(path).c_str(), &st) != 0) {
    bool absent = false;
    std::string native = ResolvePath(path, absent);
    if (absent) return Error::NotFound;
    if (::stat(native.c_str(), &st) != 0) return ErrorFromErrno(errno, native.c_str());
  }
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  return Error::None;
}

Error Rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return Error::InvalidArgument;
  std::string source = ResolvePath(from);
  bool absent = false;
  std::string target = ResolvePath(to, absent);
  // With an entry "a/foo", `to` "a/FOO" resolves back to "a/foo". The target then becomes "a/" +
  // "FOO", so the rename changes only the case.
  if (target == source) {
    // The new name found the entry itself: a change of case only.
    target = FolderOf(target) + LastComponent(to);
  }
  listing::Change leaving(source), arriving(target);
  FileInfo replaced;
  // rename may replace an empty folder. That folder's kept listing is dropped first. The look does
  // not follow links, so a link to a folder is not forgotten.
  if (source != target && !absent && StatAt(AT_FDCWD, target.c_str(), replaced, AT_SYMLINK_NOFOLLOW) == 0 &&
      replaced.isFolder)
    listing::Forget(target);
  if (::rename(source.c_str(), target.c_str()) == 0) {
    listing::Change::Moved(leaving, arriving);
    return Error::None;
  }
  int err = errno;
  // A missing source is the error to report, whatever happened to the target.
  if (err == ENOENT || err == ENOTDIR) {
    struct stat st;
    if (::lstat(source.c_str(), &st) != 0) return ErrorFromErrno(errno, source.c_str());
    return ErrorFromErrno(err, target.c_str());
  }
  return ErrorFromErrno(err);
}

Error DeleteFile(const char* path) {
  if (path == nullptr) return Error::InvalidArgument;
  std::string native = ResolvePath(path);
  listing::Change change(native);
  // Removed is reported only after unlink succeeds. On failure the Change is discarded unreported.
  if (::unlink(native.c_str()) == 0) {
    change.Removed();
    return Error::None;
  }
  int err = errno;
  if (err == EPERM && IsFolderAt(native)) return Error::IsFolder;  // what POSIX allows unlink to say
  return ErrorFromErrno(err, native.c_str());
}

Error MakeFolder(const char* path) {
  if (path == nullptr) return Error::InvalidArgument;
  std::string native = ResolvePath(path);
  listing::Change change(native);
  if (::mkdir(native.c_str(), 0777) == 0) {
    change.Added();
    // Unlike MakeFolderIfNew, this also tells the listing that the folder was just made.
    listing::Made(native);
    return Error::None;
  }
  return ErrorFromErrno(errno, native.c_str());
}

Error MakeFolderIfNew(const char* path) {
  if (path == nullptr) return Error::InvalidArgument;
  // An entry of another case resolves to itself, and mkdir finds it there.
  const std::string native = ResolvePath(path);
  listing::Change change(native);
  if (::mkdir(native.c_str(), 0777) == 0) {
    change.Added();
    return Error::None;
  }
  return ErrorFromErrno(errno, native.c_str());
}

Error RenameIfNew(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) return Error::InvalidArgument;
  // The source is taken as written and never resolved. Only the target goes through ResolvePath.
  const std::string source = AsWritten(from);
  // An entry of another case resolves to itself, and the rename finds it there.
  const std::string target = ResolvePath(to);
  listing::Change leaving(source), arriving(target);
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    listing::Change::Moved(leaving, arriving);
    return Error::None;
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system that cannot refuse to replace: the look and the rename
    // are two steps there.
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) return Error::AlreadyExists;
    if (::rename(source.c_str(), target.c_str()) == 0) {
      listing::Change::Moved(leaving, arriving);
      return Error::None;
    }
    err = errno;
  }
  // Every failure here is reported against the source path.
  return ErrorFromErrno(err, source.c_str());
}

Error MakeFolderPath(const char* path) {
  if (path == nullptr || *path == 0) return Error::InvalidArgument;
  std::string native = ResolvePath(path);
  std::size_t end = 0;
  // Each pass makes the prefix up to the next slash. The search starts one past the last slash, so
  // a leading "/" yields no empty prefix. "/a/b" tries "/a" and then "/a/b".
  while (end < native.size()) {
    std::size_t slash = native.find('/', end + 1);
    end = slash == std::string::npos ? native.size() : slash;
    std::string prefix = native.substr(0, end);
    if (prefix.empty() || prefix.back() == '/') continue;  // root, or "//"
    listing::Change change(prefix);
    if (::mkdir(prefix.c_str(), 0777) == 0) {
      change.Added();
      listing::Made(prefix);
      continue;
    }
    int err = errno;
    if (err == EEXIST) {
      // A non-folder in the way gives AlreadyExists when it is the last component, with only
      // slashes after it. When it sits midway, as the file f in "/a/f/b", the result is
      // PathNotFound.
      if (IsFolderAt(prefix)) continue;
      return end == native.size() || native.find_first_not_of('/', end) == std::string::npos
                 ? Error::AlreadyExists
                 : Error::PathNotFound;
    }
    return ErrorFromErrno(err, prefix.c_str());
  }
  return Error::None;
}

// Asks the kept listing of the folder as written; nothing on disk is read.
bool IsKeptEmpty(const char* folder) { return folder != nullptr && listing::KeptEmpty(AsWritten(folder)); }

Error MakeNewFolder(const char* path) {
  if (path == nullptr) return Error::InvalidArgument;
  const std::string native = AsWritten(path);
  // As written, with no listing::Change: no kept listing learns of the new folder.
  if (::mkdir(native.c_str(), 0777) == 0) return Error::None;
  return ErrorFromErrno(errno, native.c_str());
}

void NoteNewEntries(const char* folder, const std::vector<std::string>& names) {
  // An empty list of names leaves the listing untouched.
  if (folder != nullptr && !names.empty()) listing::Noted(AsWritten(folder), names);
}

Error RemoveFolder(const char* path) {
  if (path == nullptr) return Error::InvalidArgument;
  std::string native = ResolvePath(path);
  listing::Change change(native);
  // Forgotten before rmdir, so even a failed removal drops the kept listing.
  listing::Forget(native);
  if (::rmdir(native.c_str()) == 0) {
    change.Removed();
    return Error::None;
  }
  int err = errno;
  if (err == EEXIST) err = ENOTEMPTY;  // POSIX lets rmdir say either
  return ErrorFromErrno(err, native.c_str());
}

Error ListFolder(const char* path, std::vector<FolderEntry>& entries, const std::function<bool(const char*)>& keep) {
  entries.clear();
  if (path == nullptr) return Error::InvalidArgument;
  // Read with getdents64 straight from the descriptor: opendir would look at
  // the folder's status once more, and an install lists two folders an asset.
  const auto open = [](const std::string& folder) {
    int fd;
    do {
      fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  int fd = open(AsWritten(path));
  if (fd < 0) {
    std::string native = ResolvePath(path);
    fd = open(native);
    if (fd < 0) return ErrorFromErrno(errno, native.c_str());
  }
  constexpr std::size_t kBufferSize = 32768;
  const std::unique_ptr<char[]> block(new char[kBufferSize]);
  char* const buffer = block.get();
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer, kBufferSize);
    if (got < 0 && errno == EINTR) continue;
    // A failure other than EINTR ends the listing as its end would. The entries read so far are
    // returned with no error.
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      // Records vary in length. d_reclen steps to the next one within the bytes returned.
      at += entry->d_reclen;
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      // The filter runs before the status look, so a name it rejects costs no stat.
      if (keep && !keep(entry->d_name)) continue;
      FolderEntry item;
      // Entries that vanished since the read, and dangling links, are skipped silently.
      if (!StatEntry(fd, entry->d_name, item.info)) continue;
      item.name = entry->d_name;
      entries.push_back(std::move(item));
    }
  }
  ::close(fd);
  SortEntries(entries);
  return Error::None;
}

Error ListMadeEntries(const char* path, const std::vector<std::string>& names, std::vector<FolderEntry>& entries) {
  entries.clear();
  if (path == nullptr) return Error::InvalidArgument;
  std::string folder = AsWritten(path);
  if (folder.empty() || folder.back() != '/') folder += '/';
  const std::size_t length = folder.size();
  entries.reserve(names.size());
  for (const std::string& name : names) {
    // The folder prefix is kept and only the name after it is replaced on each pass.
    folder.resize(length);
    folder += name;
    FolderEntry item;
    // Unlike ListFolder, a missing name fails the whole call, leaving the entries gathered so far.
    if (!StatEntry(AT_FDCWD, folder.c_str(), item.info)) return ErrorFromErrno(errno, folder.c_str());
    item.name = name;
    entries.push_back(std::move(item));
  }
  SortEntries(entries);
  return Error::None;
}

namespace {

// Empties the folder open as `fd` (which it takes over), entry by entry
// relative to it, so that no path is looked up again and no link is followed
// on the way down. The errno of the first failure, else 0.
int EmptyFolderAt(int fd) {
  // fdopendir takes over `fd`. On its failure the descriptor is closed here, so the caller never
  // closes it.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    return err;
  }
  int err = 0;
  while (err == 0) {
    // errno is cleared so that a null from readdir can tell the end of the folder from a failure.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      err = errno;
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry already gone is skipped; any other failure ends the loop.
      if (errno != ENOENT) err = errno;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // O_NOFOLLOW makes the open fail if the entry became a link after fstatat.
      int sub = ::openat(fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) {
        err = errno;
        break;
      }
      listing::Forget(st.st_dev, st.st_ino);
      // Recursion holds one open folder per level of depth. A sub-folder is removed only once it
      // is empty.
      err = EmptyFolderAt(sub);
      if (err == 0 && ::unlinkat(fd, entry->d_name, AT_REMOVEDIR) != 0) err = errno;
    } else if (::unlinkat(fd, entry->d_name, 0) != 0 && errno != ENOENT) {
      err = errno;
    }
  }
  ::closedir(dir);
  return err;
}

} // namespace

Error DeleteTree(const char* path) {
  if (path == nullptr) return Error::InvalidArgument;
  std::string native = ResolvePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A link (ELOOP or ENOTDIR under O_NOFOLLOW) is not the folder to delete.
    struct stat st;
    // ELOOP or ENOTDIR on something that is not a folder, whether link or file, gives NotFolder.
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(native.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
      return Error::NotFolder;
    return ErrorFromErrno(err, native.c_str());
  }
  listing::Change change(native);
  listing::Forget(native);
  // On failure the folder may be left partly emptied, and no removal is reported.
  if (int err = EmptyFolderAt(fd); err != 0) return ErrorFromErrno(err);
  if (::rmdir(native.c_str()) != 0) return ErrorFromErrno(errno, native.c_str());
  change.Removed();
  return Error::None;
}

Error SetReadOnly(const char* path, bool readOnly) {
  if (path == nullptr) return Error::InvalidArgument;
  std::string native = ResolvePath(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return ErrorFromErrno(errno, native.c_str());
  mode_t mode = st.st_mode & 07777;
  // Read-only clears every write bit: 0664 becomes 0444. Writable only adds owner read and write:
  // 0444 becomes 0644, with group and others unchanged.
  mode = readOnly ? mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IRUSR | S_IWUSR;
  if (::chmod(native.c_str(), mode) != 0) return ErrorFromErrno(errno, native.c_str());
  return Error::None;
}

Error FreeDiskSpace(const char* path, uint64_t& bytes) {
  bytes = 0;
  if (path == nullptr) return Error::InvalidArgument;
  std::string native = ResolvePath(path);
  struct statvfs st;
  if (::statvfs(native.c_str(), &st) != 0) return ErrorFromErrno(errno, native.c_str());
  // Blocks available to unprivileged users times the fragment size: 1000 blocks of 4096 bytes give
  // 4096000.
  bytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return Error::None;
}

Error CurrentFolder(std::string& out) {
  out.clear();
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      out.assign(buffer.c_str());
      return Error::None;
    }
    if (errno != ERANGE) return ErrorFromErrno(errno);
    // The buffer doubles on each ERANGE (256, 512, 1024, ...) until the path fits.
    buffer.resize(buffer.size() * 2);
  }
}

Error ChangeFolder(const char* path) {
  if (path == nullptr) return Error::InvalidArgument;
  std::string native = ResolvePath(path);
  if (::chdir(native.c_str()) != 0) return ErrorFromErrno(errno, native.c_str());
  return Error::None;
}

std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used when set and not empty, else "/tmp". Trailing slashes are trimmed, but "/"
  // alone stays.
  std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

} // namespace platform
