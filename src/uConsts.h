// The tag set: the 20 counted tags in their fixed order, their 16-bit keys,
// and the advance table the scan kernel steps by. Built once at start-up by
// BuildTagTables and read-only afterwards.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "Facts.h"

constexpr int TagListCount = FactTagCount;
constexpr int KeySpace = 65536;

// One count per tag, in TagList order: the results of a count.
using TTagCounts = std::array<int32_t, TagListCount>;

// The counted tags, opening form with brackets; this order is the order of
// every result vector.
extern const char* const TagList[TagListCount];

// TagKeys[i] is the key of TagList[i].
extern uint16_t TagKeys[TagListCount];

// Record length (tag text + 2) at each tag's key, 0 at every other key.
extern int32_t AdvanceTable[KeySpace];

// The key of a tag text: its second byte plus 256 times its third.
uint16_t KeyOfTagText(const char* tagText);

// The key of the two bytes at at, read as one little-endian 16-bit word:
// the first byte plus 256 times the second (KeyOfTagText of the "<" before
// them).
static_assert(std::endian::native == std::endian::little);
inline uint16_t KeyAt(const void* at) {
  uint16_t key;
  std::memcpy(&key, at, sizeof key);
  return key;
}

// The key of TagList[index], index 0 to 19.
uint16_t TagKey(int index);

// Fills keys and advances for any list of tag texts; raises a general error
// "Duplicita v tagu %s" naming the later tag of the first colliding pair.
void BuildKeyTables(const char* const* tagTexts, int count, uint16_t* keys, int32_t* advances);

// The module's start-up: builds TagKeys and AdvanceTable from TagList.
void BuildTagTables();
