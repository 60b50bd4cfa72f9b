// What the subcommands share of the command line: the exit statuses, the
// usage error, the table of a subcommand's options with its parser, and the
// parsers of option values. Not here: the subcommands (Subcommands.h), the
// tables themselves, the help texts and the dispatch (TagData.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
constexpr int ExitMalformed = 2;

// A wrong command line: exit status 2 and a pointer to --help.
struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A subcommand this build lacks (html without gumbo): exit status 2.
struct TUnavailableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A subcommand's arguments, UTF-8.
using TArgs = std::vector<std::string>;

// One option of a subcommand: the parser, the help text and the manual's
// tables all come from these rows.
struct TOption {
  const char* Name;      // "--size"
  const char* Argument;  // "BYTES"; nullptr for a flag
  const char* Default;   // as the help shows it; "" for none
  const char* Meaning;
};

using TOptions = std::vector<TOption>;

// A command line parsed against a table: the options given and the other
// words (the operands) in order.
struct TParsedArgs {
  const TOptions* Table = nullptr;
  std::map<std::string, std::string> Given;  // a flag's value is ""
  std::vector<std::string> Operands;

  bool Has(const std::string& name) const { return Given.count(name) > 0; }
  // The value given, else the table's default.
  std::string Value(const std::string& name) const;
};

// Any word starting with "-" must be an option of table; a later option
// replaces an earlier one. Operands are refused unless takesOperands.
TParsedArgs ParseArgs(const TOptions& table, const TArgs& args, bool takesOperands);

// "123", "64K", "64M", "1G" (binary multiples): digits only, no sign or space.
uint64_t ParseSize(const std::string& option, const std::string& text);

// A plain decimal count: digits only.
uint64_t ParseCount(const std::string& option, const std::string& text);

// A number from 0 to 1.
double ParseFraction(const std::string& option, const std::string& text);
