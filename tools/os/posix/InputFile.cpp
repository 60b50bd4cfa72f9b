// Input files on POSIX: opened by the platform's input rule
// (RegularFile.h), the file mapped whole and read-only (large files are not
// copied; one view holds all of it), documents read with read(2).
#include "../InputFile.h"

#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "RegularFile.h"

namespace {

// Filled by ReportShrinkingFile before the handler is installed, because a signal handler can't
// safely build strings or allocate.
char ShrunkMessage[PATH_MAX + 256];

extern "C" void OnBusError(int) {
  const std::size_t length = std::strlen(ShrunkMessage);
  // The result is tested only to consume it: a failed write leaves nothing to do here. The handler
  // must not return, since the faulting read would run again, and _exit skips the exit handlers
  // and stdio flushing that are unsafe in a signal.
  if (::write(STDERR_FILENO, ShrunkMessage, length) < 0) {
  }
  ::_exit(1);
}

}  // namespace

struct TInputFile::TState {
  // -1 and null mean not acquired, so the destructor releases only what is held.
  int Fd = -1;
  const char* Data = nullptr;
  std::size_t Size = 0;
};

TInputFile::TInputFile(const std::string& path) : state_(std::make_unique<TState>()) {
  TState& state = *state_;
  std::string problem;
  state.Fd = static_cast<int>(plat::OpenRegularFile(path, plat::TSharing::ReadAndWrite, problem));
  if (state.Fd < 0) throw std::runtime_error(path + ": " + problem);
  struct stat status {};
  if (fstat(state.Fd, &status) != 0) throw std::runtime_error(path + ": " + std::strerror(errno));
  state.Size = static_cast<std::size_t>(status.st_size);
  // mmap rejects a length of zero, so an empty file keeps Data null and View answers with an empty
  // view.
  if (state.Size == 0) return;
  void* mapped = mmap(nullptr, state.Size, PROT_READ, MAP_PRIVATE, state.Fd, 0);
  if (mapped == MAP_FAILED) throw std::runtime_error(path + ": " + std::strerror(errno));
  state.Data = static_cast<const char*>(mapped);
  madvise(mapped, state.Size, MADV_SEQUENTIAL);
}

TInputFile::~TInputFile() {
  if (state_->Data != nullptr) munmap(const_cast<char*>(state_->Data), state_->Size);
  if (state_->Fd >= 0) ::close(state_->Fd);
}

uint64_t TInputFile::Size() const { return state_->Size; }

std::size_t TInputFile::LargestView() const { return state_->Size; }

// Doesn't check the range: the caller keeps offset + length within Size().
std::string_view TInputFile::View(uint64_t offset, std::size_t length) {
  if (state_->Data == nullptr) return {};
  return {state_->Data + offset, length};
}

void ReportShrinkingFile(const std::string& program, const std::string& path) {
  const std::string message = program + ": " + path + " shrank while it was read\n";
  // One byte stays free for the terminator; a longer message loses its tail, newline included.
  const std::size_t length = std::min(message.size(), sizeof ShrunkMessage - 1);
  std::memcpy(ShrunkMessage, message.data(), length);
  ShrunkMessage[length] = '\0';
  struct sigaction action {};
  action.sa_handler = OnBusError;
  sigemptyset(&action.sa_mask);
  // Applies to the whole process, and a later call replaces the path reported.
  sigaction(SIGBUS, &action, nullptr);
}

std::string ReadWholeFile(const std::filesystem::path& path, std::string& text) {
  std::string problem;
  const int fd =
      static_cast<int>(plat::OpenRegularFile(path.string(), plat::TSharing::ReadAndWrite, problem));
  if (fd < 0) return problem == plat::NotRegular ? problem : "cannot read: " + problem;
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    // Taken before close, which may change errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    return "cannot read: " + why;
  }
  text.resize(static_cast<std::size_t>(status.st_size));
  std::size_t got = 0;
  for (;;) {
    // Also runs at the expected end, since a read into zero bytes would return 0 even if more had
    // followed. A 10-byte file grows text to 65546, the next read gives 0, and the final resize
    // cuts it back to 10.
    if (got == text.size()) text.resize(text.size() + (1 << 16));  // the file grew
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string why = std::strerror(errno);
      ::close(fd);
      return "cannot read: " + why;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return {};
}
