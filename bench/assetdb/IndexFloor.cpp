// The least work a command on the index file can do, for the floor rows of
// bench/assetdb/index.sh, in plain system calls:
//   index_floor read FILE         reads FILE whole into memory
//   index_floor rewrite FILE      reads FILE whole, writes it to a new file
//                                 beside it, syncs that and renames it over
//                                 FILE: what a commit must do at the least
//   index_floor rewrite-overlap FILE
//                                 rewrite, written a stretch at a time, each
//                                 stretch started on its way to the disk as
//                                 soon as it is written (as commit does), so
//                                 the sync waits only for the last
// A trivial start (load the program, exit) is the floor under both.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

bool ReadWhole(const char* path, std::unique_ptr<char[]>& bytes, std::size_t& size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  size = static_cast<std::size_t>(st.st_size);
  // Not zeroed: every byte is read into it.
  bytes.reset(new char[size ? size : 1]);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, bytes.get() + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  close(fd);
  return got == size;
}

// The stretch commit starts write-back at.
constexpr std::size_t kStretch = 256 * 1024;

bool Rewrite(const char* path, const char* bytes, std::size_t size, bool overlap) {
  const std::string temp = std::string(path) + ".floor";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t put = 0;
  while (put < size) {
    const std::size_t want = overlap ? std::min(kStretch, size - put) : size - put;
    const ssize_t n = write(fd, bytes + put, want);
    if (n <= 0) break;
    if (overlap) sync_file_range(fd, static_cast<off_t>(put), n, SYNC_FILE_RANGE_WRITE);
    put += static_cast<std::size_t>(n);
  }
  const bool ok = put == size && fsync(fd) == 0;
  return close(fd) == 0 && ok && rename(temp.c_str(), path) == 0;
}

} // namespace

int main(int argc, char** argv) {
  const bool read = argc == 3 && std::strcmp(argv[1], "read") == 0;
  const bool rewrite = argc == 3 && std::strcmp(argv[1], "rewrite") == 0;
  const bool overlap = argc == 3 && std::strcmp(argv[1], "rewrite-overlap") == 0;
  if (!read && !rewrite && !overlap) {
    std::fprintf(stderr, "usage: index_floor read|rewrite|rewrite-overlap FILE\n");
    return 2;
  }
  std::unique_ptr<char[]> bytes;
  std::size_t size = 0;
  if (!ReadWhole(argv[2], bytes, size)) return 1;
  if ((rewrite || overlap) && !Rewrite(argv[2], bytes.get(), size, overlap)) return 1;
  return 0;
}
