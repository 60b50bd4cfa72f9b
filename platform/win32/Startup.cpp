// Win32 start-up: no system error dialogs, so that a failure always ends in
// the program's own one-line description and exit status; a console
// control handler, so that Ctrl-C, Ctrl-Break and closing the console end
// the program with 130, 149 or 129, as the signals do on Linux, and not
// with the status 0 of a complete report.
#include <windows.h>

#include "../Startup.h"

namespace plat {

int ControlEventSignal(unsigned long event) {
  switch (event) {
    case CTRL_C_EVENT:
      return 2;
    case CTRL_BREAK_EVENT:
      return 21;
    default:
      return 1;  // the console closing, a log-off or a shutdown
  }
}

const char* SignalName(int signal) {
  return signal == 2 ? "SIGINT" : signal == 21 ? "SIGBREAK" : "SIGHUP";
}

static BOOL WINAPI EndOnControlEvent(DWORD event) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(128 + ControlEventSignal(event)));
  return TRUE;
}

void StartPlatform() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetConsoleCtrlHandler(EndOnControlEvent, TRUE);
}

}  // namespace plat
