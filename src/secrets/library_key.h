#pragma once
// The master key's item in the credential store: service kServiceId, account
// kMasterKeyAccount, the key as 64 lower-case hexadecimal characters.
#include <functional>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "keys/library_keys.h"
#include "secrets/credential_store.h"

namespace tessaly {

inline constexpr std::string_view kMasterKeyAccount = "jbufuzb-tgv";

struct LibraryIsLocked {};

// The stored master key; on first run (no item and no encrypted database) a
// new one is made, saved and read back; LibraryIsLocked when there is no item
// but database_is_encrypted() says an encrypted library exists. The error is
// the text for the key-failure dialog.
Result<std::variant<MasterKey, LibraryIsLocked>> load_master_key(CredentialStore& store,
                                                                 const std::function<bool()>& database_is_encrypted);

// Error: "Couldn't save the library key in the Keychain: {}".
Status save_library_key(CredentialStore& store, const MasterKey& master);

}  // namespace tessaly
