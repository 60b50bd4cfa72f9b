// A counter that walks records as the default kernel does (the key after a
// record's "<" gives its length, a closing record steps over its "/" too,
// and a position that starts no listed tag steps one byte, so every walk
// ends), but runs several walks at once so that no single chain of
// dependent loads sets the pace: the range is cut into slices, two threads
// take half of them each, and each thread steps its walks in turn.
//
// Slices: each walk starts at the first "<" at or after its slice's cut
// (the first walk at offset 0, taken as a "<" as the default kernel does)
// and owns the records whose "<" lies before the next walk's start. On
// tag records it lands on that start and stops there, so every record is
// counted once. The end-of-range rule (ReachesCount) applies only to the
// last walk's end, which is the end of the whole range; every walk also
// stops before it, so none reads past the range, on any bytes.
// Not here: a check of the bytes; malformed ones give meaningless counts.
#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include "Counter.h"

const char* const CounterAuthor = "interleaved";
const char* const CounterVersion = "1";

namespace {

constexpr int WalksPerThread = 4;
constexpr int ThreadCount = 2;
constexpr int WalkCount = WalksPerThread * ThreadCount;
// Each walk gets at least this many bytes: smaller ranges get fewer walks.
constexpr uint32_t SmallestSlice = 16;
// From this length on, the second half of the walks runs on a thread of
// its own (as the default counter splits its buffers).
constexpr uint32_t ThreadsFrom = 64;

// A count slot per tag, in TagList order, then slots for every other key,
// spread by the key's second byte so that the closing records of different
// tags do not all add to one slot.
constexpr int OtherSlots = 12;
constexpr int SlotCount = TagListCount + OtherSlots;
using TSlotCounts = std::array<int32_t, SlotCount>;

uint8_t SlotOfKey[KeySpace];
// The step after an opening name, at least 1 (0 for a "/": then the whole
// step is ClosingStep's), and after a closing record's "/", its length + 1.
uint8_t OpeningStep[KeySpace];
uint8_t ClosingStep[KeySpace];

struct TWalk {
  std::size_t Name;  // the byte after the "<" of the record it is at
  std::size_t Stop;  // it walks while its "<" lies before this offset
  TSlotCounts* Counts;
};

bool Active(const TWalk& walk) { return walk.Name - 1 < walk.Stop; }

void Step(const uint8_t* data, TWalk& walk) {
  const uint32_t nameKey = KeyAt(data + walk.Name);
  const uint32_t closingKey = KeyAt(data + walk.Name + 1);
  const std::size_t closingMask = 0u - static_cast<std::size_t>((nameKey & 0xFF) == '/');
  ++(*walk.Counts)[SlotOfKey[nameKey]];
  walk.Name += OpeningStep[nameKey] + (ClosingStep[closingKey] & closingMask);
}

template <int N>
bool AllActive(const TWalk* walks) {
  bool all = true;
  for (int w = 0; w < N; ++w) all = all && Active(walks[w]);
  return all;
}

// Moves the active walks to the front; returns how many there are.
int KeepActive(TWalk* walks, int count) {
  return static_cast<int>(std::partition(walks, walks + count, Active) - walks);
}

void WalkAll(const uint8_t* data, TWalk* walks, int count);

// Steps N walks in turn until one ends, then goes on with the others.
template <int N>
void WalkTogether(const uint8_t* data, TWalk* walks) {
  while (AllActive<N>(walks)) {
    for (int w = 0; w < N; ++w) Step(data, walks[w]);
  }
  WalkAll(data, walks, KeepActive(walks, N));
}

void WalkAll(const uint8_t* data, TWalk* walks, int count) {
  static_assert(WalksPerThread == 4);
  switch (count) {
    case 4:
      return WalkTogether<4>(data, walks);
    case 3:
      return WalkTogether<3>(data, walks);
    case 2:
      return WalkTogether<2>(data, walks);
    case 1:
      return WalkTogether<1>(data, walks);
    default:
      return;
  }
}

// The walks of one thread, and their counts.
struct TThreadWalks {
  std::array<TWalk, WalksPerThread> Walks{};
  std::array<TSlotCounts, WalksPerThread> Counts{};
  int Count = 0;
};

void RunWalks(const uint8_t* data, TThreadWalks& thread) {
  RaiseToTimeCritical();
  WalkAll(data, thread.Walks.data(), KeepActive(thread.Walks.data(), thread.Count));
}

// Where each walk starts: offset 0, then the first "<" at or after each
// cut (length when there is none), so the starts never decrease.
std::array<std::size_t, WalkCount + 1> WalkStarts(const uint8_t* data, uint32_t length, int walks) {
  std::array<std::size_t, WalkCount + 1> starts{};
  const std::size_t slice = length / static_cast<uint32_t>(walks);
  for (int w = 1; w < walks; ++w) {
    const std::size_t cut = slice * static_cast<std::size_t>(w);
    const void* found = std::memchr(data + cut, '<', length - cut);
    starts[static_cast<std::size_t>(w)] =
        found != nullptr ? static_cast<std::size_t>(static_cast<const uint8_t*>(found) - data)
                         : length;
  }
  starts[static_cast<std::size_t>(walks)] = length;
  return starts;
}

// The second half on a thread of its own; on this one too when no thread
// can be started.
void RunOnTwoThreads(const uint8_t* data, std::array<TThreadWalks, ThreadCount>& threads) {
  std::thread second;
  try {
    second = std::thread(RunWalks, data, std::ref(threads[1]));
  } catch (const std::system_error&) {
    RunWalks(data, threads[1]);
  }
  RunWalks(data, threads[0]);
  if (second.joinable()) second.join();
}

int WalksFor(uint32_t length) {
  return static_cast<int>(std::clamp<uint32_t>(length / SmallestSlice, 1, WalkCount));
}

}  // namespace

void InitCounter() {
  for (int key = 0; key < KeySpace; ++key) {
    const int32_t advance = AdvanceTable[key] != 0 ? AdvanceTable[key] : 1;
    OpeningStep[key] = static_cast<uint8_t>((key & 0xFF) == '/' ? 0 : advance);
    ClosingStep[key] = static_cast<uint8_t>(advance + 1);
    SlotOfKey[key] = static_cast<uint8_t>(TagListCount + (key >> 8) % OtherSlots);
  }
  for (int i = 0; i < TagListCount; ++i) SlotOfKey[TagKeys[i]] = static_cast<uint8_t>(i);
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  const int walks = WalksFor(length);
  const auto starts = WalkStarts(data, length, walks);
  // "<" from here on are too close to the end to count.
  const std::size_t countEnd = CountableEnd(length);
  std::array<TThreadWalks, ThreadCount> threads;
  for (int w = 0; w < walks; ++w) {
    TThreadWalks& thread = threads[static_cast<std::size_t>(w / WalksPerThread)];
    const auto slot = static_cast<std::size_t>(thread.Count++);
    const auto at = static_cast<std::size_t>(w);
    thread.Walks[slot] = {starts[at] + 1, std::min(starts[at + 1], countEnd), &thread.Counts[slot]};
  }
  if (length >= ThreadsFrom && threads[1].Count > 0) {
    RunOnTwoThreads(data, threads);
  } else {
    for (TThreadWalks& thread : threads) RunWalks(data, thread);
  }
  for (int i = 0; i < TagListCount; ++i) {
    results[i] = 0;
    for (const TThreadWalks& thread : threads)
      for (const TSlotCounts& counts : thread.Counts)
        results[i] += counts[static_cast<std::size_t>(i)];
  }
  return TagListCount;
}
