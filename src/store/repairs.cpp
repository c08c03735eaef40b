#include "store/repairs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include <fmt/format.h>

#include "core/files.h"
#include "core/mime.h"
#include "core/unique_fd.h"
#include "keys/digest.h"
#include "store/library_folder.h"
#include "core/library_layout.h"
#include "store/columns.h"
#include "store/stored_files.h"
#include "core/text.h"

namespace tessaly {

namespace {

// One damaged or changed file must not keep the whole library from opening;
// it is left exactly as it is and named once on standard error.
void report_skipped(const std::string& line) { fmt::print(stderr, "{}\n", line); }

void report_skipped(NamedFiles& named, const std::string& path, const std::string& line) {
  if (named.insert(path).second) report_skipped(line);
}

// Opened copies are at most <run>/<id>/<file>, and a join's backup is cut
// at 64 levels below the library folder; anything much deeper is not ours.
constexpr int kMaxDepth = 128;

Status remove_at(int dirfd, const char* name, int depth) {
  if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) return ok();
  if (errno != EISDIR && errno != EPERM) return fail(errno_error(errno));
  if (depth > kMaxDepth) return fail("The folder is nested too deeply.");
  // O_NOFOLLOW: a link swapped in for a folder is refused, not walked into.
  UniqueFd fd(::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail(errno_error(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd.get()), ::closedir);
  if (!dir) return fail(errno_error(errno));
  (void)fd.release();  // the stream owns it now
  Status result = ok();
  while (struct dirent* entry = ::readdir(dir.get())) {
    std::string_view child = entry->d_name;
    if (child == "." || child == "..") continue;
    if (auto r = remove_at(::dirfd(dir.get()), entry->d_name, depth + 1); !r && result) result = r;
  }
  dir.reset();
  if (!result) return result;
  if (::unlinkat(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(errno_error(errno));
  return ok();
}

}  // namespace

Result<std::int64_t> move_stored_paths(Connection& conn, const std::filesystem::path& folder) {
  auto previous = previous_library_folder(folder);
  if (previous.empty()) return 0;
  auto stmt = conn.prepare(
      "update documents set stored_path = ?2 || substr(stored_path, length(?1) + 1) "
      "where substr(stored_path, 1, length(?1)) = ?1");
  if (!stmt) return fail(stmt.error());
  stmt->bind(1, previous.string() + "/").bind(2, folder.string() + "/");
  if (auto r = stmt->run(); !r) return fail(r.error());
  return static_cast<std::int64_t>(conn.changes());
}

namespace {

struct StoredRow {
  std::string id;
  std::string path;
  std::string sha256;
  std::int64_t size_bytes = 0;
};

StoredRow stored_row(ColumnReader& c) {
  StoredRow row;
  row.id = c.text();
  row.path = c.text();
  row.sha256 = c.text();
  row.size_bytes = c.int64();
  return row;
}

// The files folder as one listing: each name with its type as the folder
// reports it (DT_UNKNOWN where the file system does not say).
struct FilesListing {
  UniqueFd fd;
  std::unordered_map<std::string, unsigned char> entries;
};

Result<FilesListing> list_files(const std::filesystem::path& files_dir) {
  FilesListing listing{UniqueFd(::open(files_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))};
  if (listing.fd.get() < 0) return fail(errno_error(errno));
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(::dup(listing.fd.get())), ::closedir);
  if (!dir) return fail(errno_error(errno));
  ::rewinddir(dir.get());
  while (const struct dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    listing.entries.emplace(name, entry->d_type);
  }
  return listing;
}

// Rows whose stored path lies outside the files folder while a file of the
// same name lies inside it: the library was copied or restored elsewhere,
// or its folder's name is not UTF-8 and the row holds the path with U+FFFD
// in place of those bytes. They are rewritten together, in one transaction,
// with the path's own bytes.
Status adopt_moved_paths(Store& store, std::vector<StoredRow>& rows, const FilesListing& listing) {
  std::vector<StoredRow*> moved;
  for (auto& row : rows) {
    if (!stored_name_in(store.files_dir(), row.path).empty()) continue;
    auto name = std::filesystem::path(row.path).filename().string();
    if (layout::is_stored_file_name(name) && listing.entries.contains(name)) moved.push_back(&row);
  }
  if (moved.empty()) return ok();
  return store.with_conn([&](Connection& conn) -> Status {
    auto tx = Transaction::begin(conn);
    if (!tx) return fail(tx.error());
    auto update = conn.prepare("update documents set stored_path = ?2 where id = ?1");
    if (!update) return fail(update.error());
    std::vector<std::string> paths;
    for (auto* row : moved) {
      paths.push_back((store.files_dir() / std::filesystem::path(row->path).filename()).native());
      update->bind(1, row->id).bind(2, paths.back());
      if (auto r = update->run_then_reset(); !r) return r;
    }
    if (auto r = tx->commit(); !r) return r;
    for (std::size_t i = 0; i < moved.size(); ++i) moved[i]->path = std::move(paths[i]);
    return ok();
  });
}

// Whether a file the listing holds is sealed already, told without opening
// it: a sealed file is exactly the sealed overhead longer than the content
// its row recorded, a file from before sealing exactly as long. Any other
// length is read the long way, which says what it is.
bool sealed_by_size(const FilesListing& listing, const std::string& name, std::int64_t size_bytes) {
  struct stat st {};
  if (::fstatat(listing.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  return st.st_size == size_bytes + static_cast<std::int64_t>(kSealedOverhead);
}

// A plain stored file sealed in place, once its content proved to be what
// its row recorded and the sealed bytes proved to open to it.
Status seal_plain_file(Store& store, const FilesListing& listing, const std::string& name, const StoredRow& row,
                       NamedFiles& named) {
  auto file = open_stored_file_at(listing.fd.get(), name);
  if (!file) {
    if (file.error().code == ErrorCode::not_found) return ok();
    report_skipped(named, row.path, fmt::format("{}: {}", row.path, file.error()));
    return ok();
  }
  auto plain = read_open_stored_file(*file);
  if (!plain) {
    report_skipped(named, row.path, fmt::format("{}: {}", row.path, plain.error()));
    return ok();
  }
  file->fd.reset();
  if (has_sealed_header(*plain)) return ok();
  auto stopped = [&] {
    report_skipped(named, row.path, fmt::format("Stopped encrypting: {} didn't read back the same.", row.path));
    return ok();
  };
  if (sha256_hex(*plain) != row.sha256) return stopped();
  const auto& keys = store.keys();
  auto sealed = seal(keys.file_key, *plain);
  if (!sealed) {
    report_skipped(named, row.path, fmt::format("{}: {}", row.path, sealed.error()));
    return ok();
  }
  auto reopened = open_file_bytes(keys, *sealed);
  if (!reopened || sha256_hex(*reopened) != row.sha256) return stopped();
  const auto path = store.files_dir() / name;
  return write_file_durably_via(path, layout::encrypting_sibling(path), *sealed, 0600);
}

bool ends_with_transient_suffix(std::string_view name) {
  for (auto suffix : layout::kTransientSuffixes) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) return true;
  }
  return false;
}

// Files a crash left: siblings of writes that never finished and stored
// files whose rows were never committed. Only a name no row holds, and only
// once it is old enough that no import in flight can still be writing it.
void remove_leftovers(const FilesListing& listing, const std::vector<StoredRow>& rows) {
  std::unordered_set<std::string_view> named;
  named.reserve(rows.size());
  for (const auto& row : rows) {
    auto slash = row.path.rfind('/');
    named.insert(std::string_view(row.path).substr(slash == std::string::npos ? 0 : slash + 1));
  }
  const auto now = static_cast<std::int64_t>(::time(nullptr));
  for (const auto& [name, type] : listing.entries) {
    if (named.contains(name)) continue;
    if (!ends_with_transient_suffix(name) && !layout::is_stored_file_name(name)) continue;
    if (type == DT_DIR) continue;
    struct stat st {};
    if (::fstatat(listing.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode)) continue;
    if (now - static_cast<std::int64_t>(st.st_mtime) <= kOrphanAgeSeconds) continue;
    (void)::unlinkat(listing.fd.get(), name.c_str(), 0);
  }
}

}  // namespace

Result<NamedFiles> repair_stored_files(Store& store) {
  NamedFiles named;
  auto rows = store.with_conn([&](Connection& conn) -> Result<std::vector<StoredRow>> {
    auto stmt = conn.prepare("select id, stored_path, sha256, size_bytes from documents");
    if (!stmt) return fail(stmt.error());
    return read_rows(*stmt, stored_row);
  });
  if (!rows) return fail(rows.error());
  auto listing = list_files(store.files_dir());
  if (!listing) return fail(listing.error());

  if (auto r = adopt_moved_paths(store, *rows, *listing); !r) return fail(r.error());

  for (const auto& row : *rows) {
    auto name = stored_name_in(store.files_dir(), row.path);
    if (name.empty()) {
      // Outside the files folder: never read, but named when it is there.
      auto file = open_stored_file(store.files_dir(), row.path);
      if (!file && file.error().code != ErrorCode::not_found)
        report_skipped(named, row.path, fmt::format("{}: {}", row.path, file.error()));
      continue;
    }
    auto entry = listing->entries.find(name);
    if (entry == listing->entries.end()) continue;  // missing: nothing to seal
    // Nearly every file is sealed already; its length says so without
    // opening it. A file that turns out to be sealed all the same (its
    // header read the long way) is left as it is.
    if (entry->second == DT_REG || entry->second == DT_UNKNOWN) {
      if (sealed_by_size(*listing, name, row.size_bytes)) continue;
    }
    if (auto r = seal_plain_file(store, *listing, name, row, named); !r) return fail(r.error());
  }

  remove_leftovers(*listing, *rows);
  return named;
}

Status backfill_mime(Store& store, const NamedFiles& already_named) {
  auto rows = store.with_conn([&](Connection& conn) -> Result<std::vector<StoredRow>> {
    auto stmt = conn.prepare("select id, stored_path, sha256, size_bytes from documents where mime is null");
    if (!stmt) return fail(stmt.error());
    return read_rows(*stmt, stored_row);
  });
  if (!rows) return fail(rows.error());
  for (const auto& row : *rows) {
    auto plain = read_stored_plain(store, row.path, row.sha256);
    if (!plain) {
      if (plain.error().code != ErrorCode::not_found && !already_named.contains(row.path))
        report_skipped(fmt::format("{}: {}", row.path, plain.error()));
      continue;
    }
    auto mime = sniff_mime(*plain);
    if (!mime) continue;
    auto updated = store.with_conn([&](Connection& conn) -> Status {
      auto stmt = conn.prepare(
          "update documents set mime = ?2, status = 'new', text_method = null where id = ?1 and status != 'filed'");
      if (!stmt) return fail(stmt.error());
      stmt->bind(1, row.id).bind(2, *mime);
      return stmt->run();
    });
    if (!updated) return updated;
  }
  return ok();
}

Status remove_folder_tree(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  UniqueFd dirfd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() < 0) return fail(errno_error(errno));
  return remove_at(dirfd.get(), path.filename().c_str(), 0);
}

Status remove_opened_copies(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  UniqueFd parent_fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.get() < 0) return fail(errno_error(errno));
  const std::string name = path.filename().string();
  UniqueFd opened(::openat(parent_fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (opened.get() < 0) {
    if (errno == ENOENT) return ok();
    return remove_at(parent_fd.get(), name.c_str(), 0);  // a link or a file where the folder belongs
  }
  std::vector<std::string> entries;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(::dup(opened.get())), ::closedir);
    if (!dir) return fail(errno_error(errno));
    ::rewinddir(dir.get());
    while (struct dirent* entry = ::readdir(dir.get())) {
      std::string_view child = entry->d_name;
      if (child != "." && child != "..") entries.emplace_back(child);
    }
  }
  Status result = ok();
  for (const auto& entry : entries) {
    UniqueFd held(::openat(opened.get(), entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // Removed while the lock is ours, so its process cannot take it up again.
    if (held.get() >= 0 && ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (auto r = remove_at(opened.get(), entry.c_str(), 1); !r && result) result = r;
  }
  if (::unlinkat(parent_fd.get(), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY && errno != EEXIST &&
      errno != ENOENT && result)
    result = fail(errno_error(errno));
  return result;
}

namespace {

// "<name>.zip.tmp-<12 lower-case hex digits>", the ".zip" in any case, as
// an archive's name may be.
bool is_export_sibling_name(std::string_view name) {
  constexpr std::string_view kZip = ".zip";
  constexpr std::string_view kTag = ".tmp-";
  auto at = name.rfind(kTag);
  if (at == std::string_view::npos || at <= kZip.size()) return false;
  std::string_view hex = name.substr(at + kTag.size());
  if (hex.size() != 12 || hex.find_first_not_of("0123456789abcdef") != std::string_view::npos) return false;
  return text::equals_ignoring_ascii_case(name.substr(at - kZip.size(), kZip.size()), kZip);
}

}  // namespace

void remove_stale_export_siblings(const std::filesystem::path& library_folder) {
  const auto records = layout::export_siblings_dir(library_folder);
  std::error_code ec;
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(records, ec)) found.push_back(entry.path());
  const std::time_t now = std::time(nullptr);
  for (const auto& record : found) {
    auto bytes = read_file(record, 8192);
    if (!bytes) continue;
    const std::filesystem::path sibling(std::string(bytes->begin(), bytes->end()));
    struct stat st {};
    if (::lstat(sibling.c_str(), &st) != 0) {
      if (errno == ENOENT) (void)::unlink(record.c_str());
      continue;
    }
    if (!S_ISREG(st.st_mode) || !sibling.is_absolute() || !is_export_sibling_name(sibling.filename().string())) {
      (void)::unlink(record.c_str());  // not ours to remove
      continue;
    }
    if (now - st.st_mtime <= kOrphanAgeSeconds) continue;
    if (::unlink(sibling.c_str()) == 0 || errno == ENOENT) (void)::unlink(record.c_str());
  }
}

}  // namespace tessaly
