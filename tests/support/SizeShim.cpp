// Test shim, loaded with LD_PRELOAD into the program under test, that makes
// a file change its size after the program loaded it; nothing in the
// program knows about it. Two ways, each set by an environment variable:
// - TAGBENCH_SHIM_SIZE_DELTA: once a file has been read from, its size as
//   fstat reports it differs by this many bytes (negative: smaller), as if
//   it grew or shrank after it was read;
// - TAGBENCH_SHIM_SHRINK_TO: the first regular file mapped into memory is
//   cut to this many bytes right after it was mapped, before the program
//   can touch a byte of it.
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

std::atomic<int> readFrom{-1};  // the descriptor data was read from
std::atomic<bool> shrunk{false};

long long FromEnvironment(const char* name, long long fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::strtoll(value, nullptr, 10) : fallback;
}

template <typename TStat>
void Adjust(int fd, TStat* status) {
  if (fd == readFrom.load() && S_ISREG(status->st_mode))
    status->st_size += FromEnvironment("TAGBENCH_SHIM_SIZE_DELTA", 0);
}

template <typename TFunction>
TFunction Next(const char* name) {
  return reinterpret_cast<TFunction>(dlsym(RTLD_NEXT, name));
}

int NextFstat(int fd, struct stat* status) {
  static const auto next = Next<int (*)(int, struct stat*)>("fstat");
  return next(fd, status);
}

void ShrinkMapped(int fd) {
  const long long shrinkTo = FromEnvironment("TAGBENCH_SHIM_SHRINK_TO", -1);
  struct stat status {};
  if (shrinkTo < 0 || fd < 0 || NextFstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
  if (shrunk.exchange(true)) return;
  // The descriptor may be read-only: cut the file it names.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (::truncate(path.c_str(), static_cast<off_t>(shrinkTo)) != 0) std::abort();
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
  static const auto next = Next<ssize_t (*)(int, void*, size_t)>("read");
  const ssize_t got = next(fd, buffer, count);
  if (got > 0) readFrom.store(fd);
  return got;
}

int fstat(int fd, struct stat* status) {
  const int result = NextFstat(fd, status);
  if (result == 0) Adjust(fd, status);
  return result;
}

int fstat64(int fd, struct stat64* status) {
  static const auto next = Next<int (*)(int, struct stat64*)>("fstat64");
  const int result = next(fd, status);
  if (result == 0) Adjust(fd, status);
  return result;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
  static const auto next = Next<void* (*)(void*, size_t, int, int, int, off_t)>("mmap");
  void* const mapped = next(address, length, protection, flags, fd, offset);
  if (mapped != MAP_FAILED) ShrinkMapped(fd);
  return mapped;
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off64_t offset) {
  static const auto next = Next<void* (*)(void*, size_t, int, int, int, off64_t)>("mmap64");
  void* const mapped = next(address, length, protection, flags, fd, offset);
  if (mapped != MAP_FAILED) ShrinkMapped(fd);
  return mapped;
}

}  // extern "C"
