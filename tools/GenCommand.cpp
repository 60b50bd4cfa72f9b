// TagData gen: the options, the size rules and the generated file.
#include <cstdio>

#include "Counter.h"
#include "Facts.h"
#include "Messages.h"
#include "OutputFile.h"
#include "RecordGen.h"
#include "Subcommands.h"

namespace {

// Options not given leave the defaults of TGenOptions and the caller's output and force as they
// are; when one is repeated, the last wins.
TGenOptions GenOptions(const TArgs& args, std::string& output, bool& force) {
  TGenOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--size")
      options.Size = ParseSize("--size", OptionValue(args, i));
    else if (args[i] == "--seed")
      options.Seed = ParseCount("--seed", OptionValue(args, i));
    else if (args[i] == "--closing")
      options.Closing = ParseFraction("--closing", OptionValue(args, i));
    else if (args[i] == "--mix") {
      const std::string& mix = OptionValue(args, i);
      // Other words are refused here, so the choice below can treat anything but "html" as
      // uniform.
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
  return options;
}

}  // namespace

int RunGen(const TArgs& args) {
  std::string output = FactInputName;
  bool force = false;
  const TGenOptions options = GenOptions(args, output, force);
  // An empty text means the size can be generated. This and the next test come before the output
  // file object exists, so a refused command line does not get as far as the output.
  if (const std::string problem = GenSizeProblem(options); !problem.empty())
    throw TUsageError(problem);
  // --force lifts only this limit, not the one from GenSizeProblem.
  if (options.Size > LargestCountable && !force) {
    throw TUsageError("--size " + std::to_string(options.Size) +
                      ": TagBench counts files of at most " + std::to_string(LargestCountable) +
                      " bytes (--force makes it anyway)");
  }
  TOutputFile file(output);
  // Progress is enabled from 64 MiB (67108864 bytes) on.
  TProgress progress("TagData gen", options.Size >= (64ull << 20));
  // The first callback passes each chunk on to the file, the second turns the bytes written so far
  // into a percentage.
  const TTagTotals totals = GenerateRecords(
      options, [&](std::string_view chunk) { file.Write(chunk); },
      [&](uint64_t written) {
        // Size 0 would divide by zero. With 1 GiB asked for and 256 MiB written this shows 25%.
        if (options.Size > 0) progress.Show(std::to_string(written * 100 / options.Size) + "%");
      });
  // Comes after the last chunk; an exception during generation or writing skips it.
  file.Commit();
  progress.Clear();
  PrintTotals(totals);
  std::fprintf(stderr, "TagData gen: wrote %s, %llu bytes%s\n", output.c_str(),
               static_cast<unsigned long long>(options.Size), SizeNote(options.Size).c_str());
  return ExitOk;
}
