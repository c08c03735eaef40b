// HEIF files (HEIC photos, AVIF) through libheif. Decoding applies the
// file's rotation, mirroring and crop, so the image is the one the user saw.
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "readers/recognition/image_formats.h"

namespace tessaly::image_detail {
namespace {

struct ContextDeleter {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageDeleter {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// ---- the sizes derived images claim --------------------------------------------
//
// An image may be derived from others: a grid of tiles (how phones store
// photos) or an overlay. Its size is then in the item's own data, which the
// decoder trusts and allocates before it looks at a tile, while the image's
// declared extent (ispe) may say something small. So a derived image's own
// size is read here, from the boxes of the file's meta box, and checked like
// any other.

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  bool ok = true;

  std::uint64_t take(std::size_t size) {
    if (size > bytes.size() - std::min(at, bytes.size())) {
      ok = false;
      at = bytes.size();
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes[at + i];
    at += size;
    return value;
  }
};

struct Box {
  std::uint32_t type = 0;
  std::span<const std::uint8_t> body;  // after the header
};

constexpr std::uint32_t four_cc(const char (&name)[5]) {
  return std::uint32_t(std::uint8_t(name[0])) << 24 | std::uint32_t(std::uint8_t(name[1])) << 16 |
         std::uint32_t(std::uint8_t(name[2])) << 8 | std::uint32_t(std::uint8_t(name[3]));
}

// The boxes one after another in bytes; stops at the first that does not fit.
std::vector<Box> boxes_in(std::span<const std::uint8_t> bytes) {
  std::vector<Box> out;
  Reader r{bytes};
  while (r.at + 8 <= bytes.size()) {
    const std::size_t start = r.at;
    std::uint64_t size = r.take(4);
    const auto type = static_cast<std::uint32_t>(r.take(4));
    if (size == 1) size = r.take(8);
    if (size == 0) size = bytes.size() - start;
    const std::size_t header = r.at - start;
    if (!r.ok || size < header || size > bytes.size() - start) break;
    out.push_back(Box{type, bytes.subspan(r.at, size - header)});
    r.at = start + size;
  }
  return out;
}

// The first bytes of an item's data: where its first extent says, in the
// file (construction 0) or in the meta box's idat (construction 1).
std::optional<std::span<const std::uint8_t>> item_data(std::span<const std::uint8_t> file, const Box& iloc,
                                                       const Box* idat, std::uint32_t item) {
  Reader r{iloc.body};
  const auto version = r.take(1);
  r.take(3);
  const auto sizes = r.take(2);
  const std::size_t offset_size = sizes >> 12, length_size = sizes >> 8 & 15, base_size = sizes >> 4 & 15,
                    index_size = version >= 1 ? sizes & 15 : 0;
  const auto count = r.take(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && r.ok; ++i) {
    const auto id = r.take(version < 2 ? 2 : 4);
    const auto construction = version >= 1 ? r.take(2) & 15 : 0;
    r.take(2);  // data reference
    const auto base = r.take(base_size);
    const auto extents = r.take(2);
    std::uint64_t offset = 0, length = 0;
    for (std::uint64_t e = 0; e < extents && r.ok; ++e) {
      r.take(index_size);
      const auto o = r.take(offset_size), l = r.take(length_size);
      if (e == 0) offset = o, length = l;
    }
    if (!r.ok || id != item || extents == 0) continue;
    std::span<const std::uint8_t> from;
    if (construction == 0)
      from = file;
    else if (construction == 1 && idat)
      from = idat->body;
    else
      return std::nullopt;
    const std::uint64_t start = base + offset;
    if (start > from.size()) return std::nullopt;
    const std::uint64_t left = from.size() - start;
    return from.subspan(start, length == 0 ? left : std::min(length, left));
  }
  return std::nullopt;
}

// Every grid and overlay in the file within the size limits, none of them
// built from another (a grid of overlays would decode each overlay's canvas
// once a tile); what the decoder reads anyway is left to it.
Status check_derived_images(std::span<const std::uint8_t> file) {
  const std::string unreadable(kImageUnreadableText);
  const Box* meta = nullptr;
  const auto top = boxes_in(file);
  for (const auto& box : top)
    if (box.type == four_cc("meta")) meta = &box;
  if (!meta || meta->body.size() < 4) return ok();  // the decoder answers for it
  const Box *iinf = nullptr, *iloc = nullptr, *idat = nullptr, *iref = nullptr;
  const auto children = boxes_in(meta->body.subspan(4));
  for (const auto& box : children) {
    if (box.type == four_cc("iinf")) iinf = &box;
    if (box.type == four_cc("iloc")) iloc = &box;
    if (box.type == four_cc("idat")) idat = &box;
    if (box.type == four_cc("iref")) iref = &box;
  }
  if (!iinf) return ok();

  Reader i{iinf->body};
  const auto iinf_version = i.take(1);
  i.take(3);
  i.take(iinf_version == 0 ? 2 : 4);
  if (!i.ok) return ok();
  std::map<std::uint64_t, std::uint32_t> derived;  // item id -> grid or overlay
  for (const auto& infe : boxes_in(iinf->body.subspan(i.at))) {
    if (infe.type != four_cc("infe")) continue;
    Reader e{infe.body};
    const auto version = e.take(1);
    e.take(3);
    if (version < 2) continue;  // too old to name derived images
    const auto id = e.take(version == 2 ? 2 : 4);
    e.take(2);  // protection index
    const auto type = static_cast<std::uint32_t>(e.take(4));
    if (e.ok && (type == four_cc("grid") || type == four_cc("iovl"))) derived[id] = type;
  }
  if (derived.empty()) return ok();

  for (const auto& [id, type] : derived) {
    const auto data = iloc ? item_data(file, *iloc, idat, static_cast<std::uint32_t>(id)) : std::nullopt;
    if (!data) return fail(unreadable);
    Reader d{*data};
    d.take(1);  // version
    const std::size_t field = d.take(1) & 1 ? 4 : 2;
    d.take(type == four_cc("grid") ? 2 : 8);  // rows and columns, or the canvas's fill colour
    const auto width = d.take(field), height = d.take(field);
    if (!d.ok) return fail(unreadable);
    if (auto size = check_image_size(std::int64_t(width), std::int64_t(height)); !size) return size;
  }

  if (!iref || iref->body.size() < 4) return ok();
  const std::size_t id_size = iref->body[0] == 0 ? 2 : 4;
  for (const auto& reference : boxes_in(iref->body.subspan(4))) {
    if (reference.type != four_cc("dimg")) continue;
    Reader r{reference.body};
    const auto from = r.take(id_size);
    const auto count = r.take(2);
    for (std::uint64_t n = 0; n < count && r.ok; ++n) {
      const auto to = r.take(id_size);
      if (r.ok && derived.contains(from) && derived.contains(to)) return fail(unreadable);
    }
  }
  return ok();
}

}  // namespace

Result<PixPtr> decode_heif(std::span<const std::uint8_t> bytes) {
  // Registers the decoder plug-ins; kept for the life of the process.
  static std::once_flag initialised;
  std::call_once(initialised, [] { heif_init(nullptr); });

  const std::string unreadable(kImageUnreadableText);
  if (auto derived = check_derived_images(bytes); !derived) return fail(derived.error());
  std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
  if (!context) return fail(unreadable);
  heif_context_set_maximum_image_size_limit(context.get(), int(kMaxImageSide));
  // Several recognitions run side by side already, one a worker: tiles are
  // decoded on the calling thread.
  heif_context_set_max_decoding_threads(context.get(), 0);
  if (heif_context_read_from_memory_without_copy(context.get(), bytes.data(), bytes.size(), nullptr).code !=
      heif_error_Ok) {
    return fail(unreadable);
  }
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw_handle).code != heif_error_Ok) return fail(unreadable);
  std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw_handle);

  // The stored size and the shown one (turned or cropped) both count.
  for (auto [w, h] :
       {std::pair{heif_image_handle_get_ispe_width(handle.get()), heif_image_handle_get_ispe_height(handle.get())},
        std::pair{heif_image_handle_get_width(handle.get()), heif_image_handle_get_height(handle.get())}}) {
    if (auto size = check_image_size(w, h); !size) return fail(size.error());
  }

  const bool has_alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
  if (!options) return fail(unreadable);
  options->ignore_transformations = 0;
  heif_image* raw_image = nullptr;
  if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get())
          .code != heif_error_Ok) {
    return fail(unreadable);
  }
  std::unique_ptr<heif_image, ImageDeleter> image(raw_image);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (auto size = check_image_size(width, height); !size) return fail(size.error());
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (!plane || stride < width * 4) return fail(unreadable);

  // Only running out of memory leaves no image here or below.
  PixPtr pix = new_raster(width, height, 32);
  if (!pix) return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  for (int y = 0; y < height; ++y) {
    std::memcpy(raster_row(pix.get(), y), plane + std::size_t(y) * stride, std::size_t(width) * 4);
  }
  image.reset();
  pix = finish_raster(std::move(pix), has_alpha);
  if (!pix) return fail(ErrorCode::too_large, std::string(kImageTooLargeText));
  return pix;
}

}  // namespace tessaly::image_detail
