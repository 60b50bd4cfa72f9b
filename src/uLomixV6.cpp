// The tag counter.
//
// The step of the scan has no data-dependent branch. Both candidate keys
// (the name at p for an opening record, the name at p + 1 after the "/" of a
// closing one) are looked up at once, in two step tables, and the closing
// step is masked in afterwards, so the chain from one record to the next is
// two loads, an and and an add.
//
// OpeningStep is AdvanceTable with every other 0 raised to 1, so that a
// position that does not start one of the 20 tags moves the walk on by a
// byte instead of holding it forever; its keys that begin with "/" are 0
// (a closing record takes its whole step from ClosingStep). ClosingStep is
// the advance plus one, for the "/". No step can be 0.
#include "uLomixV6.h"

#include "Threads.h"

const char* const CounterAuthor = "Lomix";
const char* const CounterVersion = "6";

static uint8_t OpeningStep[KeySpace];
static uint8_t ClosingStep[KeySpace];

void InitCounter() {
  for (int key = 0; key < KeySpace; ++key) {
    const int32_t advance = AdvanceTable[key] != 0 ? AdvanceTable[key] : 1;
    OpeningStep[key] = static_cast<uint8_t>((key & 0xFF) == '/' ? 0 : advance);
    ClosingStep[key] = static_cast<uint8_t>(advance + 1);
  }
}

void ScanRange(const uint8_t* data, uint32_t length, TKeyCounts& counts) {
  counts.fill(0);
  int32_t* const count = counts.data();
  // p is the name after a record's "<". It stays below length + 8: it
  // cannot wrap, as no process can hold a buffer within 8 bytes of the end
  // of its address space.
  for (std::size_t p = 1; ReachesCount(p - 1, length);) {
    const uint32_t nameKey = KeyAt(data + p);
    const uint32_t closingKey = KeyAt(data + p + 1);
    const uint32_t closing = (nameKey & 0xFF) == '/';
    // All ones for a closing record, else 0: the selects need no branch.
    const uint32_t keyMask = 0u - closing;
    const std::size_t stepMask = 0u - static_cast<std::size_t>(closing);
    count[nameKey ^ ((nameKey ^ closingKey) & keyMask)] += static_cast<int32_t>(1u - closing);
    p += OpeningStep[nameKey] + (ClosingStep[closingKey] & stepMask);
  }
}

uint32_t ScanWorker(void* job) {
  const auto* scanJob = static_cast<const TScanJob*>(job);
  ScanRange(scanJob->Data, scanJob->Length, *scanJob->Counts);
  return 0;
}

TTagCounts CountsAtTagKeys(const TKeyCounts& table) {
  TTagCounts counts{};
  for (int i = 0; i < TagCount; ++i) counts[static_cast<std::size_t>(i)] = table[TagKeys[i]];
  return counts;
}

uint32_t SplitPoint(const uint8_t* data, uint32_t length) {
  const uint32_t middle = length / 2;
  const void* found = std::memchr(data + middle, '<', length - middle);
  return found ? static_cast<uint32_t>(static_cast<const uint8_t*>(found) - data) : length;
}

static int32_t CountOneRange(const uint8_t* data, uint32_t length, int32_t* results) {
  TKeyCounts table;
  ScanRange(data, length, table);
  for (int i = 0; i < TagCount; ++i) results[i] = table[TagKeys[i]];
  return TagCount;
}

static int32_t CountTwoRanges(const uint8_t* data, uint32_t length, int32_t* results) {
  const uint32_t split = SplitPoint(data, length);
  TKeyCounts tableA;
  TKeyCounts tableB;
  TScanJob jobA{data, split, &tableA};
  TScanJob jobB{data + split, length - split, &tableB};
  plat::ThreadHandle worker = plat::StartThread(ScanWorker, &jobA);
  if (worker != nullptr) plat::SetTimeCriticalPriority(worker);
  ScanWorker(&jobB);
  if (worker != nullptr) {
    plat::WaitForThread(worker);
    plat::CloseThread(worker);
  } else {
    ScanWorker(&jobA);  // no thread could be started: range A is ours too
  }
  for (int i = 0; i < TagCount; ++i) results[i] = tableA[TagKeys[i]] + tableB[TagKeys[i]];
  return TagCount;
}

int32_t CountTags(const uint8_t* data, uint32_t length, int32_t* results) {
  plat::SetTimeCriticalPriority(plat::CurrentThread());
  if (length < SplitThreshold) return CountOneRange(data, length, results);
  return CountTwoRanges(data, length, results);
}
