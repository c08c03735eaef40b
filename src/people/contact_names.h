#pragma once
// The contact name key, and the side table that keeps it for every stored
// contact.
//
// The key makes "Smith, John", "JOHN SMITH." and "john smith" one contact:
// the name lower-cased with the Unicode default full mapping (a capital sigma
// becomes final where the Final_Sigma condition holds), cut into words at
// every character that is neither Alphabetic nor a number (Nd, Nl, No), the
// words sorted by their UTF-8 bytes and joined by one space. It is empty
// exactly when the name holds no letter or number.
//
// Merging looks contacts up by key, so the key of every stored name is kept
// in contact_name_keys instead of being recomputed for every contact on every
// look-up. The table is kept in step:
//   - a contact inserted by merging gets its key in the same transaction;
//   - edit_contact writes the new name's key with the name;
//   - a contact added or renamed by any other writer has its key set to NULL
//     by a trigger (so it matches nothing), and the next start makes it;
//   - a library without keys, or with keys made under another Unicode
//     version, has them all made again at start.
// So the first contact in rowid order whose stored name has the key is always
// the one a scan of every contact would find.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/sqlite.h"

namespace tessaly {

std::string contact_name_key(std::string_view name);

// Creates the side table and its trigger, and brings the keys in step with
// the contacts and with the Unicode version in use. Runs at every start.
Status ensure_contact_name_keys(Connection& conn);

// Writes (or replaces) the key of one stored contact.
Status store_contact_name_key(Connection& conn, std::string_view contact_id, std::string_view key);

struct ContactMatch {
  std::string id;
  bool is_me = false;
};

// The first contact in rowid order whose stored name has this key.
Result<std::optional<ContactMatch>> first_contact_with_name_key(Connection& conn, std::string_view key);

}  // namespace tessaly
