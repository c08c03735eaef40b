#pragma once
// The "Workbook" stream of an OLE2 compound file (an Excel 97-2003 .xls),
// read with libgsf from bytes in memory.
//
// Limits: the stream is one part, so at most kMaxPartBytes (256 MiB), and
// counts against the call's InflateBudget like an inflated part; passing
// either is too_large.
#include <cstdint>
#include <span>
#include <vector>

#include "readers/workbooks/workbook_reader.h"
#include "readers/zip_archive.h"

namespace tessaly {

// Damaged when the bytes are no compound file or hold no "Workbook" stream
// (the name compared without regard to letter case); password when they are
// an encrypted package instead (see below).
ReadResult<std::vector<std::uint8_t>> workbook_stream(std::span<const std::uint8_t> bytes, InflateBudget& budget);

// Whether the bytes are an Office file encrypted with a password: a
// workbook or Word file of the zipped kinds, sealed inside a compound file
// as its "EncryptedPackage" stream. Word files are told by it too.
bool is_encrypted_package(std::span<const std::uint8_t> bytes);

}  // namespace tessaly
