// POSIX start-up: a write to a closed pipe fails with EPIPE (and so is
// reported like any other failed write) instead of killing the process.
#include <csignal>

#include "../Startup.h"

namespace plat {

void StartPlatform() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace plat
