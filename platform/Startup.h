// The platform's own start-up, run first in main.
#pragma once

namespace plat {

// Prepares the process: failed writes to a closed pipe come back as errors
// instead of ending the process; system error dialogs are off; on Windows,
// Ctrl-C, Ctrl-Break and closing the console end the program with the
// statuses below, never with 0 (on POSIX the signals' default actions do
// the same).
void StartPlatform();

// Windows: the signal that a console control event stands for, as on
// Linux: SIGINT (2) for Ctrl-C, SIGBREAK (21) for Ctrl-Break, SIGHUP (1)
// for closing the console, logging off or shutting down. A program ended
// by one exits with 128 + that number.
int ControlEventSignal(unsigned long event);
const char* SignalName(int signal);

}  // namespace plat
