#pragma once
// The records of people and planning: what the front end sends (Event, Paper,
// Found, ContactEdit, Opportunity with its Sources) and what the lists answer
// (Contact with its Mentions, ChatSummary, and again Event, Paper and
// Opportunity). Members are in the order of their JSON keys; the keys
// themselves are declared with the commands (commands/people_records.h).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

struct Paper {
  std::string id;
  std::string name;
  std::optional<std::string> document_id;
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

// Where a contact is named: a document and its pages.
struct Mention {
  std::string document_id;
  std::string title;
  std::vector<std::int64_t> pages;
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

struct ChatSummary {
  std::string id;
  std::string title;
  std::string updated_at;
};

struct Source {
  std::string title;
  std::string url;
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

}  // namespace tessaly
