#pragma once
// The cloud record of a document: one compact JSON object describing its
// fields, folder, facts and the text of its pages, cut to a size ceiling.
//
//   {"kind":"document","v":1,"id":..,"title":..,"fileName":..,"mime":..,
//    "sizeBytes":..,"sha256":..,"area":..,"docType":..,"status":..,
//    "addedAt":..,"textMethod":..,"pageCount":..,"folder":[area,name]|null,
//    "filing":..,"facts":[{"id","label","value","page","status"},..],
//    "pages":[[number,"text"],..],"pagesCut":bool}
//
// Every key is always present, in this order. The sync plan hashes the text,
// so an unchanged document must give the same bytes on every build: nothing
// in it depends on time, randomness or the order rows happen to come back in.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/store.h"

namespace tessaly {

// Pages are taken in page order while their cost (the page text written as a
// JSON string, quotes included, plus 16) fits what is left of the budget,
// kRecordPageBudget less the length of the record written without pages;
// the first page that does not fit ends the list.
inline constexpr std::size_t kRecordCeiling = 850000;
inline constexpr std::size_t kRecordReserve = 1024;
inline constexpr std::size_t kRecordPageBudget = kRecordCeiling - kRecordReserve;  // 848976
inline constexpr std::size_t kRecordPageOverhead = 16;

// The record's JSON text, built under one hold of the Store lock.
// "Document not found." when the document row cannot be read; the database
// layer's text when its facts or pages cannot.
Result<std::string> build_document_record(Store& store, std::string_view id);

// The same for many documents in a row, with its statements prepared once.
// Each build takes the Store lock for itself and leaves every statement
// reset, so nothing is held between builds. One thread at a time; it must
// be destroyed while the lock is free (its statements are finalised under it).
class DocumentRecordBuilder {
 public:
  explicit DocumentRecordBuilder(Store& store);
  ~DocumentRecordBuilder();
  DocumentRecordBuilder(const DocumentRecordBuilder&) = delete;
  DocumentRecordBuilder& operator=(const DocumentRecordBuilder&) = delete;

  Result<std::string> build(std::string_view id);

 private:
  struct Statements;
  Store& store_;
  std::unique_ptr<Statements> statements_;
};

}  // namespace tessaly
