#include "shell/headless/headless_shell.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "commands/call_parser.h"
#include "core/json_encode.h"
#include "core/encoding.h"
#include "core/files.h"
#include "core/process.h"

namespace tessaly {
namespace {

std::string id_text(const nlohmann::json& id) { return json_text(id); }

std::string error_line(const nlohmann::json& id, std::string_view text) {
  return "{\"id\":" + id_text(id) + ",\"err\":" + json_text(nlohmann::json(std::string(text))) + "}";
}

}  // namespace

HeadlessShell::HeadlessShell(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {}

void HeadlessShell::write_line(const std::string& line) {
  std::lock_guard lock(out_mutex_);
  const std::string data = line + "\n";
  // A reader that went away has nothing left to be told.
  (void)write_all(out_fd_, data);
}

void HeadlessShell::write_raw_reply(const std::string& id, const Bytes& bytes) {
  // Three bytes make four characters: whole groups in every piece but the last.
  constexpr std::size_t kPiece = 3u << 20;
  std::lock_guard lock(out_mutex_);
  // A reader that went away has nothing left to be told.
  if (!write_all(out_fd_, "{\"id\":" + id + ",\"raw\":\"")) return;
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    if (!write_all(out_fd_, encode_base64(std::span(bytes).subspan(at, n)))) return;
  }
  (void)write_all(out_fd_, std::string_view("\"}\n"));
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
  auto parsed = parse_call(line);
  ++outstanding_;
  if (!parsed) {
    dispatcher.in_turn([this, error = std::move(parsed.error())] {
      --outstanding_;
      write_line(error_line(error.id, error.text));
    });
    return;
  }
  nlohmann::json id = std::move(parsed->id);
  Call call = std::move(parsed->call);
  const std::string name = call.cmd;
  Responder respond = [this, id](Reply reply) {
    --outstanding_;
    switch (reply.kind) {
      case Reply::Kind::json:
        // Ready JSON text from a body may be laid out over several lines; a
        // line break can stand only between tokens, where a space does too.
        std::replace_if(
            reply.json.begin(), reply.json.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
        write_line("{\"id\":" + id_text(id) + ",\"ok\":" + reply.json + "}");
        break;
      case Reply::Kind::raw:
        write_raw_reply(id_text(id), reply.raw);
        break;
      case Reply::Kind::error:
        write_line(error_line(id, reply.error));
        break;
    }
  };
  if (!dispatcher.dispatch(std::move(call), std::move(respond))) {
    dispatcher.in_turn([this, id = std::move(id), name] {
      --outstanding_;
      write_line("{\"id\":" + id_text(id) +
                 ",\"unhandled\":" + json_text(nlohmann::json(command_not_found_text(name))) + "}");
    });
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
          post_to_main([this, &dispatcher] {
            ++outstanding_;
            dispatcher.in_turn([this] {
              --outstanding_;
              write_line(error_line(nullptr, "The line is longer than 256 MiB."));
            });
          });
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
  std::thread reader;
  try {
    reader = std::thread([this, &dispatcher] { read_input(dispatcher); });
  } catch (const std::system_error& e) {
    exit_thread_not_started("the input reader thread", e);
  }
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
