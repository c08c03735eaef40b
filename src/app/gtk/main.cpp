// The desktop application `tessaly`: the process is prepared, the shell runs
// the library's start-up in its setup step and serves the page's calls.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/application.h"
#include "commands/dispatcher.h"
#include "readers/recognition/recognition_server.h"
#include "shell/gtk/shell.h"

namespace {

// Descriptors 0 to 2 closed at start would be reused by the first files the
// library opens, and a stray message could then land in the database.
void prepare_process() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd < 0) std::abort();
      if (null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
  // A peer that hangs up gives a write error, not the end of the process.
  signal(SIGPIPE, SIG_IGN);
  prctl(PR_SET_NAME, "main");
}

}  // namespace

int main(int argc, char** argv) {
  prepare_process();
  // While the process has one thread: the toolkit starts threads of its own.
  // Without the server, text is recognised in this process.
  (void)tessaly::start_recognition_server();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Tessaly needs a graphical session: no display could be opened.\n");
    return 1;
  }

  tessaly::Application application;
  std::unique_ptr<tessaly::Dispatcher> dispatcher;

  tessaly::ShellOptions options;
  options.setup = [&](tessaly::GtkShell& shell) -> tessaly::Status {
    // The tray comes first: a desktop that cannot build it ends the start.
    if (auto tray = shell.build_tray(); !tray) return tray;
    auto started = application.start(shell);
    if (!started) {
      if (started.error().code == tessaly::ErrorCode::key_unavailable) {
        shell.fail_with_key_error(started.error().text);
        return tessaly::ok();
      }
      return tessaly::fail(started.error());
    }
    dispatcher = std::make_unique<tessaly::Dispatcher>(shell);
    shell.set_commands(
        [&](tessaly::Call call, tessaly::Responder respond) {
          return dispatcher->dispatch(std::move(call), std::move(respond));
        },
        [&](std::function<void()> answer) { dispatcher->in_turn(std::move(answer)); });
    return tessaly::ok();
  };
  options.restart = [&](tessaly::GtkShell& shell) { application.restart(shell); };

  tessaly::GtkShell shell(std::move(options));
  int status = shell.run(argc, argv);
  // The dispatcher's workers may still hold the handle; they go first.
  dispatcher.reset();
  application.shut_down(shell);
  return status;
}
