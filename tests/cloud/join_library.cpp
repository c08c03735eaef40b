/*
 * Builds a library for join tests inside a temporary folder with a file-based keyring. It holds
 * imported documents, pages, a folder, a fact, one unsealed stored file, one missing file,
 * symlinks, a socket and a fifo. The constructor snapshots the folder and keyring, and restore
 * puts both back, removing any backup folders between runs. expect_whole then checks that a join
 * left the library whole: keys, keyring items, journal, sealed files, table counts and
 * user_version.
 */
#include "join_library.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cloud/library_check.h"
#include "app/schema_additions.h"
#include "core/files.h"
#include "core/encoding.h"
#include "core/random.h"
#include "documents/import.h"
#include "documents/pages.h"
#include "keys/digest.h"
#include "keys/recovery_key.h"
#include "secrets/library_key.h"
#include "store/join_journal.h"
#include "core/library_layout.h"
#include "store/open.h"
#include "store/columns.h"
#include "store/startup.h"

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;

// Turns a failed Status into an exception, so setup stops at the first failure.
void must(const Status& status) {
  if (!status) throw std::runtime_error(status.error());
}

void exec(Store& store, const std::string& sql) {
  must(store.with_conn([&](Connection& c) { return c.exec(sql); }));
}

// A socket file as the AI bridge leaves one, with nothing listening.
void make_socket_file(const fs::path& path) {
  // Binding creates the socket file and closing leaves it in place with nothing listening.
  // snprintf truncates a path longer than sun_path.
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
  ::close(fd);
}

}  // namespace

// A second library's random master key, its recovery code and the check made from its derived
// keys.
OtherLibrary other_library() {
  OtherLibrary other;
  fill_random(other.master);
  other.code = encode_recovery_key(other.master);
  other.check = make_library_check(derive_library_keys(other.master)).value();
  return other;
}

std::map<std::string, std::int64_t> table_counts(Store& store) {
  std::map<std::string, std::int64_t> counts;
  store.with_conn([&](Connection& c) {
    for (const char* table : {"documents", "facts", "folders", "pages", "page_rows"}) {
      auto n = c.query_int(std::string("select count(*) from ") + table);
      // A table whose count fails is recorded as -1, so a comparison still shows it.
      counts[table] = n ? *n : -1;
    }
  });
  return counts;
}

JoinLibrary::JoinLibrary()
    : folder_(dir_.path() / "lib"),
      library_env_("TESSALY_DIR", folder_.string()),
      credentials_(dir_.path() / "keyring.json") {
  // Opens through the normal startup path; the master key is kept so expect_whole can compare
  // after a join.
  auto store = open();
  master_ = store->keys().master;

  std::vector<std::string> inputs;
  // Each input file is named from its first five characters ("%PDF-", "secon", "third", "gone "),
  // which keeps the names distinct.
  for (const char* text : {"%PDF-1.4 first", "second paper", "third paper", "gone paper"}) {
    auto path = dir_.path() / "in" / (std::string(text).substr(0, 5) + ".txt");
    fs::create_directories(path.parent_path());
    write_text(path, text);
    inputs.push_back(path.string());
  }
  auto imported = import_documents(*store, inputs);
  if (imported.added.size() != inputs.size()) throw std::runtime_error("import failed");
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    auto path = store->with_conn([&](Connection& c) {
      auto stmt = c.prepare("select stored_path from documents where id = ?1");
      stmt->bind(1, imported.added[i].id);
      return read_one(*stmt, [](ColumnReader& c) { return c.text(); }).value();
    });
    // Maps each content to its stored path, so expect_whole can open each file and compare the
    // text.
    stored_[read_text(inputs[i])] = path;
  }
  // Pages, a folder and a fact give those tables nonzero counts that a join must keep.
  must(save_reading_pages(*store, imported.added[0].id, {"page one", "page two"}, "pdf"));
  exec(*store, "insert into folders (id, area, name) values ('f1', 'Identity', 'Passports')");
  exec(*store, "insert into facts (id, document_id, label, value) values ('k1', '" + imported.added[1].id +
                   "', 'Number', '42')");

  // A stored file from before files were sealed.
  auto plain = files() / "plain.txt";
  // A file written unsealed, with a row whose sha256 matches it. expect_whole still demands a
  // sealed header on every stored path, so a join must seal this one too.
  write_text(plain, "plain paper");
  stored_["plain paper"] = plain.string();
  exec(*store,
       "insert into documents (id, title, file_name, size_bytes, sha256, stored_path) values ('p1', 'plain', "
       "'plain.txt', 11, '" +
           sha256_hex(to_bytes("plain paper")) + "', '" + plain.string() + "')");

  // The row for "gone paper" is kept but its file is deleted; expect_whole requires it to stay
  // absent.
  missing_path_ = stored_.at("gone paper");
  fs::remove(missing_path_);

  // Nested files, a directory symlink, a file symlink and another subtree, all of which the backup
  // copy has to handle.
  fs::create_directories(folder_ / "notes" / "deep");
  write_text(folder_ / "notes" / "deep" / "note.txt", "nested");
  fs::create_directory_symlink(folder_ / "notes", folder_ / "notes-link");
  fs::create_symlink(folder_ / "notes" / "deep" / "note.txt", folder_ / "note-link");
  fs::create_directories(folder_ / "opened" / "x");
  write_text(folder_ / "opened" / "x" / "copy.txt", "opened copy");

  // The baseline is taken before the store is closed by reset, so the copy below sees a closed
  // library.
  counts_ = table_counts(*store);
  user_version_ = store->with_conn([](Connection& c) { return c.query_int("pragma user_version").value(); });
  store.reset();

  fs::create_directories(dir_.path() / "snapshot");
  // copy_symlinks copies links as links instead of following them.
  fs::copy(folder_, dir_.path() / "snapshot" / "lib", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::copy_file(dir_.path() / "keyring.json", dir_.path() / "snapshot" / "keyring.json");
  // std::filesystem::copy reports an error on sockets and fifos, so they stay out of the snapshot
  // and are made fresh after each copy.
  add_special_entries();
}

void JoinLibrary::add_special_entries() {
  make_socket_file(folder_ / "mcp.sock");
  ::mkfifo((folder_ / "pipe").c_str(), 0600);
}

void JoinLibrary::restore() {
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    auto name = entry.path().filename().string();
    // Clears the library, every backup folder a join made and the keyring before copying the
    // snapshot back.
    if (name == "lib" || name.starts_with("lib.backup-before-join-") || name == "keyring.json") fs::remove_all(entry);
  }
  fs::copy(dir_.path() / "snapshot" / "lib", folder_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  fs::copy_file(dir_.path() / "snapshot" / "keyring.json", dir_.path() / "keyring.json");
  add_special_entries();
}

std::shared_ptr<Store> JoinLibrary::open() {
  StartupOptions options;
  options.credentials = &credentials_;
  // The app data folder points at a path inside the temp dir that the tests never use.
  options.app_data_folder = [this]() -> Result<fs::path> { return dir_.path() / "unused"; };
  options.hooks.schema_additions = module_schema_additions();
  auto outcome = start_library(options);
  if (!outcome) throw std::runtime_error(outcome.error());
  // start_library can end in other outcomes; anything but an opened library is an error here.
  auto* opened = std::get_if<OpenedLibrary>(&*outcome);
  if (!opened) throw std::runtime_error("the library did not open");
  return opened->store;
}

void JoinLibrary::expect_whole(Store& store, const MasterKey& master) {
  EXPECT_EQ(to_hex(store.keys().master), to_hex(master));
  EXPECT_EQ(credentials_.item(kMasterKeyAccount), to_hex(master));
  // The item saved before the join must be gone, and the journal too.
  EXPECT_EQ(credentials_.item(kBeforeJoinAccount), "");
  EXPECT_FALSE(fs::exists(layout::join_journal_path(folder_)));

  for (const auto& [text, path] : stored_) {
    if (path == missing_path_) {
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    auto bytes = read_file(path);
    ASSERT_TRUE(bytes) << path;
    // Every remaining stored file, including the one that started unsealed, must be sealed and
    // open with the store's keys to its original text.
    EXPECT_TRUE(has_sealed_header(*bytes)) << path;
    auto plain = open_file_bytes(store.keys(), *bytes);
    ASSERT_TRUE(plain) << path << ": " << plain.error();
    EXPECT_EQ(to_text(*plain), text);
  }
  for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
    // No ".rekeyed" leftover may remain anywhere in the folder.
    EXPECT_EQ(entry.path().string().find(".rekeyed"), std::string::npos) << entry.path();
  }
  EXPECT_EQ(table_counts(store), counts_);
  EXPECT_EQ(store.with_conn([](Connection& c) { return c.query_int("pragma user_version").value(); }), user_version_);
}

}  // namespace tessaly::testing
