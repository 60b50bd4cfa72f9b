// The end-to-end suites' support. The contract: EndToEnd.h.
#include "EndToEnd.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>

void EndToEnd::SetUp() {
  // mkdtemp overwrites the six X's in place, so the template must be a writable array and not a
  // pointer to a literal.
  char folder[] = "/tmp/tagbench-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  folder_ = folder;
}

void EndToEnd::TearDown() { fs::remove_all(folder_); }

// Replaces any earlier data.bin. The temporary stream closes at the end of the statement, so a
// program started afterwards finds all the bytes on disk; binary mode keeps line ends as given.
void EndToEnd::WriteData(const std::string& bytes) const {
  std::ofstream(folder_ / "data.bin", std::ios::binary) << bytes;
}

TProcessResult EndToEnd::RunTagBench(const TRunOptions& options) const {
  std::vector<std::string> command = CommandFromEnvironment("TAGBENCH_PROGRAM", TAGBENCH_PATH);
  if (options.RunAsUser >= 0) {
    // Another user may not reach the build folder: run a copy from here.
    const fs::path copy = folder_ / "TagBench-copy";
    // Only the last element of the command, the program itself, is swapped, so anything before it
    // still applies. Overwriting lets one test run the program this way more than once.
    fs::copy_file(command.back(), copy, fs::copy_options::overwrite_existing);
    command.back() = copy.string();
  }
  return RunProcess(command, folder_.string(), options);
}

TProcessResult EndToEnd::RunTagTime(const TRunOptions& options) const {
  return RunProcess(CommandFromEnvironment("TAGTIME_PROGRAM", TAGTIME_PATH), folder_.string(),
                    options);
}

TProcessResult EndToEnd::RunReference() const {
  return RunProcess(CommandFromEnvironment("TAGBENCH_REFERENCE", ""), folder_.string());
}

TProcessResult EndToEnd::RunTagData(const std::vector<std::string>& arguments,
                                    const TRunOptions& options) const {
  std::vector<std::string> command = {TAGDATA_PATH};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return RunProcess(command, folder_.string(), options);
}

bool UnderWine() { return !CommandFromEnvironment("TAGBENCH_PROGRAM", "").empty(); }

// Only the variable's presence counts: set to 0 or to nothing, it still means true.
bool Sanitized() { return std::getenv("TAGBENCH_SANITIZED") != nullptr; }

TRunOptions WithOption(const std::function<void(TRunOptions&)>& set) {
  TRunOptions options;
  set(options);
  return options;
}

// Follows the order of TagList, so counts must be indexed the same way; a count of 41 for <p>
// gives "<p> = 41".
std::vector<std::string> TagLines(const TTagCounts& counts) {
  std::vector<std::string> lines;
  for (int i = 0; i < TagListCount; ++i) {
    lines.push_back(std::string(TagList[i]) + " = " +
                    std::to_string(counts[static_cast<std::size_t>(i)]));
  }
  return lines;
}

std::vector<std::string> ReportTagLines(const TProcessResult& report) {
  const std::vector<std::string> lines = SplitLines(report.Out);
  // Guards the begin() + 3 below, which would pass the end of a shorter report. Exactly three
  // lines also give an empty list.
  if (lines.size() < 3) return {};
  return std::vector<std::string>(lines.begin() + 3, lines.end());
}

static bool ExpectsCrLf() {
  const char* lineEnd = std::getenv("TAGBENCH_LINE_END");
  return lineEnd != nullptr && std::string(lineEnd) == "crlf";
}

void ExpectLineEnds(const std::string& out) {
  const std::string lineEnd = ExpectsCrLf() ? "\r\n" : "\n";
  std::size_t lines = 0;
  for (std::size_t at = out.find('\n'); at != std::string::npos; at = out.find('\n', at + 1))
    ++lines;
  std::size_t ends = 0;
  for (std::size_t at = out.find(lineEnd); at != std::string::npos; at = out.find(lineEnd, at + 1))
    ++ends;
  // With CRLF expected, "a\r\nb\n" has two newlines but one full line end, so it fails here. With
  // LF expected the two counts are equal by construction, and the next check is what catches a
  // stray '\r'.
  EXPECT_EQ(ends, lines);
  EXPECT_EQ(out.find('\r') == std::string::npos, !ExpectsCrLf());
  EXPECT_TRUE(out.empty() || out.back() == '\n');
}

void ExpectReport(const TProcessResult& result, const TTagCounts& counts) {
  static const std::string BannerStart = "Autor: Lomix, verze 6,  kompilator: ";
  EXPECT_EQ(result.ExitCode, 0) << result.Out << result.Err;
  EXPECT_EQ(result.Err, "");
  ExpectLineEnds(result.Out);
  const std::vector<std::string> lines = SplitLines(result.Out);
  // Three heading lines and 20 tag lines. A fatal assertion, because the checks below index
  // lines[0] to lines[2].
  ASSERT_EQ(lines.size(), 23u) << result.Out;
  EXPECT_EQ(lines[0].rfind(BannerStart, 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), BannerStart.size());
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("Last time = \\[[0-9]+\\]"))) << lines[1];
  EXPECT_TRUE(std::regex_match(
      lines[2],
      std::regex("Min time = \\[[0-9]+\\], Average time = \\[[0-9]+\\], Max time = \\[[0-9]+\\]")))
      << lines[2];
  EXPECT_EQ(ReportTagLines(result), TagLines(counts));
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no specified order, so sorting makes the result comparable with a
  // fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// GoogleTest accepts only letters, digits and underscores in parameter names: "a-b c" becomes
// "a_b_c". Rows that differ only in replaced characters end up with the same name, which
// GoogleTest rejects within one suite.
std::string TestName(const char* rowName) {
  std::string name;
  for (const char c : std::string(rowName))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}
