#include "store/repairs.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <fmt/format.h>

#include "core/files.h"
#include "core/mime.h"
#include "core/unique_fd.h"
#include "keys/digest.h"
#include "store/library_folder.h"
#include "store/library_layout.h"
#include "store/columns.h"

namespace tessaly {

namespace {

// One damaged or changed file must not keep the whole library from opening;
// it is left exactly as it is and named once on standard error.
void report_skipped(const std::string& line) { fmt::print(stderr, "{}\n", line); }

Result<std::vector<std::pair<std::string, std::string>>> collect_rows(Store& store, std::string_view sql) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<std::pair<std::string, std::string>>> {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    return collect_text_pairs(*stmt);
  });
}

// Opened copies are at most <id>/<file>; anything much deeper is not ours.
constexpr int kMaxDepth = 64;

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

Status encrypt_stored_files(Store& store) {
  auto rows = collect_rows(store, "select stored_path, sha256 from documents");
  if (!rows) return fail(rows.error());
  const auto& keys = store.keys();
  for (const auto& [path, expected] : *rows) {
    // Nearly every file is sealed already; its header says so without
    // reading the rest of it.
    auto head = read_prefix(path, kSealedHeaderSize);
    if (!head) continue;
    if (has_sealed_header(*head)) continue;
    auto plain = read_file(path);
    if (!plain) continue;
    auto sealed = seal(keys.file_key, *plain);
    if (!sealed) {
      report_skipped(fmt::format("{}: {}", path, sealed.error()));
      continue;
    }
    auto reopened = open_file_bytes(keys, *sealed);
    if (!reopened || sha256_hex(*reopened) != expected) {
      report_skipped(fmt::format("Stopped encrypting: {} didn't read back the same.", path));
      continue;
    }
    if (auto r = write_file_durably_via(path, layout::encrypting_sibling(path), *sealed, 0600); !r) return fail(r.error());
  }
  return ok();
}

Status backfill_mime(Store& store) {
  auto rows = collect_rows(store, "select id, stored_path from documents where mime is null");
  if (!rows) return fail(rows.error());
  for (const auto& [id, path] : *rows) {
    auto content = read_file(path);
    if (!content) continue;
    auto plain = open_file_bytes(store.keys(), std::move(*content));
    if (!plain) {
      report_skipped(fmt::format("{}: {}", path, plain.error()));
      continue;
    }
    auto mime = sniff_mime(*plain);
    if (!mime) continue;
    auto updated = store.with_conn([&](Connection& conn) -> Status {
      auto stmt = conn.prepare(
          "update documents set mime = ?2, status = 'new', text_method = null where id = ?1 and status != 'filed'");
      if (!stmt) return fail(stmt.error());
      stmt->bind(1, id).bind(2, *mime);
      return stmt->run();
    });
    if (!updated) return updated;
  }
  return ok();
}

Status remove_opened_copies(const std::filesystem::path& path) {
  auto parent = path.parent_path();
  UniqueFd dirfd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.get() < 0) return fail(errno_error(errno));
  return remove_at(dirfd.get(), path.filename().c_str(), 0);
}

}  // namespace tessaly
