// Test support for the counter suite's long ranges (CounterSizes.cpp,
// CounterShapes.cpp): a range written in place into a block allocated as
// TagBench allocates its buffer and counted there, the fills they share,
// and the seed of their random cases. Not here: how a call is watched and
// its fault reported (CounterRun.h), the records themselves (Records.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "CounterRun.h"

// A length as a size of memory; std::bad_alloc where the address space
// cannot hold it (a 32-bit build).
std::size_t MemorySize(uint64_t length);

// Writes count copies of pattern (whole records), then tail.
void FillRepeated(uint8_t* range, std::string_view pattern, uint64_t count, std::string_view tail);

// Writes a range's bytes and returns the reference's counts of them.
using TFill = std::function<TTagCounts(uint8_t* range)>;

// One range of length bytes in a block as TagBench allocates it, at shift,
// written by fill and counted; guarded also before guard records (read
// past the range, they count). false after a fault; true with nothing
// counted (and a note) when the block cannot be had.
bool CountsInPlace(const std::string& what, uint64_t length, std::size_t shift, bool guarded,
                   const TFill& fill);

// The seed of the random long cases: TAGBENCH_COUNTER_SEED, a decimal from
// 0 to 2^64 - 1 (check_counter.py --seed N sets it); DefaultCounterSeed when
// it is missing or empty. Any other value stops the suite with status 2
// and a line on standard error that names it. Each random case says
// "(seed N)" in its description, so that the same cases come again with
// the same N.
constexpr uint64_t DefaultCounterSeed = 1;
uint64_t CounterSeed();

// " (seed N)" with CounterSeed().
std::string SeedNote();
