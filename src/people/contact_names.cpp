/*
 * Makes the word-sorted key of a contact name and keeps one key per contact in a side table.
 * ensure_contact_name_keys must run before keys are looked up: it creates the tables and triggers.
 * Then, in one transaction, it either remakes every key when the stored Unicode version differs
 * from the one in use, or makes only the keys the triggers left NULL. Merging and editing write
 * keys directly with store_contact_name_key, and first_contact_with_name_key reads them back
 * joined to contacts.
 */
#include "people/contact_names.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/text.h"
#include "store/columns.h"

namespace tessaly {

namespace {

// Every statement uses if not exists, so the script can run at every start. Each trigger's insert
// or replace resets an existing key to NULL, and the partial index lets the start query reach just
// those rows.
constexpr std::string_view kNameKeyTables = R"sql(
-- A NULL key is one still to be made: the contact was added or renamed by a
-- writer that does not make keys (the triggers below mark it).
create table if not exists contact_name_keys (
  contact_id text primary key references contacts(id) on delete cascade,
  name_key text
);
create index if not exists contact_name_keys_by_key on contact_name_keys(name_key);
create index if not exists contact_name_keys_to_make on contact_name_keys(contact_id) where name_key is null;
-- The Unicode version the keys were made under (one row at most).
create table if not exists contact_name_keys_unicode (
  id integer primary key check (id = 1),
  version text not null
);
create trigger if not exists contact_name_keys_added after insert on contacts
begin
  insert or replace into contact_name_keys (contact_id, name_key) values (new.id, null);
end;
create trigger if not exists contact_name_keys_renamed after update of name on contacts
begin
  insert or replace into contact_name_keys (contact_id, name_key) values (new.id, null);
end;
)sql";

// Shared by make_keys and store_contact_name_key; the replace overwrites a key that a trigger set
// to NULL.
constexpr std::string_view kWriteKey =
    "insert or replace into contact_name_keys (contact_id, name_key) values (?1, ?2)";

std::string unicode_version() {
  UVersionInfo info;
  u_getUnicodeVersion(info);
  char text[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(info, text);
  return text;
}

// Makes the key of every (id, name) row the query answers. A row that is not
// text in both columns cannot be matched by name anyway; it must not keep the
// library from opening.
Status make_keys(Connection& conn, std::string_view query) {
  // All rows are read, and the reading statement leaves scope, before any key is written to the
  // table the query may be reading.
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto stmt = conn.prepare(query);
    if (!stmt) return fail(stmt.error());
    for (;;) {
      auto row = stmt->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      // A skipped row keeps its NULL key, or has no row at all after remake_all_keys, so it
      // matches no look-up.
      if (stmt->column_type(0) != SQLITE_TEXT || stmt->column_type(1) != SQLITE_TEXT) continue;
      rows.emplace_back(stmt->text(0), stmt->text(1));
    }
  }
  // In id order, the order of the table's primary key, so the writes fill its
  // pages one after the other.
  std::sort(rows.begin(), rows.end());
  auto write = conn.prepare(kWriteKey);
  if (!write) return fail(write.error());
  for (const auto& [id, name] : rows) {
    write->bind(1, id).bind(2, contact_name_key(name));
    if (auto r = write->run_then_reset(); !r) return r;
  }
  return ok();
}

// Keys made under another Unicode version, or none at all (a library from
// before the side table): every key is made again.
Result<bool> keys_of_this_unicode(Connection& conn) {
  auto stored = conn.prepare("select version from contact_name_keys_unicode where id = 1");
  if (!stored) return fail(stored.error());
  // With no stored row the optional is empty and never equals the version text, so every key is
  // remade.
  auto version = read_optional(*stored, [](ColumnReader& c) { return c.text(); });
  if (!version) return fail(version.error());
  return *version == unicode_version();
}

Status remake_all_keys(Connection& conn) {
  // Emptying the table first drops the keys of rows the query no longer returns. The version is
  // written last, inside the caller's transaction.
  if (auto r = conn.exec("delete from contact_name_keys"); !r) return r;
  if (auto r = make_keys(conn, "select id, name from contacts"); !r) return r;
  auto write = conn.prepare("insert or replace into contact_name_keys_unicode (id, version) values (1, ?1)");
  if (!write) return fail(write.error());
  write->bind(1, unicode_version());
  return write->run();
}

}  // namespace

std::string contact_name_key(std::string_view name) {
  // For example, "Smith, John" lowers to "smith, john", splits into smith and john, and sorts to
  // "john smith".
  const std::string lowered = text::lower(name);
  const auto* p = reinterpret_cast<const std::uint8_t*>(lowered.data());
  const auto n = static_cast<int32_t>(lowered.size());
  std::vector<std::string_view> words;
  int32_t start = -1;
  for (int32_t i = 0; i < n;) {
    const int32_t at = i;
    UChar32 c;
    // Malformed UTF-8 gives a negative c, so a bad byte ends a word the same way a separator does.
    U8_NEXT(p, i, n, c);
    const bool in_word = c >= 0 && text::is_word_char(static_cast<char32_t>(c));
    // start and at are byte offsets into lowered, so each word is a view into that string.
    if (in_word && start < 0) start = at;
    if (!in_word && start >= 0) {
      words.emplace_back(lowered.data() + start, static_cast<std::size_t>(at - start));
      start = -1;
    }
  }
  if (start >= 0) words.emplace_back(lowered.data() + start, static_cast<std::size_t>(n - start));
  // char_traits<char> compares as unsigned bytes, which is UTF-8 byte order.
  std::sort(words.begin(), words.end());
  std::string key;
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (w) key += ' ';
    key += words[w];
  }
  return key;
}

Status ensure_contact_name_keys(Connection& conn) {
  if (auto r = conn.exec(kNameKeyTables); !r) return r;
  // The version check and every key write share one transaction, so the keys and their recorded
  // version change together.
  auto tx = Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  auto current = keys_of_this_unicode(conn);
  if (!current) return fail(current.error());
  if (!*current) {
    if (auto r = remake_all_keys(conn); !r) return r;
  } else {
    // Only the marked rows: a start of a library whose keys are in step reads none.
    if (auto r =
            make_keys(conn,
                      "select k.contact_id, c.name from contact_name_keys k join contacts c on c.id = k.contact_id "
                      "where k.name_key is null");
        !r)
      return r;
  }
  return tx->commit();
}

Status store_contact_name_key(Connection& conn, std::string_view contact_id, std::string_view key) {
  auto stmt = conn.prepare(kWriteKey);
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, contact_id).bind(2, key);
  return stmt->run();
}

Result<std::optional<ContactMatch>> first_contact_with_name_key(Connection& conn, std::string_view key) {
  auto stmt = conn.prepare(
      "select c.id, c.is_me from contact_name_keys k join contacts c on c.id = k.contact_id "
      "where k.name_key = ?1 order by c.rowid limit 1");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, key);
  return read_optional(*stmt, [](ColumnReader& c) {
    ContactMatch m;
    m.id = c.text();
    m.is_me = c.int64() == 1;
    return m;
  });
}

}  // namespace tessaly
