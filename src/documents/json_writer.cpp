#include "documents/json_writer.h"

#include "core/text.h"

namespace tessaly {

namespace {

void append_optional(std::string& out, const std::optional<std::string>& v) {
  if (v) append_json_string(out, *v);
  else out += "null";
}

}  // namespace

void append_document_json(std::string& out, const Document& d) {
  out += "{\"id\":";
  append_json_string(out, d.id);
  out += ",\"title\":";
  append_json_string(out, d.title);
  out += ",\"fileName\":";
  append_json_string(out, d.file_name);
  out += ",\"mime\":";
  append_optional(out, d.mime);
  out += ",\"sizeBytes\":";
  out += std::to_string(d.size_bytes);
  out += ",\"area\":";
  append_optional(out, d.area);
  out += ",\"docType\":";
  append_optional(out, d.doc_type);
  out += ",\"status\":";
  append_json_string(out, d.status);
  out += ",\"addedAt\":";
  append_json_string(out, d.added_at);
  out += ",\"textMethod\":";
  append_optional(out, d.text_method);
  out += ",\"pageCount\":";
  out += d.page_count ? std::to_string(*d.page_count) : "null";
  out += ",\"folderId\":";
  append_optional(out, d.folder_id);
  out += ",\"folderName\":";
  append_optional(out, d.folder_name);
  out += ",\"filing\":";
  append_optional(out, d.filing);
  out += ",\"suggestedArea\":";
  append_optional(out, d.suggested_area);
  out += ",\"suggestedFolder\":";
  append_optional(out, d.suggested_folder);
  out += ",\"suggestedNew\":";
  out += d.suggested_new ? "true" : "false";
  out += ",\"suggestionReason\":";
  append_optional(out, d.suggestion_reason);
  out += '}';
}

std::string documents_json_text(const std::vector<Document>& docs) {
  std::string out;
  out.reserve(docs.size() * 512 + 2);
  out += '[';
  for (std::size_t i = 0; i < docs.size(); ++i) {
    if (i) out += ',';
    append_document_json(out, docs[i]);
  }
  out += ']';
  return out;
}

}  // namespace tessaly
