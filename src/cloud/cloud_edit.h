#pragma once
// A change made in a web browser, away from this computer: one JSON object
// sealed with the library's record key. Its member "n" is a one-time number
// (a string of at least 16 bytes) that makes each edit take effect at most
// once; "op" names the change and selects its members:
//
//   "settle_fact"      factId, status, value (string or null, may be absent)
//   "rename_document"  id, title
//   "file_document"    id, area, name
//   "rename_folder"    area, from, to
//   "remove_document"  id
//   "import"           id, fileName
//   "reading"          id, method, pages (strings), title, docType, area,
//                      folder, facts (NewFact objects)
//
// Every other member is ignored. Texts are taken as they are; the store
// operation that receives one checks it. A fact's page, when given, is 1 or
// more. Faults are told in the command decoder's words ("missing field
// `factId`"), one per edit: "op" first, then a member of the wrong type,
// then the first missing member, then a page below 1.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_record.h"
#include "core/result.h"
#include "documents/records.h"

namespace tessaly {

namespace edit {

struct SettleFact {
  std::string fact_id;
  std::string status;
  std::optional<std::string> value;

  bool operator==(const SettleFact&) const = default;
};

struct RenameDocument {
  std::string id;
  std::string title;

  bool operator==(const RenameDocument&) const = default;
};

struct FileDocument {
  std::string id;
  std::string area;
  std::string name;

  bool operator==(const FileDocument&) const = default;
};

struct RenameFolder {
  std::string area;
  std::string from;
  std::string to;

  bool operator==(const RenameFolder&) const = default;
};

struct RemoveDocument {
  std::string id;

  bool operator==(const RemoveDocument&) const = default;
};

// A document added in the browser, whose sealed file waits in the cloud.
struct Import {
  std::string id;
  std::string file_name;

  bool operator==(const Import&) const = default;
};

// A document read and filed in the browser.
struct Reading {
  std::string id;
  std::string method;
  std::vector<std::string> pages;  // page n is element n - 1
  std::string title;
  std::string doc_type;
  std::string area;
  std::string folder;
  std::vector<NewFact> facts;

  bool operator==(const Reading&) const = default;
};

}  // namespace edit

template <>
struct RecordFields<edit::SettleFact> {
  static constexpr std::string_view name = "SettleFact";
  static constexpr auto fields =
      std::tuple(field("factId", &edit::SettleFact::fact_id), field("status", &edit::SettleFact::status),
                 field("value", &edit::SettleFact::value));
};

template <>
struct RecordFields<edit::RenameDocument> {
  static constexpr std::string_view name = "RenameDocument";
  static constexpr auto fields =
      std::tuple(field("id", &edit::RenameDocument::id), field("title", &edit::RenameDocument::title));
};

template <>
struct RecordFields<edit::FileDocument> {
  static constexpr std::string_view name = "FileDocument";
  static constexpr auto fields =
      std::tuple(field("id", &edit::FileDocument::id), field("area", &edit::FileDocument::area),
                 field("name", &edit::FileDocument::name));
};

template <>
struct RecordFields<edit::RenameFolder> {
  static constexpr std::string_view name = "RenameFolder";
  static constexpr auto fields =
      std::tuple(field("area", &edit::RenameFolder::area), field("from", &edit::RenameFolder::from),
                 field("to", &edit::RenameFolder::to));
};

template <>
struct RecordFields<edit::RemoveDocument> {
  static constexpr std::string_view name = "RemoveDocument";
  static constexpr auto fields = std::tuple(field("id", &edit::RemoveDocument::id));
};

template <>
struct RecordFields<edit::Import> {
  static constexpr std::string_view name = "Import";
  static constexpr auto fields =
      std::tuple(field("id", &edit::Import::id), field("fileName", &edit::Import::file_name));
};

template <>
struct RecordFields<edit::Reading> {
  static constexpr std::string_view name = "Reading";
  static constexpr auto fields =
      std::tuple(field("id", &edit::Reading::id), field("method", &edit::Reading::method),
                 field("pages", &edit::Reading::pages), field("title", &edit::Reading::title),
                 field("docType", &edit::Reading::doc_type), field("area", &edit::Reading::area),
                 field("folder", &edit::Reading::folder), field("facts", &edit::Reading::facts));
};

using Edit = std::variant<edit::SettleFact, edit::RenameDocument, edit::FileDocument, edit::RenameFolder,
                          edit::RemoveDocument, edit::Import, edit::Reading>;

// The parsed edit object and its one-time number.
struct OpenedEdit {
  nlohmann::json value;
  std::string nonce;
};

// Deeper nesting is refused before parsing goes on; an edit needs three levels.
inline constexpr int kMaxEditDepth = 128;
inline constexpr std::size_t kMinNonceBytes = 16;
inline constexpr std::string_view kNoNonce = "A change without its one-time number.";
// What a fact's page below 1 is told against: "invalid value: integer `-5`, expected {}".
inline constexpr std::string_view kPageExpectation = "a page number of at least 1";

// The opened bytes parsed as one JSON text whose "n" is a string of at least
// 16 bytes. The error is the reason the edit is skipped: "Unknown change: "
// with the parser's message, or "A change without its one-time number.".
Result<OpenedEdit> read_opened_edit(std::span<const std::uint8_t> opened);

// The edit the object describes; "n" is not looked at.
Result<Edit> decode_edit(const nlohmann::json& value);

}  // namespace tessaly
