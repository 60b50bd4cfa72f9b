// Thread creation that fails on request, for the counter suite's calls
// with thread creation failing: pthread_create, which std::thread and
// plat::StartThread (platform/posix) both use, interposed in the suite's
// executable, returns EAGAIN while failing is on. Only on Linux builds
// without sanitizers (which interpose pthread_create themselves); elsewhere
// threads always start. Not here: the cases (CounterSuite.cpp).
#pragma once

// Whether thread creation can be made to fail in this build.
bool ThreadStartsCanFail();

// Switches the failing on or off for every thread of the process.
void SetThreadStartsFail(bool failing);
