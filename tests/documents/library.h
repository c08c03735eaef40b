#pragma once
// A real library for document tests: an encrypted database with the full
// schema, a files folder and a folder of input files to import.
#include <filesystem>
#include <memory>
#include <string>

#include "core/bytes.h"
#include "documents/document.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace tessaly::testing {

class Library {
 public:
  // The library in <temporary folder>/<folder_name>.
  explicit Library(const std::string& folder_name = "library");

  Store& store() { return *store_; }
  // Closes the library and opens it again as start-up would.
  void reopen();
  // Closes the library (reopen() opens it again).
  void close();
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path files() const { return folder_ / "files"; }

  // A file in the input folder (created with its parents).
  std::string input(const std::string& name, const std::string& content);
  // Imports one new file and answers its document; the test fails otherwise.
  Document import(const std::string& name, const std::string& content);

  void exec(const std::string& sql);
  // Column 0 of the first row as text ("<null>" for NULL, "<none>" without a row).
  std::string scalar(const std::string& sql);
  std::int64_t count(const std::string& sql);

 private:
  TempDir dir_;
  std::filesystem::path folder_;
  std::shared_ptr<Store> store_;
  MasterKey master_{};
};

}  // namespace tessaly::testing
