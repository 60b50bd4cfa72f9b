// TagData: data for TagBench. One executable, one subcommand per job.
//   gen    writes well-formed tag records deterministically
//   check  validates a record file and prints the counts TagBench must give
//   html   turns real HTML documents into tag records
// Exit status: 0 on success, 2 on a usage error, a malformed input file, an
// -o path that is not replaced or a subcommand this build lacks, 1 on any
// other error (for html also: a document was refused or unreadable), 128 +
// N after signal N (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl-C, Ctrl-Break
// and closing the console count as SIGINT, SIGBREAK (21) and SIGHUP).
// Messages go to standard error, counts to standard output; a wrong command
// line is one line naming what is wrong and one pointing to --help. This
// file: each subcommand's table of options (its parser's known options and
// its help text come from it), the dispatch and the statuses of errors; the
// subcommands are in Subcommands.h.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Facts.h"
#include "Interrupts.h"
#include "OutputFile.h"
#include "Subcommands.h"
#include "Terminal.h"
#include "uConsts.h"

namespace {

const TOption HelpOption = {"--help", nullptr, "", "prints this help and exits (also -h)"};

struct TSubcommand {
  const char* Name;
  const char* Operands;  // as the synopsis shows them; "" for none
  const char* Summary;
  TOptions Options;
  int (*Run)(const TParsedArgs& args);
};

const TSubcommand Subcommands[] = {
    {"gen",
     "",
     "Writes exactly BYTES bytes of well-formed tag records, the same bytes for the same "
     "options on every machine, and prints the counts TagBench must report.",
     {{"--size", "BYTES", "64M", "the file's size; a K, M or G suffix takes binary multiples"},
      {"--seed", "N", "1", "chooses the records"},
      {"--closing", "FRACTION", "0.5", "the share of closing records, from 0 to 1"},
      {"--mix", "uniform|html", "uniform", "html: the tag frequencies of real documents"},
      {"--ends", "crlf|random", "crlf", "random: any two bytes but \"<\" after each record"},
      {"--no-final-end", nullptr, "", "the last record without its two bytes"},
      {"--force", nullptr, "", "makes a file of 4 GiB or more, which TagBench refuses"},
      {"-o", "FILE", FactInputName, "the output file"},
      HelpOption},
     RunGen},
    {"check",
     "FILE",
     "Validates the record format of FILE. Well-formed: prints the counts TagBench must report "
     "and exits 0. Otherwise names the first fault and its byte offset on standard error and "
     "exits 2.",
     {HelpOption},
     RunCheck},
    {"html",
     "INPUT...",
     "Turns HTML documents (files, or folders searched for *.html and *.htm) into tag records "
     "in source order: a start tag of one of the 20 tags that the HTML5 parser turns into an "
     "element gives an opening record, an end tag a closing one. Prints the counts. A document "
     "that cannot be read or that the parser cannot finish within its budget is skipped with a "
     "message; the others are written and the exit status is 1.",
     {{"--jobs", "N", "one per core", "the documents parsed at once, 1 to 256"},
      {"-o", "FILE", FactInputName, "the output file"},
      HelpOption},
     RunHtml},
};

constexpr std::size_t HelpWidth = 79;
constexpr std::size_t MeaningColumn = 24;

// words wrapped to lines of at most HelpWidth, each started with indent;
// the first line continues a line that already holds used characters.
std::string Wrap(const std::string& words, std::size_t used, std::size_t indent) {
  std::string text;
  std::size_t column = used;
  std::size_t start = 0;
  while (start < words.size()) {
    std::size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(start, end - start);
    start = end + 1;
    if (column > indent && column + 1 + word.size() > HelpWidth) {
      text += '\n';
      text.append(indent, ' ');
      column = indent;
    } else if (column > indent) {
      text += ' ';
      ++column;
    } else {
      text.append(indent - column, ' ');
      column = indent;
    }
    text += word;
    column += word.size();
  }
  return text;
}

std::string OptionWords(const TOption& option) {
  return option.Argument == nullptr ? option.Name
                                    : std::string(option.Name) + " " + option.Argument;
}

std::string Synopsis(const TSubcommand& command) {
  std::string words;
  for (const TOption& option : command.Options) {
    if (&option != &command.Options.front()) words += ' ';
    words += '[';
    words += OptionWords(option);
    words += ']';
  }
  if (*command.Operands != '\0') words += std::string(" ") + command.Operands;
  const std::string start = std::string("TagData ") + command.Name + " ";
  return start + Wrap(words, start.size(), start.size());
}

// The help of one subcommand: its synopsis, what it does and its options.
std::string Help(const TSubcommand& command) {
  std::string text =
      "usage: " + Synopsis(command) + "\n" + Wrap(command.Summary, 0, 2) + "\n\noptions:\n";
  for (const TOption& option : command.Options) {
    const std::string name = "  " + OptionWords(option);
    std::string meaning = option.Meaning;
    if (*option.Default != '\0') meaning += std::string(" (default: ") + option.Default + ")";
    text += name;
    if (name.size() + 2 > MeaningColumn) {
      text += "\n";
      text += Wrap(meaning, 0, MeaningColumn);
    } else {
      text += Wrap(meaning, name.size(), MeaningColumn);
    }
    text += "\n";
  }
  return text;
}

void PrintUsage(std::FILE* to) {
  std::fprintf(
      to, "usage: TagData SUBCOMMAND [OPTIONS]   (TagData SUBCOMMAND --help; TagData --version)\n");
  for (const TSubcommand& command : Subcommands)
    std::fprintf(to, "\n%s", Help(command).substr(std::strlen("usage: ")).c_str());
}

// A wrong command line: what is wrong, then where the help is.
void ReportUsageError(const std::string& program, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\ntry '%s --help'\n", program.c_str(), problem.c_str(),
               program.c_str());
}

// --help and -h, and as Windows programs take it, /? and -?.
bool IsHelp(const std::string& arg) {
  return arg == "--help" || arg == "-h" || arg == "/?" || arg == "-?";
}

bool AsksForHelp(const TArgs& args) { return std::any_of(args.begin(), args.end(), IsHelp); }

// The subcommand's status; its lines, the counts included, are all written.
int RunAndReport(const TSubcommand& command, const TArgs& args, const std::string& program) {
  try {
    const int status = command.Run(ParseArgs(command.Options, args, *command.Operands != '\0'));
    if (std::fflush(stdout) != 0) {
      throw std::runtime_error(std::string("cannot write standard output: ") +
                               std::strerror(errno));
    }
    return status;
  } catch (const TUsageError& error) {
    ReportUsageError(program, error.what());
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
      ReportUsageError("TagData", "--version takes no arguments, not '" + words[1] + "'");
      return ExitUsage;
    }
    std::printf("TagData %s\n", TAGBENCH_VERSION);
    return ExitOk;
  }
  if (words.empty()) {
    ReportUsageError("TagData", "no subcommand (gen, check or html)");
    return ExitUsage;
  }
  if (IsHelp(words[0])) {
    PrintUsage(stdout);
    return ExitOk;
  }
  const TArgs args(words.begin() + 1, words.end());
  for (const TSubcommand& command : Subcommands) {
    if (words[0] != command.Name) continue;
    if (AsksForHelp(args)) {
      std::printf("%s", Help(command).c_str());
      return ExitOk;
    }
    return RunSubcommand(command, args);
  }
  const bool option = words[0].size() > 1 && words[0][0] == '-';
  ReportUsageError("TagData", std::string(option ? "unknown option '" : "unknown subcommand '") +
                                  words[0] + "'");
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
