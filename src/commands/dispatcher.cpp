#include "commands/dispatcher.h"

#include <chrono>
#include <thread>

#include "commands/command_groups.h"
#include "commands/command_table.h"
#include "commands/reply_once.h"
#include "commands/worker_pool.h"

namespace tessaly {
namespace {

// What a reading task sees of the application. The managed state is copied
// on the main thread when the call is dispatched, so a worker never reads
// the shell's handle while the main thread may be changing it (shut-down,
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

}  // namespace

struct Dispatcher::Impl {
  AppHandle& app;
  // Shared with the reading tasks, which may outlive a dispatch.
  std::shared_ptr<const CommandTable> table;
};

Dispatcher::Dispatcher(AppHandle& app) : Dispatcher(app, build_command_table()) {}

Dispatcher::Dispatcher(AppHandle& app, CommandTable table)
    : impl_(std::make_unique<Impl>(Impl{app, std::make_shared<const CommandTable>(std::move(table))})) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::dispatch(Call call, Responder respond) {
  const CommandEntry* entry = impl_->table->find(call.cmd);
  if (!entry) return false;

  if (entry->run_on == RunOn::main_thread) {
    // Calls queued before it in the same message do not wait for it.
    wake_held_workers();
    ReplyOnce reply(call.cmd, std::move(respond));
    entry->run(impl_->app, call, reply);
    return true;
  }

  // A reading command: the whole call moves to a worker, and the answer comes
  // back to the main thread, where the shell's reply channels live.
  AppHandle* app = &impl_->app;
  Responder on_main = [app, respond = std::move(respond)](Reply reply) {
    app->post_to_main([respond, reply = std::move(reply)]() mutable { respond(std::move(reply)); });
  };
  std::string name = call.cmd;
  WorkerPool& pool = entry->run_on == RunOn::recognition_workers ? recognition_workers() : reading_workers();
  pool.post([table = impl_->table, entry, state = std::make_unique<TaskHandle>(*app), call = std::move(call),
             reply = ReplyOnce(std::move(name), std::move(on_main))]() mutable { entry->run(*state, call, reply); });
  return true;
}

}  // namespace tessaly
