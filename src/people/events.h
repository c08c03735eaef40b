#pragma once
// Stored events, the papers of an event key and the done marks.
//
// An event key names one event for its papers and its done mark: "manual:{id}"
// for an event stored here, any other text the front end chooses for events
// it derives itself. Nothing links a key to a stored event, so papers and done
// marks may outlive the events they describe.
//
// Only the shape of a date (2026-03-14) and a time (10:20) is tested, byte by
// byte: no month, day, hour or minute is looked at, and the kind, place and
// notes are kept as they come.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "people/records.h"
#include "store/store.h"

namespace tessaly {

inline constexpr std::string_view kEventNeedsTitleAndDate =
    "An event needs a title and a date (and a time like 10:20).";

// Four ASCII digits, "-", two digits, "-", two digits.
bool event_date_shape(std::string_view date);
// Two ASCII digits, ":", two digits.
bool event_time_shape(std::string_view time);

// Stores the event under a new id (the event's own id is not used) and
// answers that id. Only the title is trimmed.
Result<std::string> add_event(Store& store, const Event& event);

// By date, then time (an event without a time first), bytewise.
Result<std::vector<Event>> list_events(Store& store);

// The papers of "manual:{id}" and the event, in one transaction. The done
// mark and claimed reminders of the key stay.
Status remove_event(Store& store, std::string_view id);

// The papers of one key in their saved order.
Result<std::vector<Paper>> list_event_papers(Store& store, std::string_view key);

// Replaces the event's papers in one transaction: each paper gets a new id,
// its name trimmed, in the order given (a blank name is left out but keeps
// its place in the order).
Status set_event_papers(Store& store, std::string_view key, const std::vector<Paper>& papers);

// Marks (done) or clears the key; a repeat of either changes nothing.
Status set_event_done(Store& store, std::string_view key, bool done);

// Every key marked done, in no promised order.
Result<std::vector<std::string>> done_event_keys(Store& store);

}  // namespace tessaly
