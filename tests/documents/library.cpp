/*
 * Each instance opens a library in a fresh temporary folder under a random master key. It keeps
 * that key across close, so reopen can derive the same keys and read the same encrypted database.
 * Files to import are written to a separate in folder beside the library.
 */
#include "library.h"

#include <gtest/gtest.h>

#include "core/random.h"
#include "documents/import.h"
#include "documents/pages.h"
#include "keys/library_keys.h"
#include "app/schema_additions.h"
#include "store/library.h"

namespace tessaly::testing {

Library::Library(const std::string& folder_name) : folder_(dir_.path() / folder_name) {
  MasterKey master;
  fill_random(master);
  auto store = open_library(folder_, derive_library_keys(master), module_schema_additions());
  if (!store) throw std::runtime_error(store.error());
  store_ = std::move(*store);
}

void Library::close() {
  // The master key is taken from the open store before it is released, because reopen has nothing
  // else to derive keys from. Closing an already closed library keeps the saved key.
  if (store_) master_ = store_->keys().master;
  store_.reset();
}

void Library::reopen() {
  close();
  LibraryKeys keys = derive_library_keys(master_);
  auto store = open_library(folder_, std::move(keys), module_schema_additions());
  if (!store) throw std::runtime_error(store.error());
  store_ = std::move(*store);
}

std::string Library::input(const std::string& name, const std::string& content) {
  std::filesystem::path path = dir_.path() / "in" / name;
  std::filesystem::create_directories(path.parent_path());
  write_text(path, content);
  return path.string();
}

Document Library::import(const std::string& name, const std::string& content) {
  auto result = import_documents(*store_, {input(name, content)});
  EXPECT_EQ(result.added.size(), 1u) << name;
  // The EXPECT records the failure, and the throw stops the test because there is no document to
  // return.
  if (result.added.empty()) throw std::runtime_error("import failed: " + name);
  return result.added.front();
}

void Library::exec(const std::string& sql) {
  auto r = store_->with_conn([&](Connection& c) { return c.exec(sql); });
  if (!r) throw std::runtime_error(r.error());
}

std::string Library::scalar(const std::string& sql) {
  return store_->with_conn([&](Connection& c) -> std::string {
    auto stmt = c.prepare(sql);
    if (!stmt) throw std::runtime_error(stmt.error());
    auto row = stmt->step();
    if (!row) throw std::runtime_error(row.error());
    if (!*row) return "<none>";
    if (stmt->is_null(0)) return "<null>";
    return stmt->text(0);
  });
}

std::int64_t Library::count(const std::string& sql) { return std::stoll(scalar(sql)); }

}  // namespace tessaly::testing
