/*
 * Turns contacts found in documents into stored contacts and serves them to the front end.
 * save_found_contacts handles a whole document in one transaction: it removes the document's old
 * mentions and prepares the merge statements once. It then merges each entry into a contact
 * matched by e-mail, then by name key, or into a new contact, records the mention with its sorted
 * page list, and marks the document scanned. list_contacts attaches each listed contact's
 * mentions, and edit_contact and flag_contact change one contact. The remaining functions
 * normalize categories, kinds and JSON page lists.
 */
#include "people/contacts.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>
#include <unordered_map>

#include "core/random.h"
#include "core/text.h"
#include "people/contact_names.h"
#include "store/columns.h"

namespace tessaly {

namespace {

// The only categories kept; contact_category maps every other value to other.
constexpr std::array<std::string_view, 7> kCategories = {"home",  "work",  "government", "health",
                                                         "money", "legal", "other"};

// Absent, null or blank after trimming: NULL.
std::optional<std::string> trimmed(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  std::string t = text::trim(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

// The six optional values of a Found or a ContactEdit, trimmed, in column
// order: role, organisation, phone, email, address, id_number.
template <class R>
std::array<std::optional<std::string>, 6> trimmed_details(const R& r) {
  // Order matters: callers bind details[0] as role on its own and take details[3] as the e-mail.
  return {trimmed(r.role),  trimmed(r.organisation), trimmed(r.phone),
          trimmed(r.email), trimmed(r.address),      trimmed(r.id_number)};
}

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The statements of one merge, prepared once for all its entries.
struct MergeStatements {
  // These statements are reused for every entry, so each is reset after it runs and before it is
  // bound again.
  Statement by_email;
  Statement fill;
  Statement insert;
  Statement mention;

  static Result<MergeStatements> prepare(Connection& conn) {
    MergeStatements s;
    // "order by rowid" fixes which of several contacts with one e-mail
    // matches, whatever index the lookup goes through.
    auto by_email =
        conn.prepare("select id, is_me from contacts where lower(email) = lower(?1) order by rowid limit 1");
    // On any prepare failure the partly built struct is dropped; its fields are filled only once
    // all four statements are prepared.
    if (!by_email) return fail(by_email.error());
    // coalesce fills only columns that are still NULL, and edited = 0 keeps a contact the user
    // edited from being changed by scans.
    auto fill = conn.prepare(
        "update contacts set role = coalesce(role, ?2), organisation = coalesce(organisation, ?3), "
        "phone = coalesce(phone, ?4), email = coalesce(email, ?5), address = coalesce(address, ?6), "
        "id_number = coalesce(id_number, ?7) where id = ?1 and edited = 0");
    if (!fill) return fail(fill.error());
    auto insert = conn.prepare(
        "insert into contacts (id, name, kind, role, category, organisation, phone, email, address, id_number) "
        "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (!insert) return fail(insert.error());
    auto mention = conn.prepare(
        "insert into contact_mentions (contact_id, document_id, pages) values (?1, ?2, ?3) "
        "on conflict (contact_id, document_id) do update set pages = excluded.pages");
    if (!mention) return fail(mention.error());
    s.by_email = std::move(*by_email);
    s.fill = std::move(*fill);
    s.insert = std::move(*insert);
    s.mention = std::move(*mention);
    return s;
  }
};

// Returns none when no contact has the e-mail; the reset readies the shared statement for the next
// entry.
Result<std::optional<ContactMatch>> match_by_email(Statement& stmt, const std::string& email) {
  stmt.bind(1, email);
  auto match = read_optional(stmt, [](ColumnReader& c) {
    ContactMatch m;
    m.id = c.text();
    m.is_me = c.int64() == 1;
    return m;
  });
  stmt.reset();
  return match;
}

Status merge_one(Connection& conn, MergeStatements& s, std::string_view document_id, const Found& entry) {
  const std::string name = text::trim(entry.name);
  const std::string key = contact_name_key(name);
  // A name with no letter or number, such as "--" or blanks, is skipped with no contact and no
  // mention.
  if (key.empty()) return ok();
  const std::string kind = contact_kind(entry.kind);
  const std::string category = contact_category(entry.category);
  const auto details = trimmed_details(entry);
  const auto& email = details[3];

  std::optional<ContactMatch> match;
  if (email) {
    auto found = match_by_email(s.by_email, *email);
    if (!found) return fail(found.error());
    match = std::move(*found);
  }
  // E-mail takes precedence over name: an entry whose e-mail matches joins that contact whatever
  // its name, and the name key is tried only when there is no e-mail match.
  if (!match) {
    auto found = first_contact_with_name_key(conn, key);
    if (!found) return fail(found.error());
    match = std::move(*found);
  }

  std::string contact_id;
  if (match) {
    if (match->is_me) return ok();  // the owner is never merged into and gets no mention
    contact_id = std::move(match->id);
    s.fill.bind(1, contact_id);
    // Parameters ?2 to ?7 take role through id_number in column order.
    for (int i = 0; i < 6; ++i) s.fill.bind(2 + i, details[static_cast<std::size_t>(i)]);
    if (auto r = s.fill.run_then_reset(); !r) return r;
  } else {
    contact_id = new_uuid();
    // role is ?4 and category is ?5, which sits between the details, so the remaining five details
    // go to ?6 to ?10.
    s.insert.bind(1, contact_id).bind(2, name).bind(3, kind).bind(4, details[0]).bind(5, category);
    for (int i = 1; i < 6; ++i) s.insert.bind(5 + i, details[static_cast<std::size_t>(i)]);
    if (auto r = s.insert.run_then_reset(); !r) return r;
    // The key is written at once, so a later entry in the same document, such as "Smith, John"
    // after "John Smith", finds this contact by key instead of inserting a second one.
    if (auto r = store_contact_name_key(conn, contact_id, key); !r) return r;
  }

  // A second entry leading to the same contact replaces the first one's pages.
  s.mention.bind(1, contact_id).bind(2, document_id).bind(3, pages_text(entry.pages));
  return s.mention.run_then_reset();
}

// Reads columns in the order of the select in list_contacts; edited is true only for the value 1.
Contact contact_from_row(ColumnReader& c) {
  Contact k;
  k.id = c.text();
  k.name = c.text();
  k.kind = c.text();
  k.role = c.optional_text();
  k.category = c.text();
  k.organisation = c.optional_text();
  k.phone = c.optional_text();
  k.email = c.optional_text();
  k.address = c.optional_text();
  k.id_number = c.optional_text();
  k.edited = c.int64() == 1;
  return k;
}

Result<std::vector<std::string>> collect(Store& store, std::string_view sql) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<std::string>> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    return collect_texts(*stmt);
  });
}

// For statements with a single ?1 parameter.
Status run_update(Connection& conn, std::string_view sql, std::string_view id) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, id);
  return stmt->run();
}

}  // namespace

std::string contact_category(std::string_view category) {
  // Exact match only: "Work" becomes "other".
  if (std::find(kCategories.begin(), kCategories.end(), category) != kCategories.end()) return std::string(category);
  return "other";
}

// Every value but "organisation", including an empty one, becomes "person".
std::string contact_kind(std::string_view kind) { return kind == "organisation" ? "organisation" : "person"; }

// Taken by value so the caller's vector is left unsorted; {3, 1, 3} gives "[1,3]" and an empty
// list gives "[]".
std::string pages_text(std::vector<std::int64_t> pages) {
  std::sort(pages.begin(), pages.end());
  pages.erase(std::unique(pages.begin(), pages.end()), pages.end());
  return fmt::format("[{}]", fmt::join(pages, ","));
}

// Parses a JSON array of integers with surrounding blanks; any other text gives an empty list, the
// same result as "[]". "[ 2, 10 ]" gives {2, 10}, while "[01]", "[1.5]" and "[1,]" give none.
std::vector<std::int64_t> read_pages_text(std::string_view s) {
  std::vector<std::int64_t> out;
  std::size_t i = 0;
  auto skip_space = [&] {
    while (i < s.size() && json_space(s[i])) ++i;
  };
  auto at = [&](char c) { return i < s.size() && s[i] == c; };
  skip_space();
  if (!at('[')) return {};
  ++i;
  skip_space();
  if (!at(']')) {
    for (;;) {
      // A JSON integer: an optional minus, then 0 or digits without a leading 0;
      // a fraction or an exponent makes it a number that is not an integer.
      const std::size_t start = i;
      if (at('-')) ++i;
      if (i >= s.size() || !digit(s[i])) return {};
      if (s[i] == '0')
        ++i;
      else
        while (i < s.size() && digit(s[i])) ++i;
      // A digit here follows a lone 0, which would be a leading zero, and JSON forbids it.
      if (at('.') || at('e') || at('E') || (i < s.size() && digit(s[i]))) return {};
      std::int64_t value = 0;
      // from_chars reports a value beyond int64 as an error, so such a value also yields an empty
      // list.
      auto [end, error] = std::from_chars(s.data() + start, s.data() + i, value);
      if (error != std::errc() || end != s.data() + i) return {};
      out.push_back(value);
      skip_space();
      if (at(']')) break;
      if (!at(',')) return {};
      ++i;
      skip_space();
    }
  }
  // Steps past the closing bracket; anything after it other than blanks rejects the text.
  ++i;
  skip_space();
  if (i != s.size()) return {};
  return out;
}

Status save_found_contacts(Connection& conn, std::string_view document_id, const std::vector<Found>& found) {
  auto tx = Transaction::begin(conn);
  if (!tx) return fail(tx.error());
  // Clearing first means a rescan replaces the document's mentions, and a contact no longer found
  // in the document loses that mention.
  if (auto r = run_update(conn, "delete from contact_mentions where document_id = ?1", document_id); !r) return r;
  auto statements = MergeStatements::prepare(conn);
  if (!statements) return fail(statements.error());
  for (const auto& entry : found) {
    if (auto r = merge_one(conn, *statements, document_id, entry); !r) return r;
  }
  // Marks the document so unscanned_for_contacts leaves it out.
  if (auto r = run_update(conn, "insert or replace into contacts_scanned (document_id) values (?1)", document_id); !r)
    return r;
  return tx->commit();
}

Status save_contacts(Store& store, std::string_view document_id, const std::vector<Found>& found) {
  return store.with_conn([&](Connection& conn) { return save_found_contacts(conn, document_id, found); });
}

// Lists contacts that are neither the owner nor hidden and that were edited or are mentioned,
// ordered by lower-cased name.
Result<std::vector<Contact>> list_contacts(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<Contact>> {
    auto contacts_stmt = conn.prepare(
        "select id, name, kind, role, category, organisation, phone, email, address, id_number, edited "
        "from contacts c where is_me = 0 and hidden = 0 "
        "and (edited = 1 or exists (select 1 from contact_mentions m where m.contact_id = c.id)) "
        "order by lower(name)");
    if (!contacts_stmt) return fail(contacts_stmt.error());
    auto contacts = read_rows(*contacts_stmt, contact_from_row);
    if (!contacts) return fail(contacts.error());

    // Every mention in one pass, gathered by contact, instead of one query
    // per contact; each contact's few mentions are then put newest first.
    std::unordered_map<std::string_view, std::size_t> position;
    position.reserve(contacts->size());
    // The keys are views into the contacts' ids; the vector is not resized afterwards, so the
    // views stay valid.
    for (std::size_t i = 0; i < contacts->size(); ++i) position.emplace((*contacts)[i].id, i);
    // added_at[i] runs parallel to contact i's mentions and holds each mention's document added_at
    // text.
    std::vector<std::vector<std::string>> added_at(contacts->size());

    auto mentions = conn.prepare(
        "select m.contact_id, m.document_id, d.title, m.pages, d.added_at "
        "from contact_mentions m join documents d on d.id = m.document_id");
    if (!mentions) return fail(mentions.error());
    for (;;) {
      auto row = mentions->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      ColumnReader c(*mentions);
      const std::string contact_id = c.text();
      if (auto r = c.status(); !r) return fail(r.error());
      auto it = position.find(contact_id);
      if (it == position.end()) continue;  // a hidden or owner's contact, not listed
      Mention m;
      m.document_id = c.text();
      m.title = c.text();
      const std::string pages = c.text();
      if (auto r = c.status(); !r) return fail(r.error());
      m.pages = read_pages_text(pages);
      (*contacts)[it->second].mentions.push_back(std::move(m));
      added_at[it->second].push_back(mentions->text(4));
    }
    for (std::size_t i = 0; i < contacts->size(); ++i) {
      auto& list = (*contacts)[i].mentions;
      if (list.size() < 2) continue;
      std::vector<std::size_t> order(list.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      const auto& times = added_at[i];
      // Sorts descending by added_at compared as text; stable_sort keeps the query's order among
      // equal times.
      std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return times[a] > times[b]; });
      std::vector<Mention> sorted;
      sorted.reserve(list.size());
      for (std::size_t k : order) sorted.push_back(std::move(list[k]));
      list = std::move(sorted);
    }
    return contacts;
  });
}

Status edit_contact(Store& store, std::string_view id, const ContactEdit& edit) {
  const std::string key = contact_name_key(edit.name);
  // The key is checked before any connection is taken, so a name like "?!" is refused.
  if (key.empty()) return fail("A contact needs a name.");
  const std::string category = contact_category(edit.category);
  const std::string name = text::trim(edit.name);
  const auto details = trimmed_details(edit);
  return store.with_conn([&](Connection& conn) -> Status {
    // The name and its key change together or not at all.
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    auto update = conn.prepare(
        "update contacts set name = ?2, role = ?3, category = ?4, organisation = ?5, phone = ?6, email = ?7, "
        "address = ?8, id_number = ?9, edited = 1 where id = ?1");
    if (!update) return fail(update.error());
    update->bind(1, id).bind(2, name).bind(3, details[0]).bind(4, category);
    for (int i = 1; i < 6; ++i) update->bind(4 + i, details[static_cast<std::size_t>(i)]);
    if (auto r = update->run(); !r) return r;
    // No changed row means no contact has the id: no key is written and the call still succeeds.
    if (conn.changes() > 0) {
      if (auto r = store_contact_name_key(conn, id, key); !r) return r;
    }
    return tx->commit();
  });
}

// Only hidden and me are known flags; this function sets them and never clears them.
Status flag_contact(Store& store, std::string_view id, std::string_view flag) {
  std::string_view sql;
  if (flag == "hidden")
    sql = "update contacts set hidden = 1 where id = ?1";
  else if (flag == "me")
    sql = "update contacts set is_me = 1 where id = ?1";
  else
    return fail(fmt::format("Unknown flag: {}", flag));
  return store.with_conn([&](Connection& conn) { return run_update(conn, sql, id); });
}

Result<std::vector<std::string>> owner_names(Store& store) {
  // Returns every contact flagged me, so more than one name may come back.
  return collect(store, "select name from contacts where is_me = 1");
}

Result<std::vector<std::string>> unscanned_for_contacts(Store& store) {
  // Filed documents not yet scanned for contacts, oldest added first.
  return collect(store,
                 "select id from documents where status = 'filed' "
                 "and id not in (select document_id from contacts_scanned) order by added_at");
}

}  // namespace tessaly
