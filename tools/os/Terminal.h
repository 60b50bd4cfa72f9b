// The console TagData talks to: its arguments as UTF-8 and whether standard
// error is a terminal that can show a progress line. Not here: what is
// written (the subcommands print with stdio).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The arguments after the program's name, as UTF-8 (on Windows from the
// wide command line, whatever the code page). Also prepares the console:
// on Windows it shows UTF-8 output and terminal control sequences.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Whether standard error is a terminal on which a line can be rewritten
// with "\r" and cleared with "\033[K".
bool ErrorIsTerminal();

// The width of that terminal in columns; 0 when unknown.
std::size_t ErrorTerminalWidth();
