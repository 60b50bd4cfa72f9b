// TagData: data for TagBench. One executable, one subcommand per job.
//   gen    writes well-formed tag records deterministically
//   check  validates a record file and prints the counts TagBench must give
//   html   turns real HTML documents into tag records
// Exit status: 0 on success, 2 on a usage error or malformed input, 1 on any
// other error; messages go to standard error.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "HtmlImport.h"
#include "RecordCheck.h"
#include "RecordGen.h"
#include "uConsts.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
constexpr int ExitMalformed = 2;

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

TTagTotals AddTotals(TTagTotals sum, const TTagTotals& more) {
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += more[i];
  return sum;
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

double ParseFraction(const std::string& option, const std::string& text) {
  std::size_t used = 0;
  double value = -1;
  try {
    value = std::stod(text, &used);
  } catch (const std::exception&) {
  }
  if (used != text.size() || !(value >= 0 && value <= 1)) {
    throw TUsageError(option + " needs a number from 0 to 1, not '" + text + "'");
  }
  return value;
}

// Progress on a terminal for large outputs: a percentage on standard error.
class TProgress {
 public:
  TProgress(const char* what, uint64_t total)
      : what_(what), total_(total), shown_(total >= (64ull << 20) && isatty(STDERR_FILENO)) {}
  ~TProgress() {
    if (shown_ && started_) std::fprintf(stderr, "\r%s: done      \n", what_);
  }
  void Update(uint64_t done) {
    if (!shown_ || total_ == 0) return;
    const int percent = static_cast<int>(std::min<uint64_t>(100, done * 100 / total_));
    if (percent == last_) return;
    last_ = percent;
    started_ = true;
    std::fprintf(stderr, "\r%s: %3d%%", what_, percent);
    std::fflush(stderr);
  }

 private:
  const char* what_;
  uint64_t total_;
  bool shown_;
  bool started_ = false;
  int last_ = -1;
};

int RunGen(const TArgs& args) {
  TGenOptions options;
  std::string output = "data.bin";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size") options.Size = ParseSize("--size", OptionValue(args, i));
    else if (args[i] == "--seed") options.Seed = ParseSize("--seed", OptionValue(args, i));
    else if (args[i] == "--closing") options.Closing = ParseFraction("--closing", OptionValue(args, i));
    else if (args[i] == "--mix") {
      const std::string& mix = OptionValue(args, i);
      if (mix != "uniform" && mix != "html") throw TUsageError("--mix is uniform or html, not '" + mix + "'");
      options.Mix = mix == "html" ? TTagMix::Html : TTagMix::Uniform;
    } else if (args[i] == "--ends") {
      const std::string& ends = OptionValue(args, i);
      if (ends != "crlf" && ends != "random") throw TUsageError("--ends is crlf or random, not '" + ends + "'");
      options.Ends = ends == "random" ? TLineEnds::Random : TLineEnds::CrLf;
    } else if (args[i] == "--no-final-end") options.FinalEnd = false;
    else if (args[i] == "-o") output = OptionValue(args, i);
    else throw TUsageError("unknown option '" + args[i] + "'");
  }
  if (const std::string problem = GenSizeProblem(options); !problem.empty()) throw TUsageError(problem);
  TAtomicFile file(output);
  TProgress progress("TagData gen", options.Size);
  const TTagTotals totals = GenerateRecords(
      options, [&](std::string_view chunk) { file.Write(chunk); },
      [&](uint64_t written) { progress.Update(written); });
  file.Commit();
  PrintTotals(totals);
  return ExitOk;
}

// A whole file mapped read-only: large files are not copied.
class TMappedFile {
 public:
  explicit TMappedFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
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
  if (args.size() != 1 || args[0].empty() || args[0][0] == '-') throw TUsageError("check takes one FILE");
  const TMappedFile file(args[0]);
  const TCheckResult result = CheckRecords(file.Bytes());
  if (!result.WellFormed) {
    std::fprintf(stderr, "TagData check: %s: offset %llu: %s\n", args[0].c_str(),
                 static_cast<unsigned long long>(result.FaultOffset), result.Fault.c_str());
    return ExitMalformed;
  }
  PrintTotals(result.Counts);
  std::fprintf(stderr, "TagData check: %s: well-formed, %llu records, %zu bytes%s\n", args[0].c_str(),
               static_cast<unsigned long long>(result.Records), file.Bytes().size(),
               file.Bytes().size() > 0xFFFFFFFFull ? " (TagBench refuses files of 4 GiB or more)" : "");
  return ExitOk;
}

bool IsHtmlFile(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".html" || extension == ".htm";
}

// The documents named by the inputs, folders searched recursively, sorted.
std::vector<std::filesystem::path> HtmlDocuments(const std::vector<std::string>& inputs) {
  namespace fs = std::filesystem;
  std::vector<fs::path> documents;
  for (const std::string& input : inputs) {
    if (fs::is_directory(input)) {
      for (const auto& entry : fs::recursive_directory_iterator(input)) {
        if (entry.is_regular_file() && IsHtmlFile(entry.path())) documents.push_back(entry.path());
      }
    } else if (fs::is_regular_file(input)) {
      documents.push_back(input);
    } else {
      throw std::runtime_error(input + ": no such file or folder");
    }
  }
  std::sort(documents.begin(), documents.end());
  return documents;
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::FILE* in = std::fopen(path.string().c_str(), "rb");
  if (in == nullptr) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
  std::string text;
  char block[1 << 16];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, in)) > 0;) text.append(block, got);
  const bool failed = std::ferror(in) != 0;
  std::fclose(in);
  if (failed) throw std::runtime_error(path.string() + ": read error");
  return text;
}

int RunHtml(const TArgs& args) {
  std::string output = "data.bin";
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o") output = OptionValue(args, i);
    else if (!args[i].empty() && args[i][0] == '-') throw TUsageError("unknown option '" + args[i] + "'");
    else inputs.push_back(args[i]);
  }
  if (inputs.empty()) throw TUsageError("html needs at least one INPUT");
  if (!HtmlImportAvailable()) {
    throw std::runtime_error("html: this TagData was built without the gumbo HTML5 parser (libgumbo-dev)");
  }
  const std::vector<std::filesystem::path> documents = HtmlDocuments(inputs);
  TAtomicFile file(output);
  TTagTotals totals{};
  for (const std::filesystem::path& document : documents) {
    const std::string records = HtmlToRecords(ReadWholeFile(document));
    totals = AddTotals(totals, CheckRecords(records).Counts);
    file.Write(records);
  }
  file.Commit();
  PrintTotals(totals);
  std::fprintf(stderr, "TagData html: %zu documents\n", documents.size());
  return ExitOk;
}

const TSubcommand Subcommands[] = {
    {"gen",
     "gen [--size BYTES] [--seed N] [--closing FRACTION] [--mix uniform|html]\n"
     "            [--ends crlf|random] [--no-final-end] [-o FILE]\n"
     "  Writes well-formed tag records, the same bytes for the same options on\n"
     "  every machine, and prints the counts TagBench must report. --closing: the\n"
     "  share of closing records; --mix html: tag frequencies of real documents;\n"
     "  --ends random: any two bytes but \"<\" after each record; --no-final-end:\n"
     "  the last record without them. Defaults: --size 64M --seed 1 --closing 0.5\n"
     "  --mix uniform --ends crlf -o data.bin. BYTES takes a K, M or G suffix.",
     RunGen},
    {"check",
     "check FILE\n"
     "  Validates the record format of FILE. Well-formed: prints the counts\n"
     "  TagBench must report and exits 0. Otherwise names the first fault and its\n"
     "  byte offset on standard error and exits 2.",
     RunCheck},
    {"html",
     "html [-o FILE] INPUT...\n"
     "  Turns HTML documents (files, or folders searched for *.html and *.htm)\n"
     "  into tag records in document order: a start tag of one of the 20 tags\n"
     "  gives an opening record, an end tag a closing one. Prints the counts.\n"
     "  Default -o data.bin.",
     RunHtml},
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
