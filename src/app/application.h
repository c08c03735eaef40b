#pragma once
// The application's start-up and restart, shared by the desktop and the
// headless shell. A shell owns the AppHandle (it knows how to emit events and
// reach its main thread); the Application fills that handle's managed state.
//
//   Application application;                    // Secret Service credentials
//   MyShell shell;                              // : AppHandle
//   auto started = application.start(shell);
//   if (!started) { show started.error().message; exit 1 }
//   Dispatcher dispatcher(shell);               // every command
//   ... and in MyShell::restart(): application.restart(*this);
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "commands/app_handle.h"
#include "secrets/credential_store.h"
#include "secrets/named_secrets.h"

namespace tessaly {

// Where the AI connections plug in. An empty hook does nothing, and a run
// without them is a complete run of everything else.
struct ApplicationHooks {
  // Without TESSALY_DIR, after the previous edition's move: refresh the AI
  // clients' registrations. Must not fail.
  std::function<void()> refresh_ai_clients;
  // Once the Store exists: bind the AI bridge socket in the library folder.
  // The result owns the running bridge (null when there is none); the
  // Application keeps it until shut_down, and letting go of it stops it.
  std::function<std::shared_ptr<void>(const std::shared_ptr<Store>&, const std::filesystem::path& folder)>
      start_ai_bridge;
};

struct StartFailure {
  enum class Kind {
    // The library key could not be had: the desktop shows the message in the
    // dialog "Tessaly can't open your library"; either way the process exits 1.
    key,
    // Anything else that stops the library from opening.
    setup,
  };
  Kind kind;
  std::string message;
};

class Application {
 public:
  // Credentials in the Secret Service.
  explicit Application(ApplicationHooks hooks = {});
  // Credentials of one's own (tests).
  Application(std::unique_ptr<CredentialStore> credentials, ApplicationHooks hooks = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the library start-up (folder, key, database, repairs) and fills the
  // handle: credentials and secrets always, then exactly one of store and
  // locked. Call once, on the main thread, before the first command.
  std::expected<void, StartFailure> start(AppHandle& handle);

  // The exit clean-up: stops the AI bridge, lets go of the library (the Store
  // closes when the last reading task holding it ends) and flushes standard
  // output and error.
  void shut_down(AppHandle& handle);

  // shut_down, then the running executable again with the same arguments,
  // the standard descriptors kept and every other one closed. Does not return.
  [[noreturn]] void restart(AppHandle& handle);

  CredentialStore& credentials() { return *credentials_; }
  NamedSecrets& secrets() { return *secrets_; }

 private:
  std::unique_ptr<CredentialStore> credentials_;
  std::unique_ptr<NamedSecrets> secrets_;
  ApplicationHooks hooks_;
  std::shared_ptr<void> ai_bridge_;
};

// Replaces the process with /proc/self/exe and the arguments it was started
// with; descriptors above 2 are closed on exec. Does not return: when exec
// fails the reason goes to standard error and the process exits with 1.
[[noreturn]] void reexecute_self();

}  // namespace tessaly
