// The people and planning commands: contacts found in documents, events with
// their papers and done marks, reminders and calendar files, chats, the
// profile and opportunities. Each body decodes nothing itself and runs one
// operation of the people module; the long lists are written straight to
// JSON text. Every text these commands keep or look up is bounded
// (core/text_bounds.h), apart from the calendar file, which is written where
// the person chose and never kept, and the lists write each text within its
// bound. A chat and the profile are answered whole: they are JSON texts of
// their own, which the window reads and cuts.
#include "commands/command_groups.h"
#include "core/json_text_writer.h"
#include "people/records.h"
#include "people/calendar_file.h"
#include "people/chats.h"
#include "people/contacts.h"
#include "people/events.h"
#include "people/opportunities.h"
#include "people/profile.h"
#include "people/reminders.h"

namespace tessaly {

namespace {

// The bounds of the arguments that name or key a row.
constexpr Bound kDocumentId{bound::kId, "A document id"};
// The ids share one limit and the keys another; the second part of each Bound is the wording that
// names the argument.
constexpr Bound kContactId{bound::kId, "A contact id"};
constexpr Bound kEventId{bound::kId, "An event id"};
constexpr Bound kChatId{bound::kId, "A chat id"};
constexpr Bound kEventKey{bound::kKey, "An event key"};
constexpr Bound kOpportunityKey{bound::kKey, "An opportunity key"};

// An error is passed on unchanged; otherwise the whole list is written to JSON text once, and the
// command answers with that text.
template <class T>
Result<JsonTextOf<std::vector<T>>> json_list(Result<std::vector<T>> items) {
  if (!items) return fail(std::move(items.error()));
  return JsonTextOf<std::vector<T>>{{json_text_of(*items)}};
}

void register_contacts(CommandTable& table) {
  // The document id and the list of found contacts are each checked against their Bound, the list
  // by its number of entries.
  table.add("save_contacts", needs::store,
            args(arg::text("documentId", kDocumentId),
                 arg::record_list<Found>("found", Bound{bound::kFoundEntries, "The list of contacts found"})),
            [](Store& store, std::string document_id, std::vector<Found> found) {
              return save_contacts(store, document_id, found);
            });
  table.add("list_contacts", needs::store, no_args, [](Store& store) { return json_list(list_contacts(store)); });
  table.add("edit_contact", needs::store, args(arg::text("id", kContactId), arg::record<ContactEdit>("contact")),
            [](Store& store, std::string id, ContactEdit contact) { return edit_contact(store, id, contact); });
  table.add("flag_contact", needs::store,
            args(arg::text("id", kContactId), arg::text("flag", Bound{bound::kWord, "A contact's flag"})),
            [](Store& store, std::string id, std::string flag) { return flag_contact(store, id, flag); });
  // Passes an error on untouched; on success each name is replaced only when cut_to_bound returns
  // a cut text, and otherwise stays as read.
  table.add("owner_names", needs::store, no_args, [](Store& store) -> Result<std::vector<std::string>> {
    auto names = owner_names(store);
    if (!names) return names;
    // Contacts' names, written within their bound as the contact list writes them.
    for (auto& name : *names)
      if (auto cut = cut_to_bound(name, bound::kTitle)) name = std::move(*cut);
    return names;
  });
  table.add("unscanned_for_contacts", needs::store, no_args,
            [](Store& store) { return unscanned_for_contacts(store); });
}

void register_events(CommandTable& table) {
  table.add("list_events", needs::store, no_args, [](Store& store) { return json_list(list_events(store)); });
  table.add("add_event", needs::store, args(arg::record<Event>("event")),
            [](Store& store, Event event) { return add_event(store, event); });
  table.add("remove_event", needs::store, args(arg::text("id", kEventId)),
            [](Store& store, std::string id) { return remove_event(store, id); });
  table.add("event_papers", needs::store, args(arg::text("key", kEventKey)),
            [](Store& store, std::string key) { return list_event_papers(store, key); });
  // done arrives as a flag argument, so the front end sends a boolean rather than a text.
  table.add("set_event_done", needs::store, args(arg::text("key", kEventKey), arg::flag("done")),
            [](Store& store, std::string key, bool done) { return set_event_done(store, key, done); });
  table.add("done_event_keys", needs::store, no_args, [](Store& store) { return done_event_keys(store); });
  // Reminder keys have a Bound of their own rather than the shared key limit.
  table.add("claim_reminder", needs::store, args(arg::text("key", Bound{bound::kReminderKey, "A reminder key"})),
            [](Store& store, std::string key) { return claim_reminder(store, key); });
  // Registered with needs::nothing, so it gets no Store, and unlike every other command here
  // neither argument is given a Bound.
  table.add("save_calendar_file", needs::nothing, args(arg::text("path"), arg::text("content")),
            [](std::string path, std::string content) { return save_calendar_file(path, content); });
}

void register_chats_and_profile(CommandTable& table) {
  table.add("list_chats", needs::store, no_args, [](Store& store) { return json_list(list_chats(store)); });
  table.add("get_chat", needs::store, args(arg::text("id", kChatId)),
            [](Store& store, std::string id) { return get_chat(store, id); });
  // Title and body have separate limits: kTitle for the title, kChatBody for the chat text.
  table.add("save_chat", needs::store,
            args(arg::text("id", kChatId), arg::text("title", Bound{bound::kTitle, "A chat's title"}),
                 arg::text("body", Bound{bound::kChatBody, "A chat"})),
            [](Store& store, std::string id, std::string title, std::string body) {
              return save_chat(store, id, title, body);
            });
  table.add("delete_chat", needs::store, args(arg::text("id", kChatId)),
            [](Store& store, std::string id) { return delete_chat(store, id); });
  table.add("get_profile", needs::store, no_args, [](Store& store) { return get_profile(store); });
  // The profile arrives as one JSON text bounded by kProfile and is handed to save_profile as a
  // string, not decoded here.
  table.add("save_profile", needs::store, args(arg::text("json", Bound{bound::kProfile, "The profile"})),
            [](Store& store, std::string json) { return save_profile(store, json); });
  table.add("profile_choices", needs::store, no_args, [](Store& store) { return profile_choices(store); });
  // Both the profile key and the fact id are bounded, as a key and as an id.
  table.add(
      "choose_profile_value", needs::store,
      args(arg::text("key", Bound{bound::kKey, "A profile key"}), arg::text("factId", Bound{bound::kId, "A fact id"})),
      [](Store& store, std::string key, std::string fact_id) { return choose_profile_value(store, key, fact_id); });
}

void register_opportunities(CommandTable& table) {
  // The list of opportunities is bounded as a whole by kOpportunities.
  table.add("save_opportunities", needs::store,
            args(arg::record_list<Opportunity>("found", Bound{bound::kOpportunities, "The list of opportunities"})),
            [](Store& store, std::vector<Opportunity> found) { return save_opportunities(store, found); });
  table.add("list_opportunities", needs::store, no_args,
            [](Store& store) { return json_list(list_opportunities(store)); });
}

}  // namespace

void register_people_commands(CommandTable& table) {
  // Both arguments are bounded here before set_event_papers sees them: the key as an event key and
  // the list of papers by kEventPapers.
  table.add("set_event_papers", needs::store,
            args(arg::text("key", kEventKey),
                 arg::record_list<Paper>("papers", Bound{bound::kEventPapers, "An event's list of papers"})),
            [](Store& store, std::string key, std::vector<Paper> papers) -> Status {
              return set_event_papers(store, key, papers);
            });
  table.add(
      "set_opportunity_status", needs::store,
      args(arg::text("key", kOpportunityKey), arg::text("status", Bound{bound::kWord, "An opportunity's status"})),
      [](Store& store, std::string key, std::string status) -> Status {
        return set_opportunity_status(store, key, status);
      });

  // The remaining commands are added by the four helpers above, each into the same table.
  register_contacts(table);
  register_events(table);
  register_chats_and_profile(table);
  register_opportunities(table);
}

}  // namespace tessaly
