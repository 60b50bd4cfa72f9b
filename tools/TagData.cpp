// TagData: data for TagBench. One executable, one subcommand per job.
//   gen    writes well-formed tag records deterministically
//   check  validates a record file and prints the counts TagBench must give
//   html   turns real HTML documents into tag records
// Exit status: 0 on success, 2 on a usage error, a malformed input file, an
// -o path that is not replaced or a subcommand this build lacks, 1 on any
// other error (for html also: a document was refused or unreadable), 128 +
// N after signal N (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break
// and closing the console count as SIGINT, SIGBREAK (21) and SIGHUP).
// Messages go to standard error, counts to standard output. This file: the
// command line, its usage texts and the statuses of errors; the
// subcommands are in Subcommands.h.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Interrupts.h"
#include "OutputFile.h"
#include "Subcommands.h"
#include "Terminal.h"
#include "uConsts.h"

namespace {

struct TSubcommand {
  const char* Name;
  const char* Usage;
  int (*Run)(const TArgs& args);
};

const TSubcommand Subcommands[] = {
    {"gen",
     "gen [--size BYTES] [--seed N] [--closing FRACTION] [--mix uniform|html]\n"
     "            [--ends crlf|random] [--no-final-end] [--force] [-o FILE]\n"
     "  Writes exactly BYTES bytes of well-formed tag records, the same bytes for\n"
     "  the same options on every machine, and prints the counts TagBench must\n"
     "  report. --closing: the share of closing records; --mix html: tag\n"
     "  frequencies of real documents; --ends random: any two bytes but \"<\" after\n"
     "  each record; --no-final-end: the last record without them; --force: make\n"
     "  a file of 4 GiB or more, which TagBench refuses. Defaults: --size 64M\n"
     "  --seed 1 --closing 0.5 --mix uniform --ends crlf -o data.bin. BYTES takes\n"
     "  a K, M or G suffix (binary multiples).",
     RunGen},
    {"check",
     "check FILE\n"
     "  Validates the record format of FILE. Well-formed: prints the counts\n"
     "  TagBench must report and exits 0. Otherwise names the first fault and its\n"
     "  byte offset on standard error and exits 2.",
     RunCheck},
    {"html",
     "html [--jobs N] [-o FILE] INPUT...\n"
     "  Turns HTML documents (files, or folders searched for *.html and *.htm)\n"
     "  into tag records in source order: a start tag of one of the 20 tags that\n"
     "  the HTML5 parser turns into an element gives an opening record, an end\n"
     "  tag a closing one. Prints the counts. A document that cannot be read or\n"
     "  that the parser cannot finish within its budget is skipped with a\n"
     "  message; the others are written and the exit status is 1. --jobs: the\n"
     "  documents parsed at once (default: one per core). Default -o data.bin.",
     RunHtml},
};

void PrintUsage(std::FILE* to) {
  std::fprintf(
      to,
      "usage: TagData SUBCOMMAND [OPTIONS]   (TagData SUBCOMMAND --help; TagData --version)\n\n");
  for (const TSubcommand& command : Subcommands) std::fprintf(to, "TagData %s\n\n", command.Usage);
}

// --help and -h, and as Windows programs take it, /? and -?.
bool IsHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h" || arg == "/?" || arg == "-?";
}

bool AsksForHelp(const TArgs& args) { return std::any_of(args.begin(), args.end(), IsHelp); }

// The subcommand's status; its lines, the counts included, are all written.
int RunAndReport(const TSubcommand& command, const TArgs& args, const std::string& program) {
  try {
    const int status = command.Run(args);
    if (std::fflush(stdout) != 0) {
      throw std::runtime_error(std::string("cannot write standard output: ") +
                               std::strerror(errno));
    }
    return status;
  } catch (const TUsageError& error) {
    std::fprintf(stderr, "%s: %s (%s --help shows the usage)\n", program.c_str(), error.what(),
                 program.c_str());
    return ExitUsage;
  } catch (const TOutputPathError& error) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.what());
    return ExitUsage;
  } catch (const TUnavailableError& error) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.what());
    return ExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.what());
    return ExitFailure;
  }
}

int RunSubcommand(const TSubcommand& command, const TArgs& args) {
  const std::string program = std::string("TagData ") + command.Name;
  SetInterruptedProgram(program);
  const int status = RunAndReport(command, args, program);
  HoldInterruptsUntilExit();
  return status;
}

int Dispatch(const TArgs& words) {
  if (!words.empty() && words[0] == "--version") {
    if (words.size() > 1) {
      std::fprintf(stderr, "TagData: --version takes no arguments, not '%s'\n", words[1].c_str());
      return ExitUsage;
    }
    std::printf("TagData %s\n", TAGBENCH_VERSION);
    return ExitOk;
  }
  if (words.empty() || IsHelp(words[0])) {
    PrintUsage(words.empty() ? stderr : stdout);
    return words.empty() ? ExitUsage : ExitOk;
  }
  const TArgs args(words.begin() + 1, words.end());
  for (const TSubcommand& command : Subcommands) {
    if (words[0] != command.Name) continue;
    if (AsksForHelp(args)) {
      std::printf("usage: TagData %s\n", command.Usage);
      return ExitOk;
    }
    return RunSubcommand(command, args);
  }
  std::fprintf(stderr, "TagData: unknown subcommand '%s'\n", words[0].c_str());
  PrintUsage(stderr);
  return ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  // First: an interrupt from the very start ends the run as documented.
  InstallInterruptHandlers("TagData");
  try {
    BuildTagTables();
    const int status = Dispatch(ProgramArguments(argc, argv));
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      throw std::runtime_error(std::string("cannot write standard output: ") +
                               std::strerror(errno));
    }
    return status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "TagData: %s\n", error.what());
    return ExitFailure;
  }
}
