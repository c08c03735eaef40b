/*
 * Makes a listening stream socket one call at a time, stopping at the first call that fails and
 * naming that step.
 */
#include "core/listening_socket.h"

#include <cerrno>

namespace tessaly {

Expected<UniqueFd, ListenFailure> open_listening_socket(int family, const sockaddr* address, socklen_t length,
                                                        int backlog, std::initializer_list<SocketOption> options) {
  using Step = ListenFailure::Step;
  // errno is read straight after the failing call, before anything else can change it.
  auto failed = [](Step step) { return std::unexpected(ListenFailure{step, errno}); };
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return failed(Step::socket);
  for (const auto& option : options) {
    // Each option's value is passed as an int by address, with its size.
    if (::setsockopt(fd.get(), option.level, option.name, &option.value, sizeof option.value) != 0)
      return failed(Step::option);
  }
  if (::bind(fd.get(), address, length) != 0) return failed(Step::bind);
  if (::listen(fd.get(), backlog) != 0) return failed(Step::listen);
  return fd;
}

}  // namespace tessaly
