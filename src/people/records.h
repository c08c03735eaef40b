#pragma once
// The records of people and planning: what the front end sends (Event, Paper,
// Found, ContactEdit, Opportunity with its Sources) and what the lists answer
// (Contact with its Mentions, ChatSummary, and again Event, Paper and
// Opportunity). Each record's JSON keys are declared beside it, in field
// order, which is the order of their tables, for decoding the front end's
// arguments and for writing the lists. A field declared with a default may
// be left out of an object or off the end of an array; null in it is still
// refused. Each text carries its bound (core/text_bounds.h): an argument
// past one is refused whole, and a list writes a value kept past one cut to
// it, ids and keys excepted.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json_record.h"
#include "core/text_bounds.h"

namespace tessaly {

// A dated thing of the calendar. The id is never taken from the front end:
// add_event makes a new one.
struct Event {
  std::string id;
  std::string title;
  std::string date;
  std::optional<std::string> time;
  std::optional<std::string> place;
  std::string kind;
  std::optional<std::string> document_id;
  std::optional<std::string> notes;
};

template <>
struct RecordFields<Event> {
  static constexpr std::string_view name = "Event";
  static constexpr auto fields =
      std::tuple(field_with_default("id", &Event::id, row_name(bound::kId, "An event's id")),
                 field("title", &Event::title, Bound{bound::kTitle, "An event's title"}),
                 field("date", &Event::date, Bound{bound::kWord, "An event's date"}),
                 field("time", &Event::time, Bound{bound::kWord, "An event's time"}),
                 field("place", &Event::place, Bound{bound::kPlace, "An event's place"}),
                 field("kind", &Event::kind, Bound{bound::kWord, "An event's kind"}),
                 field("documentId", &Event::document_id, row_name(bound::kId, "An event's document id")),
                 field("notes", &Event::notes, Bound{bound::kNote, "An event's note"}));
};

struct Paper {
  std::string id;
  std::string name;
  std::optional<std::string> document_id;
};

template <>
struct RecordFields<Paper> {
  static constexpr std::string_view name = "Paper";
  static constexpr auto fields =
      std::tuple(field_with_default("id", &Paper::id, row_name(bound::kId, "A paper's id")),
                 field("name", &Paper::name, Bound{bound::kTitle, "A paper's name"}),
                 field("documentId", &Paper::document_id, row_name(bound::kId, "A paper's document id")));
};

// A person or organisation a document names, as the language model found it.
struct Found {
  std::string name;
  std::string kind;
  std::optional<std::string> role;
  std::string category;
  std::optional<std::string> organisation;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> id_number;
  std::vector<std::int64_t> pages;
};

template <>
struct RecordFields<Found> {
  static constexpr std::string_view name = "Found";
  static constexpr auto fields =
      std::tuple(field("name", &Found::name, Bound{bound::kTitle, "A contact's name"}),
                 field("kind", &Found::kind, Bound{bound::kWord, "A contact's kind"}),
                 field("role", &Found::role, Bound{bound::kTitle, "A contact's role"}),
                 field("category", &Found::category, Bound{bound::kWord, "A contact's category"}),
                 field("organisation", &Found::organisation, Bound{bound::kTitle, "A contact's organisation"}),
                 field("phone", &Found::phone, Bound{bound::kPhone, "A contact's phone number"}),
                 field("email", &Found::email, Bound{bound::kEmail, "A contact's e-mail address"}),
                 field("address", &Found::address, Bound{bound::kAddress, "A contact's address"}),
                 field("idNumber", &Found::id_number, Bound{bound::kIdNumber, "A contact's id number"}),
                 field_with_default("pages", &Found::pages, Bound{bound::kMentionPages, "A contact's list of pages"}));
};

// The user's correction of a contact; the kind cannot be edited.
struct ContactEdit {
  std::string name;
  std::optional<std::string> role;
  std::string category;
  std::optional<std::string> organisation;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> id_number;
};

template <>
struct RecordFields<ContactEdit> {
  static constexpr std::string_view name = "ContactEdit";
  static constexpr auto fields =
      std::tuple(field("name", &ContactEdit::name, Bound{bound::kTitle, "A contact's name"}),
                 field("role", &ContactEdit::role, Bound{bound::kTitle, "A contact's role"}),
                 field("category", &ContactEdit::category, Bound{bound::kWord, "A contact's category"}),
                 field("organisation", &ContactEdit::organisation, Bound{bound::kTitle, "A contact's organisation"}),
                 field("phone", &ContactEdit::phone, Bound{bound::kPhone, "A contact's phone number"}),
                 field("email", &ContactEdit::email, Bound{bound::kEmail, "A contact's e-mail address"}),
                 field("address", &ContactEdit::address, Bound{bound::kAddress, "A contact's address"}),
                 field("idNumber", &ContactEdit::id_number, Bound{bound::kIdNumber, "A contact's id number"}));
};

// Where a contact is named: a document and its pages.
struct Mention {
  std::string document_id;
  std::string title;
  std::vector<std::int64_t> pages;
};

template <>
struct RecordFields<Mention> {
  static constexpr std::string_view name = "Mention";
  static constexpr auto fields = std::tuple(
      field("documentId", &Mention::document_id, row_name(bound::kId, "A document id")),
      field("title", &Mention::title, Bound{bound::kTitle, "A document's title"}), field("pages", &Mention::pages));
};

struct Contact {
  std::string id;
  std::string name;
  std::string kind;
  std::optional<std::string> role;
  std::string category;
  std::optional<std::string> organisation;
  std::optional<std::string> phone;
  std::optional<std::string> email;
  std::optional<std::string> address;
  std::optional<std::string> id_number;
  bool edited = false;
  std::vector<Mention> mentions;
};

template <>
struct RecordFields<Contact> {
  static constexpr std::string_view name = "Contact";
  static constexpr auto fields =
      std::tuple(field("id", &Contact::id, row_name(bound::kId, "A contact id")),
                 field("name", &Contact::name, Bound{bound::kTitle, "A contact's name"}),
                 field("kind", &Contact::kind, Bound{bound::kWord, "A contact's kind"}),
                 field("role", &Contact::role, Bound{bound::kTitle, "A contact's role"}),
                 field("category", &Contact::category, Bound{bound::kWord, "A contact's category"}),
                 field("organisation", &Contact::organisation, Bound{bound::kTitle, "A contact's organisation"}),
                 field("phone", &Contact::phone, Bound{bound::kPhone, "A contact's phone number"}),
                 field("email", &Contact::email, Bound{bound::kEmail, "A contact's e-mail address"}),
                 field("address", &Contact::address, Bound{bound::kAddress, "A contact's address"}),
                 field("idNumber", &Contact::id_number, Bound{bound::kIdNumber, "A contact's id number"}),
                 field("edited", &Contact::edited), field("mentions", &Contact::mentions));
};

struct ChatSummary {
  std::string id;
  std::string title;
  std::string updated_at;
};

template <>
struct RecordFields<ChatSummary> {
  static constexpr std::string_view name = "ChatSummary";
  static constexpr auto fields =
      std::tuple(field("id", &ChatSummary::id, row_name(bound::kId, "A chat id")),
                 field("title", &ChatSummary::title, Bound{bound::kTitle, "A chat's title"}),
                 field("updatedAt", &ChatSummary::updated_at, Bound{bound::kWord, "A chat's time"}));
};

struct Source {
  std::string title;
  std::string url;
};

template <>
struct RecordFields<Source> {
  static constexpr std::string_view name = "Source";
  static constexpr auto fields = std::tuple(field("title", &Source::title, Bound{bound::kTitle, "A source's title"}),
                                            field("url", &Source::url, Bound{bound::kUrl, "A source's address"}));
};

// An advantage the person could act on. status and scanned_at are answered
// by the list; a save never takes them from the front end.
struct Opportunity {
  std::string key;
  std::string area;
  std::string title;
  std::string why;
  std::optional<std::string> value;
  std::string effort;
  std::optional<std::string> deadline;
  std::optional<std::string> deadline_date;
  std::string next_step;
  std::string fit;
  std::vector<Source> sources;
  std::string status;
  std::string scanned_at;
};

template <>
struct RecordFields<Opportunity> {
  static constexpr std::string_view name = "Opportunity";
  static constexpr auto fields = std::tuple(
      field("key", &Opportunity::key, row_name(bound::kKey, "An opportunity's key")),
      field("area", &Opportunity::area, Bound{bound::kFolder, "An opportunity's area"}),
      field("title", &Opportunity::title, Bound{bound::kTitle, "An opportunity's title"}),
      field("why", &Opportunity::why, Bound{bound::kExplanation, "An opportunity's reason"}),
      field("value", &Opportunity::value, Bound{bound::kExplanation, "An opportunity's value"}),
      field("effort", &Opportunity::effort, Bound{bound::kWord, "An opportunity's effort"}),
      field("deadline", &Opportunity::deadline, Bound{bound::kExplanation, "An opportunity's deadline"}),
      field("deadlineDate", &Opportunity::deadline_date, Bound{bound::kWord, "An opportunity's deadline date"}),
      field("nextStep", &Opportunity::next_step, Bound{bound::kExplanation, "An opportunity's next step"}),
      field("fit", &Opportunity::fit, Bound{bound::kWord, "An opportunity's fit"}),
      field("sources", &Opportunity::sources, Bound{bound::kOpportunitySources, "An opportunity's list of sources"}),
      field_with_default("status", &Opportunity::status, Bound{bound::kWord, "An opportunity's status"}),
      field_with_default("scannedAt", &Opportunity::scanned_at, Bound{bound::kWord, "An opportunity's scan time"}));
};

}  // namespace tessaly
