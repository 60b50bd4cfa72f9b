// TagData html: the options, the documents imported in order, the file.
#include <algorithm>
#include <cstdio>
#include <thread>

#include "HtmlDocuments.h"
#include "HtmlImport.h"
#include "Messages.h"
#include "OutputFile.h"
#include "RecordCheck.h"
#include "Subcommands.h"

namespace {

// Imports HTML documents into one record file. RunHtml settles the job count, expands the inputs
// into a list of documents and refuses a list that holds the output; ImportHtmlDocuments then
// hands each result to a callback that either writes and counts its records or reports it as
// skipped. The failure count starts with the folders HtmlDocuments could not read, goes on in the
// callback and decides the exit status.
constexpr uint64_t MostJobs = 256;

uint64_t Jobs(const TParsedArgs& args) {
  // hardware_concurrency may return 0 when the number is unknown, so at least one job is used.
  if (!args.Has("--jobs")) return std::max(1u, std::thread::hardware_concurrency());
  const uint64_t jobs = ParseCount("--jobs", args.Value("--jobs"));
  if (jobs < 1) throw TUsageError("--jobs must be 1 or more");
  if (jobs > MostJobs) throw TUsageError("--jobs must be " + std::to_string(MostJobs) + " or less");
  return jobs;
}

}  // namespace

int RunHtml(const TParsedArgs& args) {
  const std::string output = args.Value("-o");
  const std::vector<std::string>& inputs = args.Operands;
  const uint64_t jobs = Jobs(args);
  if (inputs.empty()) throw TUsageError("html needs at least one INPUT");
  if (!HtmlImportAvailable()) {
    throw TUnavailableError(
        "html: this TagData was built without the gumbo HTML5 parser (libgumbo-dev)");
  }
  uint64_t failed = 0;
  const std::vector<std::filesystem::path> documents = HtmlDocuments(inputs, failed);
  if (documents.empty())
    throw TUsageError("no *.html or *.htm documents found; " + output + " was not written");
  // Compared before the output file object is made, so a run whose output is one of its own inputs
  // ends before anything is written.
  for (const std::filesystem::path& document : documents) {
    if (SameFile(document.string(), output))
      throw TUsageError("-o " + output + " is also an input document");
  }

  TOutputFile file(output);
  TProgress progress("TagData html", documents.size() > 1);
  TTagTotals totals{};
  uint64_t imported = 0;
  // The callback changes the totals, the counters and the file without a lock, so it relies on
  // calls that do not overlap. Records land in the file in the order of the calls.
  ImportHtmlDocuments(documents, static_cast<unsigned>(jobs),
                      [&](std::size_t index, THtmlRecords&& result) {
                        if (!result.Problem.empty()) {
                          progress.Clear();
                          std::fprintf(stderr, "TagData html: %s: %s; skipped\n",
                                       documents[index].string().c_str(), result.Problem.c_str());
                          ++failed;
                        } else {
                          // CheckRecords serves as the counter here: its counts for this document
                          // are added to the running totals.
                          const TCheckResult counted = CheckRecords(result.Records);
                          for (std::size_t i = 0; i < totals.size(); ++i)
                            totals[i] += counted.Counts[i];
                          file.Write(result.Records);
                          ++imported;
                        }
                        progress.Show(std::to_string(index + 1) + "/" +
                                      std::to_string(documents.size()) + " documents");
                      });
  // Thrown before Commit. A document that yields no records but has no problem still counts as
  // imported.
  if (imported == 0)
    throw std::runtime_error("no document could be imported; " + output + " was not written");
  file.Commit();
  progress.Clear();
  PrintTotals(totals);
  std::fprintf(stderr, "TagData html: wrote %s from %s%s\n", output.c_str(),
               Plural(imported, "document").c_str(),
               failed > 0 ? (", " + std::to_string(failed) + " skipped").c_str() : "");
  // Skipped documents or unreadable folders give ExitFailure even though the file was committed: 4
  // imported and 1 skipped exits with 1.
  return failed > 0 ? ExitFailure : ExitOk;
}
