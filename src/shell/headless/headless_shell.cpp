#include "shell/headless/headless_shell.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "commands/json_encode.h"
#include "shell/headless/base64.h"

namespace tessaly {
namespace {

struct TooDeep {};

std::string id_text(const nlohmann::json& id) { return json_text(id); }

std::string error_line(const nlohmann::json& id, std::string_view text) {
  return "{\"id\":" + id_text(id) + ",\"err\":" + json_text(nlohmann::json(std::string(text))) + "}";
}

std::string lower_case(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

HeadlessShell::HeadlessShell(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

void HeadlessShell::write_line(const std::string& line) {
  std::lock_guard lock(out_mutex_);
  std::string data = line + "\n";
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(out_fd_, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the reader went away; nothing left to tell it
    }
    done += static_cast<std::size_t>(n);
  }
}

void HeadlessShell::write_ready(bool locked) {
  write_line(std::string("{\"ready\":true,\"locked\":") + (locked ? "true" : "false") + "}");
}

void HeadlessShell::write_fatal(std::string_view message) {
  write_line("{\"fatal\":" + json_text(nlohmann::json(std::string(message))) + "}");
}

void HeadlessShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  write_line("{\"event\":" + json_text(nlohmann::json(std::string(event))) + ",\"payload\":" + json_text(payload) +
             "}");
}

void HeadlessShell::post_to_main(std::function<void()> fn) {
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(fn));
  }
  queue_ready_.notify_one();
}

void HeadlessShell::restart() {
  if (restart_) restart_(*this);
  std::fprintf(stderr, "restart is not available in this shell\n");
  std::abort();
}

void HeadlessShell::handle_line(std::string_view line, Dispatcher& dispatcher) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  nlohmann::json message;
  try {
    message = nlohmann::json::parse(line, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
      if (depth > kMaxDepth) throw TooDeep{};
      return true;
    });
  } catch (const nlohmann::json::exception& e) {
    // Not only parse errors: a number too large for a double (1e400) is
    // refused with an out-of-range error from the same parser.
    std::string why = e.what();
    if (auto end = why.find("] "); end != std::string::npos) why.erase(0, end + 2);
    write_line(error_line(nullptr, "The line is not JSON: " + why));
    return;
  } catch (const TooDeep&) {
    write_line(error_line(nullptr, "The line nests deeper than 128 levels."));
    return;
  }
  if (!message.is_object()) {
    write_line(error_line(nullptr, "A call must be a JSON object."));
    return;
  }

  nlohmann::json id = nullptr;
  if (auto it = message.find("id"); it != message.end()) id = *it;

  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    write_line(error_line(id, "A call needs \"cmd\", the command name as a string."));
    return;
  }
  Call call;
  call.cmd = cmd->get_ref<const std::string&>();

  if (auto raw = message.find("raw"); raw != message.end()) {
    std::optional<Bytes> bytes;
    if (raw->is_string()) bytes = decode_base64(raw->get_ref<const std::string&>());
    if (!bytes) {
      write_line(error_line(id, "\"raw\" must be a base64 string."));
      return;
    }
    call.body = std::move(*bytes);
  } else if (auto arguments = message.find("args"); arguments != message.end()) {
    call.body = std::move(*arguments);
  }

  if (auto headers = message.find("headers"); headers != message.end()) {
    bool valid = headers->is_object();
    if (valid) {
      for (const auto& [name, value] : headers->items()) {
        if (!value.is_string()) {
          valid = false;
          break;
        }
        call.headers[lower_case(name)] = value.get_ref<const std::string&>();
      }
    }
    if (!valid) {
      write_line(error_line(id, "\"headers\" must be an object of strings."));
      return;
    }
  }

  const std::string name = call.cmd;
  ++outstanding_;
  Responder respond = [this, id](Reply reply) {
    --outstanding_;
    switch (reply.kind) {
      case Reply::Kind::json:
        // Ready JSON text from a body may be laid out over several lines; a
        // line break can stand only between tokens, where a space does too.
        std::replace_if(reply.json.begin(), reply.json.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        write_line("{\"id\":" + id_text(id) + ",\"ok\":" + reply.json + "}");
        break;
      case Reply::Kind::raw:
        write_line("{\"id\":" + id_text(id) + ",\"raw\":\"" + encode_base64(reply.raw) + "\"}");
        break;
      case Reply::Kind::error: write_line(error_line(id, reply.error)); break;
    }
  };
  if (!dispatcher.dispatch(std::move(call), std::move(respond))) {
    --outstanding_;
    write_line("{\"id\":" + id_text(id) + ",\"unhandled\":" +
               json_text(nlohmann::json("command " + name + " not found")) + "}");
  }
}

void HeadlessShell::read_input(Dispatcher& dispatcher) {
  std::string pending;
  bool discarding = false;  // inside a line that was too long
  char buffer[1 << 16];
  // Lines are read ahead of the main thread, so a client may write many
  // calls before it reads a reply without both ends waiting on full pipes;
  // the lines waiting are bounded in total, a line longer than the bound
  // still being taken when it is alone.
  auto post_line = [&](std::string line) {
    const std::size_t size = line.size() + 1;
    std::unique_lock lock(queue_mutex_);
    line_handled_.wait(lock, [&] { return queued_input_ == 0 || queued_input_ + size <= kMaxQueuedInput; });
    queued_input_ += size;
    queue_.push_back([this, &dispatcher, size, line = std::move(line)] {
      handle_line(line, dispatcher);
      {
        std::lock_guard done(queue_mutex_);
        queued_input_ -= size;
      }
      line_handled_.notify_one();
    });
    lock.unlock();
    queue_ready_.notify_one();
  };
  for (;;) {
    const ssize_t n = ::read(in_fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buffer, static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      const auto newline = chunk.find('\n');
      const std::string_view part = chunk.substr(0, newline);
      if (!discarding) {
        if (pending.size() + part.size() > kMaxLine) {
          discarding = true;
          pending.clear();
          post_to_main([this] { write_line(error_line(nullptr, "The line is longer than 256 MiB.")); });
        } else {
          pending.append(part);
        }
      }
      if (newline == std::string_view::npos) break;
      if (!discarding) post_line(std::move(pending));
      pending.clear();
      discarding = false;
      chunk.remove_prefix(newline + 1);
    }
  }
  if (!discarding && !pending.empty()) post_line(std::move(pending));
  post_to_main([this] { input_ended_ = true; });
}

int HeadlessShell::serve(Dispatcher& dispatcher) {
  std::thread reader([this, &dispatcher] { read_input(dispatcher); });
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(queue_mutex_);
      queue_ready_.wait(lock, [this] { return !queue_.empty(); });
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next();
    if (input_ended_ && outstanding_ == 0) break;
  }
  reader.join();
  return 0;
}

}  // namespace tessaly
