// Test shim, loaded with LD_PRELOAD into the program under test: once a
// file has been read from, its size as fstat reports it differs by
// TAGBENCH_SHIM_SIZE_DELTA bytes (negative: smaller), as if the file grew or
// shrank after it was loaded. Nothing in the program knows about it.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> readFrom{-1};  // the descriptor data was read from

long long SizeDelta() {
  const char* value = std::getenv("TAGBENCH_SHIM_SIZE_DELTA");
  return value != nullptr ? std::strtoll(value, nullptr, 10) : 0;
}

template <typename TStat>
void Adjust(int fd, TStat* status) {
  if (fd == readFrom.load() && S_ISREG(status->st_mode)) status->st_size += SizeDelta();
}

template <typename TFunction>
TFunction Next(const char* name) {
  return reinterpret_cast<TFunction>(dlsym(RTLD_NEXT, name));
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
  static const auto next = Next<int (*)(int, struct stat*)>("fstat");
  const int result = next(fd, status);
  if (result == 0) Adjust(fd, status);
  return result;
}

int fstat64(int fd, struct stat64* status) {
  static const auto next = Next<int (*)(int, struct stat64*)>("fstat64");
  const int result = next(fd, status);
  if (result == 0) Adjust(fd, status);
  return result;
}

}  // extern "C"
