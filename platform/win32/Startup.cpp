// Win32 start-up: no system error dialogs, so that a failure always ends in
// the program's own one-line description and exit status.
#include <windows.h>

#include "../Startup.h"

namespace plat {

void StartPlatform() { SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX); }

}  // namespace plat
