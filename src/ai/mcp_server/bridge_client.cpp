#include "ai/mcp_server/bridge_client.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "ai/bridge_limits.h"
#include "core/deadline_io.h"
#include "core/json_text.h"
#include "core/library_layout.h"
#include "core/library_location.h"
#include "core/unique_fd.h"
#include "core/unix_address.h"

namespace tessaly::mcp {

namespace {

using deadline_io::Clock;
using deadline_io::IoEnd;

constexpr std::string_view kUnreadableText = "Tessaly's answer could not be read.";

std::string timed_out_text(std::chrono::milliseconds deadline) {
  return fmt::format("Tessaly did not answer within {} seconds.", deadline.count() / 1000);
}

}  // namespace

Result<std::filesystem::path> bridge_socket_path() {
  auto overridden = library_folder_override();
  if (!overridden) return fail(overridden.error());
  if (*overridden) return layout::mcp_socket_path(**overridden);
  auto folder = default_app_data_folder();
  if (!folder) return fail(folder.error());
  return layout::mcp_socket_path(*folder);
}

Result<nlohmann::json> SocketBridge::ask(const nlohmann::json& request) {
  if (!path_) return fail(fmt::format("Tessaly's library could not be found: {}", path_.error()));
  const auto deadline = Clock::now() + limits_.deadline;

  const std::string& path = path_->native();
  // A path too long for an address is reached through its folder, as the
  // application binds it; where the system offers no such way, neither end
  // can use the path, and the client is told why.
  auto address = unix_socket_address(*path_);
  if (!address) {
    if (address.error().os_error == ENAMETOOLONG)
      return fail(fmt::format("Tessaly can't be reached: {}. Move the library to a folder with a shorter path.",
                              bridge_path_too_long_text(path.size())));
    return fail(std::string(kNotRunningText));
  }

  // Only a socket of this user, named directly: a link there could lead the
  // questions, and the answers, to a listener of someone else's choosing.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail(std::string(kNotRunningText));
  if (S_ISLNK(st.st_mode) || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid())
    return fail(fmt::format(
        "Tessaly's socket at {} is not one Tessaly made ({}), so it is not used. Quit Tessaly, remove that file "
        "and open Tessaly again.",
        path,
        S_ISLNK(st.st_mode)     ? "it is a link"
        : !S_ISSOCK(st.st_mode) ? "it is not a socket"
                                : "it belongs to another user"));

  std::string line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (line.size() - 1 > kMaxBridgeRequestBytes) return fail(std::string(kRequestTooLongText));

  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail(fmt::format("Tessaly could not be reached: {}", std::strerror(errno)));
  // A full listen backlog answers EAGAIN at once: the bridge is busy, not
  // gone, so try again until the deadline.
  while (::connect(fd.get(), address->get(), address->size()) != 0) {
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(std::string(kNotRunningText));
    if (Clock::now() >= deadline) return fail(timed_out_text(limits_.deadline));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The path may have changed between the look and the connect: the
  // listener itself must be of this user.
  ucred peer{};
  socklen_t peer_size = sizeof peer;
  if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 || peer_size != sizeof peer ||
      peer.uid != ::geteuid())
    return fail(std::string(kNotRunningText));

  switch (deadline_io::send_all(fd.get(), line, deadline)) {
    case IoEnd::done:
      break;
    case IoEnd::timed_out:
      return fail(timed_out_text(limits_.deadline));
    default:
      return fail(std::string(kNotRunningText));
  }

  auto read = deadline_io::read_line(fd.get(), limits_.max_reply, deadline);
  switch (read.end) {
    case IoEnd::done:
    case IoEnd::closed:
      break;
    case IoEnd::timed_out:
      return fail(timed_out_text(limits_.deadline));
    case IoEnd::too_long:
      return fail("Tessaly's answer is too large to pass on.");
    default:
      return fail(std::string(kUnreadableText));
  }
  const std::string& reply = read.line;
  if (reply.empty()) return fail(std::string(kNotRunningText));

  auto parsed_reply = parse_json_text(reply, kMaxOutsideJsonDepth);
  if (!parsed_reply || !parsed_reply->is_object()) return fail(std::string(kUnreadableText));
  nlohmann::json& parsed = *parsed_reply;
  if (auto ok = parsed.find("ok"); ok != parsed.end()) return std::move(*ok);
  if (auto error = parsed.find("error"); error != parsed.end() && error->is_string())
    return fail(fmt::format("Tessaly could not answer: {}", error->get<std::string>()));
  return fail(std::string(kUnreadableText));
}

}  // namespace tessaly::mcp
