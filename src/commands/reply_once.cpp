#include "commands/reply_once.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace tessaly {

std::string unanswered_text(std::string_view command) {
  return fmt::format("command {} ended without an answer", command);
}

ReplyOnce::ReplyOnce(std::string command, Responder respond)
    : command_(std::move(command)), respond_(std::move(respond)) {}

ReplyOnce::ReplyOnce(ReplyOnce&& other) noexcept
    : command_(std::move(other.command_)), respond_(std::move(other.respond_)), answered_(other.answered_) {
  other.answered_ = true;  // the moved-from shell owes nothing
}

ReplyOnce::~ReplyOnce() {
  if (!answered_ && respond_) {
    answered_ = true;
    respond_(Reply::err(unanswered_text(command_)));
  }
}

void ReplyOnce::send(Reply reply) {
  if (answered_) {
    // A second answer means two paths think they own the call; carrying on
    // would hand the front end a reply for a call it no longer waits for.
    std::fprintf(stderr, "command %s answered twice\n", command_.c_str());
    std::abort();
  }
  answered_ = true;
  if (respond_) respond_(std::move(reply));
}

}  // namespace tessaly
