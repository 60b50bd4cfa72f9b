// Heap blocks on the C allocator.
#include "../Heap.h"

#include <cstdlib>

#include "../Errors.h"

namespace plat {

void* GetMem(std::size_t size) {
  void* block = std::malloc(size > 0 ? size : 1);
  if (block == nullptr) RaiseError(ErrorKind::OutOfMemory, "Out of memory");
  return block;
}

void FreeMem(void* block) { std::free(block); }

}  // namespace plat
