// Error objects and the default report of an error that escapes.
#include "../Errors.h"

#include <new>
#include <utility>

#include "../Console.h"

namespace plat {

// Carries a failure from RaiseError, which throws it, to RunReportingErrors, which turns it into
// one printed line and the status 1. Exceptions of the standard library are wrapped as an
// Exception there, so DescribeError words them the same way.
Exception::Exception(ErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {}

void RaiseError(ErrorKind kind, std::string message) { throw Exception(kind, std::move(message)); }

// The kind's name as it appears in the description of an escaping error.
static const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::FileOpen:
      return "File open error";
    case ErrorKind::OutOfMemory:
      return "Out of memory error";
    case ErrorKind::InputOutput:
      return "Input/output error";
    case ErrorKind::General:
      break;
  }
  return "Error";
}

// An OutOfMemory error with the message "Out of memory" reads "Out of memory error: Out of
// memory".
std::string DescribeError(const Exception& error) {
  return std::string(ErrorKindName(error.Kind())) + ": " + error.Message();
}

static int ReportEscapedError(const Exception& error) {
  const std::string description = DescribeError(error);
  // Standard error is tried only when standard output refuses the line.
  if (!TryWriteLine(description)) TryWriteErrorLine(description);
  return 1;
}

int RunReportingErrors(void (*body)()) {
  try {
    body();
    return 0;
  } catch (const Exception& error) {
    return ReportEscapedError(error);
  } catch (const std::bad_alloc&) {
    // This handler must precede the one for std::exception, its base class, which would otherwise
    // report the error as General.
    return ReportEscapedError(Exception(ErrorKind::OutOfMemory, "Out of memory"));
  } catch (const std::exception& error) {
    return ReportEscapedError(Exception(ErrorKind::General, error.what()));
  }
}

}  // namespace plat
