#pragma once
// Secure storage of small secrets by (service, account). On Linux this is
// the Secret Service; tests use the in-memory form. A locked keyring or a
// refused access is an error, never "no entry": treating it as missing would
// make a second library key.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/app_identity.h"

namespace tessaly {

inline constexpr std::string_view kServiceId = kAppId;
inline constexpr std::string_view kPreviousServiceId = kPreviousAppId;

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored text; nullopt when there is no item; an error text otherwise.
  virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view account) = 0;
  // Creates or replaces the item.
  virtual Status write(std::string_view service, std::string_view account, std::string_view secret) = 0;
  // True when an item was deleted, false when there was none.
  virtual Result<bool> remove(std::string_view service, std::string_view account) = 0;
};

// The Secret Service (libsecret), one schema with string attributes
// "service" and "account".
std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace tessaly
