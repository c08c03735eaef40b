#pragma once
// Names taken from imported paths: the file name kept with a document, the
// suffix of its stored file and the title it starts with.
#include <optional>
#include <string>
#include <string_view>

#include "core/mime.h"
#include "core/result.h"
#include "core/text_bounds.h"

namespace tessaly {

// A path is handed to the system as a C string, which ends at the first NUL:
// a path holding one would silently name another file, so it is refused.
inline constexpr std::string_view kNulInPath = "The path contains a NUL character.";

// last_component and extension_of are core/mime.h's.

// The file name an import keeps: the last component, or "file" when there is
// none or it is not valid UTF-8.
std::string import_file_name(std::string_view path);

// "." and the lower-cased extension, or empty when the path has no extension
// or it is not valid UTF-8.
std::string stored_suffix(std::string_view path);

// The stem with "_" and "-" read as spaces, runs of white space joined, and
// the first character upper-cased; the name itself when no word is left.
std::string title_from_file_name(std::string_view name);

}  // namespace tessaly
