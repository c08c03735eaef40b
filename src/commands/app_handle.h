#pragma once
// What the command bodies need of the application around them: its managed
// state, events to the front end, the main thread and restart. The desktop
// and headless shells each provide one.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "secrets/credential_store.h"
#include "secrets/named_secrets.h"
#include "store/store.h"

namespace tessaly {

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event to the front end; callable from any thread. The payload's
  // members keep their order (a plain nlohmann::json comes sorted).
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
  // Runs fn on the main thread; callable from any thread.
  virtual void post_to_main(std::function<void()> fn) = 0;
  // Cleans up and starts the application's executable again with the same
  // arguments; does not return.
  [[noreturn]] virtual void restart() = 0;

  // Managed state: after start-up exactly one of store and locked is set.
  std::shared_ptr<Store> store;
  std::optional<LockedLibrary> locked;
  CredentialStore* credentials = nullptr;
  NamedSecrets* secrets = nullptr;
};

}  // namespace tessaly
