// Interrupts on Windows: a console control handler, which the system runs
// on a thread of its own while the program goes on. It takes the lock that
// THeldInterrupts holds, removes the temporary (opened with delete sharing
// for this), writes the line and ends the process at once, as _exit does.
// Ctrl-C arrives only where the parent has not turned it off for us.
#include "../Interrupts.h"

#include <windows.h>

#include "Startup.h"
#include "Text.h"

namespace {

struct TInterruptState {
  CRITICAL_SECTION Lock;
  std::string Program = "TagData";
  std::wstring Temporary;
  std::string Outcome;
  bool ClearLine = false;  // standard error is a console that may show a progress line

  TInterruptState() { InitializeCriticalSection(&Lock); }
};

TInterruptState& State() {
  static TInterruptState state;
  return state;
}

BOOL WINAPI OnControl(DWORD event) {
  TInterruptState& state = State();
  EnterCriticalSection(&state.Lock);
  if (!state.Temporary.empty()) DeleteFileW(state.Temporary.c_str());
  const int signal = plat::ControlEventSignal(event);
  const std::string line = std::string(state.ClearLine ? "\r\033[K" : "") + state.Program +
                           ": interrupted by " + plat::SignalName(signal) + state.Outcome + "\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()), &written,
            nullptr);
  RestoreConsoleCodePage();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + signal));
  return TRUE;
}

}  // namespace

void InstallInterruptHandlers(const std::string& program) {
  TInterruptState& state = State();
  SetInterruptedProgram(program);
  DWORD mode = 0;
  state.ClearLine = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

void SetInterruptedProgram(const std::string& program) {
  TInterruptState& state = State();
  EnterCriticalSection(&state.Lock);
  state.Program = program;
  LeaveCriticalSection(&state.Lock);
}

// The handler waits for the lock until the process ends.
void HoldInterruptsUntilExit() { EnterCriticalSection(&State().Lock); }

void SetInterruptedTemporary(const std::string& path) {
  TInterruptState& state = State();
  EnterCriticalSection(&state.Lock);
  state.Temporary = Wide(path);
  LeaveCriticalSection(&state.Lock);
}

void SetInterruptedOutcome(const std::string& text) {
  TInterruptState& state = State();
  EnterCriticalSection(&state.Lock);
  state.Outcome = text;
  LeaveCriticalSection(&state.Lock);
}

THeldInterrupts::THeldInterrupts() { EnterCriticalSection(&State().Lock); }

THeldInterrupts::~THeldInterrupts() { LeaveCriticalSection(&State().Lock); }
