// Test support: what the test process itself holds, to see that nothing
// is left behind.
#pragma once

// Threads of this process, this one included.
int OwnThreadCount();

// Open handles (file descriptors on POSIX) of this process.
int OwnHandleCount();
