#include "commands/dispatcher.h"

#include <chrono>
#include <deque>
#include <optional>
#include <thread>

#include "commands/command_groups.h"
#include "commands/command_table.h"
#include "commands/reply_once.h"
#include "commands/worker_pool.h"

namespace tessaly {
namespace {

// What a reading task sees of the application. The managed state is copied
// on the main thread when the call starts, so a worker never reads the
// shell's handle while the main thread may be changing it (shut-down,
// restart); events and restart go back to the main thread.
class TaskHandle final : public AppHandle {
 public:
  explicit TaskHandle(AppHandle& app) : app_(app) {
    store = app.store;
    locked = app.locked;
    credentials = app.credentials;
    secrets = app.secrets;
  }

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    app_.post_to_main([&app = app_, event = std::string(event), payload] { app.emit(event, payload); });
  }
  void post_to_main(std::function<void()> fn) override { app_.post_to_main(std::move(fn)); }
  [[noreturn]] void restart() override {
    app_.post_to_main([&app = app_] { app.restart(); });
    // The main thread replaces the process; this worker waits for that.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }

 private:
  AppHandle& app_;
};

bool overlapping(RunOn run_on) {
  return run_on == RunOn::main_thread_overlapping || run_on == RunOn::workers_overlapping;
}

bool reading_task(RunOn run_on) { return run_on == RunOn::workers || run_on == RunOn::recognition_workers; }

}  // namespace

// The calls in the order they came: those not started yet, and the answers
// not yet let go. Main thread only; tasks in flight hold it and post their
// answers to it.
//
// A call waits to start while a call before it waits, or, when it runs in
// place, while an overlapping call started before it has not been answered.
// An answer leaves once every answer before it has left. Reading tasks start
// in their turn too, but answer on their own.
class Dispatcher::Line : public std::enable_shared_from_this<Line> {
 public:
  Line(AppHandle& app, CommandTable table)
      : app_(app), table_(std::make_shared<const CommandTable>(std::move(table))), main_(std::this_thread::get_id()) {}

  const CommandEntry* find(std::string_view name) const { return table_->find(name); }

  void add(const CommandEntry* entry, Call call, Responder respond) {
    Waiting next{entry, std::move(call), nullptr, {}};
    if (reading_task(entry->run_on)) {
      next.respond = std::move(respond);
    } else {
      next.turn = std::make_shared<Turn>();
      next.turn->respond = std::move(respond);
      turns_.push_back(next.turn);
    }
    if (waiting_.empty() && can_start(next))
      start(std::move(next));
    else
      waiting_.push_back(std::move(next));
  }

  void add_own(std::function<void()> answer) {
    auto turn = std::make_shared<Turn>();
    turn->own = std::move(answer);
    turns_.push_back(std::move(turn));
    release();
  }

 private:
  struct Turn {
    // The shell's channel, or the shell's own answer.
    Responder respond;
    std::function<void()> own;
    std::optional<Reply> reply;
    bool ready() const { return own || reply; }
  };
  struct Waiting {
    const CommandEntry* entry;
    Call call;
    // None for a reading task, which answers through respond.
    std::shared_ptr<Turn> turn;
    Responder respond;
  };

  bool can_start(const Waiting& call) const { return call.entry->run_on != RunOn::main_thread || overlapping_ == 0; }

  void start(Waiting call) {
    const CommandEntry& entry = *call.entry;
    const bool overlaps = overlapping(entry.run_on);
    if (overlaps) ++overlapping_;
    if (entry.run_on == RunOn::main_thread || entry.run_on == RunOn::main_thread_overlapping) {
      // A call that may keep the main thread (a prompt) first lets the
      // calls queued before it in the same message start.
      if (entry.run_on == RunOn::main_thread) wake_held_workers();
      ReplyOnce reply(call.call.cmd, answer_in_turn(call.turn, overlaps));
      entry.run(app_, call.call, reply);
      return;
    }
    // On a pool: the whole call moves to a worker, and the answer comes back
    // to the main thread, where the shell's reply channels live.
    Responder respond;
    if (call.turn) {
      respond = answer_in_turn(call.turn, overlaps);
    } else {
      respond = [&app = app_, on_main = std::move(call.respond)](Reply reply) {
        app.post_to_main([on_main, reply = std::move(reply)]() mutable { on_main(std::move(reply)); });
      };
    }
    std::string name = call.call.cmd;
    WorkerPool& pool = entry.run_on == RunOn::recognition_workers ? recognition_workers() : reading_workers();
    pool.post([table = table_, &entry, state = std::make_unique<TaskHandle>(app_), call = std::move(call.call),
               reply = ReplyOnce(std::move(name), std::move(respond))]() mutable { entry.run(*state, call, reply); });
  }

  // The channel a call in line answers through, from whichever thread.
  Responder answer_in_turn(std::shared_ptr<Turn> turn, bool overlaps) {
    return [line = shared_from_this(), turn = std::move(turn), overlaps](Reply reply) mutable {
      if (std::this_thread::get_id() == line->main_) {
        line->answered(*turn, std::move(reply), overlaps);
        return;
      }
      AppHandle& app = line->app_;
      app.post_to_main([line = std::move(line), turn = std::move(turn), overlaps, reply = std::move(reply)]() mutable {
        line->answered(*turn, std::move(reply), overlaps);
      });
    };
  }

  void answered(Turn& turn, Reply reply, bool overlaps) {
    turn.reply = std::move(reply);
    if (overlaps) --overlapping_;
    release();
    start_waiting();
  }

  // Lets go of the answers at the front of the line that are ready. A shell
  // that answers inside another answer adds to the line; the outer loop
  // takes it.
  void release() {
    if (releasing_) return;
    releasing_ = true;
    while (!turns_.empty() && turns_.front()->ready()) {
      auto turn = std::move(turns_.front());
      turns_.pop_front();
      if (turn->own)
        turn->own();
      else
        turn->respond(std::move(*turn->reply));
    }
    releasing_ = false;
  }

  void start_waiting() {
    if (starting_) return;
    starting_ = true;
    while (!waiting_.empty() && can_start(waiting_.front())) {
      Waiting next = std::move(waiting_.front());
      waiting_.pop_front();
      start(std::move(next));
    }
    starting_ = false;
  }

  AppHandle& app_;
  // Shared with the tasks, which may outlive a dispatch.
  const std::shared_ptr<const CommandTable> table_;
  const std::thread::id main_;
  std::deque<std::shared_ptr<Turn>> turns_;
  std::deque<Waiting> waiting_;
  // Overlapping calls started and not yet answered.
  std::size_t overlapping_ = 0;
  bool releasing_ = false;
  bool starting_ = false;
};

Dispatcher::Dispatcher(AppHandle& app) : Dispatcher(app, build_command_table()) {}

Dispatcher::Dispatcher(AppHandle& app, CommandTable table) : line_(std::make_shared<Line>(app, std::move(table))) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch(Call call, Responder respond) {
  const CommandEntry* entry = line_->find(call.cmd);
  if (!entry) return false;
  line_->add(entry, std::move(call), std::move(respond));
  return true;
}

void Dispatcher::in_turn(std::function<void()> answer) { line_->add_own(std::move(answer)); }

}  // namespace tessaly
