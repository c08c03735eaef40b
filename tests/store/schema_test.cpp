/*
 * Checks prepare_schema on new and older databases. A fresh database must get its whole set of
 * tables, indexes and document columns, and a second run must leave every stored definition
 * unchanged. Constraints and cascades are checked, and an older documents table must get only its
 * missing columns appended, with mime filled from file names. texts and document_columns return
 * one-column query results as string vectors. run_schema calls prepare_schema with a library path
 * that is never created.
 */
#include "store/schema.h"

#include <gtest/gtest.h>

#include "store/columns.h"
#include "store/library.h"
#include "store_fixture.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

using testing::TempDir;

std::vector<std::string> texts(Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  // A failed prepare throws with SQLite's message so the test stops with a reason.
  // collect_texts(...).value() throws on a failed step.
  if (!stmt) throw std::runtime_error(stmt.error());
  return collect_texts(*stmt).value();
}

std::vector<std::string> document_columns(Connection& conn) {
  // Ordering by cid gives the column order of the table definition, with columns added later at
  // the end.
  return texts(conn, "select name from pragma_table_info('documents') order by cid");
}

// The schema part of opening, exactly as start-up runs it.
Status run_schema(Connection& conn) { return prepare_schema(conn, "/nowhere/library", {}); }

TEST(Schema, FreshDatabaseGetsEveryTableAndTheDocumentColumnsInOrder) {
  TempDir dir;
  auto conn = Connection::open(dir / "t.db");
  ASSERT_TRUE(run_schema(*conn));
  // The stored sql of every object is compared before and after a second run, so a repeat changes
  // nothing.
  auto schema_before = texts(*conn, "select sql from sqlite_master where sql is not null order by name");
  ASSERT_TRUE(run_schema(*conn));
  EXPECT_EQ(texts(*conn, "select sql from sqlite_master where sql is not null order by name"), schema_before);

  // Names starting with pages are left out: they are the FTS5 table and the shadow tables it
  // creates. sqlite_* internal tables are left out too.
  EXPECT_EQ(texts(*conn,
                  "select name from sqlite_master where type = 'table' and name not like 'pages%' "
                  "and name not like 'sqlite_%' order by name"),
            (std::vector<std::string>{"ai_apps",          "chats",           "cloud_account",
                                      "cloud_edits_seen", "cloud_last_uid",  "cloud_sync",
                                      "contact_mentions", "contacts",        "contacts_scanned",
                                      "document_labels",  "documents",       "event_papers",
                                      "events",           "events_done",     "facts",
                                      "folders",          "label_checks",    "opportunities",
                                      "profile",          "profile_choices", "reminders_sent"}));
  EXPECT_EQ(conn->query_int("select count(*) from sqlite_master where name = 'pages' and sql like '%fts5%'").value(),
            1);
  EXPECT_EQ(texts(*conn, "select name from sqlite_master where type = 'index' and sql is not null order by name"),
            (std::vector<std::string>{"event_papers_key", "facts_document"}));
  EXPECT_EQ(document_columns(*conn),
            (std::vector<std::string>{"id", "title", "file_name", "mime", "size_bytes", "sha256", "stored_path", "area",
                                      "doc_type", "status", "added_at", "text_method", "page_count", "folder_id",
                                      "filing", "suggested_area", "suggested_folder", "suggestion_reason"}));
}

TEST(Schema, ConstraintsHold) {
  TempDir dir;
  auto conn = Connection::open(dir / "t.db");
  // SQLite leaves foreign keys off per connection unless told otherwise. The cascade checks below
  // need them on.
  ASSERT_TRUE(conn->exec("pragma foreign_keys = on;"));
  ASSERT_TRUE(run_schema(*conn));
  ASSERT_TRUE(conn->exec("insert into folders (id, area, name) values ('f1', 'Identity', 'Passports')"));
  // The same area with a folder name differing only in case is rejected, so folder names are
  // unique per area regardless of case.
  EXPECT_FALSE(conn->exec("insert into folders (id, area, name) values ('f2', 'Identity', 'PASSPORTS')"));
  // profile and cloud_account refuse an id of 2, which keeps each to a single row.
  EXPECT_FALSE(conn->exec("insert into profile (id, json) values (2, '{}')"));
  EXPECT_FALSE(conn->exec("insert into cloud_account (id, uid) values (2, 'u')"));
  testing::insert_doc(*conn, {"d1", "a.pdf", "/x/d1.pdf", "h1"});
  ASSERT_TRUE(
      conn->exec("insert into facts (id, document_id, label, value) values ('x', 'd1', 'l', 'v');"
                 "insert into events (id, title, date, document_id) values ('e', 't', '2024-01-01', 'd1');"
                 "delete from documents;"));
  // Deleting the document cascades to its facts but only clears the event's document_id, so the
  // event remains.
  EXPECT_EQ(conn->query_int("select count(*) from facts").value(), 0);
  EXPECT_EQ(conn->query_int("select count(*) from events where document_id is null").value(), 1);
  // created_at is filled in by default with a UTC timestamp of the form YYYY-MM-DDTHH:MM:SSZ.
  EXPECT_EQ(conn->query_int("select count(*) from events where created_at glob "
                            "'[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z'")
                .value(),
            1);
}

TEST(Schema, OlderDocumentsTableGetsOnlyItsMissingColumnsAppended) {
  TempDir dir;
  auto conn = Connection::open(dir / "t.db");
  // This older table lacks text_method, folder_id and the suggestion columns, and has filing
  // before page_count.
  ASSERT_TRUE(
      conn->exec("create table documents (id text primary key, title text not null, file_name text not null, mime text,"
                 " size_bytes integer not null, sha256 text not null unique, stored_path text not null, area text,"
                 " doc_type text, status text not null default 'new', added_at text not null default 'then',"
                 " filing text, page_count integer);"
                 "create table folders (id text primary key, area text not null, name text not null);"));
  ASSERT_TRUE(
      conn->exec("insert into documents (id, title, file_name, size_bytes, sha256, stored_path, filing)"
                 " values ('a', 't', 'SCAN.PDF', 1, 'h1', '/p', 'kept'),"
                 " ('b', 't', 'noextension', 1, 'h2', '/p2', null),"
                 " ('c', 't', 'photo.jpg', 1, 'h3', '/p3', null)"));
  ASSERT_TRUE(conn->exec("update documents set mime = 'text/plain' where id = 'c'"));
  ASSERT_TRUE(run_schema(*conn));
  // Existing columns keep their order, and only the missing ones are appended, in schema order
  // after page_count.
  EXPECT_EQ(document_columns(*conn),
            (std::vector<std::string>{"id", "title", "file_name", "mime", "size_bytes", "sha256", "stored_path", "area",
                                      "doc_type", "status", "added_at", "filing", "page_count", "text_method",
                                      "folder_id", "suggested_area", "suggested_folder", "suggestion_reason"}));
  EXPECT_EQ(texts(*conn, "select filing from documents where id = 'a'"), std::vector<std::string>{"kept"});
  // 'a' gets application/pdf from SCAN.PDF, so the extension is matched regardless of case. 'b'
  // has no extension and stays null. 'c' keeps its existing text/plain instead of being derived
  // from .jpg.
  EXPECT_EQ(texts(*conn, "select coalesce(mime, '-') from documents order by id"),
            (std::vector<std::string>{"application/pdf", "-", "text/plain"}));
}

}  // namespace
}  // namespace tessaly
