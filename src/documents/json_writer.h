#pragma once
// Writing the document list as JSON text directly: a library of tens of
// thousands of documents is answered without building a JSON tree first.
// Texts that are not valid UTF-8 are written with U+FFFD in place of the bad
// bytes rather than failing the whole answer.
#include <string>
#include <string_view>
#include <vector>

#include "core/json_string.h"
#include "documents/document.h"

namespace tessaly {

// The same object as document_json, keys in field order.
void append_document_json(std::string& out, const Document& doc);

// A JSON array of the documents, in list order.
std::string documents_json_text(const std::vector<Document>& docs);

// The same object as append_document_json of the row's Document, written
// straight from a row of kDocumentColumns; a cell of the wrong type fails as
// document_from_row does, and out then holds part of the object.
Status append_document_row_json(std::string& out, const Statement& row);

}  // namespace tessaly
