// The checker's fast walk against its exact step alone: CheckRecords must
// give CheckRecordsStepByStep's result, fault, offset, records and counts,
// on the input as it is and on well-formed records decoded from it, with
// one byte changed. The input: byte 0 how often the decoded records repeat
// (2^(low 3 bits) times; with bit 3, until the bytes are just long enough
// for the walk's four lanes) and whether a byte is changed (bit 7); bytes 1
// to 3 where (a fraction of the length) and byte 4 to what; then each byte
// one record: tag (low 5 bits mod 20), closing (bit 5), trailing bytes CR LF
// or "x>" (bit 6).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "RecordCheck.h"

namespace {

void ExpectSame(std::string_view bytes) {
  const TCheckResult fast = CheckRecords(bytes);
  const TCheckResult exact = CheckRecordsStepByStep(bytes);
  if (fast.WellFormed != exact.WellFormed || fast.FaultOffset != exact.FaultOffset ||
      fast.Fault != exact.Fault || fast.Records != exact.Records || fast.Counts != exact.Counts)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  ExpectSame({reinterpret_cast<const char*>(data), size});
  if (size < 6) return 0;
  std::string records;
  for (std::size_t at = 5; at < size; ++at) {
    const int tag = (data[at] & 31) % TagListCount;
    AppendRecord(records, tag, (data[at] & 32) != 0, (data[at] & 64) != 0 ? "x>" : "\r\n");
  }
  constexpr std::size_t LaneSplit = 4 * 65536 + 16;  // the walk's lanes start here
  std::string bytes;
  const std::size_t repeats = std::size_t{1} << (data[0] & 7);
  for (std::size_t i = 0; i < repeats || ((data[0] & 8) != 0 && bytes.size() < LaneSplit); ++i)
    bytes += records;
  if ((data[0] & 128) != 0 && !bytes.empty()) {
    const uint32_t where = data[1] | uint32_t{data[2]} << 8 | uint32_t{data[3]} << 16;
    bytes[static_cast<std::size_t>(uint64_t{where} * bytes.size() >> 24)] =
        static_cast<char>(data[4]);
  }
  ExpectSame(bytes);
  return 0;
}
