#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/files.h"
#include "core/unique_fd.h"
#include "documents/document.h"
#include "documents/export.h"
#include "documents/names.h"
#include "documents/opener.h"
#include "store/library_layout.h"

namespace tessaly {

namespace {

Status write_new_private_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return fail(errno_error(errno));
  if (auto r = write_all(fd.get(), bytes); !r) return r;
  if (::close(fd.release()) != 0) return fail(errno_error(errno));
  return ok();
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

  std::filesystem::path opened = layout::opened_dir(store.library_folder());
  if (auto r = make_private_folders(opened); !r) return r;
  // A fresh folder for every copy: a copy still open in another
  // application is never overwritten, and nothing placed in the folder
  // beforehand can be followed.
  std::string pattern = (opened / (clean_name_component(id.substr(0, 36), false) + "-XXXXXX")).native();
  if (!::mkdtemp(pattern.data())) return fail(errno_error(errno));
  std::filesystem::path copy = std::filesystem::path(pattern) / copy_name;
  if (auto r = write_new_private_file(copy, *plain); !r) return r;
  return opener.open_file(copy);
}

}  // namespace tessaly
