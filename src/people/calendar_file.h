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
// no place the user chose. A link at the path is written through: the file
// it leads to (made when missing) gets the calendar, and the link stays.
// The file is replaced durably: a sibling created exclusively in the same
// folder is written and synced, renamed over the file, and the folder
// synced, so a failure leaves the old file whole and no sibling behind. A
// replaced file keeps its permission bits, a new one gets 0666 less the
// umask; a file we may not write is refused as opening it would be. A file
// with other names (hard links), or in a folder that takes no new file, is
// rewritten in place instead (core/files.h rewrite_in_place): the room is
// claimed first and a failure puts the old text back, so it too is never
// left half-written by a failed write. The folder must exist.
//
// Errors: "The calendar file must end in .ics.", "file name contained an
// unexpected NUL byte", kCalendarNeedsFullPath, or the system's
// "{description} (os error {number})", e.g. "Is a directory (os error 21)"
// for a folder in the way, "Too many levels of symbolic links (os error
// 40)" for links that lead round in a circle.
Status save_calendar_file(std::string_view path, std::string_view content);

}  // namespace tessaly
