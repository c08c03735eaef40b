#include "readers/zip_archive.h"

#include <zip.h>

#include <algorithm>

namespace tessaly {

namespace {

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

// Deflate cannot expand data by more than about 1032 to 1, so a declared size
// beyond that is a lie; the hint only saves copies, the count decides.
std::size_t size_hint(const zip_stat_t& st, std::uint64_t limit) {
  if (!(st.valid & ZIP_STAT_SIZE)) return 0;
  std::uint64_t hint = st.size;
  if (st.valid & ZIP_STAT_COMP_SIZE) hint = std::min<std::uint64_t>(hint, st.comp_size * 1032 + 1024);
  return static_cast<std::size_t>(std::min(hint, limit));
}

}  // namespace

void ZipArchive::Close::operator()(zip* archive) const { zip_discard(archive); }

Result<ZipArchive> ZipArchive::open(std::span<const std::uint8_t> bytes) {
  zip_error_t error;
  // libzip takes no bytes at all for an empty archive; an empty file is no
  // ZIP package here.
  if (bytes.empty()) {
    zip_error_init_with_code(&error, ZIP_ER_NOZIP);
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  return ZipArchive(archive);
}

bool ZipArchive::contains(std::string_view name) const {
  return zip_name_locate(archive_.get(), std::string(name).c_str(), ZIP_FL_ENC_RAW) >= 0;
}

Expected<std::string, ZipReadFailure> ZipArchive::read(std::string_view name, InflateBudget& budget) const {
  using Kind = ZipReadFailure::Kind;
  zip_int64_t index = zip_name_locate(archive_.get(), std::string(name).c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::unexpected(ZipReadFailure{Kind::unavailable, {}});
  auto entry = static_cast<zip_uint64_t>(index);
  zip_stat_t st;
  zip_stat_init(&st);
  const bool stated = zip_stat_index(archive_.get(), entry, 0, &st) == 0;
  if (stated && (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
    return std::unexpected(ZipReadFailure{Kind::encrypted, {}});
  }
  std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(archive_.get(), entry, 0));
  if (!file) return std::unexpected(ZipReadFailure{Kind::unavailable, error_text(zip_get_error(archive_.get()))});

  const std::uint64_t limit = std::min(kMaxPartBytes, budget.left);
  std::string out;
  if (stated) out.reserve(size_hint(st, limit) + 1);

  // One byte past the limit is enough to know the part is too large, so no
  // read goes further than that. The buffer grows only when it is full and
  // the entry still gives bytes.
  const std::size_t most = static_cast<std::size_t>(limit) + 1;
  constexpr std::size_t kChunk = 256 << 10;
  for (;;) {
    if (out.size() == out.capacity()) {
      out.reserve(std::min(std::max(out.capacity() * 2, out.size() + kChunk), most));
    }
    const std::size_t have = out.size();
    const std::size_t room = std::min(out.capacity(), most) - have;
    zip_int64_t got = 0;
    out.resize_and_overwrite(have + room, [&](char* data, std::size_t) {
      got = zip_fread(file.get(), data + have, room);
      return have + static_cast<std::size_t>(std::max<zip_int64_t>(got, 0));
    });
    if (got < 0) return std::unexpected(ZipReadFailure{Kind::unreadable, error_text(zip_file_get_error(file.get()))});
    if (got == 0) break;
    if (out.size() > limit) return std::unexpected(ZipReadFailure{Kind::too_large, {}});
  }
  budget.left -= out.size();
  return out;
}

}  // namespace tessaly
