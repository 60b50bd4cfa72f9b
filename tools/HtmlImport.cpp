#include "HtmlImport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// The whole document; Problem says why it could not be read. A FIFO or a
// device is refused before anything is read from it, so nothing blocks.
THtmlRecords ReadDocument(const std::filesystem::path& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || fstat(fd, &status) != 0) {
    const std::string problem = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return {{}, "cannot read: " + problem};
  }
  if (!S_ISREG(status.st_mode)) {
    ::close(fd);
    return {{}, "not a regular file"};
  }
  text.resize(static_cast<std::size_t>(status.st_size));
  std::size_t got = 0;
  for (;;) {
    if (got == text.size()) text.resize(text.size() + (1 << 16));  // the file grew
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string problem = std::strerror(errno);
      ::close(fd);
      return {{}, "cannot read: " + problem};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return {};
}

// In order of the documents: each slot is filled by a worker and emptied by
// the caller. Workers run ahead of the caller (past a large document that
// one of them is still parsing) while the records waiting for the caller
// stay below WaitingBytes, so memory never holds the whole import.
class TOrderedResults {
 public:
  static constexpr std::size_t Window = 4096;              // documents
  static constexpr std::size_t WaitingBytes = 256u << 20;  // of records

  explicit TOrderedResults(std::size_t count) : count_(count) {}

  // The next document for a worker, or nothing when all are taken.
  std::optional<std::size_t> Claim() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return next_ >= count_ || (next_ < taken_ + Window && waiting_ < WaitingBytes);
    });
    if (next_ >= count_) return std::nullopt;
    slots_.emplace_back();
    return next_++;
  }
  void Fill(std::size_t index, THtmlRecords&& result) {
    std::lock_guard lock(mutex_);
    waiting_ += result.Records.size();
    slots_[index - taken_] = std::move(result);
    changed_.notify_all();
  }
  // No document is handed out any more; those under way still finish.
  void Stop() {
    std::lock_guard lock(mutex_);
    count_ = std::min(count_, next_);
    changed_.notify_all();
  }
  THtmlRecords Take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !slots_.empty() && slots_.front().has_value(); });
    THtmlRecords result = std::move(*slots_.front());
    slots_.pop_front();
    waiting_ -= result.Records.size();
    ++taken_;
    changed_.notify_all();
    return result;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<THtmlRecords>> slots_;  // documents taken_ .. next_ - 1
  std::size_t count_;
  std::size_t next_ = 0;
  std::size_t taken_ = 0;
  std::size_t waiting_ = 0;  // bytes of records filled but not taken
};

}  // namespace

void ImportHtmlDocuments(
    const std::vector<std::filesystem::path>& documents, unsigned threads,
    const std::function<void(std::size_t index, THtmlRecords&& result)>& take) {
  TOrderedResults results(documents.size());
  auto work = [&] {
    std::string text;
    while (const std::optional<std::size_t> index = results.Claim()) {
      THtmlRecords result = ReadDocument(documents[*index], text);
      if (result.Problem.empty()) result = HtmlToRecords(text);
      results.Fill(*index, std::move(result));
    }
  };
  std::vector<std::thread> workers;
  const std::size_t count =
      std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(documents.size(), 1));
  for (std::size_t i = 0; i < count; ++i) workers.emplace_back(work);
  try {
    for (std::size_t i = 0; i < documents.size(); ++i) take(i, results.Take());
  } catch (...) {
    results.Stop();  // the caller failed (say, a full disk): no thread is left running
    for (std::thread& worker : workers) worker.join();
    throw;
  }
  for (std::thread& worker : workers) worker.join();
}

#if TAGDATA_HAVE_GUMBO

#include <gumbo.h>
#include <time.h>

#include <cctype>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>

#include "RecordFormat.h"
#include "uConsts.h"

namespace {

// What one parse may use: the bytes gumbo asks for in all (its freed blocks
// are not reused) and the thread's processor time. A plain document takes a
// fraction of both; deep nesting makes the tree builder's scope searches
// quadratic, and these limits end such a parse.
constexpr std::size_t BudgetBaseBytes = 256u << 20;
constexpr std::size_t BudgetBytesPerByte = 64;
constexpr double BudgetBaseSeconds = 1.0;
constexpr double BudgetSecondsPerMiB = 1.0;

double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Memory for one parse: blocks carved from large chunks, all released at
// once afterwards, which also spares the parser's recursive release of the
// tree. When the budget runs out the allocator jumps back out of the parser
// (plain C code holding nothing but this arena's memory).
struct TParseArena {
  struct TChunk {
    TChunk* Next;
    std::size_t Size;
    std::size_t Used;
  };
  static constexpr std::size_t ChunkBytes = 1 << 20;

  std::jmp_buf Escape;
  const char* Refusal = nullptr;
  TChunk* Chunks = nullptr;
  std::size_t BytesLeft = 0;
  double Deadline = 0;
  unsigned CallsSinceClock = 0;

  ~TParseArena();
};

// Chunks of the standard size that a thread's parses pass on to the next:
// memory given back to the system and asked for again costs page faults and,
// with threads, the other core's address translations.
struct TSpareChunks {
  static constexpr std::size_t Limit = 64;
  TParseArena::TChunk* Head = nullptr;
  std::size_t Count = 0;

  TParseArena::TChunk* Take() {
    TParseArena::TChunk* chunk = Head;
    if (chunk != nullptr) {
      Head = chunk->Next;
      --Count;
    }
    return chunk;
  }
  void Give(TParseArena::TChunk* chunk) {
    if (chunk->Size != TParseArena::ChunkBytes || Count == Limit) {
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

TParseArena::~TParseArena() {
  while (Chunks != nullptr) {
    TChunk* next = Chunks->Next;
    SpareChunks.Give(Chunks);
    Chunks = next;
  }
}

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
  TParseArena::TChunk* chunk = arena.Chunks;
  if (chunk == nullptr || chunk->Size - chunk->Used < size) {
    const std::size_t room = std::max(size, TParseArena::ChunkBytes);
    chunk = room == TParseArena::ChunkBytes ? SpareChunks.Take() : nullptr;
    if (chunk == nullptr) {
      chunk =
          static_cast<TParseArena::TChunk*>(std::malloc(sizeof(TParseArena::TChunk) + 15 + room));
    }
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

// Index in TagList of a gumbo tag, or -1.
int ListedTag(GumboTag tag) {
  const std::string_view name = gumbo_normalized_tagname(tag);
  if (name.empty()) return -1;
  for (int i = 0; i < TagListCount; ++i) {
    const std::string_view text(TagList[i]);
    if (text.substr(1, text.size() - 2) == name) return i;
  }
  return -1;
}

// Whether the tag text in the source (such as "<IMG src=x>" or "</p>") is
// named like the element; "<image>" becomes an img element but is no <img>.
bool SourceNamed(const GumboStringPiece& tag, std::string_view name) {
  std::string_view text(tag.data, tag.length);
  std::size_t at = text.size() > 1 && text[1] == '/' ? 2 : 1;
  std::size_t end = at;
  while (end < text.size() && std::isalnum(static_cast<unsigned char>(text[end]))) ++end;
  if (end - at != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != name[i]) return false;
  }
  return true;
}

struct TTagEvent {
  unsigned Offset;
  int Tag;
  bool Closing;
};

constexpr unsigned NotFromSourceStartTag =
    GUMBO_INSERTION_BY_PARSER | GUMBO_INSERTION_IMPLIED | GUMBO_INSERTION_CONVERTED_FROM_END_TAG |
    GUMBO_INSERTION_RECONSTRUCTED_FORMATTING_ELEMENT | GUMBO_INSERTION_ADOPTION_AGENCY_CLONED;

void AddElementTags(const GumboNode& node, std::vector<TTagEvent>& events) {
  const GumboElement& element = node.v.element;
  const int tag = ListedTag(element.tag);
  if (tag < 0) return;
  const std::string_view name = gumbo_normalized_tagname(element.tag);
  if (element.original_tag.length > 0 &&
      (static_cast<unsigned>(node.parse_flags) & NotFromSourceStartTag) == 0 &&
      SourceNamed(element.original_tag, name)) {
    events.push_back({element.start_pos.offset, tag, false});
  }
  // Also "</p>" with no open p, which the parser turns into an empty p.
  if (element.original_end_tag.length > 0 && SourceNamed(element.original_end_tag, name)) {
    events.push_back({element.end_pos.offset, tag, true});
  }
}

// The tags of the tree, each source tag once, in source order. The walk
// keeps its own stack: the input sets the depth of the tree.
std::vector<TTagEvent> CollectTags(const GumboNode* root) {
  std::vector<TTagEvent> events;
  std::vector<const GumboNode*> pending{root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    pending.pop_back();
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) continue;
    AddElementTags(*node, events);
    const GumboVector& children = node->v.element.children;
    for (unsigned i = children.length; i-- > 0;)
      pending.push_back(static_cast<const GumboNode*>(children.data[i]));
  }
  std::stable_sort(events.begin(), events.end(),
                   [](const TTagEvent& a, const TTagEvent& b) { return a.Offset < b.Offset; });
  events.erase(
      std::unique(events.begin(), events.end(),
                  [](const TTagEvent& a, const TTagEvent& b) { return a.Offset == b.Offset; }),
      events.end());
  return events;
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

bool HtmlImportAvailable() { return true; }

THtmlRecords HtmlToRecords(std::string_view html) {
  TParseArena arena;
  const std::size_t mib = html.size() >> 20;
  const std::size_t bytes = BudgetBaseBytes + BudgetBytesPerByte * html.size();
  const double seconds = BudgetBaseSeconds + BudgetSecondsPerMiB * static_cast<double>(mib + 1);
  arena.BytesLeft = bytes;
  arena.Deadline = ThreadSeconds() + seconds;
  GumboOptions options = kGumboDefaultOptions;
  options.allocator = ArenaAllocate;
  options.deallocator = ArenaRelease;
  options.userdata = &arena;
  options.max_errors = 0;  // the errors are not read; each would copy the open-element stack
  const GumboOutput* output = ParseWithin(arena, options, html);
  if (output == nullptr) return {{}, RefusalText(arena.Refusal, bytes, seconds)};
  THtmlRecords result;
  for (const TTagEvent& event : CollectTags(output->root)) {
    AppendRecord(result.Records, event.Tag, event.Closing);
  }
  return result;
}

#else

bool HtmlImportAvailable() { return false; }

THtmlRecords HtmlToRecords(std::string_view) {
  return {{}, "built without the gumbo HTML5 parser"};
}

#endif
