/*
 * Asks Win32 for the counts: threads from a snapshot filtered by owner, handles from the process
 * itself; either function gives -1 on failure.
 */
#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include "OwnProcess.h"

int OwnThreadCount() {
  // A thread snapshot covers the whole system, hence the owner test in the loop.
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry;
  // Thread32First fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  }
  CloseHandle(snapshot);
  return count;
}

int OwnHandleCount() {
  DWORD count = 0;
  return GetProcessHandleCount(GetCurrentProcess(), &count) ? static_cast<int>(count) : -1;
}
