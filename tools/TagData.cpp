// TagData: data for TagBench. One executable, one subcommand per job.
//   gen    writes well-formed tag records deterministically
// Exit status: 0 on success, 2 on a usage error or malformed input, 1 on any
// other error; messages go to standard error.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "RecordGen.h"
#include "uConsts.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using TArgs = std::vector<std::string>;

struct TSubcommand {
  const char* Name;
  const char* Usage;
  int (*Run)(const TArgs& args);
};

// "123", "64K", "64M", "1G" (binary multiples).
uint64_t ParseSize(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  unsigned long long value = 0;
  try {
    value = std::stoull(text, &used, 10);
  } catch (const std::exception&) {
    throw TUsageError(option + " needs a number, not '" + text + "'");
  }
  const std::string suffix = text.substr(used);
  int shift = 0;
  if (suffix == "K" || suffix == "k") shift = 10;
  else if (suffix == "M" || suffix == "m") shift = 20;
  else if (suffix == "G" || suffix == "g") shift = 30;
  else if (!suffix.empty()) throw TUsageError(option + ": unknown size suffix '" + suffix + "'");
  if (text[0] == '-' || (shift > 0 && value > (~0ull >> shift))) {
    throw TUsageError(option + ": '" + text + "' is out of range");
  }
  return static_cast<uint64_t>(value) << shift;
}

// Takes the value after an option, or fails with a usage error.
const std::string& OptionValue(const TArgs& args, std::size_t& i) {
  if (i + 1 >= args.size()) throw TUsageError(args[i] + " needs a value");
  return args[++i];
}

void PrintTotals(const TTagTotals& totals) {
  for (int i = 0; i < TagListCount; ++i) {
    std::printf("%s = %lld\n", TagList[i], static_cast<long long>(totals[static_cast<std::size_t>(i)]));
  }
}

// Writes through a temporary file in the target's folder, renamed into place
// only when complete, so an interrupted run never leaves a partial file.
class TAtomicFile {
 public:
  explicit TAtomicFile(const std::string& path) : path_(path) {
    std::random_device entropy;
    temporary_ = path + ".partial-" + std::to_string(entropy());
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (file_ == nullptr) Fail("cannot create " + temporary_);
  }
  ~TAtomicFile() {
    if (file_ != nullptr) std::fclose(file_);
    if (!committed_) std::remove(temporary_.c_str());
  }
  void Write(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) Fail("cannot write " + temporary_);
  }
  void Commit() {
    const int closed = std::fclose(file_);
    file_ = nullptr;
    if (closed != 0) Fail("cannot write " + temporary_);
    std::error_code error;
    std::filesystem::rename(temporary_, path_, error);
    if (error) throw std::runtime_error("cannot rename " + temporary_ + " to " + path_ + ": " + error.message());
    committed_ = true;
  }

 private:
  [[noreturn]] static void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }
  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  bool committed_ = false;
};

int RunGen(const TArgs& args) {
  TGenOptions options;
  std::string output = "data.bin";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size") options.Size = ParseSize("--size", OptionValue(args, i));
    else if (args[i] == "--seed") options.Seed = ParseSize("--seed", OptionValue(args, i));
    else if (args[i] == "-o") output = OptionValue(args, i);
    else throw TUsageError("unknown option '" + args[i] + "'");
  }
  TAtomicFile file(output);
  const TTagTotals totals = GenerateRecords(options, [&](std::string_view chunk) { file.Write(chunk); });
  file.Commit();
  PrintTotals(totals);
  return ExitOk;
}

const TSubcommand Subcommands[] = {
    {"gen", "gen [--size BYTES] [--seed N] [-o FILE]\n"
            "  Writes well-formed tag records (uniform tags, half closing, CR LF after\n"
            "  each) and prints the expected counts. Defaults: --size 64M, --seed 1,\n"
            "  -o data.bin. BYTES takes a K, M or G suffix.",
     RunGen},
};

void PrintUsage(std::FILE* to) {
  std::fprintf(to, "usage: TagData SUBCOMMAND [OPTIONS]   (TagData SUBCOMMAND --help)\n\n");
  for (const TSubcommand& command : Subcommands) std::fprintf(to, "TagData %s\n\n", command.Usage);
}

int Dispatch(int argc, char** argv) {
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? ExitUsage : ExitOk;
  }
  const TArgs args(argv + 2, argv + argc);
  for (const TSubcommand& command : Subcommands) {
    if (std::strcmp(argv[1], command.Name) != 0) continue;
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
      std::printf("usage: TagData %s\n", command.Usage);
      return ExitOk;
    }
    try {
      return command.Run(args);
    } catch (const TUsageError& error) {
      std::fprintf(stderr, "TagData %s: %s\nusage: TagData %s\n", command.Name, error.what(), command.Usage);
      return ExitUsage;
    }
  }
  std::fprintf(stderr, "TagData: unknown subcommand '%s'\n", argv[1]);
  PrintUsage(stderr);
  return ExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    BuildTagTables();
    const int status = Dispatch(argc, argv);
    if (std::fflush(stdout) != 0) throw std::runtime_error("cannot write standard output");
    return status;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "TagData: %s\n", error.what());
    return ExitFailure;
  }
}
