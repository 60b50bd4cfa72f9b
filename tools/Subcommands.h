// TagData's subcommands, each run with the arguments after its name, parsed
// against its table of options (TagData.cpp). Each
// returns its exit status or raises: TUsageError and TOutputPathError are
// status 2, any other error status 1 (CommandLine.h). Not here: the
// tables of options, the help texts and the dispatch (TagData.cpp).
#pragma once

#include "CommandLine.h"

// gen: writes well-formed tag records deterministically.
int RunGen(const TParsedArgs& args);

// check: validates a record file and prints the counts TagBench must give.
int RunCheck(const TParsedArgs& args);

// html: turns real HTML documents into tag records.
int RunHtml(const TParsedArgs& args);
