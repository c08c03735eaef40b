/*
 * Names, marks and sweeps the backup folders a join makes beside the library folder. A backup is
 * marked unfinished by an empty marker file written durably, and is kept by unlinking that file.
 * remove_unfinished_join_backups scans the parent folder for entries named by the prefix and a
 * digits suffix that are real directories holding a regular marker file. It then deletes those
 * trees.
 */
#include "store/join_backups.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "core/files.h"
#include "core/text.h"
#include "core/unique_fd.h"
#include "store/repairs.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The empty text is not all digits, so a suffix like "123-" fails.
bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "<seconds>" or "<seconds>-<n>", as make_backup_folder names them.
bool is_backup_suffix(std::string_view rest) {
  // The text is split at the first dash: "123" and "123-2" pass, but "12-3-4" fails because "3-4"
  // holds a dash.
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return all_digits(rest);
  return all_digits(rest.substr(0, dash)) && all_digits(rest.substr(dash + 1));
}

}  // namespace

std::string join_backup_prefix(const fs::path& library_folder) {
  // A trailing separator leaves no filename; "/a/lib/" becomes "/a/lib", which gives "lib".
  fs::path folder = library_folder.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  std::string last = folder.filename().string();
  if (last.empty() || last == "." || last == ".." || !text::valid_utf8(last)) last = "library";
  return last + ".backup-before-join-";
}

Status mark_join_backup_unfinished(const fs::path& backup) {
  // The marker is synced first, then the folder, so the marker's directory entry also survives a
  // crash.
  if (auto r = write_file_synced(backup / kUnfinishedJoinMarker, {}); !r) return r;
  return sync_folder(backup);
}

Status keep_join_backup(const fs::path& backup) {
  const fs::path marker = backup / kUnfinishedJoinMarker;
  // An already missing marker counts as kept, so a repeated call succeeds.
  if (::unlink(marker.c_str()) != 0) {
    if (errno == ENOENT) return ok();
    return fail(errno_text(errno));
  }
  return sync_folder(backup);
}

void remove_unfinished_join_backups(const fs::path& library_folder) {
  fs::path folder = library_folder.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();
  const fs::path parent = folder.parent_path();
  const std::string prefix = join_backup_prefix(folder);
  // An empty parent, as for the relative path "lib", means the current folder. The descriptor
  // makes the fstatat checks relative to that same folder.
  UniqueFd parent_fd(::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent_fd.get() < 0) return;
  std::vector<std::string> unfinished;
  {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(parent.empty() ? "." : parent.c_str()), ::closedir);
    if (!dir) return;
    while (const struct dirent* entry = ::readdir(dir.get())) {
      std::string_view name = entry->d_name;
      if (!name.starts_with(prefix) || !is_backup_suffix(name.substr(prefix.size()))) continue;
      struct stat st {};
      // With AT_SYMLINK_NOFOLLOW a link to a folder is seen as a link, not a directory, and is
      // skipped.
      if (::fstatat(parent_fd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
      const std::string marker = std::string(name) + "/" + std::string(kUnfinishedJoinMarker);
      if (::fstatat(parent_fd.get(), marker.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
      // Names are gathered while the stream is open, and folders are deleted only after it closes,
      // so the listing being read does not change during the scan.
      unfinished.emplace_back(name);
    }
  }
  for (const auto& name : unfinished) (void)remove_folder_tree(parent / name);
}

}  // namespace tessaly
