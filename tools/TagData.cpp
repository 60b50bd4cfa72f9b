// TagData: data for TagBench. One executable, one subcommand per job.
//   gen    writes well-formed tag records deterministically
//   check  validates a record file and prints the counts TagBench must give
//   html   turns real HTML documents into tag records
// Exit status: 0 on success, 2 on a usage error, a malformed input file or
// an -o path that is not replaced, 1 on any other error (for html also: a
// document was refused or unreadable), 128 + N after signal N (SIGINT,
// SIGTERM, SIGHUP). Messages go to standard error, counts to standard output.
// Not here: the records (RecordGen, RecordCheck, HtmlImport) and the output
// file (OutputFile).
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HtmlImport.h"
#include "OutputFile.h"
#include "RecordCheck.h"
#include "RecordGen.h"
#include "uConsts.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
constexpr int ExitMalformed = 2;

// The largest file TagBench counts.
constexpr uint64_t CountableBytes = 0xFFFFFFFFull;

struct TUsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using TArgs = std::vector<std::string>;

struct TSubcommand {
  const char* Name;
  const char* Usage;
  int (*Run)(const TArgs& args);
};

// "123", "64K", "64M", "1G" (binary multiples): digits only, no sign or space.
uint64_t ParseSize(const std::string& option, const std::string& text) {
  const std::size_t digits = text.find_first_not_of("0123456789");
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
  if (shift > 0 && value > (~0ull >> shift))
    throw TUsageError(option + ": '" + text + "' is out of range");
  return static_cast<uint64_t>(value) << shift;
}

// A plain decimal count: digits only.
uint64_t ParseCount(const std::string& option, const std::string& text) {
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
  double value = -1;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
  }
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])) || used != text.size() ||
      !(value >= 0 && value <= 1)) {
    throw TUsageError(option + " needs a number from 0 to 1, not '" + text + "'");
  }
  return value;
}

// Takes the value after an option, or fails with a usage error.
const std::string& OptionValue(const TArgs& args, std::size_t& i) {
  if (i + 1 >= args.size()) throw TUsageError(args[i] + " needs a value");
  return args[++i];
}

std::string Plural(uint64_t count, const char* noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

void PrintTotals(const TTagTotals& totals) {
  for (int i = 0; i < TagListCount; ++i) {
    std::printf("%s = %lld\n", TagList[i],
                static_cast<long long>(totals[static_cast<std::size_t>(i)]));
  }
}

// A progress line on standard error, only when that is a terminal; cleared
// before anything else is written there or to standard output.
class TProgress {
 public:
  explicit TProgress(const char* what, bool wanted = true)
      : what_(what), shown_(wanted && isatty(STDERR_FILENO) != 0) {}
  ~TProgress() { Clear(); }
  void Show(const std::string& state) {
    if (!shown_ || state == last_) return;
    last_ = state;
    // Shorter than the terminal is wide: a line that wrapped could not be cleared.
    std::string line = std::string(what_) + ": " + state;
    winsize size{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
      line.resize(std::min<std::size_t>(line.size(), size.ws_col - 1u));
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
  }
  void Clear() {
    if (last_.empty()) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    last_.clear();
  }

 private:
  const char* what_;
  bool shown_;
  std::string last_;
};

int RunGen(const TArgs& args) {
  TGenOptions options;
  std::string output = "data.bin";
  bool force = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size")
      options.Size = ParseSize("--size", OptionValue(args, i));
    else if (args[i] == "--seed")
      options.Seed = ParseCount("--seed", OptionValue(args, i));
    else if (args[i] == "--closing")
      options.Closing = ParseFraction("--closing", OptionValue(args, i));
    else if (args[i] == "--mix") {
      const std::string& mix = OptionValue(args, i);
      if (mix != "uniform" && mix != "html")
        throw TUsageError("--mix is uniform or html, not '" + mix + "'");
      options.Mix = mix == "html" ? TTagMix::Html : TTagMix::Uniform;
    } else if (args[i] == "--ends") {
      const std::string& ends = OptionValue(args, i);
      if (ends != "crlf" && ends != "random")
        throw TUsageError("--ends is crlf or random, not '" + ends + "'");
      options.Ends = ends == "random" ? TLineEnds::Random : TLineEnds::CrLf;
    } else if (args[i] == "--no-final-end")
      options.FinalEnd = false;
    else if (args[i] == "--force")
      force = true;
    else if (args[i] == "-o")
      output = OptionValue(args, i);
    else
      throw TUsageError("unknown option '" + args[i] + "'");
  }
  if (const std::string problem = GenSizeProblem(options); !problem.empty())
    throw TUsageError(problem);
  if (options.Size > CountableBytes && !force) {
    throw TUsageError(
        "--size " + std::to_string(options.Size) +
        ": TagBench counts files of at most 4294967295 bytes (--force makes it anyway)");
  }
  TOutputFile file(output);
  TProgress progress("TagData gen", options.Size >= (64ull << 20));
  const TTagTotals totals = GenerateRecords(
      options, [&](std::string_view chunk) { file.Write(chunk); },
      [&](uint64_t written) {
        if (options.Size > 0) progress.Show(std::to_string(written * 100 / options.Size) + "%");
      });
  file.Commit();
  progress.Clear();
  PrintTotals(totals);
  std::fprintf(stderr, "TagData gen: wrote %s, %llu bytes%s\n", output.c_str(),
               static_cast<unsigned long long>(options.Size),
               options.Size > CountableBytes ? " (TagBench refuses files of 4 GiB or more)" : "");
  return ExitOk;
}

// A whole file mapped read-only: large files are not copied. Opened without
// blocking, so a FIFO is refused instead of waited on.
class TMappedFile {
 public:
  explicit TMappedFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (fd_ < 0 || fstat(fd_, &status) != 0) Fail(path);
    if (!S_ISREG(status.st_mode)) throw std::runtime_error(path + ": not a regular file");
    size_ = static_cast<std::size_t>(status.st_size);
    if (size_ == 0) return;
    void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (mapped == MAP_FAILED) Fail(path);
    data_ = static_cast<const char*>(mapped);
    madvise(mapped, size_, MADV_SEQUENTIAL);
  }
  ~TMappedFile() {
    if (data_ != nullptr) munmap(const_cast<char*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  std::string_view Bytes() const { return {data_ != nullptr ? data_ : "", size_}; }

 private:
  [[noreturn]] static void Fail(const std::string& path) {
    throw std::runtime_error(path + ": " + std::strerror(errno));
  }
  int fd_ = -1;
  const char* data_ = nullptr;
  std::size_t size_ = 0;
};

int RunCheck(const TArgs& args) {
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-')
    throw TUsageError("check takes one FILE");
  const TMappedFile file(args[0]);
  ReportShrinkingFile("TagData check", args[0]);
  const TCheckResult result = CheckRecords(file.Bytes());
  if (!result.WellFormed) {
    std::fprintf(stderr, "TagData check: %s: offset %llu: %s\n", args[0].c_str(),
                 static_cast<unsigned long long>(result.FaultOffset), result.Fault.c_str());
    return ExitMalformed;
  }
  PrintTotals(result.Counts);
  std::fprintf(
      stderr, "TagData check: %s: well-formed, %s, %zu bytes%s\n", args[0].c_str(),
      Plural(result.Records, "record").c_str(), file.Bytes().size(),
      file.Bytes().size() > CountableBytes ? " (TagBench refuses files of 4 GiB or more)" : "");
  return ExitOk;
}

bool IsHtmlFile(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".html" || extension == ".htm";
}

// The *.html and *.htm files under folder, sorted later. Symbolic links to
// folders are not followed (no loops); an unreadable folder is reported and
// skipped.
void AddFolderDocuments(const std::filesystem::path& folder,
                        std::vector<std::filesystem::path>& documents, uint64_t& unreadable) {
  namespace fs = std::filesystem;
  std::vector<fs::path> folders{folder};
  while (!folders.empty()) {
    const fs::path current = folders.back();
    folders.pop_back();
    std::error_code error;
    fs::directory_iterator entries(current, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
      const fs::directory_entry& entry = *entries;
      std::error_code kind;
      if (entry.is_directory(kind) && !entry.is_symlink(kind)) {
        folders.push_back(entry.path());
      } else if (IsHtmlFile(entry.path()) && !entry.is_directory(kind)) {
        // Also a *.html that is no regular file (a FIFO, a dangling link):
        // reading it names the reason.
        documents.push_back(entry.path());
      }
    }
    if (error) {
      std::fprintf(stderr, "TagData html: %s: cannot read folder: %s; skipped\n", current.c_str(),
                   error.message().c_str());
      ++unreadable;
    }
  }
}

// The documents named by the inputs, folders searched recursively, sorted.
std::vector<std::filesystem::path> HtmlDocuments(const std::vector<std::string>& inputs,
                                                 uint64_t& unreadable) {
  namespace fs = std::filesystem;
  std::vector<fs::path> documents;
  for (const std::string& input : inputs) {
    std::error_code error;
    const fs::file_status status = fs::status(input, error);
    if (fs::is_directory(status)) {
      AddFolderDocuments(input, documents, unreadable);
    } else if (fs::is_regular_file(status)) {
      documents.push_back(input);
    } else if (fs::exists(status)) {
      throw TUsageError(input + ": not a regular file or folder");
    } else if (!error || error == std::errc::no_such_file_or_directory) {
      throw std::runtime_error(input + ": no such file or folder");
    } else {
      documents.push_back(input);  // unreadable: reading it names the reason, the others go on
    }
  }
  std::sort(documents.begin(), documents.end());
  documents.erase(std::unique(documents.begin(), documents.end()), documents.end());
  return documents;
}

int RunHtml(const TArgs& args) {
  std::string output = "data.bin";
  std::vector<std::string> inputs;
  uint64_t jobs = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o")
      output = OptionValue(args, i);
    else if (args[i] == "--jobs")
      jobs = std::clamp<uint64_t>(ParseCount("--jobs", OptionValue(args, i)), 1, 256);
    else if (!args[i].empty() && args[i][0] == '-')
      throw TUsageError("unknown option '" + args[i] + "'");
    else
      inputs.push_back(args[i]);
  }
  if (inputs.empty()) throw TUsageError("html needs at least one INPUT");
  if (!HtmlImportAvailable()) {
    throw std::runtime_error(
        "html: this TagData was built without the gumbo HTML5 parser (libgumbo-dev)");
  }
  uint64_t failed = 0;
  const std::vector<std::filesystem::path> documents = HtmlDocuments(inputs, failed);
  if (documents.empty())
    throw TUsageError("no *.html or *.htm documents found; " + output + " was not written");
  for (const std::filesystem::path& document : documents) {
    if (SameFile(document, output))
      throw TUsageError("-o " + output + " is also an input document");
  }

  TOutputFile file(output);
  TProgress progress("TagData html", documents.size() > 1);
  TTagTotals totals{};
  uint64_t imported = 0;
  ImportHtmlDocuments(documents, static_cast<unsigned>(jobs),
                      [&](std::size_t index, THtmlRecords&& result) {
                        if (!result.Problem.empty()) {
                          progress.Clear();
                          std::fprintf(stderr, "TagData html: %s: %s; skipped\n",
                                       documents[index].c_str(), result.Problem.c_str());
                          ++failed;
                        } else {
                          const TCheckResult counted = CheckRecords(result.Records);
                          for (std::size_t i = 0; i < totals.size(); ++i)
                            totals[i] += counted.Counts[i];
                          file.Write(result.Records);
                          ++imported;
                        }
                        progress.Show(std::to_string(index + 1) + "/" +
                                      std::to_string(documents.size()) + " documents");
                      });
  if (imported == 0)
    throw std::runtime_error("no document could be imported; " + output + " was not written");
  file.Commit();
  progress.Clear();
  PrintTotals(totals);
  std::fprintf(stderr, "TagData html: wrote %s from %s%s\n", output.c_str(),
               Plural(imported, "document").c_str(),
               failed > 0 ? (", " + std::to_string(failed) + " skipped").c_str() : "");
  return failed > 0 ? ExitFailure : ExitOk;
}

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

bool AsksForHelp(const TArgs& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& arg) { return arg == "--help" || arg == "-h"; });
}

int RunSubcommand(const TSubcommand& command, const TArgs& args) {
  const std::string program = std::string("TagData ") + command.Name;
  InstallInterruptHandlers(program);
  try {
    return command.Run(args);
  } catch (const TUsageError& error) {
    std::fprintf(stderr, "%s: %s (%s --help shows the usage)\n", program.c_str(), error.what(),
                 program.c_str());
    return ExitUsage;
  } catch (const TOutputPathError& error) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.what());
    return ExitUsage;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), error.what());
    return ExitFailure;
  }
}

int Dispatch(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("TagData %s\n", TAGBENCH_VERSION);
    return ExitOk;
  }
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? ExitUsage : ExitOk;
  }
  const TArgs args(argv + 2, argv + argc);
  for (const TSubcommand& command : Subcommands) {
    if (std::strcmp(argv[1], command.Name) != 0) continue;
    if (AsksForHelp(args)) {
      std::printf("usage: TagData %s\n", command.Usage);
      return ExitOk;
    }
    return RunSubcommand(command, args);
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
