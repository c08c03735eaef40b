#include "commands/dispatcher.h"

#include "commands/command_groups.h"
#include "commands/command_table.h"
#include "commands/reply_once.h"
#include "commands/worker_pool.h"

namespace tessaly {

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
  reading_workers().post([table = impl_->table, entry, app, call = std::move(call),
                          reply = ReplyOnce(std::move(name), std::move(on_main))]() mutable {
    entry->run(*app, call, reply);
  });
  return true;
}

std::vector<std::string> Dispatcher::command_names() const { return impl_->table->names(); }

}  // namespace tessaly
