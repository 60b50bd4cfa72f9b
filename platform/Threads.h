// Threads: start one, wait for it, release it, and raise a thread's priority.
#pragma once

#include <cstdint>

namespace plat {

using ThreadRoutine = uint32_t (*)(void* parameter);
struct ThreadRecord;
using ThreadHandle = ThreadRecord*;

// Starts a thread that runs routine(parameter) at once; null when the
// thread cannot be started.
ThreadHandle StartThread(ThreadRoutine routine, void* parameter);

// Blocks, without a time-out, until the thread has ended.
void WaitForThread(ThreadHandle thread);

// Releases a thread handle after WaitForThread.
void CloseThread(ThreadHandle thread);

// A handle that names the calling thread; it is never waited for or closed.
ThreadHandle CurrentThread();

// Puts the thread at the highest priority of the normal class that the
// process may set; the result is not reported.
void SetTimeCriticalPriority(ThreadHandle thread);

}  // namespace plat
