#include "people/reminders.h"

namespace tessaly {

Result<bool> claim_reminder(Store& store, std::string_view key) {
  return store.with_conn([&](Connection& conn) -> Result<bool> {
    auto seen = conn.prepare("select key from reminders_sent where key = ?1");
    if (!seen) return fail(seen.error());
    seen->bind(1, key);
    auto row = seen->step();
    if (!row) return fail(row.error());
    if (*row) return false;
    auto claim = conn.prepare("insert into reminders_sent (key) values (?1)");
    if (!claim) return fail(claim.error());
    claim->bind(1, key);
    if (auto r = claim->run(); !r) return fail(r.error());
    return true;
  });
}

}  // namespace tessaly
