// TagTime's changes of its buffer between runs and the check of each run's
// counts. The contract: RunCheck.h. Whether the bytes are well-formed
// records is the record checker's answer (tools/RecordCheck.h), so that the
// rules of the format live in one place.
#include "RunCheck.h"

#include <cstring>
#include <string_view>

#include "Counter.h"
#include "Errors.h"
#include "Format.h"
#include "RecordCheck.h"

int SameLengthPartner(int tag) {
  const std::size_t size = std::strlen(TagList[tag]);
  for (int step = 1; step < TagListCount; ++step) {
    const int other = (tag + step) % TagListCount;
    if (std::strlen(TagList[other]) == size) return other;
  }
  return -1;
}

namespace {

struct TRecordAt {
  int Tag;  // -1 when no listed tag starts there
  bool Closing;
  uint32_t Next;  // where the next record starts
};

// The record whose "<" is at at, in bytes known to be well-formed records.
TRecordAt RecordAt(const uint8_t* data, uint32_t length, uint32_t at) {
  const bool closing = at + 1 < length && data[at + 1] == '/';
  const uint32_t name = at + 1 + (closing ? 1 : 0);
  for (int tag = 0; tag < TagListCount; ++tag) {
    const char* const text = TagList[tag] + 1;
    const auto size = static_cast<uint32_t>(std::strlen(text));
    if (size <= length - name && std::memcmp(data + name, text, size) == 0)
      return {tag, closing, name + size + 2};
  }
  return {-1, closing, length};
}

// In well-formed records every "<" starts one: the first at or after from.
uint32_t NextRecord(const uint8_t* data, uint32_t length, uint32_t from) {
  if (from >= length) return length;
  const void* const found = std::memchr(data + from, '<', length - from);
  return found != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t*>(found) - data)
                          : length;
}

bool WellFormed(const uint8_t* data, uint32_t length) {
  if (length == 0) return true;
  return CheckRecords(std::string_view(reinterpret_cast<const char*>(data), length)).WellFormed;
}

}  // namespace

std::vector<TRecordChange> PlannedChanges(const uint8_t* data, uint32_t length, uint32_t count) {
  std::vector<TRecordChange> changes;
  if (count == 0 || !WellFormed(data, length)) return changes;
  for (uint64_t part = 0; part < count; ++part) {
    const auto stop = static_cast<uint32_t>((part + 1) * length / count);
    uint32_t at = NextRecord(data, length, static_cast<uint32_t>(part * length / count));
    while (at < stop) {
      const TRecordAt record = RecordAt(data, length, at);
      const int partner = record.Tag >= 0 ? SameLengthPartner(record.Tag) : -1;
      if (!record.Closing && partner >= 0 && ReachesCount(at, length)) {
        changes.push_back({at, record.Tag, partner});
        break;
      }
      at = record.Next;
    }
  }
  return changes;
}

TRunCheck::TRunCheck(uint8_t* data, uint32_t runs) : data_(data), runs_(runs) {}

int TRunCheck::ChangeOfRun(uint32_t run) const {
  // The first run and the last count the buffer as loaded.
  if (run == 0 || run + 1 >= runs_ || changes_.empty()) return -1;
  return static_cast<int>((run - 1) % changes_.size());
}

const TRecordChange& TRunCheck::Change(int index) const {
  return changes_[static_cast<std::size_t>(index)];
}

void TRunCheck::Write(const TRecordChange& change, int tag) {
  const char* const text = TagList[tag];
  std::memcpy(data_ + change.At, text, std::strlen(text));
}

void TRunCheck::BeforeRun(uint32_t run) {
  const int wanted = ChangeOfRun(run);
  if (wanted == applied_) return;
  if (applied_ >= 0) Write(Change(applied_), Change(applied_).From);
  if (wanted >= 0) Write(Change(wanted), Change(wanted).To);
  applied_ = wanted;
}

std::string TRunCheck::BufferText(int change) const {
  if (change < 0) return "the buffer as the first run counted it";
  const TRecordChange& c = Change(change);
  return plat::Format("the buffer with %s at offset %u made %s", TagList[c.From], c.At,
                      TagList[c.To]);
}

void TRunCheck::AfterRun(uint32_t run, uint32_t length, const int32_t* counts) {
  if (run == 0) {
    length_ = length;
    std::memcpy(first_.data(), counts, sizeof first_);
    changes_ = PlannedChanges(data_, length, runs_ > 2 ? runs_ - 2 : 0);
    return;
  }
  if (length != length_) return;
  const int change = ChangeOfRun(run);
  TTagCounts expected = first_;
  if (change >= 0) {
    --expected[static_cast<std::size_t>(Change(change).From)];
    ++expected[static_cast<std::size_t>(Change(change).To)];
  }
  for (std::size_t tag = 0; tag < expected.size(); ++tag) {
    if (counts[tag] == expected[tag]) continue;
    plat::RaiseError(
        plat::ErrorKind::General,
        plat::Format("Run %u of %u counted %s = %d, expected %d (%s)", run + 1, runs_, TagList[tag],
                     counts[tag], expected[tag], BufferText(change).c_str()));
  }
}
