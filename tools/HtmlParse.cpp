// The budgeted parse: gumbo allocates from an arena that counts the bytes
// and, now and then, the thread's processor time, and jumps back out of the
// parser when either budget runs out (plain C code holding nothing but the
// arena's memory). All of it is released at once afterwards, which also
// spares the parser's recursive release of the tree.
#include "HtmlParse.h"

#include <time.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>

namespace {

// What one parse may use: the bytes gumbo asks for in all (its freed blocks
// are not reused) and the thread's processor time.
constexpr std::size_t BudgetBaseBytes = 256u << 20;
constexpr std::size_t BudgetBytesPerByte = 64;
constexpr double BudgetBaseSeconds = 1.0;
constexpr double BudgetSecondsPerMiB = 1.0;

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct TChunk {
  TChunk* Next;
  std::size_t Size;
  std::size_t Used;
};

constexpr std::size_t ChunkBytes = 1 << 20;

// Chunks of the standard size that a thread's parses pass on to the next:
// memory given back to the system and asked for again costs page faults and,
// with threads, the other core's address translations.
struct TSpareChunks {
  static constexpr std::size_t Limit = 64;
  TChunk* Head = nullptr;
  std::size_t Count = 0;

  TChunk* Take() {
    TChunk* chunk = Head;
    if (chunk != nullptr) {
      Head = chunk->Next;
      --Count;
    }
    return chunk;
  }
  void Give(TChunk* chunk) {
    if (chunk->Size != ChunkBytes || Count == Limit) {
      std::free(chunk);
      return;
    }
    chunk->Next = Head;
    Head = chunk;
    ++Count;
  }
  ~TSpareChunks() {
    while (Head != nullptr) std::free(Take());
  }
};

thread_local TSpareChunks SpareChunks;

}  // namespace

// Memory for one parse: blocks carved from large chunks.
struct TParseArena {
  std::jmp_buf Escape;
  const char* Refusal = nullptr;
  TChunk* Chunks = nullptr;
  std::size_t BytesLeft = 0;
  double Deadline = 0;
  unsigned CallsSinceClock = 0;

  ~TParseArena() {
    while (Chunks != nullptr) {
      TChunk* next = Chunks->Next;
      SpareChunks.Give(Chunks);
      Chunks = next;
    }
  }
};

namespace {

[[noreturn]] void Refuse(TParseArena& arena, const char* why) {
  arena.Refusal = why;
  std::longjmp(arena.Escape, 1);
}

void* ArenaAllocate(void* userdata, std::size_t size) {
  TParseArena& arena = *static_cast<TParseArena*>(userdata);
  size = (size + 15) & ~std::size_t{15};
  if (size > arena.BytesLeft) Refuse(arena, "memory");
  arena.BytesLeft -= size;
  if (++arena.CallsSinceClock == 256) {
    arena.CallsSinceClock = 0;
    if (ThreadSeconds() > arena.Deadline) Refuse(arena, "time");
  }
  TChunk* chunk = arena.Chunks;
  if (chunk == nullptr || chunk->Size - chunk->Used < size) {
    const std::size_t room = std::max(size, ChunkBytes);
    chunk = room == ChunkBytes ? SpareChunks.Take() : nullptr;
    if (chunk == nullptr) chunk = static_cast<TChunk*>(std::malloc(sizeof(TChunk) + 15 + room));
    if (chunk == nullptr) Refuse(arena, "malloc");
    *chunk = {arena.Chunks, room, 0};
    arena.Chunks = chunk;
  }
  char* start = reinterpret_cast<char*>(chunk + 1);
  start += (16 - reinterpret_cast<std::uintptr_t>(start) % 16) % 16;
  void* block = start + chunk->Used;
  chunk->Used += size;
  return block;
}

void ArenaRelease(void*, void*) {}

// Holds no object with a destructor, as the allocator may jump back here.
GumboOutput* ParseWithin(TParseArena& arena, const GumboOptions& options, std::string_view html) {
  if (setjmp(arena.Escape) != 0) return nullptr;
  return gumbo_parse_with_options(&options, html.data(), html.size());
}

std::string RefusalText(std::string_view limit, std::size_t bytes, double seconds) {
  if (limit == "malloc") return "refused: out of memory while parsing";
  const std::string budget =
      limit == "time" ? std::to_string(static_cast<int>(seconds)) + " s of processor time"
                      : std::to_string(bytes >> 20) + " MiB of memory";
  return "refused: parsing it needs more than " + budget +
         " (deeply nested elements make the HTML5 parser slow)";
}

}  // namespace

TBudgetedParse::TBudgetedParse(std::string_view html) : arena_(std::make_unique<TParseArena>()) {
  const std::size_t mib = html.size() >> 20;
  const std::size_t bytes = BudgetBaseBytes + BudgetBytesPerByte * html.size();
  const double seconds = BudgetBaseSeconds + BudgetSecondsPerMiB * static_cast<double>(mib + 1);
  arena_->BytesLeft = bytes;
  arena_->Deadline = ThreadSeconds() + seconds;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = ArenaAllocate;
  options.deallocator = ArenaRelease;
  options.userdata = arena_.get();
  options.max_errors = 0;  // the errors are not read; each would copy the open-element stack
  output_ = ParseWithin(*arena_, options, html);
  if (output_ == nullptr) refusal_ = RefusalText(arena_->Refusal, bytes, seconds);
}

TBudgetedParse::~TBudgetedParse() = default;
