#pragma once
// A document added to the cloud library in the browser, arriving as its
// sealed file: stored under the id it came with and recorded as already
// uploaded, so the next plan sends only its record back.
//
// The request: the body is the stored file as a sealed item (file key),
// header "x-tessaly-id" the document id (a UUID in any standard text form,
// used exactly as sent), header "x-tessaly-name" the file name as the
// hexadecimal of its UTF-8 bytes.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"
#include "documents/document.h"
#include "store/store.h"

namespace tessaly {

using RequestHeaders = std::map<std::string, std::string>;

inline constexpr std::string_view kBadFileName = "Bad file name.";
inline constexpr std::string_view kNotLockedText = "The file wasn't locked.";
inline constexpr std::string_view kNotDocumentIdText = "Not a document id.";

// The header's value; "Missing {name}." when it is absent or holds anything
// but visible ASCII and tabs.
Result<std::string> required_header(const RequestHeaders& headers, std::string_view name);

// The checks in order: the id header, the name header, the name's hex
// (valid UTF-8 without control characters, else "Bad file name."), a raw
// body (raw_body null: "Send the file as raw bytes."), then the import.
Result<std::optional<Document>> cloud_import(Store& store, const RequestHeaders& headers, const Bytes* raw_body);

// Opens the body (it must be sealed with the file key), checks the id, and
// under one hold of the lock: nothing when the library holds the same plain
// file or the same UUID in any text form, or when a RemoveDocument edit
// withdrew the id's pending import; otherwise the body written durably
// as it came to files/<id as sent><".ext" lower-cased>, then the document
// row, its sync row (kept, file uploaded, no record hash) and the row read
// back. A failed document insert removes the file again. Answering a
// document or nothing forgets the id's pending imports
// (cloud/pending_imports.h).
Result<std::optional<Document>> cloud_import_file(Store& store, const std::string& id, const std::string& file_name,
                                                  std::span<const std::uint8_t> body);

}  // namespace tessaly
