// The document commands: import, the document list and its counts, pages and
// search, folders and filing, facts, labels, export and opened copies. Each
// body decodes nothing itself and runs one store operation of the documents
// module, so the commands and cloud sync change documents the same way.
#include <nlohmann/json.hpp>

#include "commands/command_groups.h"
#include "commands/worker_pool.h"
#include "documents/document.h"
#include "documents/export.h"
#include "documents/facts.h"
#include "documents/folders.h"
#include "documents/import.h"
#include "documents/labels.h"
#include "documents/opener.h"
#include "documents/pages.h"
#include "documents/records.h"

namespace tessaly {

namespace {

using Json = nlohmann::ordered_json;

void register_document_rows(CommandTable& table) {
  table.add("import_files", needs::store, args(arg::text_list("paths")),
            [](Store& store, std::vector<std::string> paths) -> Result<Json> {
              return import_result_json(import_documents(store, paths));
            });
  table.add("list_documents", needs::store, no_args, [](Store& store) -> Result<JsonTextOf<std::vector<Document>>> {
    auto text = list_documents_json(store);
    if (!text) return fail(text.error());
    return JsonTextOf<std::vector<Document>>{{std::move(*text)}};
  });
  table.add("library_stats", needs::store, no_args, [](Store& store) { return library_stats(store); });
  table.add("remove_document", needs::store, args(arg::text("id")),
            [](Store& store, std::string id) { return delete_document(store, id); });
  // On the reading workers, beside one another: a file is read and opened
  // whole, which for a large scan or PDF would hold up the window, and the
  // window asks for dozens of small files at once when it reads a folder.
  // In line with the other calls all the same: a document removed after
  // the call still gives its bytes, and one imported before it is found.
  table.add(
      "document_bytes", needs::store, args(arg::text("id")),
      [](Store& store, std::string id) { return read_document_plain(store, id); }, RunOn::workers_overlapping);
  table.add("rename_document", needs::store, args(arg::text("id"), arg::text("title")),
            [](Store& store, std::string id, std::string title) { return set_document_title(store, id, title); });
}

void register_pages(CommandTable& table) {
  // The window saves dozens of documents' readings at once. Each is handed
  // in on the main thread, in the order of the calls, and committed on a
  // reading worker (Store::hand_in_derived): the readings of one batch share
  // one or two commits on a connection of their own, and the main thread
  // goes on meanwhile. A call after them that runs in place waits for their
  // commit, so it sees them.
  table.add(
      "save_reading", needs::app_and_store, args(arg::text("id"), arg::text_list("pages"), arg::text("method")),
      [](AppHandle& app, Store&, std::string id, std::vector<std::string> pages, std::string method) {
        return AnswerLater{[store = app.store, write = reading_write(std::move(id), std::move(pages),
                                                                     std::move(method))](ReplyOnce reply) mutable {
          auto channel = std::make_shared<ReplyOnce>(std::move(reply));
          if (store->hand_in_derived(std::move(write),
                                     [channel](Status saved) { channel->send(to_reply(std::move(saved))); }))
            reading_workers().post([store] { store->commit_handed_in(); });
        }};
      },
      RunOn::main_thread_overlapping);
  table.add("document_pages", needs::store, args(arg::text("id")),
            [](Store& store, std::string id) { return document_pages(store, id); });
  table.add("search", needs::store, args(arg::text("query"), arg::optional_flag("any")),
            [](Store& store, std::string query, bool any) { return search_pages(store, query, any); });
}

void register_filing(CommandTable& table) {
  table.add("save_filing", needs::store,
            args(arg::text("id"), arg::text("title"), arg::text("area"), arg::text("docType"),
                 arg::record_list<NewFact>("facts"), arg::optional_record<Suggestion>("suggestion")),
            [](Store& store, std::string id, std::string title, std::string area, std::string doc_type,
               std::vector<NewFact> facts, std::optional<Suggestion> suggestion) {
              return save_filing_record(store, id, title, area, doc_type, facts, suggestion);
            });
  table.add("refile_document", needs::store,
            args(arg::text("id"), arg::text("area"), arg::text("docType"), arg::record<Suggestion>("suggestion")),
            [](Store& store, std::string id, std::string area, std::string doc_type, Suggestion suggestion) {
              return refile_document(store, id, area, doc_type, suggestion);
            });
  table.add("file_document", needs::store, args(arg::text("id"), arg::text("area"), arg::text("name")),
            [](Store& store, std::string id, std::string area, std::string name) {
              return file_into_folder(store, id, area, name);
            });
  table.add("move_folder", needs::store, args(arg::text("id"), arg::text("area")),
            [](Store& store, std::string id, std::string area) { return move_folder(store, id, area); });
  table.add("rename_folder", needs::store, args(arg::text("id"), arg::text("name")),
            [](Store& store, std::string id, std::string name) { return set_folder_name(store, id, name); });
  table.add("list_folders", needs::store, no_args, [](Store& store) { return list_folders(store); });
  table.add("list_facts", needs::store, args(arg::text("status")),
            [](Store& store, std::string status) { return list_facts(store, status); });
  table.add("settle_fact", needs::store, args(arg::text("id"), arg::text("status"), arg::optional_text("value")),
            [](Store& store, std::string id, std::string status, std::optional<std::string> value) {
              return set_fact_status(store, id, status, value);
            });
}

void register_labels(CommandTable& table) {
  table.add("list_labels", needs::store, no_args, [](Store& store) { return list_labels(store); });
  table.add("set_label", needs::store,
            args(arg::text("documentId", Bound{bound::kId, "A document id"}),
                 arg::text("kind", Bound{bound::kWord, "A label's kind"}),
                 arg::optional_text("note", Bound{bound::kNote, "A label's note"})),
            [](Store& store, std::string document_id, std::string kind, std::optional<std::string> note) {
              return set_label(store, document_id, kind, note);
            });
  table.add(
      "remove_label", needs::store, args(arg::text("documentId"), arg::text("kind")),
      [](Store& store, std::string document_id, std::string kind) { return remove_label(store, document_id, kind); });
  table.add(
      "replace_auto_labels", needs::store,
      args(arg::text_list("kinds"), arg::record_list<NewLabel>("labels"),
           arg::optional_text("documentId", Bound{bound::kId, "A document id"})),
      [](Store& store, std::vector<std::string> kinds, std::vector<NewLabel> labels,
         std::optional<std::string> document_id) { return replace_auto_labels(store, kinds, labels, document_id); });
  table.add("reset_label_checks", needs::store, args(arg::text_list("kinds")),
            [](Store& store, std::vector<std::string> kinds) { return reset_label_checks(store, kinds); });
  table.add("unchecked_for_labels", needs::store, no_args, [](Store& store) { return unchecked_for_labels(store); });
}

void register_export(CommandTable& table) {
  table.add("export_all", needs::store, args(arg::text("path")),
            [](Store& store, std::string path) { return export_all(store, path); });
  table.add("save_zip", needs::store, args(arg::text("path"), arg::text_list("ids")),
            [](Store& store, std::string path, std::vector<std::string> ids) { return save_zip(store, path, ids); });
  table.add("open_document", needs::app_and_store, args(arg::text("id")),
            [](AppHandle&, Store& store, std::string id) { return open_document(store, id, installed_opener()); });
}

}  // namespace

void register_document_commands(CommandTable& table) {
  register_document_rows(table);
  register_pages(table);
  register_filing(table);
  register_labels(table);
  register_export(table);
}

}  // namespace tessaly
