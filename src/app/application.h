#pragma once
// The application's start-up and restart, shared by the desktop and the
// headless shell. A shell owns the AppHandle (it knows how to emit events and
// reach its main thread); the Application fills that handle's managed state.
//
//   Application application;                    // Secret Service credentials
//   MyShell shell;                              // : AppHandle
//   auto started = application.start(shell);
//   if (!started) { show started.error(); exit 1 }
//   Dispatcher dispatcher(shell);               // every command
//   ... and in MyShell::restart(): application.restart(*this);
#include <memory>

#include "commands/app_handle.h"
#include "core/result.h"
#include "secrets/credential_store.h"
#include "secrets/named_secrets.h"
#include "store/startup.h"

namespace tessaly {

// The hooks of the whole application: every module's schema additions and
// the AI clients' refresh and bridge.
StartupHooks application_hooks();

class Application {
 public:
  // Credentials in the Secret Service, the application's own hooks.
  Application();
  // Credentials and hooks of one's own (tests).
  Application(std::unique_ptr<CredentialStore> credentials, StartupHooks hooks);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the library start-up (folder, key, database, repairs) and fills the
  // handle: credentials and secrets always, then exactly one of store and
  // locked. Call once, on the main thread, before the first command. An
  // error with the code key_unavailable is a key failure: the desktop shows
  // it in the dialog "Tessaly can't open your library"; any error ends the
  // process with status 1.
  Status start(AppHandle& handle);

  // The exit clean-up: stops the AI bridge, lets go of the library (the
  // Store closes when the last reading task holding it ends) and flushes
  // standard output and error.
  void shut_down(AppHandle& handle);

  // shut_down, then the running executable again with the same arguments,
  // the standard descriptors kept and every other one closed. Does not return.
  [[noreturn]] void restart(AppHandle& handle);

  CredentialStore& credentials() { return *credentials_; }
  NamedSecrets& secrets() { return *secrets_; }

 private:
  std::unique_ptr<CredentialStore> credentials_;
  std::unique_ptr<NamedSecrets> secrets_;
  StartupHooks hooks_;
  RunningService bridge_;
};

}  // namespace tessaly
