// Opening an input file on POSIX: read-only and without blocking (a FIFO is
// refused, not waited on), kept only when fstat finds a regular file.
#include "../RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "../SystemError.h"

namespace plat {

intptr_t OpenRegularFile(const std::string& path, TSharing, std::string& problem) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    problem = SystemErrorText(static_cast<unsigned long>(errno));
    return NoFile;
  }
  struct stat status {};
  const bool known = fstat(fd, &status) == 0;
  if (!known || !S_ISREG(status.st_mode)) {
    problem = known ? NotRegular : SystemErrorText(static_cast<unsigned long>(errno));
    ::close(fd);
    return NoFile;
  }
  return fd;
}

void CloseFile(intptr_t file) { ::close(static_cast<int>(file)); }

}  // namespace plat
