#pragma once
// The helper programs of a benchmark (an image drawn by convert, the peer
// indexer, a query script): started with their standard streams where the
// benchmark wants them, waited for, or run with their output thrown away.
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace tessaly::bench {

// A child with standard input, output and error on in, out and err (-1:
// /dev/null for input, this process's own for the others); args[0] is the
// program's path. The process id, or 0 with the reason in *error.
inline pid_t spawn_with_streams(const std::vector<std::string>& args, int in, int out, int err, int* error) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0)
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  *error = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return *error == 0 ? pid : 0;
}

// The child's exit status, or 128 and the signal that ended it.
inline int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// True when the program ran and ended with status 0.
inline bool run_quietly(const std::vector<std::string>& args) {
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int error = 0;
  const pid_t pid = spawn_with_streams(args, -1, null_fd, null_fd, &error);
  if (null_fd >= 0) ::close(null_fd);
  return pid != 0 && wait_for(pid) == 0;
}

}  // namespace tessaly::bench
