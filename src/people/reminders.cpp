/*
 * Takes a reminder key once: inside one with_conn call it looks the key up in reminders_sent and
 * inserts it only when no row holds it.
 */
#include "people/reminders.h"

#include "store/columns.h"

namespace tessaly {

Result<bool> claim_reminder(Store& store, std::string_view key) {
  return store.with_conn([&](Connection& conn) -> Result<bool> {
    auto seen = conn.prepare("select key from reminders_sent where key = ?1");
    if (!seen) return fail(seen.error());
    seen->bind(1, key);
    auto claimed = read_optional(*seen, [](ColumnReader& c) { return c.text(); });
    if (!claimed) return fail(claimed.error());
    // A row already there means an earlier claim, so nothing is written.
    if (*claimed) return false;
    auto claim = conn.prepare("insert into reminders_sent (key) values (?1)");
    if (!claim) return fail(claim.error());
    claim->bind(1, key);
    if (auto r = claim->run(); !r) return fail(r.error());
    return true;
  });
}

}  // namespace tessaly
