// Interrupts on POSIX: handlers for SIGINT, SIGTERM and SIGHUP that may
// only call async-signal-safe functions (unlink, write, _exit), so that
// everything they need is prepared beforehand in fixed buffers.
#include "../Interrupts.h"

#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>

namespace {

struct TInterruptState {
  char Program[128] = "TagData";
  char Temporary[PATH_MAX + 64] = {};
  char Outcome[PATH_MAX + 128] = {};
  volatile std::sig_atomic_t HasTemporary = 0;
  volatile std::sig_atomic_t HasOutcome = 0;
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

extern "C" void OnInterrupt(int signal) {
  if (State.HasTemporary) ::unlink(State.Temporary);
  if (State.ClearLine) WriteText("\r\033[K");
  WriteText(State.Program);
  WriteText(": interrupted by ");
  WriteText(SignalName(signal));
  if (State.HasOutcome) WriteText(State.Outcome);
  WriteText("\n");
  ::_exit(128 + signal);
}

sigset_t HeldBefore;

sigset_t InterruptSignals() {
  sigset_t interrupts;
  sigemptyset(&interrupts);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, signal);
  return interrupts;
}

}  // namespace

void InstallInterruptHandlers(const std::string& program) {
  SetInterruptedProgram(program);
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

// The name only grows by a subcommand's ("TagData" to "TagData gen"): a
// handler that reads it meanwhile still finds a terminated text.
void SetInterruptedProgram(const std::string& program) {
  CopyText(State.Program, sizeof State.Program, program);
}

void HoldInterruptsUntilExit() {
  const sigset_t interrupts = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
}

void SetInterruptedTemporary(const std::string& path) {
  SetHandlerText(State.Temporary, State.HasTemporary, path);
}

void SetInterruptedOutcome(const std::string& text) {
  SetHandlerText(State.Outcome, State.HasOutcome, text);
}

THeldInterrupts::THeldInterrupts() {
  const sigset_t interrupts = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &interrupts, &HeldBefore);
}

THeldInterrupts::~THeldInterrupts() { pthread_sigmask(SIG_SETMASK, &HeldBefore, nullptr); }
