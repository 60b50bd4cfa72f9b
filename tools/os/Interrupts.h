// What ends a TagData run from outside: on POSIX SIGINT, SIGTERM and SIGHUP,
// on Windows Ctrl-C, Ctrl-Break and closing the console (named SIGINT,
// SIGBREAK and SIGHUP). Each removes the output file's temporary, writes
// "PROGRAM: interrupted by NAME", then, once the output is named, what
// became of it ("; data.bin was left as it was", "was not written", "is in
// place, its counts were not all printed"), and ends the program with
// status 128 + the signal's number. Once the run has written its last
// line, nothing interrupts it: it ends with its own status. Not here: the
// output file, which says what to remove and what to report
// (OutputFile.h).
#pragma once

#include <string>

// Installs the handlers, first thing in main, for the program named
// `program`; an interrupt the parent ignores (nohup, a background job, a
// Windows process started with Ctrl-C off) stays ignored. On POSIX also
// ignores SIGPIPE and SIGXFSZ, so a closed pipe or the file size limit is a
// failed write.
void InstallInterruptHandlers(const std::string& program);

// The program's name in the interrupted line from now on ("TagData gen").
void SetInterruptedProgram(const std::string& program);

// Holds interrupts back from now until the program ends: it has written
// its last line.
void HoldInterruptsUntilExit();

// The temporary file an interrupt removes (UTF-8); empty: none.
void SetInterruptedTemporary(const std::string& path);

// What the interrupted line adds after the signal's name, such as
// "; data.bin was not written"; empty: nothing.
void SetInterruptedOutcome(const std::string& text);

// Holds interrupts back while it lives (not nested); one that arrives
// meanwhile is handled when it ends.
class THeldInterrupts {
 public:
  THeldInterrupts();
  ~THeldInterrupts();
  THeldInterrupts(const THeldInterrupts&) = delete;
  THeldInterrupts& operator=(const THeldInterrupts&) = delete;
};
