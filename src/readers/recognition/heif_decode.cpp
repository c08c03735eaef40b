// HEIF files (HEIC photos, AVIF) through libheif. Decoding applies the
// file's rotation, mirroring and crop, so the image is the one the user saw.
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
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

// ---- what a file asks the decoder to build -------------------------------------
//
// The decoder allocates what a file's own data claims before it looks any
// further: a grid's or an overlay's canvas at the size in the item's data, a
// coded picture at the size its parameter sets or its sequence and frame
// headers declare, while the declared extent (ispe) may say something small. And decoding one image
// decodes others: a grid its tiles, an image its alpha. So before the decoder
// sees a file, its item tables are read here as the decoder reads them, and
//  - a file the decoder could read another way than this reader (two meta
//    boxes, two item tables, a field of a width the decoder skips) is
//    unreadable, so that what is checked is what is decoded;
//  - every image, used or not, is checked at each size it claims;
//  - no image may be drawn from itself, however indirectly, nor at the end of
//    a chain deeper than kMaxDrawnDepth (the decoder follows it recursively);
//  - the pixels of the images one decoding draws, each counted as often as it
//    is drawn, are at most kMaxDrawnPixels.

constexpr std::int64_t kMaxDrawnPixels = 3 * kMaxImagePixels;
constexpr int kMaxDrawnDepth = 16;

Status unreadable() { return fail(std::string(kImageUnreadableText)); }
Status too_large() { return fail(ErrorCode::too_large, std::string(kImageTooLargeText)); }

struct Reader {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  bool ok = true;

  // A big-endian number of up to eight bytes.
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
  void skip(std::size_t size) {
    if (size > bytes.size() - std::min(at, bytes.size())) ok = false;
    at = ok ? at + size : bytes.size();
  }
  std::size_t left() const { return bytes.size() - std::min(at, bytes.size()); }
};

// Bits, the most significant first, as the codecs' headers are written.
struct Bits {
  std::span<const std::uint8_t> bytes;
  std::size_t at = 0;
  bool ok = true;

  std::uint64_t take(int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (at >= bytes.size() * 8) {
        ok = false;
        return 0;
      }
      value = value << 1 | (bytes[at / 8] >> (7 - at % 8) & 1);
      ++at;
    }
    return value;
  }
  void skip(std::size_t count) {
    if (count > bytes.size() * 8 - std::min(at, bytes.size() * 8)) ok = false;
    at += count;
  }
  // The leading zero bits before the next one.
  int zeros() {
    int count = 0;
    while (ok && take(1) == 0) ++count;
    return count;
  }
  // An unsigned Exp-Golomb code; longer ones than 32 bits are no decoder's.
  std::uint64_t exp_golomb() {
    const int count = zeros();
    if (count > 32) ok = false;
    return ok ? (std::uint64_t{1} << count) - 1 + take(count) : 0;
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

constexpr std::uint32_t kGrid = four_cc("grid"), kOverlay = four_cc("iovl"), kIdentity = four_cc("iden"),
                        kHevc = four_cc("hvc1"), kAv1 = four_cc("av01");

// The item types the decoder takes for images; a grid's, an overlay's or an
// identity's parts are the images it references as derived from ('dimg').
bool is_image(std::uint32_t type) {
  return type == kGrid || type == kOverlay || type == kIdentity || type == kHevc || type == kAv1 ||
         type == four_cc("vvc1");
}
bool is_derived(std::uint32_t type) { return type == kGrid || type == kOverlay || type == kIdentity; }

// The boxes one after another in bytes; stops at the first that does not fit,
// where the decoder stops too.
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

// ---- the codecs' own sizes

struct Size {
  std::int64_t width = 0, height = 0;
};

// The picture size an HEVC sequence parameter set declares (H.265 7.3.2.2);
// none for any other NAL unit.
Result<std::optional<Size>> hevc_picture_size(std::span<const std::uint8_t> nal) {
  constexpr int kSequenceParameterSet = 33;
  if (nal.size() < 2 || (nal[0] >> 1 & 63) != kSequenceParameterSet) return std::nullopt;
  // The fields sought lie in the first bytes, once those that keep start
  // codes out of the payload (a 3 after two zeros) are taken out.
  std::vector<std::uint8_t> payload;
  int zeros = 0;
  for (std::size_t i = 2; i < nal.size() && payload.size() < 512; ++i) {
    if (zeros >= 2 && nal[i] == 3) {
      zeros = 0;
      continue;
    }
    payload.push_back(nal[i]);
    zeros = nal[i] == 0 ? zeros + 1 : 0;
  }
  Bits b{payload};
  b.skip(4);  // video parameter set
  const auto lower_sub_layers = static_cast<int>(b.take(3));
  b.skip(1 + 96);                                                // temporal nesting; profile, tier and level
  std::vector<std::pair<bool, bool>> present(lower_sub_layers);  // each one's own profile and level
  for (auto& [profile, level] : present) profile = b.take(1), level = b.take(1);
  if (lower_sub_layers > 0) b.skip(2 * (8 - lower_sub_layers));
  for (const auto& [profile, level] : present) b.skip((profile ? 88 : 0) + (level ? 8 : 0));
  b.exp_golomb();                      // its own id
  if (b.exp_golomb() == 3) b.skip(1);  // chroma format; colour planes apart
  const auto width = b.exp_golomb(), height = b.exp_golomb();
  if (!b.ok) return fail(std::string(kImageUnreadableText));
  return Size{std::int64_t(width), std::int64_t(height)};
}

// Every picture size the parameter sets among HEVC NAL units declare, each
// unit after its four-byte length as the decoder is handed them.
Status hevc_picture_sizes(std::span<const std::uint8_t> units, std::vector<Size>& sizes) {
  Reader r{units};
  while (r.left() >= 4) {
    const auto length = r.take(4);
    if (length > r.left()) break;  // where the decoder stops
    auto size = hevc_picture_size(units.subspan(r.at, length));
    if (!size) return fail(size.error());
    if (*size) sizes.push_back(**size);
    r.at += length;
  }
  return ok();
}

// The parameter sets of an HEVC configuration box (hvcC), which the decoder
// hands over before the item's own data.
Status hevc_configuration_sizes(std::span<const std::uint8_t> body, std::vector<Size>& sizes) {
  Reader r{body};
  r.skip(22);
  const auto arrays = r.take(1);
  for (std::uint64_t a = 0; a < arrays && r.ok; ++a) {
    r.skip(1);  // NAL unit type
    const auto units = r.take(2);
    for (std::uint64_t u = 0; u < units && r.ok; ++u) {
      const auto length = r.take(2);
      if (length > r.left()) return unreadable();
      auto size = hevc_picture_size(body.subspan(r.at, length));
      if (!size) return fail(size.error());
      if (*size) sizes.push_back(**size);
      r.at += length;
    }
  }
  return r.ok ? ok() : unreadable();
}

// What the frames after an AV1 sequence header (AV1 5.5) take from it.
struct Av1Sequence {
  static constexpr int kChosen = 2;  // a tool each frame turns on or off
  Size largest;                      // the frame size it declares
  Size reach;                        // as large as a frame's own size fields reach
  bool reduced = false;              // one still picture, at the declared size
  bool decoder_model = false, equal_intervals = false, frame_ids = false;
  int presentation_bits = 0, frame_id_bits = 0, screen_content = kChosen, integer_motion = kChosen;
};

Result<Av1Sequence> av1_sequence(std::span<const std::uint8_t> header) {
  Av1Sequence s;
  Bits b{header};
  b.skip(4);  // profile, still picture
  s.reduced = b.take(1);
  if (s.reduced) {
    b.skip(5);  // level
  } else {
    std::size_t delay_bits = 0;
    if (b.take(1)) {  // timing
      b.skip(64);
      s.equal_intervals = b.take(1);
      if (s.equal_intervals) {  // ticks a picture, as uvlc()
        const int zeros = b.zeros();
        if (zeros < 32) b.skip(zeros);
      }
      s.decoder_model = b.take(1);
      if (s.decoder_model) {
        delay_bits = b.take(5) + 1;
        b.skip(32 + 5);
        s.presentation_bits = int(b.take(5)) + 1;
      }
    }
    const bool display_delay = b.take(1);
    const auto operating_points = b.take(5) + 1;
    for (std::uint64_t i = 0; i < operating_points && b.ok; ++i) {
      b.skip(12);
      if (b.take(5) > 7) b.skip(1);  // level, tier
      if (s.decoder_model && b.take(1)) b.skip(2 * delay_bits + 1);
      if (display_delay && b.take(1)) b.skip(4);
    }
  }
  const int width_bits = int(b.take(4)) + 1, height_bits = int(b.take(4)) + 1;
  const auto width = std::int64_t(b.take(width_bits)) + 1, height = std::int64_t(b.take(height_bits)) + 1;
  s.largest = Size{width, height};
  s.reach = Size{std::int64_t{1} << width_bits, std::int64_t{1} << height_bits};
  if (!s.reduced) {
    s.frame_ids = b.take(1);
    if (s.frame_ids) {
      const int delta_bits = int(b.take(4)) + 2;
      s.frame_id_bits = delta_bits + int(b.take(3)) + 1;
    }
  }
  b.skip(3);  // superblock size, intra filters
  if (!s.reduced) {
    b.skip(4);  // compound modes, warped motion, dual filter
    const bool order_hints = b.take(1);
    if (order_hints) b.skip(2);
    s.screen_content = b.take(1) ? Av1Sequence::kChosen : int(b.take(1));
    if (s.screen_content > 0) s.integer_motion = b.take(1) ? Av1Sequence::kChosen : int(b.take(1));
    if (order_hints) b.skip(3);
  }
  if (!b.ok) return fail(std::string(kImageUnreadableText));
  return s;
}

// The frame size a frame header (AV1 5.9.2) has the decoder allocate: its
// sequence's, unless the frame overrides it with its own, which is counted
// as large as its fields reach; none for a frame shown again.
std::optional<Size> av1_frame_size(const Av1Sequence& s, std::span<const std::uint8_t> header) {
  if (s.reduced) return s.largest;
  constexpr std::uint64_t kKeyFrame = 0, kSwitchFrame = 3;
  Bits b{header};
  if (b.take(1)) return std::nullopt;
  const auto type = b.take(2);
  const bool shown = b.take(1);
  if (shown && s.decoder_model && !s.equal_intervals) b.skip(s.presentation_bits);
  if (!shown) b.skip(1);                                                 // showable
  if (type != kSwitchFrame && !(type == kKeyFrame && shown)) b.skip(1);  // error resilience
  b.skip(1);                                                             // CDF updates
  const bool screen_content = s.screen_content == Av1Sequence::kChosen ? b.take(1) : s.screen_content;
  if (screen_content && s.integer_motion == Av1Sequence::kChosen) b.skip(1);
  if (s.frame_ids) b.skip(s.frame_id_bits);
  const bool overrides = type == kSwitchFrame || b.take(1);
  return b.ok && !overrides ? s.largest : s.reach;
}

// Every frame size AV1 OBUs ask of the decoder (AV1 5.3: each OBU its size,
// or the rest of the data), up to the first OBU that does not fit.
Status av1_frame_sizes(std::span<const std::uint8_t> obus, std::vector<Size>& sizes) {
  constexpr std::uint64_t kSequenceHeader = 1, kFrameHeader = 3, kFrame = 6, kRedundantFrameHeader = 7;
  std::optional<Av1Sequence> sequence;
  Reader r{obus};
  while (r.left() > 0) {
    const auto header = r.take(1);
    if (header >> 2 & 1) r.skip(1);  // extension
    std::uint64_t length = r.left();
    if (header >> 1 & 1) {
      length = 0;
      int i = 0;
      for (; i < 8 && r.ok; ++i) {
        const auto byte = r.take(1);
        length |= (byte & 127) << (7 * i);
        if (!(byte & 128)) break;
      }
      if (i == 8) break;
    }
    if (!r.ok || length > r.left()) break;
    const auto payload = obus.subspan(r.at, length);
    const auto type = header >> 3 & 15;
    if (type == kSequenceHeader) {
      auto read = av1_sequence(payload);
      if (!read) return fail(read.error());
      sequence = *read;
      sizes.push_back(sequence->largest);
    } else if (sequence && (type == kFrameHeader || type == kFrame || type == kRedundantFrameHeader)) {
      if (const auto size = av1_frame_size(*sequence, payload)) sizes.push_back(*size);
    }
    r.at += length;
  }
  return ok();
}

// ---- the item tables

struct Extent {
  std::uint64_t offset = 0, length = 0;
};
struct Location {
  std::uint64_t construction = 0, base = 0;
  std::vector<Extent> extents;
};
struct Reference {
  std::uint32_t type = 0;
  std::uint64_t from = 0;
  std::vector<std::uint64_t> to;
};

// A file's items as the decoder reads them from its meta box.
struct Items {
  std::map<std::uint64_t, std::uint32_t> types;
  std::map<std::uint64_t, Location> locations;  // the first entry of each, as the decoder takes
  std::optional<std::size_t> idat;              // where its body starts in the file
  std::vector<Box> properties;                  // the ipco's, numbered from 1
  std::map<std::uint64_t, std::vector<std::uint64_t>> associations;
  std::vector<Reference> references;

  std::uint32_t type_of(std::uint64_t id) const {
    const auto found = types.find(id);
    return found == types.end() ? 0 : found->second;
  }
};

Status read_item_infos(const Box& iinf, Items& items) {
  Reader r{iinf.body};
  const auto version = r.take(1);
  r.skip(3);
  r.skip(version == 0 ? 2 : 4);  // a count; every entry after it is read, as by the decoder
  if (!r.ok) return unreadable();
  for (const auto& infe : boxes_in(iinf.body.subspan(r.at))) {
    if (infe.type != four_cc("infe")) continue;
    Reader e{infe.body};
    const auto infe_version = e.take(1);
    e.skip(3);
    const auto id = e.take(infe_version <= 2 ? 2 : 4);
    std::uint32_t type = 0;  // too old a box to name one
    if (infe_version >= 2) {
      e.skip(2);  // protection
      type = static_cast<std::uint32_t>(e.take(4));
    }
    if (!e.ok || !items.types.emplace(id, type).second) return unreadable();
  }
  return ok();
}

Status read_item_locations(const Box& iloc, Items& items) {
  Reader r{iloc.body};
  const auto version = r.take(1);
  r.skip(3);
  const auto sizes = r.take(2);
  const std::size_t offset_size = sizes >> 12, length_size = sizes >> 8 & 15, base_size = sizes >> 4 & 15,
                    index_size = version >= 2 ? sizes & 15 : 0;
  // The decoder reads a field of 4 or 8 bytes and skips one of any other
  // width; it reads an extent's index only from version 2.
  for (const auto size : {offset_size, length_size, base_size, index_size}) {
    if (size != 0 && size != 4 && size != 8) return unreadable();
  }
  if (version == 1 && (sizes & 15) != 0) return unreadable();
  const auto count = r.take(version < 2 ? 2 : 4);
  for (std::uint64_t i = 0; i < count && r.ok; ++i) {
    const auto id = r.take(version < 2 ? 2 : 4);
    Location location;
    if (version >= 1) location.construction = r.take(2) & 15;
    r.skip(2);  // data reference
    location.base = r.take(base_size);
    const auto extents = r.take(2);
    for (std::uint64_t e = 0; e < extents && r.ok; ++e) {
      r.skip(index_size);
      const auto offset = r.take(offset_size);
      location.extents.push_back(Extent{offset, r.take(length_size)});
    }
    items.locations.emplace(id, std::move(location));
  }
  return r.ok ? ok() : unreadable();
}

Status read_properties(const Box& iprp, Items& items) {
  const auto children = boxes_in(iprp.body);
  int ipco = 0;
  for (const auto& box : children) {
    if (box.type == four_cc("ipco") && ++ipco == 1) items.properties = boxes_in(box.body);
  }
  if (ipco > 1) return unreadable();
  // Every association box counts, as in the decoder.
  for (const auto& ipma : children) {
    if (ipma.type != four_cc("ipma")) continue;
    Reader r{ipma.body};
    const auto version = r.take(1);
    const auto flags = r.take(3);
    const auto count = r.take(4);
    for (std::uint64_t i = 0; i < count && r.ok && r.left() > 0; ++i) {
      const auto id = r.take(version < 1 ? 2 : 4);
      const auto associations = r.take(1);
      for (std::uint64_t a = 0; a < associations && r.ok; ++a) {
        const auto index = flags & 1 ? r.take(2) & 0x7fff : r.take(1) & 0x7f;
        if (index != 0) items.associations[id].push_back(index);
      }
    }
    if (!r.ok) return unreadable();
  }
  return ok();
}

// The decoder reads a reference to its last id whatever size its box
// claims; one whose box says otherwise would be read another way here.
Status read_references(const Box& iref, Items& items) {
  Reader r{iref.body};
  const auto version = r.take(1);
  r.skip(3);
  const std::size_t id_size = version == 0 ? 2 : 4;
  while (r.ok && r.left() > 0) {
    const std::size_t start = r.at;
    std::uint64_t size = r.take(4);
    Reference reference{static_cast<std::uint32_t>(r.take(4))};
    if (size == 1) size = r.take(8);
    if (reference.type == four_cc("uuid")) r.skip(16);
    reference.from = r.take(id_size);
    const auto count = r.take(2);
    for (std::uint64_t n = 0; n < count && r.ok; ++n) reference.to.push_back(r.take(id_size));
    if (!r.ok || size != r.at - start) return unreadable();
    items.references.push_back(std::move(reference));
  }
  return r.ok ? ok() : unreadable();
}

// None when the file has no meta box with an item table: the decoder finds
// none either and refuses the file.
Result<std::optional<Items>> read_items(std::span<const std::uint8_t> file) {
  bool twice = false;
  auto one = [&](const std::vector<Box>& boxes, std::uint32_t type) -> const Box* {
    const Box* found = nullptr;
    for (const auto& box : boxes) {
      if (box.type != type) continue;
      twice |= found != nullptr;
      found = &box;
    }
    return found;
  };
  const auto top = boxes_in(file);
  const Box* meta = one(top, four_cc("meta"));
  if (twice) return fail(std::string(kImageUnreadableText));
  if (!meta || meta->body.size() < 4) return std::nullopt;
  const auto children = boxes_in(meta->body.subspan(4));
  const Box *iinf = one(children, four_cc("iinf")), *iloc = one(children, four_cc("iloc")),
            *idat = one(children, four_cc("idat")), *iprp = one(children, four_cc("iprp")),
            *iref = one(children, four_cc("iref"));
  if (twice) return fail(std::string(kImageUnreadableText));
  if (!iinf) return std::nullopt;

  Items items;
  if (idat) items.idat = static_cast<std::size_t>(idat->body.data() - file.data());
  for (auto read : {read_item_infos(*iinf, items), iloc ? read_item_locations(*iloc, items) : ok(),
                    iprp ? read_properties(*iprp, items) : ok(), iref ? read_references(*iref, items) : ok()}) {
    if (!read) return fail(read.error());
  }
  return items;
}

// Reads what each image claims. Items are parts of the file: `budget` counts
// down the bytes all of them may have read, so that a file naming its bytes
// again and again is refused before they are read again and again.
struct Claims {
  std::span<const std::uint8_t> file;
  const Items& items;
  std::uint64_t budget = 2 * std::uint64_t(file.size());
  std::map<std::uint64_t, std::vector<Size>> configurations;  // an hvcC's, by property number

  // An item's data as the decoder gathers it, its extents one after another.
  Result<std::vector<std::uint8_t>> data(std::uint64_t id) {
    const std::string unreadable(kImageUnreadableText);
    const auto found = items.locations.find(id);
    if (found == items.locations.end()) return fail(unreadable);
    const Location& location = found->second;
    std::uint64_t origin = 0;
    if (location.construction == 1 && items.idat)
      origin = *items.idat;
    else if (location.construction != 0)
      return fail(unreadable);
    std::vector<std::uint8_t> out;
    for (const auto& extent : location.extents) {
      if (location.base > file.size() || extent.offset > file.size()) return fail(unreadable);
      const std::uint64_t start = origin + location.base + extent.offset;
      if (start > file.size() || extent.length > file.size() - start || !spend(extent.length)) return fail(unreadable);
      const auto from = file.begin() + std::ptrdiff_t(start);
      out.insert(out.end(), from, from + std::ptrdiff_t(extent.length));
    }
    return out;
  }

  bool spend(std::uint64_t bytes) {
    if (bytes > budget) return false;
    budget -= bytes;
    return true;
  }

  // The configuration boxes of a kind the image is associated with, each once.
  std::vector<std::pair<std::uint64_t, const Box*>> configurations_of(std::uint64_t id, std::uint32_t type) const {
    std::vector<std::pair<std::uint64_t, const Box*>> out;
    const auto found = items.associations.find(id);
    if (found == items.associations.end()) return out;
    for (const auto index : std::set(found->second.begin(), found->second.end())) {
      if (index <= items.properties.size() && items.properties[index - 1].type == type)
        out.emplace_back(index, &items.properties[index - 1]);
    }
    return out;
  }

  // Each size an image claims for what the decoder allocates for it: a grid's
  // or an overlay's canvas, each picture size a coded image's headers declare
  // (its configuration's, then its data's).
  Result<std::vector<Size>> of(std::uint64_t id) {
    const std::string unreadable(kImageUnreadableText);
    const auto type = items.type_of(id);
    if (type != kGrid && type != kOverlay && type != kHevc && type != kAv1) return std::vector<Size>{};
    auto bytes = data(id);
    if (!bytes) return fail(bytes.error());
    std::vector<Size> sizes;
    if (type == kGrid || type == kOverlay) {
      Reader d{*bytes};
      d.skip(1);  // version
      const std::size_t field = d.take(1) & 1 ? 4 : 2;
      d.skip(type == kGrid ? 2 : 8);  // rows and columns, or the canvas's fill colour
      const auto width = d.take(field), height = d.take(field);
      if (!d.ok) return fail(unreadable);
      sizes.push_back(Size{std::int64_t(width), std::int64_t(height)});
      return sizes;
    }

    if (type == kHevc) {
      for (const auto& [index, box] : configurations_of(id, four_cc("hvcC"))) {
        if (!configurations.contains(index)) {
          std::vector<Size> declared;
          if (!spend(box->body.size())) return fail(unreadable);
          if (auto read = hevc_configuration_sizes(box->body, declared); !read) return fail(read.error());
          configurations.emplace(index, std::move(declared));
        }
        const auto& declared = configurations.at(index);
        sizes.insert(sizes.end(), declared.begin(), declared.end());
      }
      if (auto read = hevc_picture_sizes(*bytes, sizes); !read) return fail(read.error());
      return sizes;
    }

    // A configuration's OBUs and the item's are one stream to the decoder.
    auto av1 = configurations_of(id, four_cc("av1C"));
    const Box none;
    if (av1.empty()) av1.emplace_back(0, &none);
    for (std::size_t i = 0; i < av1.size(); ++i) {
      const auto config = av1[i].second->body;
      if (av1[i].first != 0 && config.size() < 4) return fail(unreadable);
      const auto obus = config.subspan(std::min<std::size_t>(4, config.size()));
      if (!spend(obus.size() + (i > 0 ? bytes->size() : 0))) return fail(unreadable);
      std::vector<std::uint8_t> stream(obus.begin(), obus.end());
      stream.insert(stream.end(), bytes->begin(), bytes->end());
      // Handed nothing, the decoder's plug-in fails and keeps the empty
      // buffer it made for it.
      if (stream.empty()) return fail(unreadable);
      if (auto read = av1_frame_sizes(stream, sizes); !read) return fail(read.error());
    }
    return sizes;
  }
};

// What decoding an image draws besides: a derived image's parts, once a
// reference; an image's alpha. Every auxiliary image is counted as if it
// were one, since telling them apart takes more than their references.
std::map<std::uint64_t, std::vector<std::uint64_t>> drawn_parts(const Items& items) {
  std::map<std::uint64_t, std::vector<std::uint64_t>> parts;
  for (const auto& reference : items.references) {
    if (!is_image(items.type_of(reference.from))) continue;
    for (const auto to : reference.to) {
      if (!is_image(items.type_of(to))) continue;
      if (reference.type == four_cc("dimg") && is_derived(items.type_of(reference.from)))
        parts[reference.from].push_back(to);
      if (reference.type == four_cc("auxl")) parts[to].push_back(reference.from);
    }
  }
  return parts;
}

Status check_drawn(const Items& items, const std::map<std::uint64_t, std::int64_t>& pixels) {
  // A derived image drawn from an item that is no image, or from none, stops
  // the decoder at an assertion rather than with an error.
  for (const auto& reference : items.references) {
    if (reference.type != four_cc("dimg") || !is_derived(items.type_of(reference.from))) continue;
    for (const auto to : reference.to) {
      const auto type = items.type_of(to);
      if (!is_image(type) && type != four_cc("jpeg")) return unreadable();
    }
  }
  const auto parts = drawn_parts(items);
  const std::vector<std::uint64_t> none;
  auto parts_of = [&](std::uint64_t id) -> const std::vector<std::uint64_t>& {
    const auto found = parts.find(id);
    return found == parts.end() ? none : found->second;
  };
  struct Drawn {
    std::int64_t pixels = 0;
    int depth = 0;
  };
  std::map<std::uint64_t, Drawn> drawn;
  std::set<std::uint64_t> open;  // the images on the way down to the one in hand
  for (const auto& [root, _] : pixels) {
    if (drawn.contains(root)) continue;
    std::vector<std::pair<std::uint64_t, std::size_t>> path{{root, 0}};  // an image, its next part
    open.insert(root);
    while (!path.empty()) {
      const auto id = path.back().first;
      const auto& its_parts = parts_of(id);
      if (path.back().second < its_parts.size()) {
        const auto part = its_parts[path.back().second++];
        if (open.contains(part)) return unreadable();  // drawn from itself
        if (!drawn.contains(part)) {
          path.emplace_back(part, 0);
          open.insert(part);
        }
        continue;
      }
      Drawn d{pixels.at(id), 1};
      for (const auto part : its_parts) {
        const Drawn& p = drawn.at(part);
        d.pixels = std::min(d.pixels + p.pixels, kMaxDrawnPixels + 1);
        d.depth = std::max(d.depth, p.depth + 1);
      }
      if (d.depth > kMaxDrawnDepth) return unreadable();
      if (d.pixels > kMaxDrawnPixels) return too_large();
      drawn.emplace(id, d);
      open.erase(id);
      path.pop_back();
    }
  }
  return ok();
}

Status check_images(std::span<const std::uint8_t> file) {
  auto items = read_items(file);
  if (!items) return fail(items.error());
  if (!*items) return ok();  // the decoder answers for it

  Claims claims{file, **items};
  std::map<std::uint64_t, std::int64_t> pixels;  // each image's largest claim
  for (const auto& [id, type] : (*items)->types) {
    if (!is_image(type)) continue;
    auto sizes = claims.of(id);
    if (!sizes) return fail(sizes.error());
    std::int64_t largest = 0;
    for (const auto [width, height] : *sizes) {
      if (auto fits = check_image_size(width, height); !fits) return fits;
      largest = std::max(largest, width * height);
    }
    pixels[id] = largest;
  }
  return check_drawn(**items, pixels);
}

}  // namespace

Result<PixPtr> decode_heif(std::span<const std::uint8_t> bytes) {
  // Registers the decoder plug-ins; kept for the life of the process.
  static std::once_flag initialised;
  std::call_once(initialised, [] { heif_init(nullptr); });

  const std::string unreadable(kImageUnreadableText);
  if (auto images = check_images(bytes); !images) return fail(images.error());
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
