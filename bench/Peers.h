// What the suite times beside the counters of src/Counter.h's interface:
// Hyperscan, a general-purpose matcher, counting by the same end-of-range
// rule (a record counts when its "<" lies five or more bytes before the
// end), and the limits that no counter can beat: reading every byte once
// (on one thread and on two) and the bare record chain. Not here: the
// counters themselves (counters/, the default in src/), which the suite
// reaches through its generated registry (CounterRegistry.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "uConsts.h"

// Zero bytes kept after each data set in memory; no counter may read them.
constexpr std::size_t BufferPadding = 64;

// Whether Hyperscan was found at configure time.
bool HyperscanAvailable();

// Hyperscan with the 20 tag texts as literals and a counting callback.
// Prepares the database on first use.
TTagCounts CountWithHyperscan(const uint8_t* data, uint32_t length);

// Limit: reads every byte once (memory bandwidth); returns a checksum.
uint64_t StreamingRead(const uint8_t* data, uint32_t length);

// Limit: StreamingRead over the two halves on two threads, as the
// two-thread counters read the buffer; the second thread is kept waiting
// between calls, so that a call costs a hand-over, not a thread start.
uint64_t StreamingReadTwoThreads(const uint8_t* data, uint32_t length);

// Limit: the bare record chain, p += step[two bytes at p], where the "/" of
// a closing record is a step of its own; returns the steps taken.
uint64_t RecordChain(const uint8_t* data, uint32_t length);
