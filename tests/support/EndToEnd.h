// Test support for the end-to-end suites: a fresh folder per test, the
// built programs run in it as a user runs them, and what their reports and
// folders must look like. The program under test is TAGBENCH_PROGRAM (words
// of a command line, e.g. a launcher and a path), else the TagBench built
// beside the suite; TAGBENCH_REFERENCE names another build whose tag lines
// must agree; TAGTIME_PROGRAM is TagTime in the same way (else the TagTime
// built beside the suite); TAGBENCH_LINE_END=crlf expects CR LF line ends instead of LF.
// TagData is always the one built beside the suite.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Process.h"
#include "uConsts.h"

namespace fs = std::filesystem;

constexpr int Nobody = 65534;  // a user id without rights of its own

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void WriteData(const std::string& bytes) const;
  TProcessResult RunTagBench(const TRunOptions& options = {}) const;
  TProcessResult RunTagTime(const TRunOptions& options = {}) const;
  TProcessResult RunReference() const;
  TProcessResult RunTagData(const std::vector<std::string>& arguments,
                            const TRunOptions& options = {}) const;

  fs::path folder_;
};

// Under Wine, or with sanitizers (which reserve huge address ranges and
// intercept the C library themselves), some cases cannot be set up.
bool UnderWine();
bool Sanitized();

TRunOptions WithOption(const std::function<void(TRunOptions&)>& set);

// The 20 tag lines a report of counts ends with.
std::vector<std::string> TagLines(const TTagCounts& counts);

// The tag lines of a report: its lines after the first three.
std::vector<std::string> ReportTagLines(const TProcessResult& report);

// Every line of out ends with the platform's line end.
void ExpectLineEnds(const std::string& out);

// A full report of counts, status 0, nothing on standard error.
void ExpectReport(const TProcessResult& result, const TTagCounts& counts);

std::string ReadFile(const fs::path& path);

// The names in a folder, sorted: what a run left behind.
std::vector<std::string> FolderNames(const fs::path& folder);

// A row's name as a test name: letters and digits, "_" for the rest.
std::string TestName(const char* rowName);

// The test name of a table row with a Name.
template <typename TRow>
std::string RowTestName(const testing::TestParamInfo<TRow>& row) {
  return TestName(row.param.Name);
}
