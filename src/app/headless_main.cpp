// tessaly-headless: the application with no window. Standard input carries
// calls, standard output replies and events (see shell/headless/headless_shell.h).
#include <csignal>
#include <unistd.h>

#include "app/application.h"
#include "commands/dispatcher.h"
#include "readers/recognition/recognition_server.h"
#include "shell/headless/headless_shell.h"

int main() {
  // First, while the process has one thread; without it, text is recognised
  // in this process.
  (void)tessaly::start_recognition_server();
  // A reader that went away must not kill the process in the middle of a
  // write to the library.
  std::signal(SIGPIPE, SIG_IGN);

  tessaly::Application application;
  tessaly::HeadlessShell shell(STDIN_FILENO, STDOUT_FILENO);
  shell.set_restart([&application](tessaly::HeadlessShell& self) { application.restart(self); });

  auto started = application.start(shell);
  if (!started) {
    // A key failure and a setup failure end the same way here: there is no
    // dialog, the message is the fatal line.
    shell.write_fatal(started.error().text);
    return 1;
  }
  shell.write_ready(shell.locked.has_value());

  tessaly::Dispatcher dispatcher(shell);
  const int status = shell.serve(dispatcher);
  application.shut_down(shell);
  return status;
}
