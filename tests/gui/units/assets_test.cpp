/*
 * Tests the table of embedded, Brotli-compressed web assets. It checks that the build's table
 * serves the page at "/" and that every entry inflates to its recorded plain size. It checks that
 * lookup strips a query or fragment and otherwise matches paths exactly, that damaged or
 * mismeasured data comes back as an error naming the path, and that MIME types follow the file
 * extension without regard to case. The pack helper builds small compressed entries so the lookup
 * and error tests can use hand-made tables.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

#include "shell/gtk/assets.h"

namespace tessaly {
namespace {

// Compresses plain at quality 5 into a buffer sized by the encoder's worst-case bound plus slack;
// BrotliEncoderCompress writes the real length back into size, which then trims the buffer. A
// failed compression shows as a test failure rather than an exception.
Bytes pack(const std::string& plain) {
  size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const uint8_t*>(plain.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, TheBuildsTableServesThePageAndEveryEntryDecompressesToItsSize) {
  auto table = embedded_assets();
  ASSERT_FALSE(table.empty());
  const EmbeddedAsset* page = find_asset(table, "/");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->path, "/index.html");
  for (const auto& asset : table) {
    SCOPED_TRACE(std::string(asset.path));
    EXPECT_TRUE(asset.path.starts_with("/"));
    auto bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes) << bytes.error();
    EXPECT_EQ(bytes->size(), asset.plain_size);
  }
  auto html = decompress_asset(*page);
  ASSERT_TRUE(html);
  std::string text = to_text(*html);
  EXPECT_NE(text.find("<title>Tessaly</title>"), std::string::npos);
  // The policy forbids inline scripts, so the page must have none.
  EXPECT_EQ(text.find("<script>"), std::string::npos);
}

TEST(EmbeddedAssets, LookupIgnoresQueryAndFragmentAndRefusesWhatIsNotThere) {
  Bytes a = pack("body{}");
  Bytes b = pack("<html></html>");
  // The last field of each entry is the plain size: 6 for "body{}" and 13 for "<html></html>".
  const EmbeddedAsset table[] = {{"/app.css", a.data(), a.size(), 6}, {"/index.html", b.data(), b.size(), 13}};
  struct Case {
    const char* request;
    const char* found;
  } cases[] = {
      {"/app.css", "/app.css"}, {"/app.css?v=2", "/app.css"}, {"/app.css#x", "/app.css"}, {"", "/index.html"},
      {"/", "/index.html"},     {"/?x=1", "/index.html"},     {"/APP.CSS", nullptr},      {"/../app.css", nullptr},
      {"/missing.js", nullptr}, {"app.css", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const EmbeddedAsset* asset = find_asset(table, c.request);
    if (!c.found) {
      EXPECT_EQ(asset, nullptr);
    } else {
      ASSERT_NE(asset, nullptr);
      EXPECT_EQ(asset->path, c.found);
    }
  }
}

TEST(EmbeddedAssets, DamagedOrMismeasuredDataIsAnErrorNotAShortFile) {
  Bytes good = pack("hello, library");
  // The compressed data is valid, but plain_size says 5 while "hello, library" has 14 bytes, so a
  // size mismatch alone must fail.
  EmbeddedAsset wrong_size{"/a.txt", good.data(), good.size(), 5};
  EXPECT_FALSE(decompress_asset(wrong_size));
  Bytes bad = good;
  // Halving the compressed stream leaves Brotli input that ends early; the result must be an error
  // whose text names the asset path, not the bytes decoded so far.
  bad.resize(bad.size() / 2);
  EmbeddedAsset truncated{"/a.txt", bad.data(), bad.size(), 14};
  auto result = decompress_asset(truncated);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text.find("/a.txt"), std::string::npos);
}

TEST(EmbeddedAssets, MimeTypesComeFromTheExtension) {
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/index.html", "text/html; charset=utf-8"}, {"/assets/app.JS", "text/javascript; charset=utf-8"},
      {"/app.css", "text/css; charset=utf-8"},     {"/ort/model.wasm", "application/wasm"},
      {"/fonts/plex.woff2", "font/woff2"},         {"/icon.svg", "image/svg+xml"},
      {"/data.json", "application/json"},          {"/noextension", "application/octet-stream"},
      {"/dir.d/file", "application/octet-stream"}, {"/x.exe", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_for_path(c.path), c.type) << c.path;
}

}  // namespace
}  // namespace tessaly
