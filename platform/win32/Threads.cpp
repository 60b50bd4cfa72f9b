// Threads with CreateThread, WaitForSingleObject (INFINITE), CloseHandle and
// SetThreadPriority (THREAD_PRIORITY_TIME_CRITICAL). The thread's routine is
// called through a WINAPI trampoline that owns the routine and parameter.
#include <windows.h>

#include <new>

#include "../Threads.h"

namespace plat {

struct ThreadRecord {
  ThreadRoutine routine = nullptr;
  void* parameter = nullptr;
  HANDLE handle = nullptr;
};

static ThreadRecord currentThreadAlias;

static DWORD WINAPI RunThread(LPVOID argument) {
  const auto* record = static_cast<const ThreadRecord*>(argument);
  return record->routine(record->parameter);
}

ThreadHandle StartThread(ThreadRoutine routine, void* parameter) {
  auto* record = new (std::nothrow) ThreadRecord;
  if (record == nullptr) return nullptr;
  record->routine = routine;
  record->parameter = parameter;
  record->handle = CreateThread(nullptr, 0, RunThread, record, 0, nullptr);
  if (record->handle == nullptr) {
    delete record;
    return nullptr;
  }
  return record;
}

void WaitForThread(ThreadHandle thread) {
  if (thread == nullptr || thread == &currentThreadAlias) return;
  // The caller's frame holds what the thread writes: never return before it ended.
  while (WaitForSingleObject(thread->handle, INFINITE) != WAIT_OBJECT_0) {
  }
}

void CloseThread(ThreadHandle thread) {
  if (thread == nullptr || thread == &currentThreadAlias) return;
  WaitForThread(thread);  // the record must outlive the thread that reads it
  CloseHandle(thread->handle);
  delete thread;
}

ThreadHandle CurrentThread() { return &currentThreadAlias; }

void SetTimeCriticalPriority(ThreadHandle thread) {
  if (thread == nullptr) return;
  const HANDLE handle = thread == &currentThreadAlias ? GetCurrentThread() : thread->handle;
  SetThreadPriority(handle, THREAD_PRIORITY_TIME_CRITICAL);
}

}  // namespace plat
