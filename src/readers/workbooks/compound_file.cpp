#include "readers/workbooks/compound_file.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "core/glib_ptr.h"

// libgsf declares no cleanup of its own for g_autoptr, so GPtr (core/glib_ptr.h)
// is given GObject's for the two types held here.
G_DEFINE_AUTOPTR_CLEANUP_FUNC(GsfInput, g_object_unref)
G_DEFINE_AUTOPTR_CLEANUP_FUNC(GsfInfile, g_object_unref)

namespace tessaly {

namespace {

constexpr std::uint8_t kMagic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// libgsf reports damage it meets (a sector past the end of the file) as
// GLib warnings on standard error; here damage is an answer, not a log line.
void discard_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void initialise() {
  gsf_init();
  for (const char* domain : {"libgsf", "libgsf:msole"}) {
    g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      discard_message, nullptr);
  }
}

// The compound file in the bytes, or null when they are none. The input
// must outlive the container.
struct Container {
  GPtr(GsfInput) input;
  GPtr(GsfInfile) root;
};

std::optional<Container> open_container(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < sizeof kMagic || !std::equal(std::begin(kMagic), std::end(kMagic), bytes.begin())) {
    return std::nullopt;
  }
  static std::once_flag initialised;
  std::call_once(initialised, initialise);
  Container container;
  container.input.reset(gsf_input_memory_new(bytes.data(), static_cast<gsf_off_t>(bytes.size()), FALSE));
  if (!container.input) return std::nullopt;
  GPtr(GError) error;
  container.root.reset(gsf_infile_msole_new(container.input.get(), out(error)));
  if (!container.root) return std::nullopt;
  return container;
}

// The index of the root's stream of that name, letter case aside.
std::optional<int> child_named(GsfInfile* root, const char* wanted) {
  for (int i = 0, n = gsf_infile_num_children(root); i < n; ++i) {
    const char* name = gsf_infile_name_by_index(root, i);
    if (name && strcasecmp(name, wanted) == 0) return i;
  }
  return std::nullopt;
}

}  // namespace

bool is_encrypted_package(std::span<const std::uint8_t> bytes) {
  auto container = open_container(bytes);
  return container && child_named(container->root.get(), "EncryptedPackage") &&
         child_named(container->root.get(), "EncryptionInfo");
}

ReadResult<std::vector<std::uint8_t>> workbook_stream(std::span<const std::uint8_t> bytes, InflateBudget& budget) {
  const auto damaged = std::unexpected(ReadFailure::damaged);
  auto container = open_container(bytes);
  if (!container) return damaged;
  GsfInfile* root = container->root.get();
  auto index = child_named(root, "Workbook");
  if (!index) {
    if (child_named(root, "EncryptedPackage") && child_named(root, "EncryptionInfo")) {
      return std::unexpected(ReadFailure::password);
    }
    return damaged;
  }
  GPtr(GsfInput) stream(gsf_infile_child_by_index(root, *index));
  if (!stream) return damaged;

  const gsf_off_t size = gsf_input_size(stream.get());
  if (size < 0) return damaged;
  if (static_cast<std::uint64_t>(size) > std::min(kMaxPartBytes, budget.left)) {
    return std::unexpected(ReadFailure::too_large);
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(size));
  constexpr std::size_t kChunk = 1 << 16;
  for (std::size_t done = 0; done < out.size();) {
    std::size_t count = std::min(kChunk, out.size() - done);
    if (!gsf_input_read(stream.get(), count, out.data() + done)) return damaged;
    done += count;
  }
  budget.left -= out.size();
  return out;
}

}  // namespace tessaly
