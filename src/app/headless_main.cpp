// tessaly-headless: the application with no window. Standard input carries
// calls, standard output replies and events (see shell/headless/headless_shell.h).
#include <csignal>
#include <unistd.h>

#include <utility>

#include "ai/bridge_socket.h"
#include "ai/client_settings.h"
#include "app/application.h"
#include "commands/dispatcher.h"
#include "shell/headless/headless_shell.h"

int main() {
  // A reader that went away must not kill the process in the middle of a
  // write to the library.
  std::signal(SIGPIPE, SIG_IGN);

  tessaly::ApplicationHooks hooks;
  hooks.refresh_ai_clients = [] { tessaly::refresh_mcp_clients(); };
  hooks.start_ai_bridge = tessaly::start_mcp_bridge;
  tessaly::Application application(std::move(hooks));
  tessaly::HeadlessShell shell(STDIN_FILENO, STDOUT_FILENO);
  shell.set_restart([&application](tessaly::HeadlessShell& self) { application.restart(self); });

  auto started = application.start(shell);
  if (!started) {
    // A key failure and a setup failure end the same way here: there is no
    // dialog, the message is the fatal line.
    shell.write_fatal(started.error().message);
    return 1;
  }
  shell.write_ready(shell.locked.has_value());

  tessaly::Dispatcher dispatcher(shell);
  const int status = shell.serve(dispatcher);
  application.shut_down(shell);
  return status;
}
