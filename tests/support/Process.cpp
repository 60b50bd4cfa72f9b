#include "Process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

static std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

static void RedirectOrDie(const std::string& path, int fd, int flags) {
  const int opened = ::open(path.c_str(), flags, 0644);
  if (opened < 0 || dup2(opened, fd) < 0) _exit(126);
  ::close(opened);
}

TProcessResult RunProcess(const std::vector<std::string>& command, const std::string& folder,
                          const std::string& stdoutPath) {
  char capture[] = "/tmp/tagbench-capture-XXXXXX";
  if (mkdtemp(capture) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string outPath = stdoutPath.empty() ? std::string(capture) + "/out" : stdoutPath;
  const std::string errPath = std::string(capture) + "/err";

  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    RedirectOrDie("/dev/null", STDIN_FILENO, O_RDONLY);
    RedirectOrDie(outPath, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    RedirectOrDie(errPath, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  TProcessResult result{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                        stdoutPath.empty() ? ReadWhole(outPath) : "", ReadWhole(errPath)};
  if (stdoutPath.empty()) ::unlink(outPath.c_str());
  ::unlink(errPath.c_str());
  ::rmdir(capture);
  return result;
}

std::vector<std::string> CommandFromEnvironment(const char* variable, const std::string& fallback) {
  const char* value = std::getenv(variable);
  std::istringstream words(value != nullptr && *value != '\0' ? value : fallback);
  std::vector<std::string> command;
  for (std::string word; words >> word;) command.push_back(word);
  return command;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}
