/*
 * Looks up, decompresses and types the embedded front-end files. find_asset maps a request path to
 * a table entry by exact path match, decompress_asset turns that entry's brotli data into bytes,
 * and mime_for_path picks the Content-Type from the path's extension.
 */
#include "shell/gtk/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <utility>

#include "core/text.h"

namespace tessaly {

const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  // Cutting at the first '?' or '#' drops the query and fragment, so "/app.js?v=2#x" becomes
  // "/app.js"; with neither present, find_first_of gives npos and substr keeps the whole path.
  std::string_view path = request_path.substr(0, request_path.find_first_of("?#"));
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : table)
    if (asset.path == path) return &asset;
  return nullptr;
}

Result<Bytes> decompress_asset(const EmbeddedAsset& asset) {
  // The buffer holds exactly the recorded size, and the decoder reports in size how many bytes it
  // actually wrote.
  Bytes out(asset.plain_size);
  size_t size = out.size();
  // An empty file compresses to a stream that still decodes to zero bytes.
  auto result = BrotliDecoderDecompress(asset.size, asset.data, &size, out.data());
  // Failing to decode, or decoding to any count other than the recorded one, is reported as
  // damage.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size)
    return fail("The embedded file " + std::string(asset.path) + " is damaged.");
  return out;
}

std::string_view mime_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"onnx", "application/octet-stream"},
      {"traineddata", "application/octet-stream"},
  }};
  auto slash = path.rfind('/');
  // Only the last path segment is searched for a dot, so "/v1.2/readme" has no extension, while
  // "/a/Logo.PNG" is lowered to "png" and gets image/png.
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = text::ascii_lower(name.substr(dot + 1));
  for (const auto& [known, type] : types)
    if (known == ext) return type;
  return "application/octet-stream";
}

}  // namespace tessaly
