#pragma once
// An application handle for command tests: the "main thread" is the test's
// own thread, which drains posted work with run_posted().
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/app_handle.h"
#include "commands/dispatcher.h"

namespace tessaly::testing {

struct RestartRequested {};

class FakeApp : public AppHandle {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    events.emplace_back(std::string(event), payload);
  }
  void post_to_main(std::function<void()> fn) override {
    {
      std::lock_guard lock(mutex_);
      posted_.push_back(std::move(fn));
    }
    wake_.notify_all();
  }
  [[noreturn]] void restart() override { throw RestartRequested{}; }

  // Runs posted work on the calling thread until `count` items ran.
  void run_posted(std::size_t count) {
    for (std::size_t done = 0; done < count; ++done) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !posted_.empty(); });
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
    }
  }

  // Runs posted work on the calling thread until done() holds; false when
  // nothing more was posted for `quiet` while it did not (a call that is
  // never answered), so such a test fails instead of hanging.
  bool run_posted_until(const std::function<bool()>& done, std::chrono::milliseconds quiet = std::chrono::seconds(30)) {
    while (!done()) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, quiet, [this] { return !posted_.empty(); })) return false;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
    }
    return true;
  }

  std::vector<std::pair<std::string, nlohmann::ordered_json>> events;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> posted_;
};

// Collects the replies of one or more calls.
struct Replies {
  std::vector<Reply> got;
  Responder responder() {
    return [this](Reply r) { got.push_back(std::move(r)); };
  }
};

inline Call json_call(std::string cmd, std::string_view body) {
  return Call{std::move(cmd), nlohmann::json::parse(body), {}};
}
inline Call raw_call(std::string cmd, Bytes bytes) { return Call{std::move(cmd), std::move(bytes), {}}; }

// A reply as one comparable text: "ok:<json>", "raw:<bytes>" or "err:<text>".
inline std::string describe(const Reply& reply) {
  switch (reply.kind) {
    case Reply::Kind::json:
      return "ok:" + reply.json;
    case Reply::Kind::raw:
      return "raw:" + std::string(reply.raw.begin(), reply.raw.end());
    case Reply::Kind::error:
      return "err:" + reply.error;
  }
  return "?";
}

}  // namespace tessaly::testing
