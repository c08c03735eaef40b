#pragma once
// Calendar files the front end builds (iCalendar text) and the user places.
// The text is written exactly as given; the library is not involved, so this
// works while the library is locked.
#include <string_view>

#include "core/result.h"

namespace tessaly {

inline constexpr std::string_view kCalendarNeedsIcs = "The calendar file must end in .ics.";
inline constexpr std::string_view kCalendarNeedsFullPath =
    "The calendar file needs a full path, one that begins with /.";

// Writes content to path when the path, fully lower-cased, ends in ".ics".
// The path must be absolute: the working folder of a desktop application is
// no place the user chose. The file is replaced durably: a sibling created
// exclusively in the same folder is written and synced, renamed over the
// path, and the folder synced, so a failure leaves the old file whole and no
// sibling behind. A link at the path is replaced, never written through. A
// replaced file keeps its permission bits, a new one gets 0666 less the
// umask; a file we may not write is refused as opening it would be. Where
// the folder takes no new file but the file itself may be written, it is
// written in place (truncated first, so a failure part-way leaves it cut
// short). The folder must exist.
//
// Errors: "The calendar file must end in .ics.", "file name contained an
// unexpected NUL byte", kCalendarNeedsFullPath, or the system's
// "{description} (os error {number})", e.g. "Is a directory (os error 21)"
// for a folder in the way.
Status save_calendar_file(std::string_view path, std::string_view content);

}  // namespace tessaly
