/*
 * Runs a child by fork and exec with its output sent to files in a fresh temporary folder, then
 * waits for it and reads those files back. Between fork and exec the child changes folder,
 * redirects, and only then takes on its limits, user and environment; a failed step there ends it
 * with status 126, a failed exec with 127. The parent may poll and signal the child before the
 * final wait. The functions after RunProcess look through /proc at what a running process holds
 * open, which suits them as conditions for when to signal, and split text into words or lines.
 */
#include "Process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

static std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

static void RedirectOrDie(const std::string& path, int fd, int flags) {
  const int opened = ::open(path.c_str(), flags, 0644);
  // _exit rather than exit, so that the forked child does not run the parent's exit handlers or
  // flush its copied buffers.
  if (opened < 0 || dup2(opened, fd) < 0) _exit(126);
  ::close(opened);
}

// In the child, before exec: limits, user, environment. Fails by exit 126.
static void PrepareChild(const TRunOptions& options) {
  if (options.AddressSpaceLimit > 0) {
    const rlimit limit{static_cast<rlim_t>(options.AddressSpaceLimit),
                       static_cast<rlim_t>(options.AddressSpaceLimit)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
  }
  if (options.RunAsUser >= 0) {
    const auto id = static_cast<uid_t>(options.RunAsUser);
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(126);
  }
  // Follows the user switch because RLIMIT_NPROC is counted per user id; lowering a limit needs no
  // privilege.
  if (options.ProcessLimit >= 0) {
    const rlimit limit{static_cast<rlim_t>(options.ProcessLimit),
                       static_cast<rlim_t>(options.ProcessLimit)};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(126);
  }
  if (options.FileSizeLimit > 0) {
    const rlimit limit{static_cast<rlim_t>(options.FileSizeLimit),
                       static_cast<rlim_t>(options.FileSizeLimit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  // An ignored signal stays ignored across exec, unlike a handler, so the program starts with it
  // ignored.
  for (const int signal : options.IgnoredSignals) ::signal(signal, SIG_IGN);
  // Set before execvp, so a PATH given here also decides where the program is looked up.
  for (const auto& [name, value] : options.Environment) setenv(name.c_str(), value.c_str(), 1);
}

TProcessResult RunProcess(const std::vector<std::string>& command, const std::string& folder,
                          const TRunOptions& options) {
  const std::string& stdoutPath = options.StdoutPath;
  char capture[] = "/tmp/tagbench-capture-XXXXXX";
  if (mkdtemp(capture) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string outPath = stdoutPath.empty() ? std::string(capture) + "/out" : stdoutPath;
  const std::string errPath = std::string(capture) + "/err";

  std::vector<char*> argv;
  // The pointers borrow from command, which outlives the fork; the cast only meets execvp's
  // signature.
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  // The reader goes before the fork: had the parent closed it afterwards, a
  // child that wrote first would find a reader and succeed.
  int brokenPipe[2] = {-1, -1};
  if (options.StdoutBrokenPipe) {
    if (pipe(brokenPipe) != 0) throw std::runtime_error("pipe failed");
    ::close(brokenPipe[0]);
  }
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // Comes before the redirections, so a relative StdoutPath is taken from folder.
    if (chdir(folder.c_str()) != 0) _exit(126);
    RedirectOrDie("/dev/null", STDIN_FILENO, O_RDONLY);
    RedirectOrDie(outPath, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    RedirectOrDie(errPath, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    if (options.CloseStdout) ::close(STDOUT_FILENO);
    if (options.StdoutBrokenPipe && dup2(brokenPipe[1], STDOUT_FILENO) < 0) _exit(126);
    // After the redirections: the files are opened with the original user's rights, as the capture
    // folder is closed to other users, and before any limit applies.
    PrepareChild(options);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  if (options.StdoutBrokenPipe) ::close(brokenPipe[1]);
  int status = 0;
  bool ended = false;
  if (options.Signal != 0) {
    // Polls until the child ends, the condition holds or the time is up,
    // then signals it once.
    for (int waited = 0; !ended && waited < options.SignalAfterMs; waited += 2) {
      ended = waitpid(child, &status, WNOHANG) == child;
      if (!ended && options.SignalWhen && options.SignalWhen(child)) break;
      if (!ended) poll(nullptr, 0, 2);
    }
    if (!ended) {
      // The child has not been waited for yet, so its pid cannot have been reused and the signal
      // reaches no other process.
      kill(child, options.Signal);
      if (options.AfterSignal) options.AfterSignal();
    }
  }
  // Tries again when a signal interrupts the wait. It is skipped if the polling already collected
  // the child, since a second wait would keep failing.
  while (!ended && waitpid(child, &status, 0) < 0) {
  }
  // A child ended by SIGKILL (9) gives 137. Output sent to the caller's StdoutPath is neither read
  // back nor removed.
  TProcessResult result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                        stdoutPath.empty() ? ReadWhole(outPath) : "", ReadWhole(errPath)};
  if (stdoutPath.empty()) ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  ::rmdir(capture);
  return result;
}

std::vector<std::string> CommandFromEnvironment(const char* variable, const std::string& fallback) {
  const char* value = std::getenv(variable);
  // Splits at white space only; quotes mean nothing, so a path with a space becomes two words.
  std::istringstream words(value != nullptr && *value != '\0' ? value : fallback);
  std::vector<std::string> command;
  for (std::string word; words >> word;) command.push_back(word);
  return command;
}

bool WritesTemporaryIn(int pid, const std::string& folder) {
  namespace fs = std::filesystem;
  // The process may end meanwhile: every step reports errors, none throws.
  std::error_code error;
  fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error);
  for (; !error && fd != fs::directory_iterator(); fd.increment(error)) {
    std::error_code unreadable;
    // Linux shows an unnamed temporary file as a link target in its folder whose name starts with
    // "#". The comparison is by text, so folder must be absolute, with links resolved and no slash
    // at the end.
    const fs::path target = fs::read_symlink(fd->path(), unreadable);
    const std::string name = target.filename().string();
    if (unreadable || target.parent_path() != folder || name.empty()) continue;
    struct stat status {};
    // stat goes through the /proc entry, not the target's name, so it reaches the open file even
    // when no folder entry leads to it.
    if ((name[0] == '#' || name[0] == '.') && ::stat(fd->path().c_str(), &status) == 0 &&
        S_ISREG(status.st_mode) && status.st_size > 0)
      return true;
  }
  return false;
}

bool HoldsFile(int pid, const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error);
  for (; !error && fd != fs::directory_iterator(); fd.increment(error)) {
    std::error_code unreadable;
    // A failed read gives an empty path; the error test keeps that from matching an empty
    // argument.
    if (fs::read_symlink(fd->path(), unreadable) == path && !unreadable) return true;
  }
  return false;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A last line without a line end still counts, and a final line end adds no empty line: "a\r\nb"
  // and "a\nb\n" both give a and b.
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}
