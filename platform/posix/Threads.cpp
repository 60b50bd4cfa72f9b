// Threads on POSIX threads. Priority uses Linux's per-thread nice value:
// the lowest nice value this process may set, never a real-time policy.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <new>

#include "../Threads.h"

namespace plat {

struct ThreadRecord {
  ThreadRoutine routine = nullptr;
  void* parameter = nullptr;
  pthread_t thread{};
  bool joined = false;
  // The thread's kernel id, known once it runs; and whether a priority raise
  // was asked before that. Either side that sees the other applies it.
  std::atomic<pid_t> kernelId{0};
  std::atomic<bool> wantsTimeCritical{false};
};

static ThreadRecord currentThreadAlias;

static pid_t CallingKernelId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// RLIMIT_NICE lets an unprivileged thread go down to nice 20 - limit.
static int LowestNiceByLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NICE, &limit) != 0) return 20;
  const rlim_t capped = std::min<rlim_t>(limit.rlim_cur, 40);
  return 20 - static_cast<int>(capped);
}

// Once nice -20 has been refused, the process is unprivileged for good:
// later raises, which run inside every timed CountTags call, skip that
// attempt and use the limit, read once.
static std::atomic<bool> niceMinus20Refused{false};

static void RaiseNice(pid_t kernelId) {
  const auto id = static_cast<id_t>(kernelId);
  if (!niceMinus20Refused.load(std::memory_order_relaxed)) {
    if (setpriority(PRIO_PROCESS, id, -20) == 0) return;
    niceMinus20Refused.store(true, std::memory_order_relaxed);
  }
  static const int lowest = LowestNiceByLimit();
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, id);
  if (errno == 0 && lowest < current) setpriority(PRIO_PROCESS, id, lowest);
}

static void* RunThread(void* argument) {
  auto* record = static_cast<ThreadRecord*>(argument);
  record->kernelId.store(CallingKernelId());
  if (record->wantsTimeCritical.load()) RaiseNice(record->kernelId.load());
  record->routine(record->parameter);
  return nullptr;
}

ThreadHandle StartThread(ThreadRoutine routine, void* parameter) {
  auto* record = new (std::nothrow) ThreadRecord;
  if (record == nullptr) return nullptr;
  record->routine = routine;
  record->parameter = parameter;
  if (pthread_create(&record->thread, nullptr, RunThread, record) != 0) {
    delete record;
    return nullptr;
  }
  return record;
}

void WaitForThread(ThreadHandle thread) {
  if (thread == nullptr || thread == &currentThreadAlias || thread->joined) return;
  pthread_join(thread->thread, nullptr);
  thread->joined = true;
}

void CloseThread(ThreadHandle thread) {
  if (thread == nullptr || thread == &currentThreadAlias) return;
  WaitForThread(thread);  // the record must outlive the thread that reads it
  delete thread;
}

ThreadHandle CurrentThread() { return &currentThreadAlias; }

void SetTimeCriticalPriority(ThreadHandle thread) {
  if (thread == nullptr) return;
  if (thread == &currentThreadAlias) {
    RaiseNice(CallingKernelId());
    return;
  }
  thread->wantsTimeCritical.store(true);
  const pid_t kernelId = thread->kernelId.load();
  if (kernelId != 0) RaiseNice(kernelId);
}

}  // namespace plat
