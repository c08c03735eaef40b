/*
 * Declares RecordFields specializations that give each people record a name and a tuple of field
 * descriptors, each pairing a camelCase JSON key with a member pointer. Decoding and writing both
 * walk these tuples, so the key spelling and the order here are the only place the JSON shape is
 * set. field marks a key that must be present, and field_with_default marks one that may be
 * omitted.
 */
#pragma once
// The JSON shape of the people and planning records (people/records.h): the
// keys in field order, which is the order of their tables, for decoding the
// front end's arguments and for writing the lists. A field declared with a
// default may be left out of an object or off the end of an array; null in it
// is still refused.
#include "core/json_record.h"
#include "people/records.h"

namespace tessaly {

// id is the only Event key that may be left out; every other key must come in every object.
template <>
struct RecordFields<Event> {
  static constexpr std::string_view name = "Event";
  static constexpr auto fields =
      std::tuple(field_with_default("id", &Event::id), field("title", &Event::title), field("date", &Event::date),
                 field("time", &Event::time), field("place", &Event::place), field("kind", &Event::kind),
                 field("documentId", &Event::document_id), field("notes", &Event::notes));
};

// Only id may be left out; name and documentId must be present.
template <>
struct RecordFields<Paper> {
  static constexpr std::string_view name = "Paper";
  static constexpr auto fields = std::tuple(field_with_default("id", &Paper::id), field("name", &Paper::name),
                                            field("documentId", &Paper::document_id));
};

// pages may be left out; every other detail of a found contact must be sent, even when empty.
template <>
struct RecordFields<Found> {
  static constexpr std::string_view name = "Found";
  static constexpr auto fields =
      std::tuple(field("name", &Found::name), field("kind", &Found::kind), field("role", &Found::role),
                 field("category", &Found::category), field("organisation", &Found::organisation),
                 field("phone", &Found::phone), field("email", &Found::email), field("address", &Found::address),
                 field("idNumber", &Found::id_number), field_with_default("pages", &Found::pages));
};

// No id or kind here: edit_contact receives the id as a separate argument, and only the editable
// details travel in this record.
template <>
struct RecordFields<ContactEdit> {
  static constexpr std::string_view name = "ContactEdit";
  static constexpr auto fields =
      std::tuple(field("name", &ContactEdit::name), field("role", &ContactEdit::role),
                 field("category", &ContactEdit::category), field("organisation", &ContactEdit::organisation),
                 field("phone", &ContactEdit::phone), field("email", &ContactEdit::email),
                 field("address", &ContactEdit::address), field("idNumber", &ContactEdit::id_number));
};

template <>
struct RecordFields<Mention> {
  static constexpr std::string_view name = "Mention";
  static constexpr auto fields = std::tuple(field("documentId", &Mention::document_id),
                                            field("title", &Mention::title), field("pages", &Mention::pages));
};

// Every key is required, and mentions is a list of Mention records, so decoding or writing a
// Contact also goes through the Mention fields.
template <>
struct RecordFields<Contact> {
  static constexpr std::string_view name = "Contact";
  static constexpr auto fields =
      std::tuple(field("id", &Contact::id), field("name", &Contact::name), field("kind", &Contact::kind),
                 field("role", &Contact::role), field("category", &Contact::category),
                 field("organisation", &Contact::organisation), field("phone", &Contact::phone),
                 field("email", &Contact::email), field("address", &Contact::address),
                 field("idNumber", &Contact::id_number), field("edited", &Contact::edited),
                 field("mentions", &Contact::mentions));
};

template <>
struct RecordFields<ChatSummary> {
  static constexpr std::string_view name = "ChatSummary";
  static constexpr auto fields = std::tuple(field("id", &ChatSummary::id), field("title", &ChatSummary::title),
                                            field("updatedAt", &ChatSummary::updated_at));
};

template <>
struct RecordFields<Source> {
  static constexpr std::string_view name = "Source";
  static constexpr auto fields = std::tuple(field("title", &Source::title), field("url", &Source::url));
};

// status and scannedAt may be left out of a found opportunity; sources is a list of Source
// records.
template <>
struct RecordFields<Opportunity> {
  static constexpr std::string_view name = "Opportunity";
  static constexpr auto fields = std::tuple(
      field("key", &Opportunity::key), field("area", &Opportunity::area), field("title", &Opportunity::title),
      field("why", &Opportunity::why), field("value", &Opportunity::value), field("effort", &Opportunity::effort),
      field("deadline", &Opportunity::deadline), field("deadlineDate", &Opportunity::deadline_date),
      field("nextStep", &Opportunity::next_step), field("fit", &Opportunity::fit),
      field("sources", &Opportunity::sources), field_with_default("status", &Opportunity::status),
      field_with_default("scannedAt", &Opportunity::scanned_at));
};

}  // namespace tessaly
