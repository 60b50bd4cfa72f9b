// The counters the suite compares with CountTags, and the two limits beside
// them. Each counts the opening records of the 20 tags in a buffer of tag
// records, by the same end-of-range rule as CountTags (a record counts when
// its "<" lies five or more bytes before the end). Buffers must be readable
// for 64 bytes past their end (the SIMD scan reads whole blocks).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "uConsts.h"

constexpr std::size_t BufferPadding = 64;

// ScanRange over the whole buffer on the calling thread.
TTagCounts CountWithScanRange(const uint8_t* data, uint32_t length);

// CountTags, as the driver times it.
TTagCounts CountWithCountTags(const uint8_t* data, uint32_t length);

// One pass of std::string_view::find per tag.
TTagCounts CountWithFind(const uint8_t* data, uint32_t length);

// memchr to every "<", then the key of the two bytes after it.
TTagCounts CountWithMemchr(const uint8_t* data, uint32_t length);

// SSE2 bitmask of the "<" in each 64-byte block, then the key after each.
TTagCounts CountWithBitmask(const uint8_t* data, uint32_t length);

// Whether Hyperscan was found at configure time.
bool HyperscanAvailable();

// Hyperscan with the 20 tag texts as literals and a counting callback.
// Prepares the database on first use.
TTagCounts CountWithHyperscan(const uint8_t* data, uint32_t length);

// Limit: reads every byte once (memory bandwidth); returns a checksum.
uint64_t StreamingRead(const uint8_t* data, uint32_t length);

// Limit: the bare record chain, p += step[two bytes at p], where the "/" of
// a closing record is a step of its own; returns the steps taken.
uint64_t RecordChain(const uint8_t* data, uint32_t length);
