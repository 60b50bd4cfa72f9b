// What ends a TagData run from outside: on POSIX SIGINT, SIGTERM and SIGHUP,
// on Windows Ctrl-C, Ctrl-Break and closing the console (named SIGINT,
// SIGBREAK and SIGHUP). Each removes the output file's temporary, writes
// "PROGRAM: interrupted by NAME" and what was left unwritten, and ends the
// program with status 128 + the signal's number. Not here: the output file,
// which says what to remove and what to report (OutputFile.h).
#pragma once

#include <string>

// Installs the handlers for the program named `program` (such as "TagData
// gen"); an interrupt the parent ignores (nohup, a background job, a
// Windows process started with Ctrl-C off) stays ignored. On POSIX also
// ignores SIGPIPE and SIGXFSZ, so a closed pipe or the file size limit is a
// failed write.
void InstallInterruptHandlers(const std::string& program);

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
