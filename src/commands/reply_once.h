#pragma once
// The reply channel of one call. It is answered exactly once: a second answer
// is a fault in the program and ends the process; a channel that is dropped
// unanswered (a task that died, a path that forgot to reply) rejects the
// call with a text instead of leaving the front end waiting for ever.
#include <string>

#include "commands/dispatcher.h"

namespace tessaly {

class ReplyOnce {
 public:
  ReplyOnce(std::string command, Responder respond);
  ReplyOnce(ReplyOnce&& other) noexcept;
  ReplyOnce& operator=(ReplyOnce&&) = delete;
  ReplyOnce(const ReplyOnce&) = delete;
  ~ReplyOnce();

  void send(Reply reply);
  bool answered() const { return answered_; }
  const std::string& command() const { return command_; }

 private:
  std::string command_;
  Responder respond_;
  bool answered_ = false;
};

// The text a call gets when its channel was dropped unanswered.
std::string unanswered_text(std::string_view command);

}  // namespace tessaly
