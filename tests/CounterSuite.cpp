// The counter suite: the cases every counter goes through, linked with one
// counter file (tb_counter_suite in tests/CMakeLists.txt) and compared with
// the plain reference (PlainRecords.h) only, never with another counter.
// Each well-formed range is counted twice: ending its heap block
// (AddressSanitizer sees any read past it), and before guard bytes that
// spell records which would be counted if they were read. The cases: the
// banner texts (one line of printable UTF-8); the empty range; the seed
// cases at every alignment and prefix and behind fillers that move them
// across 64-byte blocks and the split of a two-thread count; every length
// up to 300 and around 4096 and 65536; records around the middle, where a
// count is split; random well-formed streams; large streams; repeated
// calls, also with a record changed between calls on one block, and
// (without sanitizers) more calls in a row on one block than TagBench
// makes; calls with thread creation failing; and malformed bytes, whose
// counts are not checked (the counter must end and read only its range).
// Not here: how the calls are watched and faults reported (CounterRun.h),
// the default counter's own kernel (ScanKernelTest.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Counter.h"
#include "CounterRun.h"
#include "Records.h"
#include "SeedCases.h"
#include "ThreadStarts.h"

namespace {

// TagData gen's records of exactly length bytes (5 or more), any trailing
// bytes, the last record without its line end at every odd length.
std::string RecordsOfLength(std::size_t length) {
  TGenOptions options;
  options.Size = length;
  options.Seed = length;
  options.Closing = 0.4;
  options.Ends = TLineEnds::Random;
  options.FinalEnd = length % 2 == 0;
  return GeneratedRecords(options);
}

std::string Repeated(std::string_view pattern, std::size_t length) {
  std::string bytes;
  while (bytes.size() < length) bytes += pattern;
  bytes.resize(length);
  return bytes;
}

// Bytes as a fault line shows them: CR, LF and other control bytes escaped.
std::string Shown(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\n') {
      text += "\\n";
    } else if (static_cast<unsigned char>(c) < 0x20) {
      text += "\\x" + std::to_string(static_cast<unsigned char>(c));
    } else {
      text += c;
    }
  }
  return text;
}

// The length of the UTF-8 sequence at at, in a text that ends with a NUL,
// and its code point; 0 when it is none: a stray continuation byte, a
// lead byte without its continuations, an overlong form, a surrogate or a
// code point past U+10FFFF.
std::size_t Utf8Sequence(const unsigned char* at, uint32_t& codePoint) {
  const unsigned char lead = at[0];
  std::size_t length = 1;
  uint32_t least = 0;
  if (lead < 0x80) {
    codePoint = lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, codePoint = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, codePoint = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, codePoint = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((at[i] & 0xC0) != 0x80) return 0;  // the NUL too
    codePoint = codePoint << 6 | (at[i] & 0x3Fu);
  }
  if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
    return 0;
  return length;
}

std::string BannerProblem(const char* text) {
  if (text == nullptr) return "is null";
  if (*text == '\0') return "is empty";
  const auto* const bytes = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t at = 0; bytes[at] != '\0';) {
    uint32_t codePoint = 0;
    const std::size_t length = Utf8Sequence(bytes + at, codePoint);
    if (length == 0) {
      char byte[8];
      std::snprintf(byte, sizeof byte, "0x%02x", bytes[at]);
      return std::string("is not valid UTF-8 (byte ") + byte + " at " + std::to_string(at) + ")";
    }
    if (codePoint == '\n' || codePoint == '\r') return "is more than one line";
    if (codePoint < 0x20 || codePoint == 0x7F)
      return "holds control byte " + std::to_string(codePoint);
    if (codePoint >= 0x80 && codePoint <= 0x9F) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
      return std::string("holds control character ") + name;
    }
    at += length;
  }
  return "";
}

TEST(CounterBanner, TextsAreOneLineOfPrintableText) {
  for (const auto& [name, text] :
       {std::pair{"CounterAuthor", CounterAuthor}, std::pair{"CounterVersion", CounterVersion}}) {
    const std::string problem = BannerProblem(text);
    if (!problem.empty()) ADD_FAILURE() << "banner text " << name << " " << problem;
  }
}

TEST(CounterRanges, EmptyRangeAsAZeroSizeBlock) {
  CountsMatch([] { return std::string("empty range as a zero-size block"); }, "", TTagCounts{});
}

TEST(CounterSeeds, EverySeedAtEveryAlignmentAndEveryPrefix) {
  for (const TSeedCase& seed : SeedCases()) {
    if (!seed.WellFormed) continue;  // malformed bytes, below
    for (std::size_t length = 0; length <= seed.Bytes.size(); ++length) {
      const std::string prefix = seed.Bytes.substr(0, length);
      const auto describe = [&] {
        return "seed " + std::string(seed.Name) +
               (length < seed.Bytes.size() ? ", its first " + std::to_string(length) + " bytes"
                                           : "");
      };
      // A prefix that cuts a tag text is not records: it must only end.
      const bool records = PlainRead(prefix).WellFormed;
      for (std::size_t shift = 0; shift < 16; ++shift) {
        if (!records) {
          CountUnchecked(describe, prefix, shift);
        } else if (!CountsMatchReference(describe, prefix, shift)) {
          return;
        }
      }
    }
  }
}

TEST(CounterSeeds, SeedsBehindFillersAcrossBlocksAndTheSplit) {
  for (const TSeedCase& seed : SeedCases()) {
    if (!seed.WellFormed) continue;
    // Every length of filler up to 72 moves the seed across the first
    // 64-byte block at every offset; longer ones, in steps, across the split.
    for (std::size_t before = 0; before <= 140; before += before < 72 ? 1 : 3) {
      if (before >= 1 && before <= 4) continue;
      const std::string bytes = Filler(before) + seed.Bytes;
      const auto describe = [&] {
        return "seed " + std::string(seed.Name) + " after " + std::to_string(before) +
               " bytes of records";
      };
      if (!CountsMatchReference(describe, bytes)) return;
    }
  }
}

std::vector<std::size_t> TestedLengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 300; ++length) lengths.push_back(length);
  for (const std::size_t around : {4096u, 65536u}) {
    for (std::size_t length = around - 16; length <= around + 16; ++length)
      lengths.push_back(length);
  }
  return lengths;
}

TEST(CounterLengths, EveryLengthUpTo300AndAround4096And65536) {
  for (const std::size_t length : TestedLengths()) {
    if (length >= 1 && length <= 4) continue;  // no records are that short: see the seeds' prefixes
    const std::string bytes = RecordsOfLength(length);
    ASSERT_EQ(bytes.size(), length);
    const auto describe = [&] {
      return "records of " + std::to_string(length) + " bytes (seed " + std::to_string(length) +
             (length % 2 ? ", last record without its line end)" : ")");
    };
    if (!CountsMatchReference(describe, bytes, length % 16)) return;
  }
}

// Where a count is split between two threads, a record may straddle the
// split or have its tag text cut by it: one record moved over every offset
// of ranges around the split threshold of the default counter, and around
// the middle of longer ones. Its line end "p>" looks like the end of a tag.
TEST(CounterSplit, OneRecordAtEveryOffsetAroundTheMiddle) {
  const std::string records[] = {Record("<strong>"), Record("<strong>", true, "p>"),
                                 Record("<p>", false, "p>")};
  for (const std::size_t length : {63u, 64u, 65u, 128u, 129u, 1001u, 4097u}) {
    for (const std::string& record : records) {
      const std::size_t first = length <= 65 ? 0 : length / 2 - 12;
      const std::size_t last = length <= 65 ? length - record.size() : length / 2 + 4;
      for (std::size_t at = first; at <= last; ++at) {
        const std::size_t after = length - at - record.size();
        if ((at >= 1 && at <= 4) || (after >= 1 && after <= 4)) continue;
        const std::string bytes = Filler(at) + record + Filler(after);
        const auto describe = [&] {
          return Shown(record) + " at offset " + std::to_string(at) + " of " +
                 std::to_string(length) + " bytes of records";
        };
        if (!CountsMatchReference(describe, bytes)) return;
      }
    }
  }
}

TEST(CounterStreams, RandomWellFormedStreams) {
  static const char* const lastRecord[] = {"", ", last record with one byte of its line end",
                                           ", last record without its line end"};
  static const double closingShares[] = {0.5, 0.8, 0.95};
  for (uint32_t number = 0; number < 60; ++number) {
    std::mt19937 random(number);
    TStreamShape shape;
    shape.MinBytes = 64 + random() % (number < 40 ? 4096 : 262144);
    shape.Closing = closingShares[number % 3];
    shape.RandomEnds = number % 4 != 3;
    shape.CutLast = static_cast<int>(number % 3);
    const std::string bytes = RandomStream(random, shape);
    const auto describe = [&] {
      return "random well-formed stream " + std::to_string(number) + " (seed " +
             std::to_string(number) + ", " + std::to_string(bytes.size()) + " bytes, " +
             std::to_string(static_cast<int>(shape.Closing * 100)) + " % closing, " +
             (shape.RandomEnds ? "random line ends" : "CR LF") + lastRecord[shape.CutLast] + ")";
    };
    if (!CountsMatchReference(describe, bytes, number % 16)) return;
  }
}

TEST(CounterStreams, LargeStreams) {
  // One tag counted far beyond 65535: narrower counts wrap.
  std::string manyP;
  for (int i = 0; i < 150000; ++i) manyP += Record("<p>") + (i % 3 == 0 ? Record("<p>", true) : "");
  const auto describeP = [&] {
    return "large stream of 150000 <p> records among closing ones (" +
           std::to_string(manyP.size()) + " bytes)";
  };
  if (!CountsMatchReference(describeP, manyP)) return;

  // Millions of records in more than 16 MiB, in the tag mix of documents:
  // 16 copies of a block of records whose size is no power of two, then a
  // last part. The counts of whole records add up, so the reference (slow
  // under the sanitizers) reads the block once.
  TGenOptions options;
  options.Size = (1u << 20) + 4099;
  options.Seed = 3;
  options.Mix = TTagMix::Html;
  options.Ends = TLineEnds::Random;
  options.Closing = 0.4;
  const std::string block = GeneratedRecords(options);
  options.Size = 70001;
  options.Seed = 4;
  options.FinalEnd = false;
  const std::string last = GeneratedRecords(options);
  std::string documents;
  for (int copy = 0; copy < 16; ++copy) documents += block;
  documents += last;
  TTagCounts reference = ModelCounts(last);
  const TTagCounts blockCounts = ModelCounts(block);
  for (std::size_t i = 0; i < reference.size(); ++i) reference[i] += 16 * blockCounts[i];
  const auto describe = [&] {
    return "large stream of 16 copies of " + std::to_string(block.size()) + " bytes and " +
           std::to_string(last.size()) + " more, html tag mix (seeds 3 and 4)";
  };
  CountsMatch(describe, documents, reference);
}

// One opening record made another tag of the same length.
struct TSwap {
  std::size_t At = std::string::npos;
  const char* From = "";
  const char* To = "";
};

// Makes the first opening record at offset from or later (that counts)
// another tag of its length, in place.
TSwap SwapOpeningRecord(std::string& bytes, std::size_t from) {
  static const char* const pairs[][2] = {
      {"<p>", "<a>"},   {"<li>", "<ul>"},   {"<td>", "<tr>"},     {"<h1>", "<h2>"},
      {"<h3>", "<h4>"}, {"<div>", "<img>"}, {"<body>", "<head>"}, {"<html>", "<code>"}};
  for (std::size_t at = bytes.find('<', from); at != std::string::npos;
       at = bytes.find('<', at + 1)) {
    if (!ReachesCount(at, bytes.size())) break;
    for (const auto& pair : pairs) {
      for (int side = 0; side < 2; ++side) {
        const std::string_view tag = pair[side];
        if (bytes.compare(at, tag.size(), tag) != 0) continue;
        bytes.replace(at, tag.size(), pair[1 - side]);
        return {at, pair[side], pair[1 - side]};
      }
    }
  }
  return {};
}

TEST(CounterCalls, RepeatedCallsAreIndependent) {
  std::mt19937 random(11);
  const std::string large = RandomStream(random, {300000, 0.3, true, 0});
  const std::string medium = RandomStream(random, {100, 0.3, true, 1});  // split in two
  const std::string small = Record("<a>") + Record("<p>") + "<div>";     // counted on one thread
  const TTagCounts largeCounts = ModelCounts(large);

  // The same block, three times, then with one opening record made
  // another tag of its length before each call (on the same pointer and
  // length): at the first record, at the middle, at the first one that
  // counts near the end and at an inner offset off any even sampling of
  // the block.
  const auto block = std::make_unique<uint8_t[]>(large.size());
  std::memcpy(block.get(), large.data(), large.size());
  const auto length = static_cast<uint32_t>(large.size());
  std::string changed = large;
  for (int call = 1; call <= 3; ++call) {
    const auto describe = [&] {
      return "repeated calls on one block of " + std::to_string(large.size()) + " bytes";
    };
    if (!SameCounts(describe, CountWatched(describe, block.get(), length), largeCounts)) return;
  }
  for (const std::size_t from :
       {std::size_t{0}, large.size() / 2, large.size() - 40, std::size_t{104729}}) {
    const TSwap swap = SwapOpeningRecord(changed, from);
    ASSERT_NE(swap.At, std::string::npos) << "no record to change after offset " << from;
    std::memcpy(block.get() + swap.At, changed.data() + swap.At, std::strlen(swap.To));
    const auto describe = [&] {
      return "repeated calls on one block of " + std::to_string(large.size()) + " bytes, " +
             swap.From + " made " + swap.To + " at offset " + std::to_string(swap.At);
    };
    if (!SameCounts(describe, CountWatched(describe, block.get(), length), ModelCounts(changed)))
      return;
  }

  // Blocks of other sizes in turn, each after another: a large count and
  // then a small one, a split count and an unsplit one.
  const std::string* const order[] = {&large,  &small, &medium, &small,  &large,
                                      &medium, &small, &large,  nullptr, &medium};
  const std::string empty;
  for (std::size_t call = 0; call < std::size(order); ++call) {
    const std::string& bytes = order[call] != nullptr ? *order[call] : empty;
    const auto describe = [&] {
      return "repeated calls on other blocks, call " + std::to_string(call + 1) + " (" +
             std::to_string(bytes.size()) + " bytes)";
    };
    if (!CountsMatchReference(describe, bytes)) return;
  }
}

// TagBench counts its buffer 40 times in a row and reports only the last
// counts: one more call in a row here than it makes, on one block of
// TagData gen's records of the size that check_counter.py's TagBench
// counts, each call compared. The sanitizer builds, many times slower,
// keep the few calls in a row above.
TEST(CounterCalls, MoreCallsInARowOnOneBlockThanTagBenchMakes) {
  if (Sanitized()) GTEST_SKIP() << "the sanitizer builds make the few calls in a row above";
  constexpr int Calls = 41;
  TGenOptions options;
  options.Size = 3145733;
  options.Seed = 7;
  options.Mix = TTagMix::Html;
  options.Ends = TLineEnds::Random;
  options.Closing = 0.4;
  const std::string records = GeneratedRecords(options);
  const TTagCounts reference = ModelCounts(records);
  const TRangeBlock block(0, records.size());
  std::memcpy(block.Range(), records.data(), records.size());
  const auto describe = [&] {
    return std::to_string(Calls) + " calls in a row on one block of " +
           std::to_string(records.size()) + " bytes (html tag mix, seed 7)";
  };
  for (int call = 1; call <= Calls; ++call) {
    const TTagCounts counted =
        CountWatched(describe, block.Range(), static_cast<uint32_t>(records.size()));
    if (!SameCounts(describe, counted, reference)) return;
  }
}

// Thread creation failing inside the calls (Linux builds without
// sanitizers): a counter that cannot start a thread still counts right, on
// the threads it has, as the default counter does on the calling one.
// Short of 1 MiB, for counters that start threads from there.
TEST(CounterThreads, RightCountsWithThreadCreationFailing) {
  if (!ThreadStartsCanFail()) GTEST_SKIP() << "thread creation cannot be made to fail here";
  bool started = false;
  SetThreadStartsFail(true);
  try {
    std::thread([] {}).join();
    started = true;
  } catch (const std::system_error&) {
  }
  SetThreadStartsFail(false);
  ASSERT_FALSE(started) << "the suite cannot make thread creation fail (pthread_create is not "
                           "interposed)";
  const TThreadStartsFailing failing;
  for (const std::size_t length : {100u, 4097u, 65543u, 300001u, (1u << 20) - 1}) {
    const std::string bytes = RecordsOfLength(length);
    const auto describe = [&] {
      return "records of " + std::to_string(length) + " bytes (seed " + std::to_string(length) +
             ") with thread creation failing";
    };
    if (!CountsMatchReference(describe, bytes)) return;
  }
}

// Bytes drawn mostly from tag texts, "<" and "/", sometimes any byte.
std::string RandomBytes(std::mt19937& random, std::size_t length) {
  static constexpr std::string_view common = "<<<<<///>>bodyheatmlpiustrngcf\r\n";
  std::string bytes(length, '\0');
  for (char& byte : bytes) {
    const auto draw = static_cast<uint32_t>(random());
    byte = draw % 8 == 0 ? static_cast<char>(draw >> 8) : common[(draw >> 8) % common.size()];
  }
  return bytes;
}

TEST(CounterMalformed, EndsAndReadsOnlyItsRange) {
  for (const TSeedCase& seed : SeedCases()) {
    if (seed.WellFormed) continue;
    for (std::size_t shift = 0; shift < 16; ++shift)
      CountUnchecked([&] { return "malformed seed " + std::string(seed.Name); }, seed.Bytes, shift);
  }
  // Only "<", only "/", unlisted tags, tags cut short, mixed brackets: each
  // repeated to every length up to 100.
  for (const std::string_view pattern : {"<", "/", "</", "<>", "<xyz>\r\n", "</xyz>\r\n", "<b>\r\n",
                                         "<st>\r\n", "<bo", "<stron", "<p", "<<p>>", ">/<a"}) {
    for (std::size_t length = 0; length <= 100; ++length) {
      const auto describe = [&] {
        return "malformed bytes: \"" + Shown(pattern) + "\" repeated to " + std::to_string(length) +
               " bytes";
      };
      CountUnchecked(describe, Repeated(pattern, length), length % 8);
    }
  }
  for (int tag = 0; tag < TagListCount; ++tag) {
    const std::string text = TagList[tag];
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
      const auto describe = [&] {
        return "malformed bytes: " + text + " cut to " + std::to_string(cut) + " bytes at the end";
      };
      CountUnchecked(describe, Filler(60) + text.substr(0, cut));
    }
  }
  for (uint32_t number = 0; number < 120; ++number) {
    std::mt19937 random(number);
    const std::size_t length = random() % (number < 112 ? 300 : 70000);
    const std::string bytes = RandomBytes(random, length);
    const auto describe = [&] {
      return "malformed bytes: random bytes " + std::to_string(number) + " (seed " +
             std::to_string(number) + ", " + std::to_string(length) + " bytes)";
    };
    CountUnchecked(describe, bytes, number % 16);
  }
}

}  // namespace
