#include "cloud/file_import.h"

#include <fmt/format.h>

#include "cloud/pending_imports.h"
#include "core/files.h"
#include "core/library_layout.h"
#include "core/encoding.h"
#include "core/uuid.h"
#include "documents/names.h"
#include "core/text.h"
#include "keys/digest.h"
#include "keys/library_keys.h"

namespace tessaly {

namespace {

bool visible_ascii_or_tab(std::string_view value) {
  for (char c : value) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7e)) return false;
  }
  return true;
}

// A name made of hex digits, decoded; it must be UTF-8 and hold no control
// character, which a file name shown to the user or handed to the system
// must never carry (a NUL would end the path early).
Result<std::string> decode_file_name(std::string_view hex) {
  auto bytes = from_hex(hex);
  if (!bytes) return fail(std::string(kBadFileName));
  std::string name(bytes->begin(), bytes->end());
  if (!text::valid_utf8(name)) return fail(std::string(kBadFileName));
  for (char c : name) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7f) return fail(std::string(kBadFileName));
  }
  // The name becomes the document's first title.
  if (auto r = refuse_if_longer(name, kMaxTitleChars, "That file name"); !r) return fail(r.error());
  return name;
}

// The duplicate test: the same plain file, or the same UUID in any text form
// (case, hyphens, braces, URN), since a second row for one UUID would give
// the cloud two documents with one identity. A failing statement lets the
// import go on, as the unique columns still stop a true duplicate.
bool already_held(Connection& conn, const std::string& hash, const std::string& id) {
  auto stmt = conn.prepare(
      "select 1 from documents where sha256 = ?1 or id = ?2 or "
      "lower(replace(replace(replace(replace(id, 'urn:uuid:', ''), '-', ''), '{', ''), '}', '')) = ?3");
  if (!stmt) return false;
  stmt->bind(1, hash).bind(2, id).bind(3, uuid_digits(id));
  auto row = stmt->step();
  return row && *row;
}

}  // namespace

Result<std::string> required_header(const RequestHeaders& headers, std::string_view name) {
  auto it = headers.find(std::string(name));
  if (it == headers.end() || !visible_ascii_or_tab(it->second)) return fail(fmt::format("Missing {}.", name));
  return it->second;
}

Result<std::optional<Document>> cloud_import(Store& store, const RequestHeaders& headers, const Bytes* raw_body) {
  auto id = required_header(headers, "x-tessaly-id");
  if (!id) return fail(id.error());
  auto hex_name = required_header(headers, "x-tessaly-name");
  if (!hex_name) return fail(hex_name.error());
  auto name = decode_file_name(*hex_name);
  if (!name) return fail(name.error());
  if (!raw_body) return fail("Send the file as raw bytes.");
  return cloud_import_file(store, *id, *name, *raw_body);
}

Result<std::optional<Document>> cloud_import_file(Store& store, const std::string& id, const std::string& name,
                                                  std::span<const std::uint8_t> body) {
  // A body without the sealed header would pass open_file_bytes unchanged,
  // so testing the header first gives the same answers without a copy.
  if (!has_sealed_header(body)) return fail(kNotLockedText);
  auto plain = open_file_bytes(store.keys(), Bytes(body.begin(), body.end()));
  if (!plain) return fail(plain.error());
  const std::string hash = sha256_hex(*plain);
  if (!parses_as_uuid(id)) return fail(kNotDocumentIdText);

  return store.with_conn([&](Connection& conn) -> Result<std::optional<Document>> {
    // The Import edit that named this file is done with either way; a
    // document a later edit removed before its file came is not brought in.
    if (already_held(conn, hash, id) || import_withdrawn(conn, id)) {
      (void)forget_pending_imports_of(conn, id);
      return std::optional<Document>();
    }

    const std::string file_name = import_file_name(name);
    const std::filesystem::path stored = store.files_dir() / (id + stored_suffix(file_name));
    // Durable before the row exists, so a row never names a file a crash
    // could lose; the sibling is reused by a later attempt if one is left.
    if (auto w = write_file_durably_via(stored, layout::partial_sibling(stored), body); !w) return fail(w.error());

    NewDocumentRow row{id,   file_name, new_document_mime(file_name, *plain), static_cast<std::int64_t>(plain->size()),
                       hash, stored};
    if (auto inserted = insert_document_row(conn, row); !inserted) return fail(inserted.error());

    auto sync = conn.prepare(
        "insert or replace into cloud_sync (document_id, keep, file_hash, uploaded_at) "
        "values (?1, 1, ?2, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))");
    if (!sync) return fail(sync.error());
    sync->bind(1, id).bind(2, hash);
    if (auto r = sync->run(); !r) return fail(r.error());
    // Should this fail, the edit met again finds the document and forgets it.
    (void)forget_pending_imports_of(conn, id);

    auto doc = read_document(conn, id);
    if (!doc) return fail(doc.error());
    return std::optional<Document>(std::move(*doc));
  });
}

}  // namespace tessaly
