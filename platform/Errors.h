// Error objects: a kind and a formatted message, raised as C++ exceptions,
// and the default report of an error that escapes the program's body.
#pragma once

#include <exception>
#include <string>

namespace plat {

enum class ErrorKind { General, FileOpen, OutOfMemory, InputOutput };

class Exception : public std::exception {
 public:
  Exception(ErrorKind kind, std::string message);
  ErrorKind Kind() const { return kind_; }
  const std::string& Message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  ErrorKind kind_;
  std::string message_;
};

// Throws an error object of the given kind.
[[noreturn]] void RaiseError(ErrorKind kind, std::string message);

// One line naming the error's kind and its message.
std::string DescribeError(const Exception& error);

// Runs body; returns 0 when it ends normally, otherwise writes the error's
// description to standard output (and to standard error when standard
// output cannot take it) and returns 1.
int RunReportingErrors(void (*body)());

}  // namespace plat
