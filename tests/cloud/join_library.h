#pragma once
// A library to join a cloud library with: opened through the real start-up,
// its key in a file-kept credential store, and holding what a join must carry
// over or leave alone (sealed and plain stored files, a missing one, pages,
// a folder and a fact, the AI bridge's socket, a FIFO, nested folders, links
// and opened copies).
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "keys/library_keys.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "file_credentials.h"

namespace tessaly::testing {

// What restart does in a test: leaves the join by an exception.
struct Restarted {};

struct OtherLibrary {
  MasterKey master;
  std::string code;  // its recovery key
  Bytes check;       // its library check blob
};
OtherLibrary other_library();

class JoinLibrary {
 public:
  // Builds the library and closes it again.
  JoinLibrary();

  // Opens the library through start-up; the test fails unless it opens.
  std::shared_ptr<Store> open();

  // Puts the library and its key back as they were built, at the same place
  // (stored paths name it), and removes every backup: a fresh library for
  // the next case without building one again.
  void restore();

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path files() const { return folder_ / "files"; }
  const std::filesystem::path& parent() const { return dir_.path(); }
  const MasterKey& master() const { return master_; }
  FileCredentialStore& credentials() { return credentials_; }
  const std::string& missing_path() const { return missing_path_; }

  // Stored path of the document whose file holds text.
  std::string stored_path_of(const std::string& text) const { return stored_.at(text); }

  // Every check of a library that a start left whole, opened with master:
  // every document reads back, the tables hold what they held, no staged
  // file or journal is left and only the library key item remains.
  void expect_whole(Store& store, const MasterKey& master);

 private:
  TempDir dir_;
  std::filesystem::path folder_;
  ScopedEnv library_env_;
  FileCredentialStore credentials_;
  MasterKey master_{};
  std::map<std::string, std::string> stored_;  // file text -> stored path
  std::string missing_path_;
  void add_special_entries();

  std::map<std::string, std::int64_t> counts_;
  std::int64_t user_version_ = 0;
};

// Row counts of the tables a join copies.
std::map<std::string, std::int64_t> table_counts(Store& store);

}  // namespace tessaly::testing
