#include "OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

// What the signal handler needs, prepared beforehand: it may only call
// async-signal-safe functions (unlink, write, _exit).
struct TInterruptState {
  char Program[128] = "TagData";
  char Temporary[PATH_MAX + 64] = {};
  char Unwritten[PATH_MAX + 128] = {};
  volatile std::sig_atomic_t HasTemporary = 0;
  volatile std::sig_atomic_t HasUnwritten = 0;
  bool ClearLine = false;  // standard error is a terminal that may show a progress line
};

TInterruptState State;

void CopyText(char* to, std::size_t room, const std::string& text) {
  const std::size_t length = std::min(text.size(), room - 1);
  std::memcpy(to, text.data(), length);
  to[length] = '\0';
}

// Sets a text the handler may read at any moment: it is marked absent while
// it changes.
template <std::size_t Room>
void SetHandlerText(char (&slot)[Room], volatile std::sig_atomic_t& present,
                    const std::string& text) {
  present = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (text.empty()) return;
  CopyText(slot, Room, text);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  present = 1;
}

void SetTemporary(const std::string& path) {
  SetHandlerText(State.Temporary, State.HasTemporary, path);
}

void SetUnwritten(const std::string& text) {
  SetHandlerText(State.Unwritten, State.HasUnwritten, text);
}

void WriteText(const char* text) {
  std::size_t left = std::strlen(text);
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= static_cast<std::size_t>(n);
  }
}

const char* SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGHUP";
  }
}

char ShrunkMessage[PATH_MAX + 256];

extern "C" void OnBusError(int) {
  WriteText(ShrunkMessage);
  ::_exit(1);
}

extern "C" void OnInterrupt(int signal) {
  if (State.HasTemporary) ::unlink(State.Temporary);
  if (State.ClearLine) WriteText("\r\033[K");
  WriteText(State.Program);
  WriteText(": interrupted by ");
  WriteText(SignalName(signal));
  if (State.HasUnwritten) WriteText(State.Unwritten);
  WriteText("\n");
  ::_exit(128 + signal);
}

std::string FileKind(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "a folder";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISCHR(status.st_mode)) return "a character device";
  if (S_ISBLK(status.st_mode)) return "a block device";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  return "not a regular file";
}

[[noreturn]] void Refuse(const std::string& path, const std::string& why) {
  throw TOutputPathError("-o " + path + ": " + why +
                         " (-o replaces only a regular file or makes a new one)");
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string TemporaryName(const std::string& folder, const std::string& target) {
  static std::random_device entropy;
  const std::string base = std::filesystem::path(target).filename().string();
  return folder + "/." + base + ".tagdata-" + std::to_string(::getpid()) + "-" +
         std::to_string(entropy());
}

// Holds SIGINT, SIGTERM and SIGHUP back while it lives; one that arrives
// meanwhile is handled when it ends.
class TBlockedInterrupts {
 public:
  TBlockedInterrupts() {
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal);
    pthread_sigmask(SIG_BLOCK, &interrupts, &previous_);
  }
  ~TBlockedInterrupts() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  TBlockedInterrupts(const TBlockedInterrupts&) = delete;
  TBlockedInterrupts& operator=(const TBlockedInterrupts&) = delete;

 private:
  sigset_t previous_;
};

// A run killed between naming its temporary and renaming it (a moment, but
// SIGKILL can fall there) leaves ".NAME.tagdata-PID-N"; the next run for the
// same target removes those whose process is gone.
void RemoveLeftTemporaries(const std::string& folder, const std::string& target) {
  std::string prefix = std::filesystem::path(target).filename().string();
  prefix.insert(0, 1, '.');
  prefix.append(".tagdata-");
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
      ::unlink(entry.path().c_str());
  }
}

}  // namespace

void InstallInterruptHandlers(const std::string& program) {
  CopyText(State.Program, sizeof State.Program, program);
  State.ClearLine = ::isatty(STDERR_FILENO) != 0;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    // A signal the parent ignores (nohup, a background job) stays ignored.
    struct sigaction previous {};
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  // A closed pipe or the file size limit is then a failed write, reported.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void ReportShrinkingFile(const std::string& program, const std::string& path) {
  CopyText(ShrunkMessage, sizeof ShrunkMessage,
           program + ": " + path + " shrank while it was read\n");
  struct sigaction action {};
  action.sa_handler = OnBusError;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, nullptr);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

TOutputFile::TOutputFile(const std::string& path) : named_(path), target_(path) {
  if (path.empty()) throw TOutputPathError("-o needs a file name");
  struct stat status {};
  const bool exists = ::lstat(path.c_str(), &status) == 0;
  if (!exists && errno != ENOENT) Fail("cannot create " + path, errno);
  if (exists && S_ISLNK(status.st_mode)) {
    if (::stat(path.c_str(), &status) != 0) {
      Refuse(path, errno == ENOENT  ? "a symbolic link to a missing file"
                   : errno == ELOOP ? "a loop of symbolic links"
                                    : std::string("a symbolic link that cannot be followed: ") +
                                          std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) Refuse(path, "a symbolic link to " + FileKind(status));
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) Fail("cannot resolve " + path, errno);
    target_ = resolved;
  } else if (exists && !S_ISREG(status.st_mode)) {
    Refuse(path, FileKind(status));
  }
  if (exists) {
    mode_ = static_cast<int>(status.st_mode & 07777);
    replacing_ = true;
    owner_ = static_cast<long>(status.st_uid);
    group_ = static_cast<long>(status.st_gid);
  } else {
    mode_ = static_cast<int>(0666 & ~CurrentUmask());
  }
  const std::filesystem::path parent = std::filesystem::path(target_).parent_path();
  folder_ = parent.empty() ? "." : parent.string();
  RemoveLeftTemporaries(folder_, target_);

  // An unnamed file leaves nothing behind even when the process is killed;
  // where the file system has none, a hidden named one that the interrupt
  // handler removes.
  fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  unnamed_ = fd_ >= 0 && ::access("/proc/self/fd", X_OK) == 0;
  if (fd_ >= 0 && !unnamed_) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!unnamed_) {
    std::string pattern = TemporaryName(folder_, target_) + "XXXXXX";
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ >= 0) temporary_ = pattern;
    SetTemporary(temporary_);
  }
  if (fd_ < 0) Fail("cannot create " + path, errno);
  SetUnwritten(exists ? "; " + path + " was left as it was" : "; " + path + " was not written");
}

TOutputFile::~TOutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
  SetTemporary("");
  SetUnwritten("");
}

void TOutputFile::Fail(const std::string& what, int error) const {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

void TOutputFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("cannot write " + named_, n < 0 ? errno : ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Gives the unnamed file the name `path`, which must not exist; false (and
// errno) when it cannot.
bool TOutputFile::LinkInto(const std::string& path) const {
  const std::string self = "/proc/self/fd/" + std::to_string(fd_);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void TOutputFile::Commit() {
  // The owner where we may set it (as root), then the mode, which a change
  // of owner would clear of its set-user-ID bit.
  if (replacing_ && ::geteuid() == 0) {
    (void)::fchown(fd_, static_cast<uid_t>(owner_), static_cast<gid_t>(group_));
  }
  if (::fchmod(fd_, static_cast<mode_t>(mode_)) != 0) Fail("cannot write " + named_, errno);
  // From here the file may be in place at any moment: a signal now must not
  // say that it was left as it was.
  TBlockedInterrupts blocked;
  const std::string done = "; " + named_ + " is in place, its counts were not all printed";
  if (unnamed_) {
    if (!replacing_) {
      // A new file: linked straight to its name, unless one appeared meanwhile.
      if (LinkInto(target_)) {
        committed_ = ::close(fd_) == 0;
        fd_ = -1;
        if (!committed_) Fail("cannot write " + named_, errno);
        SetUnwritten(done);
        return;
      }
      if (errno != EEXIST) Fail("cannot write " + named_, errno);
    }
    temporary_ = TemporaryName(folder_, target_);
    SetTemporary(temporary_);
    if (!LinkInto(temporary_)) Fail("cannot write " + named_, errno);
  }
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) Fail("cannot write " + named_, errno);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) Fail("cannot replace " + named_, errno);
  committed_ = true;
  SetTemporary("");
  SetUnwritten(done);
}
