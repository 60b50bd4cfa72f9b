// Checking a record file through views of a bounded size, for files larger
// than the address space can map at once (32-bit Windows): the result is
// the one CheckRecords gives for the whole file, faults and their messages
// included. Not here: opening and mapping the file (InputFile.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "RecordCheck.h"

// Bytes [offset, offset + length) of the file; valid until the next call.
using TViewReader = std::function<std::string_view(uint64_t offset, std::size_t length)>;

// The smallest window CheckInViews takes.
constexpr std::size_t SmallestCheckWindow = 256;

// Checks the size bytes of a file through views of at most window bytes
// (at least SmallestCheckWindow); a file that fits is one view.
TCheckResult CheckInViews(uint64_t size, std::size_t window, const TViewReader& view);
