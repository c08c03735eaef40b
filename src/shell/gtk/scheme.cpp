#include "shell/gtk/scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "core/glib_ptr.h"
#include "shell/gtk/policy.h"
#include "shell/gtk/raw_replies.h"

namespace tessaly {

namespace {

// One is heap-allocated per registered scheme and freed by the destroy callback given at
// registration, so the handler's data pointer stays valid while the scheme is registered.
struct SchemeTable {
  std::span<const EmbeddedAsset> table;
};

// The memory stream takes its own reference to body, so callers may drop theirs once this returns.
// The policy defaults to the app page's; the old scheme passes the carry policy instead.
void finish(WebKitURISchemeRequest* request, guint status, const char* reason, std::string_view mime, GBytes* body,
            const std::string& policy = content_security_policy()) {
  GPtr(GInputStream) stream(g_memory_input_stream_new_from_bytes(body));
  GPtr(WebKitURISchemeResponse) response(webkit_uri_scheme_response_new(stream.get(), g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void not_found(WebKitURISchemeRequest* request, const std::string& policy = content_security_policy()) {
  GPtr(GBytes) body(g_bytes_new_static("Not found", 9));
  finish(request, 404, "Not Found", "text/plain; charset=utf-8", body.get(), policy);
}

// Serves an embedded file as it is stored, decompressed.
void serve_asset(WebKitURISchemeRequest* request, const EmbeddedAsset& asset, const std::string& policy) {
  auto bytes = decompress_asset(asset);
  if (!bytes) {
    // g_bytes_new copies the error text, so the 500 body does not depend on bytes staying alive.
    GPtr(GBytes) body(g_bytes_new(bytes.error().text.data(), bytes.error().text.size()));
    finish(request, 500, "Internal Server Error", "text/plain; charset=utf-8", body.get(), policy);
    return;
  }
  // The decompressed buffer moves to the heap and GBytes deletes it when released, so it is served
  // without a copy.
  auto* owned = new Bytes(std::move(*bytes));
  GPtr(GBytes) body(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned));
  finish(request, 200, "OK", mime_for_path(asset.path), body.get(), policy);
}

// A raw request body the page uploads, kept for its call under a new token,
// which is the answer.
void take_upload(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  GPtr(GInputStream) body(webkit_uri_scheme_request_get_http_body(request));
  // Anything but a POST with a body gets the same 404 as an unknown path.
  if (!method || std::string_view(method) != "POST" || !body) return not_found(request);
  Bytes bytes;
  // Each pass grows the buffer by 1 MiB, reads into the new tail, then shrinks it to what arrived;
  // a short read means end of stream.
  constexpr std::size_t kChunk = 1 << 20;
  for (;;) {
    const std::size_t have = bytes.size();
    // The check runs before each further read. With exactly 256 MiB read, have equals the limit,
    // one more read returns 0 and the body is kept; a body with any byte more is refused on the
    // next pass, after at most one extra chunk.
    if (have > kMaxRawRequestBytes) {
      GPtr(GBytes) text(g_bytes_new_static("Too large", 9));
      return finish(request, 413, "Content Too Large", "text/plain; charset=utf-8", text.get());
    }
    bytes.resize(have + kChunk);
    gsize got = 0;
    // read_all blocks until the chunk is full or the stream ends; a read error answers 400.
    if (!g_input_stream_read_all(body.get(), bytes.data() + have, kChunk, &got, nullptr, nullptr)) {
      GPtr(GBytes) text(g_bytes_new_static("Unreadable", 10));
      return finish(request, 400, "Bad Request", "text/plain; charset=utf-8", text.get());
    }
    bytes.resize(have + got);
    // A body that is an exact multiple of 1 MiB ends only after one more read of zero bytes.
    if (got < kChunk) break;
  }
  std::string token = RawReplies::requests().put(std::move(bytes));
  GPtr(GBytes) text(g_bytes_new(token.data(), token.size()));
  finish(request, 200, "OK", "text/plain; charset=utf-8", text.get());
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* self = static_cast<const SchemeTable*>(data);
  // Only the one host: other hosts under the scheme would be other origins.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_in_origin(uri, kAppOrigin)) return not_found(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // "/raw-in/" does not start with "/raw/", so an upload never reaches the reply branch below.
  if (path && std::string_view(path) == kRawRequestPath) return take_upload(request);
  if (path && std::string_view(path).starts_with(kRawReplyPath)) {
    // The token is everything after /raw/. take() removes it, so a second fetch of the same
    // address gets 404.
    auto bytes = RawReplies::shared().take(std::string(std::string_view(path).substr(kRawReplyPath.size())));
    if (!bytes) return not_found(request);
    // Served from the reply's own buffer, freed once the page has it all.
    auto* owned = bytes.release();
    GPtr(GBytes) body(g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<Bytes*>(p); }, owned));
    finish(request, 200, "OK", "application/octet-stream", body.get());
    return;
  }
  // A request without a path is looked up as "/".
  const EmbeddedAsset* asset = find_asset(self->table, path ? path : "/");
  // The carry page belongs to the old origin: here it would hand over, and
  // clear, the window's own storage.
  if (!asset || is_carry_file(asset->path)) return not_found(request);
  serve_asset(request, *asset, content_security_policy());
}

void on_old_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* self = static_cast<const SchemeTable*>(data);
  // Even the 404s of this scheme carry the carry policy.
  const std::string& policy = carry_content_security_policy();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !is_in_origin(uri, kOldOrigin)) return not_found(request, policy);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // Unlike on_request, a missing path is simply not found.
  const EmbeddedAsset* asset = path ? find_asset(self->table, path) : nullptr;
  if (!asset || !is_carry_file(asset->path)) return not_found(request, policy);
  serve_asset(request, *asset, policy);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, std::span<const EmbeddedAsset> table) {
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, new SchemeTable{table},
                                         [](gpointer p) { delete static_cast<SchemeTable*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure: the page gets a secure context (WebCrypto, workers from blob:).
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Unlike the old scheme, this one is CORS-enabled as well as secure.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void register_old_scheme(WebKitWebContext* context, std::span<const EmbeddedAsset> table) {
  std::string scheme(kOldScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_old_request, new SchemeTable{table},
                                         [](gpointer p) { delete static_cast<SchemeTable*>(p); });
  // Secure, as earlier builds registered it: the page there is what it was
  // then. No other origin may fetch from it (it is not CORS-enabled).
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace tessaly
