// Test support: the platform's threads as on a system that starts none.
// Linked instead of the real implementation (this file defines everything
// Threads.h declares, so the platform library's own is never pulled in),
// it shows what the counter does when its worker thread cannot start.
#include "Threads.h"

namespace plat {

struct ThreadRecord {};

static ThreadRecord callingThread;

ThreadHandle StartThread(ThreadRoutine, void*) { return nullptr; }

void WaitForThread(ThreadHandle) {}

void CloseThread(ThreadHandle) {}

ThreadHandle CurrentThread() { return &callingThread; }

void SetTimeCriticalPriority(ThreadHandle) {}

}  // namespace plat
