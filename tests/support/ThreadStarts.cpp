// The interposed pthread_create. The contract: ThreadStarts.h.
#include "ThreadStarts.h"

#include "Sanitizers.h"

#if defined(__linux__) && !defined(TB_SANITIZED)
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> failing{false};
}

bool ThreadStartsCanFail() { return true; }

void SetThreadStartsFail(bool on) { failing.store(on); }

// The executable's definition comes first for the shared libraries too
// (the C++ run-time library's std::thread), as they link to it.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* parameter) noexcept {
  if (failing.load(std::memory_order_relaxed)) return EAGAIN;
  using TCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<TCreate>(dlsym(RTLD_NEXT, "pthread_create"));
  return real(thread, attributes, routine, parameter);
}
#else
bool ThreadStartsCanFail() { return false; }

void SetThreadStartsFail(bool) {}
#endif
