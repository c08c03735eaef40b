/*
 * Streams an Error as its text alone, and turns an errno value into an Error that keeps the number
 * in os_error.
 */
#include "core/result.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace tessaly {

std::ostream& operator<<(std::ostream& out, const Error& e) { return out << e.text; }

Error errno_error(int err) {
  Error e(err == ENOENT ? ErrorCode::not_found : ErrorCode::io, std::strerror(err));
  e.os_error = err;
  return e;
}

}  // namespace tessaly
