// The checker: a fast walk over well-formed records in four interleaved
// lanes, and the exact step that confirms every record the walk leaves and
// names each fault. The contract: RecordCheck.h. Not here: reading files.
#include "RecordCheck.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Counter.h"

namespace {

// Bytes as text for a message: printable ASCII as is, others as \xNN.
std::string Shown(std::string_view bytes) {
  std::string shown = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
      shown.push_back(c);
    } else {
      static const char hex[] = "0123456789abcdef";
      shown += "\\x";
      shown.push_back(hex[byte >> 4]);
      shown.push_back(hex[byte & 15]);
    }
  }
  return shown + "\"";
}

// The listed tag whose text after "<" starts at name; -1 when none does.
// partial is set when the bytes end inside what could still be a tag.
int TagNamed(std::string_view bytes, std::size_t name, bool& partial) {
  const std::string_view rest = bytes.substr(name);
  partial = false;
  for (int i = 0; i < TagListCount; ++i) {
    const std::string_view text = std::string_view(TagList[i]).substr(1);
    if (rest.substr(0, text.size()) == text) return i;
    if (rest.size() < text.size() && text.substr(0, rest.size()) == rest) partial = true;
  }
  return -1;
}

TCheckResult Faulty(TCheckResult result, uint64_t offset, std::string what) {
  result.WellFormed = false;
  result.FaultOffset = offset;
  result.Fault = std::move(what);
  return result;
}

// The exact step: confirms the record at at and moves at past it, or
// returns false with the fault in result. Builds every fault message.
bool ExactStep(std::string_view bytes, std::size_t& at, TCheckResult& result) {
  const std::size_t size = bytes.size();
  if (bytes[at] != '<') {
    result =
        Faulty(result, at, "expected \"<\" to start a record, found " + Shown(bytes.substr(at, 1)));
    return false;
  }
  const bool closing = at + 1 < size && bytes[at + 1] == '/';
  const std::size_t name = at + 1 + (closing ? 1 : 0);
  bool partial = false;
  const int tag = TagNamed(bytes, name, partial);
  if (tag < 0 && (partial || name >= size)) {
    result = Faulty(result, at, "record cut short: " + Shown(bytes.substr(at)));
    return false;
  }
  if (tag < 0) {
    const std::size_t shownEnd = bytes.find('>', name);
    const std::size_t shownLength = shownEnd == std::string_view::npos ? 12 : shownEnd + 1 - name;
    result = Faulty(
        result, name,
        "unlisted tag name " + Shown(bytes.substr(name, std::min<std::size_t>(shownLength, 16))));
    return false;
  }
  const std::size_t end = name + std::strlen(TagList[tag]) - 1;
  // The last record may lack its trailing bytes; none of them may be "<".
  for (std::size_t trailing = end; trailing < end + 2 && trailing < size; ++trailing) {
    if (bytes[trailing] == '<') {
      result = Faulty(result, trailing, "\"<\" inside the two bytes after a record");
      return false;
    }
  }
  ++result.Records;
  if (!closing && ReachesCount(at, size)) ++result.Counts[static_cast<std::size_t>(tag)];
  at = end + 2;
  return true;
}

// The fast walk over well-formed records: the two bytes after "<" (or
// "</") name one candidate tag, whose text is then compared as one masked
// 8-byte word, and the two bytes after it are checked for "<". It confirms
// exactly the records the exact step confirms, and leaves every other one,
// and those that start fewer than Margin bytes before the end, to it.
class TFastWalk {
 public:
  static constexpr std::size_t Margin = 16;  // bytes read from a record's start

  TFastWalk() {
    for (int tag = 0; tag < TagListCount; ++tag) {
      const std::string_view text = std::string_view(TagList[tag]).substr(1);  // "body>"
      char padded[8] = {};
      char mask[8] = {};
      std::memcpy(padded, text.data(), text.size());
      std::memset(mask, 0xFF, text.size());
      std::memcpy(&texts_[static_cast<std::size_t>(tag)], padded, 8);
      std::memcpy(&masks_[static_cast<std::size_t>(tag)], mask, 8);
      candidates_[KeyAt(text.data())] =
          static_cast<uint16_t>(tag << 8 | static_cast<int>(text.size()));
    }
  }

  // Confirms records from at on; returns where it stopped: at the first
  // record it cannot confirm, or where fewer than Margin bytes remain.
  std::size_t Walk(std::string_view bytes, std::size_t at, TCheckResult& result) const {
    if (at + Margin > bytes.size()) return at;
    // One walk jumps from record to record, each jump waiting for the loads
    // of the one before. So lanes walk separate stretches of the bytes, each
    // from a "<" on, interleaved; a lane's records count only when the lane
    // before it ended exactly where it began, as one walk from at would.
    TLanes lanes = Lanes(bytes, at);
    std::array<TFormCounts, LaneCount> counts{};
    const char* const data = bytes.data();
    bool walking = true;
    while (walking) {
      for (std::size_t i = 0; i < LaneCount; ++i) {
        walking &= Step(data, lanes.At[i], lanes.End[i], lanes.Stuck[i], counts[i]);
      }
    }
    for (std::size_t i = 0; i < LaneCount; ++i) {
      while (Step(data, lanes.At[i], lanes.End[i], lanes.Stuck[i], counts[i])) {
      }
    }
    for (std::size_t i = 0; i < LaneCount; ++i) {
      if (i > 0 && (lanes.Stuck[i - 1] || lanes.At[i - 1] != lanes.Start[i])) break;
      for (std::size_t tag = 0; tag < result.Counts.size(); ++tag) {
        result.Counts[tag] += static_cast<int64_t>(counts[i][2 * tag]);
        result.Records += counts[i][2 * tag] + counts[i][2 * tag + 1];
      }
      at = lanes.At[i];
    }
    return at;
  }

 private:
  static constexpr std::size_t LaneCount = 4;
  static constexpr std::size_t LaneBytes = 1 << 16;  // fewer bytes: one lane

  // Each lane walks from Start while At < End (the next lane's start);
  // Stuck: it stopped at a record it cannot confirm.
  struct TLanes {
    std::array<std::size_t, LaneCount> Start{};
    std::array<std::size_t, LaneCount> At{};
    std::array<std::size_t, LaneCount> End{};
    std::array<bool, LaneCount> Stuck{};
  };

  // Records per tag and form: opening at 2 * tag, closing at 2 * tag + 1.
  using TFormCounts = std::array<uint64_t, 2 * TagListCount>;

  static TLanes Lanes(std::string_view bytes, std::size_t at) {
    const std::size_t limit = bytes.size() - Margin + 1;  // records start below it
    const std::size_t stretch = (limit - at) / LaneCount;
    TLanes lanes;
    for (std::size_t i = 0; i < LaneCount; ++i) {
      std::size_t start = at;
      if (i > 0) {
        start = stretch < LaneBytes ? limit : bytes.find('<', at + i * stretch);
        start = std::max(std::min(start, limit), lanes.Start[i - 1]);
        lanes.End[i - 1] = start;
      }
      lanes.Start[i] = lanes.At[i] = start;
    }
    lanes.End.back() = limit;
    return lanes;
  }

  // Confirms the record at at and moves at past it; false when the lane
  // has ended or meets a record it cannot confirm (stuck).
  bool Step(const char* data, std::size_t& at, std::size_t end, bool& stuck,
            TFormCounts& counts) const {
    if (at >= end) return false;
    const char* const record = data + at;
    const bool closing = record[1] == '/';
    const char* const name = record + 1 + (closing ? 1 : 0);
    const unsigned candidate = candidates_[KeyAt(name)];
    const std::size_t tag = candidate >> 8;
    const std::size_t length = candidate & 0xFF;  // the tag text after "<", 0 for no candidate
    uint64_t word;
    std::memcpy(&word, name, 8);
    const char* const textEnd = name + length;
    const bool confirmed = record[0] == '<' && length != 0 &&
                           ((word ^ texts_[tag]) & masks_[tag]) == 0 && textEnd[0] != '<' &&
                           textEnd[1] != '<';
    if (!confirmed) {
      stuck = true;
      return false;
    }
    ++counts[2 * tag + (closing ? 1 : 0)];
    at = static_cast<std::size_t>(textEnd - data) + 2;
    return true;
  }

  // By tag: the text after "<", zero padded, in memory order, and a mask of
  // 0xFF over its bytes.
  std::array<uint64_t, TagListCount> texts_{};
  std::array<uint64_t, TagListCount> masks_{};
  // By the two bytes after "<": tag << 8 | its text length, 0 for no tag.
  std::array<uint16_t, 65536> candidates_{};
};

}  // namespace

TCheckResult CheckRecords(std::string_view bytes) {
  static const TFastWalk fast;
  TCheckResult result;
  std::size_t at = 0;
  while (at < bytes.size()) {
    at = fast.Walk(bytes, at, result);
    if (at < bytes.size() && !ExactStep(bytes, at, result)) return result;
  }
  return result;
}

TCheckResult CheckRecordsStepByStep(std::string_view bytes) {
  TCheckResult result;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (!ExactStep(bytes, at, result)) return result;
  }
  return result;
}
