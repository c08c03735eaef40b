#pragma once
// One way to make a listening socket and to say why there is none. Every
// server here (the AI bridge's Unix socket, the sign-in page's loopback
// listeners) makes its socket with open_listening_socket and turns a failure
// into the one text it shows; its start then returns a Result with that
// text, and only the caller decides where the text goes (standard error at
// start-up, the command's error otherwise). Nothing is reported through a
// side channel.
#include <sys/socket.h>

#include <initializer_list>

#include "core/result.h"
#include "core/unique_fd.h"

namespace tessaly {

struct SocketOption {
  int level;
  int name;
  int value;
};

// The step at which a listening socket could not be made, and its errno.
// Past bind, a socket with a path has made its file: the caller that made
// the path decides whether it goes.
struct ListenFailure {
  enum class Step { socket, option, bind, listen } step;
  int error;
};

// A stream socket of family, non-blocking and closed on exec, with options
// set in order, bound to address and listening with backlog (negative: the
// largest the system allows). Nothing stays open on failure.
Expected<UniqueFd, ListenFailure> open_listening_socket(int family, const sockaddr* address, socklen_t length,
                                                        int backlog, std::initializer_list<SocketOption> options = {});

}  // namespace tessaly
