/*
 * Counts entries under /proc/self, one per thread or descriptor; the descriptor that lists the
 * folder is counted too.
 */
#include <filesystem>

#include "OwnProcess.h"

static int EntriesIn(const char* folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

int OwnThreadCount() { return EntriesIn("/proc/self/task"); }

int OwnHandleCount() { return EntriesIn("/proc/self/fd"); }
