#pragma once
// The address book that fills itself from the user's papers: contacts
// (merged from what documents name), their mentions (which pages of which
// document name them) and the scanned mark of each document, with the user's
// edits and flags.
//
// Merging never changes a contact's name, kind or category, never replaces a
// stored value (it only fills NULLs, and only until the user edits the
// contact), and never touches the contact marked as the owner. The flags
// edited, hidden and is_me only ever go from 0 to 1.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "people/records.h"
#include "store/store.h"

namespace tessaly {

// The seven categories kept as they are; any other text is "other".
std::string contact_category(std::string_view category);
// "organisation" exactly, else "person".
std::string contact_kind(std::string_view kind);

// Merges what one document names, in one transaction on the locked
// connection: the document's mentions are rebuilt from this call alone, each
// entry is matched by e-mail (SQLite's lower() on both sides), else by name
// key, else inserted, and the document is marked scanned. Entries whose name
// has no letter or number are skipped. Any database error (a document id
// that names no document fails the foreign key) leaves nothing of the call.
Status save_found_contacts(Connection& conn, std::string_view document_id, const std::vector<Found>& found);

// save_found_contacts under the Store's lock.
Status save_contacts(Store& store, std::string_view document_id, const std::vector<Found>& found);

// Contacts that are neither hidden nor the owner's and are edited or
// mentioned, by lower(name) (ASCII folding only), each with its mentions,
// newest document first. A mention whose pages text is damaged lists [].
Result<std::vector<Contact>> list_contacts(Store& store);

// Replaces all eight fields and marks the contact edited. "A contact needs a
// name." when the name holds no letter or number. An id without a contact is
// not an error.
Status edit_contact(Store& store, std::string_view id, const ContactEdit& edit);

// "hidden" or "me", exactly; else "Unknown flag: {flag}".
Status flag_contact(Store& store, std::string_view id, std::string_view flag);

// Names of the contacts marked as the owner, in rowid order.
Result<std::vector<std::string>> owner_names(Store& store);

// Filed documents without a scanned mark, oldest first.
Result<std::vector<std::string>> unscanned_for_contacts(Store& store);

// The pages as stored: ascending, without repeats, as a compact JSON array.
std::string pages_text(std::vector<std::int64_t> pages);

// A stored pages text read back: a JSON array of integers within the signed
// 64-bit range (JSON white space allowed); anything else gives [].
std::vector<std::int64_t> read_pages_text(std::string_view text);

}  // namespace tessaly
