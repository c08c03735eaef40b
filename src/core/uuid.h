#pragma once
// What a UUID text is. Ids made here are random version-4 UUIDs in the
// 36-character lower-case hyphenated form (new_uuid, core/random.h); ids that
// come from elsewhere (a fact's id from the front end, a document from the
// cloud) may be in any of the usual text forms and are kept exactly as they
// came, so whether two of them name the same UUID is asked of their digits.
#include <string>
#include <string_view>

namespace tessaly {

// The 8-4-4-4-12 form: 36 characters, hyphens at 8, 13, 18 and 23,
// hexadecimal digits in either case everywhere else.
bool is_hyphenated_uuid(std::string_view text);

// True for the usual text forms: 32 hexadecimal digits, the hyphenated form,
// that form in braces or after "urn:uuid:", letters in either case.
bool parses_as_uuid(std::string_view text);

// The 32 hexadecimal digits of a UUID text in any form parses_as_uuid takes,
// in lower case; empty for a text that is not a UUID.
std::string uuid_digits(std::string_view text);

}  // namespace tessaly
