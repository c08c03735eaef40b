/*
 * Starts other programs and restarts this one. find_on_path finds an executable, and
 * spawn_detached starts a program in its own session with a thread that reaps it. reexecute_self
 * marks inherited descriptors to close, then replaces the process with a fresh run of its own
 * binary and arguments.
 */
#include "core/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace tessaly {

namespace {

void close_on_exec_above_standard() {
  // Descriptors above standard error are marked close-on-exec rather than closed, so they stay
  // usable if execv fails.
  if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: walk the open descriptors.
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return;
  const int own = ::dirfd(dir);
  while (dirent* entry = ::readdir(dir)) {
    // The entries "." and ".." read as 0 and fall below 3; the directory's own descriptor is
    // skipped because closedir closes it.
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(dir);
}

std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  // Arguments are NUL-separated with a trailing NUL, so "tessaly\0--x\0" gives tessaly and --x.
  while (start < all.size()) {
    const std::size_t end = all.find('\0', start);
    out.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

std::optional<std::filesystem::path> find_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const auto colon = rest.find(':');
    const std::string_view entry = rest.substr(0, colon);
    // Only absolute entries count, so empty and relative ones never search the current folder.
    if (!entry.empty() && entry.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(entry) / program;
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The output of a shell may be a protocol stream (the headless shell's),
  // which a child's log must not enter.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Standard error is left inherited.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  // A copy, because posix_spawn takes non-const char pointers.
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, raw.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number rather than setting errno.
  if (error != 0) return fail(errno_error(error));

  // The child is waited on so it does not linger as a zombie; a wait cut short by EINTR is
  // retried.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ok();
}

void reexecute_self() {
  std::vector<std::string> arguments = own_arguments();
  if (arguments.empty()) arguments.push_back("tessaly");
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Stdio buffers are flushed first, since execv discards them.
  std::fflush(nullptr);
  close_on_exec_above_standard();
  ::execv("/proc/self/exe", argv.data());
  std::fprintf(stderr, "Tessaly could not restart: %s\n", std::strerror(errno));
  std::fflush(stderr);
  ::_exit(1);
}

// Reports which thread could not start and why, then aborts.
void exit_thread_not_started(std::string_view what, const std::exception& reason) {
  std::fprintf(stderr, "%.*s could not start: %s\n", static_cast<int>(what.size()), what.data(), reason.what());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tessaly
