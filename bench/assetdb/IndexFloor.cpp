// The least work a command on the index file can do, for the floor rows of
// bench/assetdb/index.sh, in plain system calls:
//   index_floor read FILE         reads FILE whole into memory
//   index_floor read FILE threads=N
//                                 reads FILE in N stretches on N threads
//                                 (at most 64), each a window of 256 KB at a
//                                 time into one buffer of its own, as the
//                                 load walks it
//   index_floor rewrite FILE [WAY...]
//                                 reads FILE whole, writes it to a new file
//                                 beside it, syncs that and renames it over
//                                 FILE: what a commit must do at the least.
//                                 The WAYs, any of them together:
//     overlap      written a stretch at a time, each stretch started on its
//                  way to the disk as soon as it is written (as commit does),
//                  so the sync waits only for the last
//     stretch=KB   the stretch for overlap (256 KB, as commit)
//     held         the old file held open over the rename and its last close
//                  left to a child that ends after this process (as commit
//                  does with its backup), so the rename frees no blocks
//     fallocate    the whole size allocated before the first write
//     direct       written from an aligned buffer past the page cache
//                  (O_DIRECT), the part after the last whole block as usual
//     fdatasync    synced with fdatasync instead of fsync
//   index_floor rewrite-overlap FILE   the same as: rewrite FILE overlap
// A trivial start (load the program, exit) is the floor under both.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Ways {
  bool overlap = false;
  bool held = false;
  bool fallocate = false;
  bool direct = false;
  bool fdatasync = false;
  std::size_t stretch = 256 * 1024;
};

bool ParseWay(const char* text, Ways& ways) {
  if (std::strcmp(text, "overlap") == 0) ways.overlap = true;
  else if (std::strcmp(text, "held") == 0) ways.held = true;
  else if (std::strcmp(text, "fallocate") == 0) ways.fallocate = true;
  else if (std::strcmp(text, "direct") == 0) ways.direct = true;
  else if (std::strcmp(text, "fdatasync") == 0) ways.fdatasync = true;
  else if (std::strncmp(text, "stretch=", 8) == 0 && std::atoi(text + 8) > 0)
    ways.stretch = static_cast<std::size_t>(std::atoi(text + 8)) * 1024;
  else return false;
  return true;
}

constexpr std::size_t kBlock = 4096;

// FILE opened for reading, and its size; -1 when either fails.
int OpenToRead(const char* path, std::size_t& size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return -1;
  }
  size = static_cast<std::size_t>(st.st_size);
  return fd;
}

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Room of `size` bytes on huge pages where the system offers them, as the
// program takes its large blocks: page by page, the first touches would cost
// more than the read on a machine where each costs much. Aligned to a huge
// page, so that direct writes can take it as it is.
void* HugeRoom(std::size_t size) {
  const std::size_t whole = (std::max<std::size_t>(size, 1) + kHugePage - 1) / kHugePage * kHugePage;
  void* room = nullptr;
  if (posix_memalign(&room, kHugePage, whole) != 0) return nullptr;
  madvise(room, whole, MADV_HUGEPAGE);
  return room;
}

bool ReadWhole(const char* path, char*& bytes, std::size_t& size, int* keep) {
  const int fd = OpenToRead(path, size);
  if (fd < 0) return false;
  // Not zeroed: every byte is read into it.
  void* room = HugeRoom(size);
  if (room == nullptr) {
    close(fd);
    return false;
  }
  bytes = static_cast<char*>(room);
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, bytes + got, size - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (keep) *keep = fd;
  else close(fd);
  return got == size;
}

// Each of `threads` threads reads its stretch of the file a window at a
// time into a window of its own, the windows in one room on huge pages.
bool ReadInParts(const char* path, int threads) {
  std::size_t size = 0;
  const int fd = OpenToRead(path, size);
  if (fd < 0) return false;
  constexpr std::size_t kWindow = 256 * 1024;
  std::unique_ptr<char, decltype(&std::free)> windows(
      static_cast<char*>(HugeRoom(kWindow * static_cast<std::size_t>(threads))), &std::free);
  if (!windows) {
    close(fd);
    return false;
  }
  std::vector<char> ok(static_cast<std::size_t>(threads), 0);
  std::vector<std::thread> readers;
  for (int k = 0; k < threads; ++k) {
    readers.emplace_back([&, k] {
      const std::size_t from = size * static_cast<std::size_t>(k) / static_cast<std::size_t>(threads);
      const std::size_t to = size * static_cast<std::size_t>(k + 1) / static_cast<std::size_t>(threads);
      char* const window = windows.get() + kWindow * static_cast<std::size_t>(k);
      for (std::size_t at = from; at < to;) {
        const ssize_t n = pread(fd, window, std::min(kWindow, to - at), static_cast<off_t>(at));
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
      ok[static_cast<std::size_t>(k)] = 1;
    });
  }
  for (std::thread& reader : readers) reader.join();
  close(fd);
  return std::all_of(ok.begin(), ok.end(), [](char done) { return done != 0; });
}

bool WriteAll(int fd, const char* bytes, std::size_t size, off_t at) {
  std::size_t put = 0;
  while (put < size) {
    const ssize_t n = pwrite(fd, bytes + put, size - put, at + static_cast<off_t>(put));
    if (n <= 0) return false;
    put += static_cast<std::size_t>(n);
  }
  return true;
}

bool Rewrite(const char* path, const char* bytes, std::size_t size, const Ways& ways) {
  const std::string temp = std::string(path) + ".floor";
  const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (ways.direct ? O_DIRECT : 0), 0644);
  if (fd < 0) return false;
  bool ok = !ways.fallocate || size == 0 || posix_fallocate(fd, 0, static_cast<off_t>(size)) == 0;
  // Direct writes take whole blocks; the rest goes through the page cache.
  const std::size_t whole = ways.direct ? size / kBlock * kBlock : size;
  const std::size_t step = ways.overlap || ways.direct ? ways.stretch : size;
  for (std::size_t put = 0; ok && put < whole; put += step) {
    const std::size_t want = std::min(step, whole - put);
    ok = WriteAll(fd, bytes + put, want, static_cast<off_t>(put));
    if (ok && ways.overlap && !ways.direct)
      sync_file_range(fd, static_cast<off_t>(put), static_cast<off_t>(want), SYNC_FILE_RANGE_WRITE);
  }
  if (ok && whole < size) {
    ok = fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_DIRECT) == 0 &&
         WriteAll(fd, bytes + whole, size - whole, static_cast<off_t>(whole));
  }
  ok = ok && (ways.fdatasync ? fdatasync(fd) : fsync(fd)) == 0;
  return close(fd) == 0 && ok && rename(temp.c_str(), path) == 0;
}

// The last close of `fd` left to a child that ends once this process has.
void HandOn(int fd) {
  int gate[2];
  if (pipe2(gate, O_CLOEXEC) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    close(gate[1]);
    char byte;
    while (read(gate[0], &byte, 1) < 0) {
    }
    _exit(0);
  }
  close(gate[0]);
  if (child > 0) close(fd);
}

} // namespace

int main(int argc, char** argv) {
  const bool read = argc == 3 && std::strcmp(argv[1], "read") == 0;
  const bool readInParts = argc == 4 && std::strcmp(argv[1], "read") == 0 && std::strncmp(argv[3], "threads=", 8) == 0 &&
                           std::atoi(argv[3] + 8) > 0 && std::atoi(argv[3] + 8) <= 64;
  if (readInParts) return ReadInParts(argv[2], std::atoi(argv[3] + 8)) ? 0 : 1;
  const bool overlap = argc == 3 && std::strcmp(argv[1], "rewrite-overlap") == 0;
  const bool rewrite = argc >= 3 && std::strcmp(argv[1], "rewrite") == 0;
  Ways ways;
  ways.overlap = overlap;
  bool usage = !read && !rewrite && !overlap;
  for (int i = 3; rewrite && i < argc; ++i) usage = usage || !ParseWay(argv[i], ways);
  if (usage) {
    std::fprintf(stderr,
                 "usage: index_floor read|rewrite-overlap FILE\n"
                 "       index_floor read FILE threads=N\n"
                 "       index_floor rewrite FILE [overlap|stretch=KB|held|fallocate|direct|fdatasync...]\n");
    return 2;
  }
  char* bytes = nullptr;
  std::size_t size = 0;
  int old = -1;
  if (!ReadWhole(argv[2], bytes, size, ways.held ? &old : nullptr)) return 1;
  const bool ok = !(rewrite || overlap) || Rewrite(argv[2], bytes, size, ways);
  if (old >= 0) HandOn(old);
  std::free(bytes);
  return ok ? 0 : 1;
}
