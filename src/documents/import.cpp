#include "documents/import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <span>
#include <unordered_set>

#include "core/files.h"
#include "core/json_encode.h"
#include "core/random.h"
#include "core/unique_fd.h"
#include "documents/names.h"
#include "documents/stored_writer.h"
#include "keys/digest.h"
#include "keys/library_keys.h"
#include "core/library_layout.h"
#include "store/columns.h"
#include "store/stored_files.h"

namespace tessaly {

namespace {

// The whole content of a regular file, after kSealedPrefixSize bytes of
// room and with room for the tag, so that it is sealed where it lies and a
// large file is held once, not twice. Opening does not block (a pipe with
// no writer would otherwise hang the import), and anything but a regular
// file is refused before a byte is read.
Result<Bytes> read_regular_file(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail(std::string(kNulInPath));
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return fail(errno_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_error(errno));
  if (S_ISDIR(st.st_mode)) return fail(errno_error(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("Only regular files can be imported.");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImportBytes) return fail("This file is too large to import.");
  constexpr std::size_t kLimit = kSealedPrefixSize + kMaxImportBytes;
  Bytes out;
  out.reserve(static_cast<std::size_t>(st.st_size) + kSealedOverhead);
  out.resize(kSealedPrefixSize + static_cast<std::size_t>(st.st_size));
  std::size_t done = kSealedPrefixSize;
  while (done < out.size()) {
    ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  // The file may have grown since it was measured: what follows is read on
  // its own, so the buffer only grows (and moves) when there is more.
  for (std::uint8_t more[65536];;) {
    ssize_t n = ::read(fd.get(), more, sizeof more);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > kLimit) return fail("This file is too large to import.");
    out.insert(out.end(), more, more + n);
  }
}

// The committed document that already holds this content, if any. A
// failing look-up counts as none: the unique hash still refuses a real
// duplicate at the insert.
struct Held {
  std::string id;
  std::string stored_path;
  std::int64_t size_bytes = 0;
};
std::optional<Held> held_document(Statement& stmt, const std::string& hash) {
  stmt.reset();
  stmt.bind(1, hash);
  auto row = read_optional(stmt, [](ColumnReader& c) {
    Held held;
    held.id = c.text();
    held.stored_path = c.text();
    held.size_bytes = c.int64();
    return held;
  });
  stmt.reset();
  if (!row) return std::nullopt;
  return std::move(*row);
}

// Whether the held document's stored file is still where its row says,
// inside the files folder, as large as its content sealed (or plain, from
// before files were sealed). Only what the folder says is looked at: a
// duplicate costs no reading of its stored file.
bool stored_file_present(const std::filesystem::path& files_dir, const Held& held) {
  if (stored_name_in(files_dir, held.stored_path).empty()) return false;
  struct stat st {};
  if (::lstat(held.stored_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto plain = static_cast<std::uint64_t>(held.size_bytes);
  return size == plain + kSealedOverhead || size == plain;
}

// Where a held document's lost file is written again: its own name when
// its row still gives one, else a name made as import makes one.
std::filesystem::path restored_path(const std::filesystem::path& files_dir, const Held& held,
                                    const std::string& imported_path) {
  std::string name = std::filesystem::path(held.stored_path).filename().string();
  if (!layout::is_stored_file_name(name) || !name.starts_with(held.id)) name = held.id + stored_suffix(imported_path);
  return files_dir / name;
}

// Rows are committed in groups: one folder sync and one commit cover every
// stored file of the group, instead of two more syncs per file. A failed
// insert as a rule undoes only its own statement, so one file never takes
// another with it; a failed commit, or an error that rolls the transaction
// back, moves the whole group to the failed list. A crash before the commit
// leaves the group's sealed files without rows: space to reclaim, but the
// user's own files are untouched and import again.
constexpr std::size_t kGroupSize = 64;
// A group is committed after this long too, so a crash never costs more
// than the last moments of a batch of large files.
constexpr auto kGroupTime = std::chrono::seconds(2);

class RowGroup {
 public:
  RowGroup(Connection& conn, const std::filesystem::path& files_dir, ImportResult& result)
      : conn_(conn), files_dir_(files_dir), result_(result) {}

  Status begin_if_needed() {
    // A statement that failed quietly (the duplicate test) may have taken
    // the transaction with it.
    if (tx_ && conn_.autocommit()) lost_to(conn_.error_text());
    if (tx_) return ok();
    auto tx = Transaction::begin(conn_);
    if (!tx) return fail(tx.error());
    tx_.emplace(std::move(*tx));
    first_added_ = result_.added.size();
    started_ = std::chrono::steady_clock::now();
    return ok();
  }

  // A stored file whose row is in the open group, with its content's hash.
  void track(std::filesystem::path stored, std::string hash) {
    stored_.push_back(std::move(stored));
    hashes_.insert(std::move(hash));
    if (stored_.size() >= kGroupSize || std::chrono::steady_clock::now() - started_ >= kGroupTime) finish();
  }

  // Whether a row with this content is in the open group, not yet committed.
  bool holds(const std::string& hash) const { return hashes_.contains(hash); }

  void finish() {
    if (!tx_) return;
    Status done = sync_folder(files_dir_);
    if (done) done = tx_->commit();
    tx_.reset();
    if (!done) undo_group(done.error());
    // The group's rows go into the database file itself, so a lost or
    // damaged log costs at most the group being written.
    if (done) (void)conn_.exec("pragma wal_checkpoint(passive);");
    stored_.clear();
    hashes_.clear();
  }

  // Some errors (a full disk, an I/O error) make the database roll back the
  // whole open transaction, not just the failing statement. The group's
  // rows are then gone: its files are reported with that error and removed
  // now, before a later row could be committed on its own and then lose its
  // file to the group's failed commit.
  bool lost_to(const std::string& error) {
    if (!tx_ || !conn_.autocommit()) return false;
    tx_.reset();
    undo_group(error);
    stored_.clear();
    hashes_.clear();
    return true;
  }

 private:
  void undo_group(const std::string& error) {
    for (std::size_t i = first_added_; i < result_.added.size(); ++i)
      result_.failed.emplace_back(result_.added[i].file_name, error);
    result_.added.resize(first_added_);
    for (const auto& path : stored_) ::unlink(path.c_str());
  }

  Connection& conn_;
  const std::filesystem::path& files_dir_;
  ImportResult& result_;
  std::optional<Transaction> tx_;
  std::size_t first_added_ = 0;
  std::chrono::steady_clock::time_point started_;
  std::vector<std::filesystem::path> stored_;
  std::unordered_set<std::string> hashes_;
};

// Stored files are written a few at a time (stored_writer.h), while the next
// files are read and sealed; their rows are still added one by one in the
// order of the paths, each only once its file is synced. The sealed bytes
// waiting to be written are bounded, and a larger file is written alone.
constexpr std::size_t kWriteThreads = 8;
constexpr std::size_t kFilesInFlight = 32;
constexpr std::size_t kBytesInFlight = 64u << 20;

// A file sealed and being written, waiting for its row.
struct InFlight {
  NewDocumentRow row;
  std::size_t sealed_size = 0;
  std::future<Status> written;
};

}  // namespace

ImportResult import_documents(Store& store, const std::vector<std::string>& paths) {
  ImportResult result;
  store.with_conn([&](Connection& conn) {
    auto dup = conn.prepare("select id, stored_path, size_bytes from documents where sha256 = ?1");
    auto restore = conn.prepare("update documents set stored_path = ?2 where id = ?1");
    auto insert = prepare_insert_document(conn);
    auto reader = prepare_read_document(conn);
    auto read_row = [&](const std::string& id) {
      return reader ? read_document(*reader, id) : Result<Document>(fail(reader.error()));
    };
    RowGroup group(conn, store.files_dir(), result);
    StoredFileWriter writer(kWriteThreads);
    std::deque<InFlight> in_flight;
    std::size_t bytes_in_flight = 0;

    auto add_row = [&](InFlight& file) {
      NewDocumentRow& row = file.row;
      if (Status w = file.written.get(); !w) {
        result.failed.emplace_back(row.file_name, w.error());
        return;
      }
      Status inserted = insert ? group.begin_if_needed() : Status(fail(insert.error()));
      if (inserted) {
        inserted = insert_document_row(*insert, row);  // the file is removed if this fails
      } else {
        ::unlink(row.stored.c_str());
      }
      if (!inserted) {
        result.failed.emplace_back(row.file_name, inserted.error());
        group.lost_to(inserted.error());
        return;
      }
      auto doc = read_row(row.id);
      if (!doc) {
        result.failed.emplace_back(row.file_name, doc.error());
        if (group.lost_to(doc.error())) {
          ::unlink(row.stored.c_str());
          return;
        }
        // The row and its file stay, as a later list will show.
        group.track(std::move(row.stored), row.sha256);
        return;
      }
      result.added.push_back(std::move(*doc));
      group.track(std::move(row.stored), row.sha256);
    };
    // Adds the rows of the files written longest ago until keep are left.
    auto settle = [&](std::size_t keep) {
      while (in_flight.size() > keep) {
        bytes_in_flight -= in_flight.front().sealed_size;
        add_row(in_flight.front());
        in_flight.pop_front();
      }
    };
    // A failure is listed after those of the files before it.
    auto failed = [&](const std::string& name, const Error& error) {
      settle(0);
      result.failed.emplace_back(name, error);
    };

    for (const auto& path : paths) {
      std::string name = import_file_name(path);
      auto file = read_regular_file(path);
      if (!file) {
        failed(name, file.error());
        continue;
      }
      const std::span<const std::uint8_t> plain = std::span(*file).subspan(kSealedPrefixSize);
      const auto size = static_cast<std::int64_t>(plain.size());
      std::string hash = sha256_hex(plain);
      // A copy of a file earlier in this batch is a duplicate only once that
      // file's row is committed: should the group's commit fail, the first
      // copy is reported failed and this one is imported in its place.
      if (std::ranges::any_of(in_flight, [&](const InFlight& f) { return f.row.sha256 == hash; })) settle(0);
      if (group.holds(hash)) group.finish();
      std::optional<Held> held = dup ? held_document(*dup, hash) : std::nullopt;
      // With the files folder itself gone nothing can be written back, and
      // the file stays the duplicate it is.
      if (held && (stored_file_present(store.files_dir(), *held) || !path_exists(store.files_dir()))) {
        result.duplicates.push_back(name);
        continue;
      }
      if (held) {
        // The original of a document whose stored file is gone: the file is
        // written again for the same row, which keeps everything else. It is
        // rare enough to be written on its own, after the files before it.
        settle(0);
        std::filesystem::path stored = restored_path(store.files_dir(), *held, path);
        Status written = seal_in_place(store.keys().file_key, *file);
        if (written) written = write_stored_file(stored, *file);
        if (!written) {
          result.failed.emplace_back(name, written.error());
          continue;
        }
        Status updated = restore ? group.begin_if_needed() : Status(fail(restore.error()));
        if (updated) {
          restore->bind(1, held->id).bind(2, stored.native());
          updated = restore->run_then_reset();
        }
        if (!updated) {
          // A file written where the row still points is the right one all
          // the same; one written anywhere else would belong to nothing.
          if (stored.native() != held->stored_path) ::unlink(stored.c_str());
          result.failed.emplace_back(name, updated.error());
          group.lost_to(updated.error());
          continue;
        }
        auto doc = read_row(held->id);
        if (!doc) {
          result.failed.emplace_back(name, doc.error());
          if (!group.lost_to(doc.error())) group.track(std::move(stored), hash);
          continue;
        }
        result.added.push_back(std::move(*doc));
        group.track(std::move(stored), hash);
        continue;
      }
      while (!in_flight.empty() &&
             (in_flight.size() >= kFilesInFlight || bytes_in_flight + file->size() > kBytesInFlight))
        settle(in_flight.size() - 1);
      std::string id = new_uuid();
      std::filesystem::path stored = store.files_dir() / (id + stored_suffix(path));
      auto mime = new_document_mime(name, plain);
      // Sealed where the bytes lie: the buffer becomes the stored file.
      if (Status sealed = seal_in_place(store.keys().file_key, *file); !sealed) {
        failed(name, sealed.error());
        continue;
      }
      const std::size_t sealed_size = file->size();
      bytes_in_flight += sealed_size;
      auto written = writer.write(stored, std::move(*file));
      in_flight.push_back(InFlight{
          NewDocumentRow{std::move(id), std::move(name), std::move(mime), size, std::move(hash), std::move(stored)},
          sealed_size, std::move(written)});
    }
    settle(0);
    group.finish();
  });
  return result;
}

nlohmann::ordered_json import_result_json(const ImportResult& r) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["added"] = nlohmann::ordered_json::array();
  for (const auto& d : r.added) j["added"].push_back(encode_json(d));
  j["duplicates"] = r.duplicates;
  j["failed"] = nlohmann::ordered_json::array();
  for (const auto& [name, message] : r.failed) j["failed"].push_back({name, message});
  return j;
}

}  // namespace tessaly
