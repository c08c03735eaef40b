#pragma once
// Opportunities the front end finds in the person's facts and documents, by a
// key of its own. A save refreshes what is found again and keeps the status
// the user gave it; a dismissed opportunity is frozen against saves until the
// user gives it another status. Area, effort and fit are kept as they come.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "people/records.h"
#include "store/store.h"

namespace tessaly {

// In one transaction, in the order given: items whose trimmed key or title is
// empty are skipped; a new key is inserted as "new"; a stored one that is not
// dismissed gets the item's descriptive values and a new scanned_at. The
// items' own status and scannedAt are never used.
Status save_opportunities(Store& store, const std::vector<Opportunity>& found);

// Fit "yes", then "maybe", then any other; then by deadline date as text, a
// missing one counting as '9999'; then oldest found first. A stored sources
// text that is not a list of sources lists [].
Result<std::vector<Opportunity>> list_opportunities(Store& store);

// The user's decision on one opportunity: "new", "kept", "done" or
// "dismissed", else "Unknown status: {}". An unknown key changes nothing.
Status set_opportunity_status(Store& store, std::string_view key, std::string_view status);

// The sources column: compact JSON, title before url.
std::string sources_text(const std::vector<Source>& sources);

// A stored sources text read back: a JSON array of sources, each an object
// with the texts title and url (other keys ignored) or an array of exactly
// those two texts; anything else gives [].
std::vector<Source> read_sources_text(std::string_view text);

}  // namespace tessaly
