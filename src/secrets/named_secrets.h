#pragma once
// Named secrets the front end keeps (only "openrouter"), with a process-wide
// cache so repeated reads do not ask the credential store again.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "secrets/credential_store.h"

namespace tessaly {

class NamedSecrets {
 public:
  explicit NamedSecrets(CredentialStore& store) : store_(store) {}

  // The value or nullopt; never an error.
  std::optional<std::string> get(std::string_view name);
  // Errors: "Unknown secret." or the credential store's text.
  Status set(std::string_view name, std::string_view value);
  Status remove(std::string_view name);

 private:
  CredentialStore& store_;
  std::mutex mutex_;
  std::map<std::string, std::optional<std::string>, std::less<>> cache_;
  std::atomic<bool> legacy_checked_{false};
};

}  // namespace tessaly
