#pragma once
// The front end compiled into the executable: each file of its build kept
// brotli-compressed under its absolute path ("/index.html", "/assets/index.js").
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"

namespace tessaly {

struct EmbeddedAsset {
  std::string_view path;
  const std::uint8_t* data;
  std::size_t size;        // compressed
  std::size_t plain_size;  // after decompression
};

// The generated table of this build.
std::span<const EmbeddedAsset> embedded_assets();

// The asset a request path names: "/" and "" mean "/index.html"; a query or
// fragment is ignored. Null when the table has no such file.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

// The file's bytes; an error when the stored data is damaged or its size is
// not the recorded one.
Result<Bytes> decompress_asset(const EmbeddedAsset& asset);

// The Content-Type for a path, from its extension; unknown ones are served
// as opaque bytes so the web view never guesses.
std::string_view mime_for_path(std::string_view path);

}  // namespace tessaly
