#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

#include "core/files.h"
#include "core/unique_fd.h"
#include "documents/document.h"
#include "documents/export.h"
#include "documents/names.h"
#include "documents/opener.h"
#include "core/library_layout.h"

namespace tessaly {

namespace {

Status write_new_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(errno_error(errno));
  if (auto r = write_all(fd.get(), bytes); !r) return r;
  if (::close(fd.release()) != 0) return fail(errno_error(errno));
  return ok();
}

// This process's folder of opened copies inside opened, made on first use
// and held with an flock until the process ends, so that another process
// starting on the library leaves the copies in it alone.
Result<std::filesystem::path> copies_folder(const std::filesystem::path& opened) {
  static std::mutex mutex;
  static std::map<std::filesystem::path, std::pair<std::filesystem::path, UniqueFd>> held;
  std::lock_guard lock(mutex);
  auto same_folder = [](int fd, const std::filesystem::path& path) {
    struct stat by_fd {
    }, by_path{};
    return ::fstat(fd, &by_fd) == 0 && ::lstat(path.c_str(), &by_path) == 0 && by_fd.st_dev == by_path.st_dev &&
           by_fd.st_ino == by_path.st_ino;
  };
  if (auto it = held.find(opened); it != held.end()) {
    if (same_folder(it->second.second.get(), it->second.first)) return it->second.first;
    held.erase(it);  // removed from outside: a new one is made
  }
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (auto r = make_private_folders(opened); !r) return fail(r.error());
    std::string pattern = (opened / "run-XXXXXX").native();
    if (!::mkdtemp(pattern.data())) return fail(errno_error(errno));
    UniqueFd fd(::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return fail(errno_error(errno));
    // A start that found the folder before it was locked may be removing
    // it; it is ours once locked and still in its place.
    if (::flock(fd.get(), LOCK_EX) != 0) return fail(errno_error(errno));
    if (!same_folder(fd.get(), pattern)) continue;
    std::filesystem::path folder = pattern;
    held.insert_or_assign(opened, std::make_pair(folder, std::move(fd)));
    return folder;
  }
  return fail(errno_error(ENOENT));
}

}  // namespace

Status open_document(Store& store, std::string_view id, DocumentOpener& opener) {
  auto files = document_files(store, {std::string(id)});
  if (!files) return fail(files.error());
  const auto& file = files->front();
  const auto& file_name = file.file_name;
  auto plain = read_stored_file(store, file_name, file);
  if (!plain) return fail(plain.error());

  auto last = last_component(file_name);
  std::string copy_name = clean_name_component(last ? *last : std::string_view(), false);
  if (would_execute(copy_name, *plain)) return fail("This file could run as a program, so Tessaly won't open it.");

  auto opened = copies_folder(layout::opened_dir(store.library_folder()));
  if (!opened) return fail(opened.error());
  // A fresh folder for every copy: a copy still open in another
  // application is never overwritten, and nothing placed in the folder
  // beforehand can be followed.
  std::string pattern = (*opened / (clean_name_component(id.substr(0, 36), false) + "-XXXXXX")).native();
  if (!::mkdtemp(pattern.data())) return fail(errno_error(errno));
  std::filesystem::path copy = std::filesystem::path(pattern) / copy_name;
  if (auto r = write_new_private_file(copy, *plain); !r) return r;
  return opener.open_file(copy);
}

}  // namespace tessaly
