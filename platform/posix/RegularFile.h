// The one rule for opening an input file on POSIX, shared by TagBench's file
// stream and TagData's readers: opened read-only without blocking (a FIFO is
// refused, not waited on), then kept only when fstat finds a regular file.
#pragma once

namespace plat {

// The descriptor of path opened for reading, or -1: errno says why the open
// failed, or is 0 when path names something other than a regular file.
int OpenRegularFile(const char* path);

}  // namespace plat
