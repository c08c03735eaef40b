/*
 * Builds the start-up hooks, opens the library through start_library and puts its result on the
 * shell's handle, then tears it down in a fixed order for exit or re-execution. The Application
 * keeps the credentials, secrets and bridge; the handle receives the store or the locked state.
 */
#include "app/application.h"

#include <cstdio>
#include <iostream>

#include "ai/bridge_socket.h"
#include "ai/client_settings.h"
#include "cloud/sign_in/sign_in_server.h"
#include "app/schema_additions.h"
#include "core/process.h"
#include "store/library_folder.h"

namespace tessaly {

StartupHooks application_hooks() {
  StartupHooks hooks;
  hooks.schema_additions = module_schema_additions();
  hooks.refresh_ai_clients = [] { refresh_mcp_clients(); };
  hooks.start_ai_bridge = [](const std::shared_ptr<Store>& store, const std::filesystem::path& folder) {
    // The bridge is wrapped as a RunningService, which start-up hands back as part of an opened
    // library.
    return RunningService(start_mcp_bridge(store, folder));
  };
  return hooks;
}

Application::Application() : Application(make_secret_service_store(), application_hooks()) {}

// secrets_ is built on *credentials_, which works because credentials_ is declared, and so
// constructed, before it.
Application::Application(std::unique_ptr<CredentialStore> credentials, StartupHooks hooks)
    : credentials_(std::move(credentials)),
      secrets_(std::make_unique<NamedSecrets>(*credentials_)),
      hooks_(std::move(hooks)) {}

Application::~Application() = default;

Status Application::start(AppHandle& handle) {
  handle.credentials = credentials_.get();
  handle.secrets = secrets_.get();

  StartupOptions options;
  options.credentials = credentials_.get();
  options.app_data_folder = default_app_data_folder;
  options.hooks = hooks_;

  auto outcome = start_library(options);
  if (!outcome) return fail(outcome.error());
  // The outcome is either an opened library, whose store and bridge are taken, or a locked one
  // kept on the handle.
  if (auto* opened = std::get_if<OpenedLibrary>(&*outcome)) {
    handle.store = std::move(opened->store);
    bridge_ = std::move(opened->bridge);
  } else {
    handle.locked = std::get<LockedLibrary>(std::move(*outcome));
  }
  return ok();
}

void Application::shut_down(AppHandle& handle) {
  bridge_.reset();
  // No sign-in page server may emit through a handle that is going away.
  SignInService::shared().stop();
  handle.store.reset();
  handle.locked.reset();
  // Exec discards buffered standard output, so restart relies on these flushes before
  // reexecute_self.
  std::cout.flush();
  std::fflush(nullptr);
}

void Application::restart(AppHandle& handle) {
  shut_down(handle);
  reexecute_self();
}

}  // namespace tessaly
