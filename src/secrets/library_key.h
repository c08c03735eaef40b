#pragma once
// The master key's item in the credential store: service kServiceId, account
// kMasterKeyAccount, the key as 64 lower-case hexadecimal characters.
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include "core/result.h"
#include "keys/library_keys.h"
#include "secrets/credential_store.h"

namespace tessaly {

inline constexpr std::string_view kMasterKeyAccount = "jbufuzb-tgv";
// While a library joins a cloud library, its master key from before is kept
// under this account of the same service, until the re-keyed library has
// opened: a join cut short by a crash is rolled back with it.
inline constexpr std::string_view kBeforeJoinAccount = "jbufuzb-tgv.before-join";

struct LibraryIsLocked {};

// The stored master key; on first run (no item and no encrypted database) a
// new one is made, saved and read back; LibraryIsLocked when there is no item
// but database_is_encrypted() says an encrypted library exists. The error is
// the text for the key-failure dialog.
Result<std::variant<MasterKey, LibraryIsLocked>> load_master_key(CredentialStore& store,
                                                                 const std::function<bool()>& database_is_encrypted);

// Error: "Couldn't save the library key in the Keychain: {}".
Status save_library_key(CredentialStore& store, const MasterKey& master);

// The master key a stored item's text holds (64 hexadecimal digits, white
// space around them allowed); nullopt for any other text.
std::optional<MasterKey> master_key_from_text(std::string_view stored);

// The key under account (kMasterKeyAccount or kBeforeJoinAccount): nullopt
// when there is no item or its text is not a key; the credential store's
// text when it cannot be read.
Result<std::optional<MasterKey>> read_key_item(CredentialStore& store, std::string_view account);

// Writes the key under account, as save_library_key writes the library key.
// Error: "Couldn't save the library key in the Keychain: {}".
Status save_key_item(CredentialStore& store, std::string_view account, const MasterKey& master);

}  // namespace tessaly
