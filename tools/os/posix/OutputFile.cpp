// The output file on POSIX: an unnamed temporary (O_TMPFILE) in the
// target's folder, linked to a name and renamed over the target when
// complete, or, where the file system has no unnamed files, a hidden named
// one that the interrupt handler removes. The temporary is locked (flock)
// for as long as the run lives, so that another run's sweep leaves it
// alone. The replaced file's permissions (and owner, as root) are kept.
#include "../OutputFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "../Interrupts.h"
#include "../common/OutputFileShared.h"

using output::Refuse;

struct TOutputFile::TState {
  std::string Named;   // the -o path as given, for messages
  std::string Target;  // the file replaced
  std::string Folder;
  std::string Temporary;  // a named temporary, when the folder has no unnamed ones
  int Fd = -1;
  bool Unnamed = false;
  bool Committed = false;
  mode_t Mode = 0666;  // of the new file: the replaced file's own, or 0666 less the umask
  bool Replacing = false;
  uid_t Owner = 0;  // of the replaced file
  gid_t Group = 0;
};

namespace output {

unsigned long CurrentProcessId() { return static_cast<unsigned long>(::getpid()); }

std::vector<std::string> NamesInFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  return names;
}

void RemoveIfAbandoned(const std::string& folder, const std::string& name) {
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  // Removed while locked here: a live run holds its lock from the start.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(path.c_str());
  ::close(fd);
}

}  // namespace output

namespace {

using TState = TOutputFile::TState;

[[noreturn]] void Fail(const std::string& what, int error) {
  output::Fail(what, static_cast<unsigned long>(error));
}

std::string FileKind(const struct stat& status) {
  if (S_ISDIR(status.st_mode)) return "a folder";
  if (S_ISFIFO(status.st_mode)) return "a FIFO";
  if (S_ISCHR(status.st_mode)) return "a character device";
  if (S_ISBLK(status.st_mode)) return "a block device";
  if (S_ISSOCK(status.st_mode)) return "a socket";
  return "not a regular file";
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

std::string TemporaryPath(const TState& state) {
  return state.Folder + "/" +
         output::TemporaryName(std::filesystem::path(state.Target).filename().string());
}

// The -o rule: fills Target and what the new file takes from the old one.
void ApplyPathRule(TState& state) {
  const std::string& path = state.Named;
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
    state.Target = resolved;
  } else if (exists && !S_ISREG(status.st_mode)) {
    Refuse(path, FileKind(status));
  }
  if (exists) {
    state.Mode = status.st_mode & 07777;
    state.Replacing = true;
    state.Owner = status.st_uid;
    state.Group = status.st_gid;
  } else {
    state.Mode = 0666 & ~CurrentUmask();
  }
}

// A named temporary, locked: a sweep may remove it between its creation
// and the lock, which the link count then shows, and a new one is made.
int OpenNamedTemporary(TState& state) {
  for (;;) {
    std::string pattern = TemporaryPath(state) + "XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fd;
    struct stat status {};
    if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &status) == 0 && status.st_nlink > 0) {
      state.Temporary = pattern;
      SetInterruptedTemporary(state.Temporary);
      return fd;
    }
    ::close(fd);
  }
}

// An unnamed file leaves nothing behind even when the process is killed;
// where the file system has none, a hidden named one that the interrupt
// handler removes.
void OpenTemporary(TState& state) {
  state.Fd = ::open(state.Folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  state.Unnamed = state.Fd >= 0 && ::access("/proc/self/fd", X_OK) == 0;
  if (state.Fd >= 0 && !state.Unnamed) {
    ::close(state.Fd);
    state.Fd = -1;
  }
  if (state.Unnamed) {
    (void)::flock(state.Fd, LOCK_EX);  // held once it gets a name at the end
  } else {
    state.Fd = OpenNamedTemporary(state);
  }
  if (state.Fd < 0) Fail("cannot create " + state.Named, errno);
}

// Gives the unnamed file the name `path`, which must not exist; false (and
// errno) when it cannot.
bool LinkInto(const TState& state, const std::string& path) {
  const std::string self = "/proc/self/fd/" + std::to_string(state.Fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Closes the file, keeping its lock on `keeper` (a duplicate) until the
// caller closes that; raises the failure of the last write that close
// reports.
int CloseWritten(TState& state) {
  const int keeper = ::dup(state.Fd);
  const int closed = ::close(state.Fd);
  state.Fd = -1;
  if (closed != 0) {
    const int error = errno;
    if (keeper >= 0) ::close(keeper);
    Fail("cannot write " + state.Named, error);
  }
  return keeper;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first {};
  struct stat second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

TOutputFile::TOutputFile(const std::string& path) : state_(std::make_unique<TState>()) {
  output::RequireName(path);
  TState& state = *state_;
  state.Named = path;
  state.Target = path;
  ApplyPathRule(state);
  output::DeclareUnwritten(path, state.Replacing);
  const std::filesystem::path parent = std::filesystem::path(state.Target).parent_path();
  state.Folder = parent.empty() ? "." : parent.string();
  output::RemoveLeftTemporaries(state.Folder,
                                std::filesystem::path(state.Target).filename().string());
  OpenTemporary(state);
}

TOutputFile::~TOutputFile() {
  if (state_->Fd >= 0) ::close(state_->Fd);
  if (!state_->Committed && !state_->Temporary.empty()) ::unlink(state_->Temporary.c_str());
  SetInterruptedTemporary("");
}

void TOutputFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(state_->Fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fail("cannot write " + state_->Named, n < 0 ? errno : ENOSPC);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void TOutputFile::Commit() {
  TState& state = *state_;
  // The owner where we may set it (as root), then the mode, which a change
  // of owner would clear of its set-user-ID bit.
  if (state.Replacing && ::geteuid() == 0) (void)::fchown(state.Fd, state.Owner, state.Group);
  if (::fchmod(state.Fd, state.Mode) != 0) Fail("cannot write " + state.Named, errno);
  // From here the file may be in place at any moment: a signal now must not
  // say that it was left as it was.
  THeldInterrupts held;
  if (state.Unnamed) {
    if (!state.Replacing) {
      // A new file: linked straight to its name, unless one appeared meanwhile.
      if (LinkInto(state, state.Target)) {
        ::close(CloseWritten(state));
        state.Committed = true;
        output::DeclareInPlace(state.Named);
        return;
      }
      if (errno != EEXIST) Fail("cannot write " + state.Named, errno);
    }
    state.Temporary = TemporaryPath(state);
    SetInterruptedTemporary(state.Temporary);
    if (!LinkInto(state, state.Temporary)) Fail("cannot write " + state.Named, errno);
  }
  const int keeper = CloseWritten(state);
  const bool renamed = ::rename(state.Temporary.c_str(), state.Target.c_str()) == 0;
  const int error = errno;
  ::close(keeper);
  if (!renamed) Fail("cannot replace " + state.Named, error);
  state.Committed = true;
  SetInterruptedTemporary("");
  output::DeclareInPlace(state.Named);
}
