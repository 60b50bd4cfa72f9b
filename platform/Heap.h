// Heap blocks. An allocation that cannot be satisfied raises "Out of memory".
#pragma once

#include <cstddef>

namespace plat {

// A block of at least size bytes (a zero size still gives a valid block);
// raises an out-of-memory error when none can be had.
void* GetMem(std::size_t size);

// Releases a block from GetMem; a null pointer is ignored.
void FreeMem(void* block);

}  // namespace plat
