#pragma once
// ZIP packages made in memory for the reader tests, written here rather than
// with libzip so that a test can make parts of hundreds of MiB quickly,
// declare sizes that are not true, and damage the bytes of an entry in place.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace tessaly::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  bool deflate = true;
  // The content is written this many times over (a large part for little
  // work: deflated with run-length matches).
  std::uint64_t repeat = 1;
  // Written once before and once after the repeated content: a part of
  // hundreds of MiB that is still well-formed XML.
  std::string prefix = "";
  std::string suffix = "";
  // The inflated size the headers declare, when not the true one.
  std::optional<std::uint32_t> declared_size = std::nullopt;
  // Marked as encrypted with a password (the bytes stay as they are).
  bool encrypted = false;
};

Bytes zip_of(const std::vector<ZipEntry>& entries);

// The bytes with the first occurrence of `what` replaced by `with` (same length).
Bytes patched(Bytes bytes, const std::string& what, const std::string& with);

// Where the data of the first entry begins (after its local header).
std::size_t first_entry_data(const Bytes& zip);

// An xlsx package whose sheets (named S1, S2...) and shared strings are
// given as whole entries, so that a part can be hundreds of MiB of few bytes.
Bytes xlsx_with(std::vector<ZipEntry> sheets, std::optional<ZipEntry> shared = std::nullopt);
// A sheet part, or a shared strings part, of `body` written `repeat` times.
ZipEntry sheet_part(std::string body, std::uint64_t repeat = 1);
ZipEntry strings_part(std::string body, std::uint64_t repeat = 1, std::string prefix = "", std::string suffix = "");
// item(0), item(1) … item(count - 1) one after another: the cells or rows of a part.
std::string repeated(std::uint64_t count, const std::function<std::string(std::uint64_t)>& item);
// A column's letters in a cell reference: 0 → A, 25 → Z, 26 → AA.
std::string column_name(std::uint64_t column);
// One shared string of `size` letters a.
ZipEntry one_long_string(std::uint64_t size);

}  // namespace tessaly::testing
