/*
 * Keeps the master key as hexadecimal text in the credential store. load_master_key reads the item
 * and decodes it; when there is none, it returns LibraryIsLocked if an encrypted database exists,
 * and otherwise makes a random key, writes it and reads it back. A store that cannot be read, or a
 * stored text that is not a key, fails the load and never leads to a new key being written.
 * read_key_item and save_key_item do the same reading and writing for any account.
 */
#include "secrets/library_key.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/encoding.h"
#include "core/random.h"
#include "core/text.h"

namespace tessaly {
namespace {

constexpr std::string_view kDamaged = "The library key in the Keychain is damaged.";
constexpr std::string_view kNotSavedExactly = "Couldn't save the library key in the Keychain.";

std::string save_failed(std::string_view reason) {
  return fmt::format("Couldn't save the library key in the Keychain: {}", reason);
}

Result<MasterKey> decode_stored_key(std::string_view stored) {
  auto key = master_key_from_text(stored);
  if (!key) return fail(std::string(kDamaged));
  return *key;
}

// First run: the key exists nowhere else yet, so it is only trusted once the
// store gives back exactly what was written.
Result<MasterKey> create_master_key(CredentialStore& store) {
  MasterKey key;
  fill_random(key);
  const std::string text = to_hex(key);
  if (auto written = store.write(kServiceId, kMasterKeyAccount, text); !written) {
    return fail(save_failed(written.error().text));
  }
  auto back = store.read(kServiceId, kMasterKeyAccount);
  // A failed read, a missing item or any other text all mean the new key was not kept.
  if (!back || !*back || **back != text) return fail(std::string(kNotSavedExactly));
  return key;
}

}  // namespace

Result<std::variant<MasterKey, LibraryIsLocked>> load_master_key(CredentialStore& store,
                                                                 const std::function<bool()>& database_is_encrypted) {
  using Outcome = std::variant<MasterKey, LibraryIsLocked>;
  auto stored = store.read(kServiceId, kMasterKeyAccount);
  if (!stored) {
    return fail(fmt::format(
        "Tessaly needs its key from the Keychain to open your library. Allow access and open Tessaly again. ({})",
        stored.error()));
  }
  // Undecodable text fails the load instead of a fresh key being written over it.
  if (*stored) {
    auto key = decode_stored_key(**stored);
    if (!key) return fail(key.error());
    return Outcome{*key};
  }
  // No item: a new key would never open an existing encrypted library, and
  // writing one would hide that the real key is missing.
  if (database_is_encrypted()) return Outcome{LibraryIsLocked{}};
  auto key = create_master_key(store);
  if (!key) return fail(key.error());
  return Outcome{*key};
}

std::optional<MasterKey> master_key_from_text(std::string_view stored) {
  // White space around the digits is dropped; the decoded bytes must number exactly a MasterKey's
  // size.
  auto bytes = from_hex(text::trim_view(stored));
  if (!bytes || bytes->size() != MasterKey{}.size()) return std::nullopt;
  MasterKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

Status save_library_key(CredentialStore& store, const MasterKey& master) {
  return save_key_item(store, kMasterKeyAccount, master);
}

Result<std::optional<MasterKey>> read_key_item(CredentialStore& store, std::string_view account) {
  auto stored = store.read(kServiceId, account);
  if (!stored) return fail(std::move(stored.error()));
  // Unlike load_master_key, text that is not a key gives nullopt here, not an error.
  if (!*stored) return std::optional<MasterKey>{};
  return master_key_from_text(**stored);
}

Status save_key_item(CredentialStore& store, std::string_view account, const MasterKey& master) {
  // The store creates the item or replaces an existing one.
  if (auto written = store.write(kServiceId, account, to_hex(master)); !written) {
    return fail(save_failed(written.error().text));
  }
  return ok();
}

}  // namespace tessaly
