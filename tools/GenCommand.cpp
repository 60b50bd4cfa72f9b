// TagData gen: the options, the size rules and the generated file.
#include <cstdio>

#include "Counter.h"
#include "Messages.h"
#include "OutputFile.h"
#include "RecordGen.h"
#include "Subcommands.h"

namespace {

// Turns parsed options into a file of generated records. GenOptions converts and checks the option
// texts, RunGen applies the size rules, and GenerateRecords then feeds chunks to the output file
// and byte counts to the progress display. Wrong options and sizes are thrown before the output
// file object exists, and Commit follows the last chunk, so an exception during generation leaves
// the file uncommitted.
TGenOptions GenOptions(const TParsedArgs& args) {
  TGenOptions options;
  options.Size = ParseSize("--size", args.Value("--size"));
  options.Seed = ParseCount("--seed", args.Value("--seed"));
  options.Closing = ParseFraction("--closing", args.Value("--closing"));
  const std::string mix = args.Value("--mix");
  if (mix != "uniform" && mix != "html")
    throw TUsageError("--mix is uniform or html, not '" + mix + "'");
  options.Mix = mix == "html" ? TTagMix::Html : TTagMix::Uniform;
  const std::string ends = args.Value("--ends");
  if (ends != "crlf" && ends != "random")
    throw TUsageError("--ends is crlf or random, not '" + ends + "'");
  options.Ends = ends == "random" ? TLineEnds::Random : TLineEnds::CrLf;
  options.FinalEnd = !args.Has("--no-final-end");
  return options;
}

}  // namespace

int RunGen(const TParsedArgs& args) {
  const std::string output = args.Value("-o");
  const bool force = args.Has("--force");
  const TGenOptions options = GenOptions(args);
  if (const std::string problem = GenSizeProblem(options); !problem.empty())
    throw TUsageError(problem);
  // --force lifts this limit only; a size that GenSizeProblem objects to is refused either way.
  if (options.Size > LargestCountable && !force) {
    throw TUsageError("--size " + std::to_string(options.Size) +
                      ": TagBench counts files of at most " + std::to_string(LargestCountable) +
                      " bytes (--force makes it anyway)");
  }
  TOutputFile file(output);
  TProgress progress("TagData gen", options.Size >= (64ull << 20));
  const TTagTotals totals = GenerateRecords(
      options, [&](std::string_view chunk) { file.Write(chunk); },
      [&](uint64_t written) {
        // The test keeps a size of 0 from dividing by zero. The division rounds down: 150 of 400
        // bytes shows 37%.
        if (options.Size > 0) progress.Show(std::to_string(written * 100 / options.Size) + "%");
      });
  file.Commit();
  progress.Clear();
  PrintTotals(totals);
  std::fprintf(stderr, "TagData gen: wrote %s, %llu bytes%s\n", output.c_str(),
               static_cast<unsigned long long>(options.Size), SizeNote(options.Size).c_str());
  return ExitOk;
}
