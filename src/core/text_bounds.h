#pragma once
// Bounds on the texts the library keeps from outside: what a person types,
// what an assistant's model answers, what a cloud peer or the sync pass
// reports. Everything kept comes back in the window's lists, in snapshots
// for AI clients and in search answers, and one value of megabytes there
// holds up the main thread, the page and every client after it. Each bound
// is far past anything a real paper or a real conversation needs (a chat
// may be long; a phone number may not), so only a runaway value meets it.
//
// Texts are counted in characters (Unicode code points), lists in entries.
// The front end keeps the same figures in web/src/api/bounds.ts, under the
// names of kBoundFigures below; a test checks that the two agree.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tessaly {

namespace bound {

// Ids the library or the front end made (UUIDs, document ids, chat ids) and
// the hashes the sync pass reports back.
inline constexpr std::size_t kId = 200;
// A word from a small set or a short code: kinds, categories, statuses,
// flags, dates and times as text.
inline constexpr std::size_t kWord = 100;
// Titles and names: a document's title, an event's, an opportunity's, a
// chat's; a contact's name, role and organisation.
inline constexpr std::size_t kTitle = 500;
// Folder names, areas, document types and fact labels.
inline constexpr std::size_t kFolder = 200;
// One fact's value.
inline constexpr std::size_t kFactValue = 10'000;
// Keys the front end chooses: event keys, opportunity keys, profile keys. A
// reminder key is an event key with its lead time after it.
inline constexpr std::size_t kKey = 1'000;
inline constexpr std::size_t kReminderKey = kKey + 100;
// A contact's details.
inline constexpr std::size_t kPhone = 200;
inline constexpr std::size_t kEmail = 320;
inline constexpr std::size_t kIdNumber = 200;
inline constexpr std::size_t kAddress = 2'000;
// Where an event is.
inline constexpr std::size_t kPlace = 1'000;
// Free notes: an event's notes, a label's note, the reason for a suggestion.
inline constexpr std::size_t kNote = 20'000;
// An opportunity's explanations (why, what it is worth, the next step, when)
// and its sources' addresses.
inline constexpr std::size_t kExplanation = 5'000;
inline constexpr std::size_t kUrl = 2'000;
// What the sync pass reports about a failed upload.
inline constexpr std::size_t kSyncError = 2'000;
// A whole conversation with the assistant, and the profile, as JSON text.
inline constexpr std::size_t kChatBody = 1'000'000;
inline constexpr std::size_t kProfile = 1'000'000;

// Lists: contacts found in one document, page numbers of one mention, papers
// of one event, sources of one opportunity, opportunities of one save.
inline constexpr std::size_t kFoundEntries = 1'000;
inline constexpr std::size_t kMentionPages = 10'000;
inline constexpr std::size_t kEventPapers = 200;
inline constexpr std::size_t kOpportunitySources = 100;
inline constexpr std::size_t kOpportunities = 1'000;

}  // namespace bound

// The names under which the front end knows the figures.
struct BoundFigure {
  std::string_view name;
  std::size_t most;
};

inline constexpr std::array kBoundFigures = {
    BoundFigure{"id", bound::kId},
    BoundFigure{"word", bound::kWord},
    BoundFigure{"title", bound::kTitle},
    BoundFigure{"folder", bound::kFolder},
    BoundFigure{"factValue", bound::kFactValue},
    BoundFigure{"key", bound::kKey},
    BoundFigure{"reminderKey", bound::kReminderKey},
    BoundFigure{"phone", bound::kPhone},
    BoundFigure{"email", bound::kEmail},
    BoundFigure{"idNumber", bound::kIdNumber},
    BoundFigure{"address", bound::kAddress},
    BoundFigure{"place", bound::kPlace},
    BoundFigure{"note", bound::kNote},
    BoundFigure{"explanation", bound::kExplanation},
    BoundFigure{"url", bound::kUrl},
    BoundFigure{"syncError", bound::kSyncError},
    BoundFigure{"chatBody", bound::kChatBody},
    BoundFigure{"profile", bound::kProfile},
    BoundFigure{"foundEntries", bound::kFoundEntries},
    BoundFigure{"mentionPages", bound::kMentionPages},
    BoundFigure{"eventPapers", bound::kEventPapers},
    BoundFigure{"opportunitySources", bound::kOpportunitySources},
    BoundFigure{"opportunities", bound::kOpportunities},
};

// The bounds the documents module checks itself, under their older names.
inline constexpr std::size_t kMaxTitleChars = bound::kTitle;
inline constexpr std::size_t kMaxFolderChars = bound::kFolder;
inline constexpr std::size_t kMaxFactValueChars = bound::kFactValue;

// One value's bound as an argument or a record's field declares it: at most
// `most` characters of a text or entries of a list; `what` names the value
// in the refusal. A bound with most 0 is no bound.
//
// A record's text is also written within its bound (core/json_encode.h,
// core/json_text_writer.h): a value kept before the bounds, or by another
// program, comes out cut (cut_to_bound), so no list hands megabytes to the
// window. An id or a key names its row and is written whole whatever its
// length, since a cut one would name no row: its bound says so (row_name).
struct Bound {
  std::size_t most = 0;
  std::string_view what;
  bool names_row = false;
};

// The bound of an id or a key: refused past it like any text, never cut.
constexpr Bound row_name(std::size_t most, std::string_view what) { return {most, what, true}; }

// The refusal when text has more than most characters, "{what} is too long:
// it can have at most {most} characters.", else ok. Reads at most about
// 4 * most bytes of the text, whatever its length.
Status refuse_if_longer(std::string_view text, std::size_t most, std::string_view what);

// What ends a text written cut to its bound.
inline constexpr std::string_view kCutMark = "\u2026";

// The text past its bound as a record writes it: its first most - 1
// characters and "…", so that it has most characters and is taken back
// unchanged by a command bounded the same way; nothing when the text has at
// most `most` characters. Characters are counted as the page counts them once
// the text is written (Unicode code points, each ill-formed byte sequence one
// U+FFFD), and what is kept is well-formed UTF-8. Reads at most about
// 4 * most bytes of the text, whatever its length.
std::optional<std::string> cut_to_bound(std::string_view text, std::size_t most);

// The refusal when a list has more than most entries, "{what} has too many
// entries: it can have at most {most}.", else ok.
Status refuse_if_more(std::size_t count, std::size_t most, std::string_view what);

}  // namespace tessaly
