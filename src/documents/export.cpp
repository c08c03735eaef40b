#include "documents/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <fmt/format.h>
#include <span>
#include <memory>
#include <unordered_set>

#include "core/encoding.h"
#include "core/files.h"
#include "core/random.h"
#include "core/unique_fd.h"
#include "store/columns.h"
#include "core/library_layout.h"
#include "store/stored_files.h"
#include "documents/document.h"
#include "documents/names.h"
#include "core/text.h"
#include "keys/library_keys.h"

namespace tessaly {

namespace {

// Entry settings: deflate at level 6, 1980-01-01 00:00:00, a Unix regular
// file with mode 644.
constexpr zip_uint16_t kDosDate = 0x0021;
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint32_t kUnixFile644 = 0x81A40000u;

// Feeds libzip one document: read and decrypted on open, released on close.
struct EntryFeed {
  const Store* store;
  const ExportSource* source;
  std::string* first_error;
  Bytes plain;
  std::size_t pos = 0;
  zip_error_t error{};

  zip_int64_t fail_with(std::string text) {
    if (first_error->empty()) *first_error = std::move(text);
    zip_error_set(&error, ZIP_ER_READ, 0);
    return -1;
  }
};

zip_int64_t feed(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* f = static_cast<EntryFeed*>(state);
  switch (cmd) {
    case ZIP_SOURCE_OPEN: {
      // Whatever stops it, the error names the document: the first of
      // hundreds that is damaged must be found by the user.
      const StoredDocument& file = f->source->file;
      auto plain = read_stored_plain(*f->store, file.stored_path, file.sha256);
      if (!plain) return f->fail_with(fmt::format("{} could not be read: {}", f->source->error_name, plain.error()));
      f->plain = std::move(*plain);
      f->pos = 0;
      return 0;
    }
    case ZIP_SOURCE_READ: {
      std::size_t n = std::min<std::size_t>(len, f->plain.size() - f->pos);
      std::memcpy(data, f->plain.data() + f->pos, n);
      f->pos += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      Bytes().swap(f->plain);
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &f->error);
      if (!st) return -1;
      zip_stat_init(st);
      // The size its row recorded: a file whose content differs is refused
      // when it is read, so no other size can reach the archive.
      st->size = static_cast<zip_uint64_t>(f->source->file.size_bytes);
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&f->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&f->error);
      delete f;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&f->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// The archive is written into a file without a name in the target's folder
// (O_TMPFILE), which the system removes with the process should the export
// be killed: decrypted documents never stay behind in a folder the user
// chose and Tessaly cannot sweep. Only the finished archive gets a name: a
// new random sibling, renamed over the target at once. Where the folder's
// file system has no unnamed files, a named sibling is written instead and
// removed on every failure. Either way a sibling's path is recorded in the
// library before the sibling has its name, so that should the process be
// killed while it has one, a later start removes it; and it stays 0600 until
// it has the name the person chose.

// The sibling's name for tag and the library's record of it.
Status record_sibling(const fs::path& target, const fs::path& library_folder, fs::path& sibling, fs::path& record) {
  std::uint8_t tag[6];
  fill_random(tag);
  sibling = target;
  sibling += ".tmp-" + to_hex(tag);
  if (sibling.is_relative()) sibling = fs::absolute(sibling);
  const fs::path records = layout::export_siblings_dir(library_folder);
  if (auto r = make_private_folders(records); !r) return fail(r.error());
  record = records / to_hex(tag);
  if (auto r = write_file_synced(record, to_bytes(sibling.native())); !r) {
    record.clear();
    return fail(r.error());
  }
  return ok();
}

void remove_record(fs::path& record) {
  if (!record.empty()) ::unlink(record.c_str());
  record.clear();
}

Result<UniqueFd> create_named_sibling(const fs::path& target, const fs::path& library_folder, fs::path& sibling,
                                      fs::path& record) {
  if (auto r = record_sibling(target, library_folder, sibling, record); !r) return fail(r.error());
  UniqueFd fd(::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    const int err = errno;
    remove_record(record);
    return fail(errno_error(err));
  }
  return fd;
}

Result<UniqueFd> create_unnamed_file(const fs::path& target, const fs::path& library_folder, fs::path& sibling,
                                     fs::path& record) {
  fs::path folder = target.parent_path();
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (fd.get() >= 0) {
    sibling.clear();
    return fd;
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(errno_error(errno));
  return create_named_sibling(target, library_folder, sibling, record);
}

// Gives the unnamed file its name beside the target, recorded first, so that
// the named sibling's path takes over from here.
Status name_unnamed_file(const UniqueFd& fd, const fs::path& target, const fs::path& library_folder, fs::path& sibling,
                         fs::path& record) {
  const std::string proc = fmt::format("/proc/self/fd/{}", fd.get());
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (auto r = record_sibling(target, library_folder, sibling, record); !r) return r;
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, sibling.c_str(), AT_SYMLINK_FOLLOW) == 0) return ok();
    const int err = errno;
    remove_record(record);
    sibling.clear();
    if (err != EEXIST) return fail(errno_error(err));
  }
  return fail(errno_error(EEXIST));
}

// The archive's file, for libzip to write. libzip's own file writer makes
// its temporary sibling with the target's mode or 0666 less the umask, so a
// crash while documents are being written would leave their decrypted
// content readable by others. Here the file is created 0600, filled, and
// given its final mode only when complete, just before it is renamed over
// the target. There is never an archive to read: every export writes a new
// one.
struct ArchiveSink {
  ArchiveSink(fs::path to, mode_t final_mode, fs::path library)
      : target(std::move(to)), mode(final_mode), library_folder(std::move(library)) {
    zip_error_init(&error);
  }

  fs::path target;
  mode_t mode;
  fs::path library_folder;
  fs::path sibling;
  fs::path record;  // the library's note of a named sibling, while there is one
  UniqueFd fd;
  zip_error_t error{};
  std::function<void(const fs::path&)> before_rename;

  zip_int64_t fail_with(int zip_code, int err) {
    zip_error_set(&error, zip_code, err);
    return -1;
  }

  void drop_sibling() {
    if (fd.get() >= 0) {
      fd.reset();
      if (!sibling.empty()) ::unlink(sibling.c_str());
    }
    drop_record();
  }

  void drop_record() { remove_record(record); }
};

zip_int64_t archive(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* a = static_cast<ArchiveSink*>(state);
  switch (cmd) {
    case ZIP_SOURCE_STAT:
      // No archive there yet: libzip starts a new one.
      return a->fail_with(ZIP_ER_READ, ENOENT);
    case ZIP_SOURCE_BEGIN_WRITE: {
      auto fd = create_unnamed_file(a->target, a->library_folder, a->sibling, a->record);
      if (!fd) return a->fail_with(ZIP_ER_TMPOPEN, fd.error().os_error);
      a->fd = std::move(*fd);
      return 0;
    }
    case ZIP_SOURCE_WRITE: {
      std::span bytes(static_cast<const std::uint8_t*>(data), static_cast<std::size_t>(len));
      if (auto r = write_all(a->fd.get(), bytes); !r) return a->fail_with(ZIP_ER_WRITE, r.error().os_error);
      return static_cast<zip_int64_t>(len);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &a->error);
      if (!args) return -1;
      if (::lseek(a->fd.get(), static_cast<off_t>(args->offset), args->whence) < 0)
        return a->fail_with(ZIP_ER_SEEK, errno);
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      off_t at = ::lseek(a->fd.get(), 0, SEEK_CUR);
      if (at < 0) return a->fail_with(ZIP_ER_TELL, errno);
      return static_cast<zip_int64_t>(at);
    }
    case ZIP_SOURCE_COMMIT_WRITE:
      if (a->sibling.empty()) {
        if (::fsync(a->fd.get()) != 0) return a->fail_with(ZIP_ER_WRITE, errno);
        if (auto r = name_unnamed_file(a->fd, a->target, a->library_folder, a->sibling, a->record); !r) {
          a->fd.reset();
          return a->fail_with(ZIP_ER_RENAME, r.error().os_error);
        }
      }
      if (a->before_rename) a->before_rename(a->sibling);
      if (auto r = replace_with_sibling(a->fd, a->sibling, a->target, a->mode); !r) {
        a->fd.reset();
        a->drop_record();
        return a->fail_with(ZIP_ER_RENAME, r.error().os_error);
      }
      a->drop_record();
      return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
      a->drop_sibling();
      return 0;
    case ZIP_SOURCE_REMOVE:
      // Asked only of an archive left without entries, which is never written.
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&a->error, data, len);
    case ZIP_SOURCE_FREE:
      a->drop_sibling();
      zip_error_fini(&a->error);
      delete a;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                            ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    default:
      return a->fail_with(ZIP_ER_OPNOTSUPP, 0);
  }
}

// The file system's own text when the writer failed on a system call (a
// missing folder, a full disk), otherwise the writer's.
std::string zip_error_text(zip_error_t* error) {
  if (zip_error_system_type(error) == ZIP_ET_SYS && zip_error_code_system(error) != 0)
    return errno_text(zip_error_code_system(error));
  return zip_error_strerror(error);
}

// "name", "name (2)", ... with the number before the extension, until the
// lower-cased name is free.
std::string unclashed(const std::string& name, std::unordered_set<std::string>& used) {
  std::size_t slash = name.rfind('/');
  std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
  std::string last = slash == std::string::npos ? name : name.substr(slash + 1);
  std::string stem = last.empty() ? std::string("document") : last;
  std::string suffix;
  std::size_t dot = last.rfind('.');
  if (dot != std::string::npos && dot != 0) {
    stem = last.substr(0, dot);
    suffix = last.substr(dot);
  }
  std::string candidate = name;
  for (int n = 2; used.contains(text::lower(candidate)); ++n) {
    candidate = fmt::format("{}{} ({}){}", folder, stem, n, suffix);
  }
  used.insert(text::lower(candidate));
  return candidate;
}

// An area or folder part of an entry name, cut to what a file system takes
// as one name (at a character's start): a name of more than 65,535 bytes
// would be cut by the archive format itself, losing the file's name at its
// end.
constexpr std::size_t kMaxFolderPartBytes = 255;

std::string folder_part(std::string part) {
  if (part.size() <= kMaxFolderPartBytes) return part;
  std::size_t end = kMaxFolderPartBytes;
  while (end > 0 && (static_cast<unsigned char>(part[end]) & 0xC0) == 0x80) --end;
  part.resize(end);
  return part;
}

}  // namespace

std::string clean_name_component(std::string_view in, bool replace_colon) {
  // Names go into the archive flagged as UTF-8, so bad bytes become U+FFFD.
  // Control characters (C0, DEL and the C1 range U+0080 to U+009F, written
  // as 0xC2 0x80 to 0xC2 0x9F) are refused by the ZIP writer and would do
  // harm in the names of unpacked files, so like separators they become
  // blanks.
  const std::string valid = text::lossy_utf8(in);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto c = static_cast<unsigned char>(valid[i]);
    if (c == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F) {
      out += ' ';
      ++i;
    } else if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || (replace_colon && c == ':')) {
      out += ' ';
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.empty() || out == ".") return "_";
  if (out == "..") return "__";
  return out;
}

Result<std::vector<ExportSource>> export_sources(Store& store) {
  return store.with_conn([&](Connection& conn) -> Result<std::vector<ExportSource>> {
    auto stmt = conn.prepare(
        "select coalesce(f.area || '/' || f.name, 'Not filed') || '/' || d.file_name, d.stored_path, f.area, f.name, "
        "d.file_name, d.sha256, d.size_bytes\n"
        "                     from documents d left join folders f on f.id = d.folder_id order by 1");
    if (!stmt) return fail(stmt.error());
    return read_rows(*stmt, [](ColumnReader& c) {
      auto joined = c.text();
      auto stored = c.text();
      auto area = c.optional_text();
      auto folder = c.optional_text();
      auto file_name = c.text();
      auto sha256 = c.text();
      auto size = c.int64();
      // Each part is cleaned on its own, so a "/" inside an area, folder or
      // file name can never add a level or climb out of the archive.
      std::string entry = area && folder ? folder_part(clean_name_component(*area, true)) + "/" +
                                               folder_part(clean_name_component(*folder, true)) + "/"
                                         : std::string("Not filed/");
      entry += clean_name_component(file_name, true);
      return ExportSource{std::move(entry), std::move(joined),
                          StoredDocument{std::move(file_name), std::move(stored), std::move(sha256), size}};
    });
  });
}

Result<std::vector<ExportSource>> zip_sources(Store& store, const std::vector<std::string>& ids) {
  auto files = document_files(store, ids);
  if (!files) return fail(files.error());
  std::vector<ExportSource> out;
  out.reserve(files->size());
  for (auto& file : *files) {
    auto entry = clean_name_component(file.file_name, false);
    auto name = file.file_name;
    out.push_back({std::move(entry), std::move(name), std::move(file)});
  }
  return out;
}

Result<std::int64_t> export_all(Store& store, std::string_view path) {
  auto sources = export_sources(store);
  if (!sources) return fail(sources.error());
  if (auto r = write_export_zip(store, path, *sources); !r) return fail(r.error());
  return static_cast<std::int64_t>(sources->size());
}

Status save_zip(Store& store, std::string_view path, const std::vector<std::string>& ids) {
  auto sources = zip_sources(store, ids);
  if (!sources) return fail(sources.error());
  return write_export_zip(store, path, *sources);
}

Status write_export_zip(const Store& store, std::string_view path, const std::vector<ExportSource>& sources,
                        const ExportSeams& seams) {
  std::string lowered = text::lower(path);
  if (!lowered.ends_with(".zip")) return fail("The file must end in .zip.");
  if (sources.empty()) return fail("There are no documents to put in the zip.");
  if (path.find('\0') != std::string_view::npos) return fail(std::string(kNulInPath));

  std::string target(path);
  // The archive replaces a file, never a folder; a file replaced keeps its
  // permissions, a new one gets 0666 less the umask.
  mode_t mode = 0666 & ~process_umask();
  if (struct stat st{}; ::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail(errno_error(EISDIR));
    mode = st.st_mode & 0777;
  }
  auto* sink = new ArchiveSink(target, mode, store.library_folder());
  sink->before_rename = seams.before_rename;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_function_create(archive, sink, &error);
  if (!out) {
    zip_error_fini(&sink->error);
    delete sink;
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_t* za = zip_open_from_source(out, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!za) {
    zip_source_free(out);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  std::string first_error;
  auto abandon = [&](std::string text) -> Status {
    zip_discard(za);
    return fail(first_error.empty() ? std::move(text) : first_error);
  };

  std::unordered_set<std::string> used;
  for (const auto& source : sources) {
    auto* state = new EntryFeed{&store, &source, &first_error};
    zip_error_init(&state->error);
    zip_source_t* src = zip_source_function(za, feed, state);
    if (!src) {
      zip_error_fini(&state->error);
      delete state;
      return abandon(zip_error_text(zip_get_error(za)));
    }
    std::string name = unclashed(source.entry_name, used);
    zip_int64_t index = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(src);
      return abandon(zip_error_text(zip_get_error(za)));
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(za, i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(za, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX, kUnixFile644) != 0)
      return abandon(zip_error_text(zip_get_error(za)));
  }
  if (zip_close(za) != 0) return abandon(zip_error_text(zip_get_error(za)));
  return ok();
}

}  // namespace tessaly
