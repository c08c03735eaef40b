#pragma once
// The failures of cloud_apply and cloud_import that belong to the blob itself
// (damaged, cut, empty or sealed with other keys): the same bytes get them
// again, so the page keeps such a blob aside until it changes rather than
// fetch it every pass. Any other failure (a busy database, a full disk) is
// tried again. The page compares the answer's text with this list, which it
// reads from its generated types.
#include <string_view>

#include "cloud/file_import.h"
#include "keys/library_keys.h"
#include "store/stored_files.h"

namespace tessaly {

inline constexpr std::string_view kBlobFaultTexts[] = {
    kDamagedItemText, kOtherKeyItemText, kDamagedFileText, kNotLockedText, kNotDocumentIdText, kBadFileName,
};

}  // namespace tessaly
