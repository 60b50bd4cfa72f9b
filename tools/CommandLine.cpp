// The parser of a subcommand's options and the parsers of option values.
#include "CommandLine.h"

#include <cctype>

// Turns command-line words into a TParsedArgs and option texts into numbers. ParseArgs looks each
// option up in the table and stores its text unchecked; Value later returns that text or the
// table's default, which the caller can hand to ParseSize, ParseCount or ParseFraction. A user's
// mistake is raised as TUsageError, while asking Value for a name the table lacks is a
// logic_error.
uint64_t ParseSize(const std::string& option, const std::string& text) {
  const std::size_t digits = text.find_first_not_of("0123456789");
  // An empty text also gives npos, the result for all digits, so it needs its own test.
  if (digits == 0 || text.empty())
    throw TUsageError(option + " needs a number, not '" + text + "'");
  const std::string suffix = digits == std::string::npos ? "" : text.substr(digits);
  int shift = 0;
  if (suffix == "K" || suffix == "k")
    shift = 10;
  else if (suffix == "M" || suffix == "m")
    shift = 20;
  else if (suffix == "G" || suffix == "g")
    shift = 30;
  else if (!suffix.empty())
    throw TUsageError(option + ": unknown size suffix '" + suffix + "'");
  unsigned long long value = 0;
  try {
    value = std::stoull(text.substr(0, digits));
  } catch (const std::out_of_range&) {
    throw TUsageError(option + ": '" + text + "' is out of range");
  }
  // Compares before shifting, so no high bits are lost: for G the limit is 17179869183, and
  // 17179869184G is refused.
  if (shift > 0 && value > (~0ull >> shift))
    throw TUsageError(option + ": '" + text + "' is out of range");
  return static_cast<uint64_t>(value) << shift;
}

uint64_t ParseCount(const std::string& option, const std::string& text) {
  // std::stoull alone would skip leading spaces, accept a sign and read "12x" as 12.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    throw TUsageError(option + " needs a whole number, not '" + text + "'");
  }
  try {
    return std::stoull(text);
  } catch (const std::out_of_range&) {
    throw TUsageError(option + ": '" + text + "' is out of range");
  }
}

double ParseFraction(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  // Outside the range, so a text std::stod throws on is refused below.
  double value = -1;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
  }
  // std::stod skips leading space and stops at trailing text, hence the first and used tests. The
  // negated range test also refuses NaN, for which both comparisons are false.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || used != text.size() ||
      !(value >= 0 && value <= 1)) {
    throw TUsageError(option + " needs a number from 0 to 1, not '" + text + "'");
  }
  return value;
}

std::string TParsedArgs::Value(const std::string& name) const {
  if (const auto given = Given.find(name); given != Given.end()) return given->second;
  for (const TOption& option : *Table) {
    if (name == option.Name) return option.Default;
  }
  throw std::logic_error("no option " + name + " in the table");
}

namespace {

const TOption* FindOption(const TOptions& table, const std::string& name) {
  for (const TOption& option : table) {
    if (name == option.Name) return &option;
  }
  return nullptr;
}

}  // namespace

TParsedArgs ParseArgs(const TOptions& table, const TArgs& args, bool takesOperands) {
  TParsedArgs parsed;
  // Only the address is kept: the table must outlive the result.
  parsed.Table = &table;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.empty() || word[0] != '-') {
      if (!takesOperands) throw TUsageError("unexpected argument '" + word + "'");
      parsed.Operands.push_back(word);
      continue;
    }
    const TOption* option = FindOption(table, word);
    if (option == nullptr) throw TUsageError("unknown option '" + word + "'");
    if (option->Argument == nullptr) {
      parsed.Given[word] = "";
    } else {
      if (i + 1 >= args.size()) throw TUsageError(word + " needs a value");
      // The next word is the value whatever it looks like: "--size --force" gives --size the text
      // "--force".
      parsed.Given[word] = args[++i];
    }
  }
  return parsed;
}
