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
#include <variant>

#include "commands/dispatcher.h"
#include "secrets/credential_store.h"
#include "secrets/named_secrets.h"
#include "shell/gtk/shell.h"
#include "store/startup.h"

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

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

int main(int argc, char** argv) {
  prepare_process();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "Tessaly needs a graphical session: no display could be opened.\n");
    return 1;
  }

  auto credentials = tessaly::make_secret_service_store();
  std::unique_ptr<tessaly::NamedSecrets> secrets;
  std::unique_ptr<tessaly::Dispatcher> dispatcher;

  tessaly::ShellOptions options;
  options.setup = [&](tessaly::GtkShell& shell) -> tessaly::Status {
    if (auto tray = shell.build_tray(); !tray) return tray;
    tessaly::StartupOptions startup;
    startup.credentials = credentials.get();
    startup.app_data_folder = tessaly::default_app_data_folder;
    auto outcome = tessaly::start_library(startup);
    if (!outcome) return tessaly::fail(outcome.error());
    bool key_failed = false;
    std::visit(Overloaded{
                   [&](std::shared_ptr<tessaly::Store>& store) { shell.store = std::move(store); },
                   [&](tessaly::LockedLibrary& locked) { shell.locked = std::move(locked); },
                   [&](tessaly::KeyFailure& failure) {
                     key_failed = true;
                     shell.fail_with_key_error(failure.message);
                   },
               },
               *outcome);
    if (key_failed) return tessaly::ok();
    shell.credentials = credentials.get();
    secrets = std::make_unique<tessaly::NamedSecrets>(*credentials);
    shell.secrets = secrets.get();
    dispatcher = std::make_unique<tessaly::Dispatcher>(shell);
    shell.set_commands([&](tessaly::Call call, tessaly::Responder respond) {
      return dispatcher->dispatch(std::move(call), std::move(respond));
    });
    return tessaly::ok();
  };
  tessaly::GtkShell shell(std::move(options));
  int status = shell.run(argc, argv);
  dispatcher.reset();
  return status;
}
