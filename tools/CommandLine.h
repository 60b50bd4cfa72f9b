// What the subcommands share of the command line: the exit statuses, the
// usage error, and the parsers of option values. Not here: the subcommands
// (Subcommands.h) and the dispatch to them (TagData.cpp).
#pragma once

#include <cstdint>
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

// "123", "64K", "64M", "1G" (binary multiples): digits only, no sign or space.
uint64_t ParseSize(const std::string& option, const std::string& text);

// A plain decimal count: digits only.
uint64_t ParseCount(const std::string& option, const std::string& text);

// A number from 0 to 1.
double ParseFraction(const std::string& option, const std::string& text);

// Takes the value after the option at args[i], or fails with a usage error.
const std::string& OptionValue(const TArgs& args, std::size_t& i);
