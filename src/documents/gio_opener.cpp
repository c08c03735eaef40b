/*
 * Opens documents with the desktop's default application through GIO, and judges whether a file
 * would be run as a program instead of shown. One process-wide opener sits behind a mutex:
 * installed_opener makes the GIO one on first use unless install_opener has already put another in
 * place. would_execute checks the suffix first, then the leading bytes, then the content type GIO
 * guesses against a list of program types.
 */
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include "core/glib_ptr.h"
#include "core/text.h"
#include "documents/opener.h"

namespace tessaly {

namespace {

// Suffixes whose default handler runs the file, whatever its content says.
constexpr std::array<std::string_view, 30> kRunnableSuffixes = {
    "desktop", "sh",  "bash", "zsh", "csh",      "ksh", "fish", "py",         "pyw",  "pl",
    "rb",      "php", "js",   "mjs", "jar",      "run", "bin",  "exe",        "com",  "bat",
    "cmd",     "msi", "ps1",  "vbs", "appimage", "deb", "rpm",  "flatpakref", "snap", "command",
};

// Types that mean "a program": executables, scripts (which GIO files under
// application/x-executable) and launchers.
constexpr std::array<const char*, 7> kRunnableTypes = {
    "application/x-executable",   "application/x-sharedlib",         "application/x-desktop",
    "application/x-shellscript",  "application/x-ms-dos-executable", "application/x-msdownload",
    "application/x-java-archive",
};

class GioOpener final : public DocumentOpener {
 public:
  // The path becomes a file URI and GIO launches its default handler; GIO's own message is passed
  // on whenever it gives one.
  Status open_file(const std::filesystem::path& file) override {
    GPtr(GError) error;
    GChars uri(g_filename_to_uri(file.c_str(), nullptr, out(error)));
    if (!uri) return fail(error ? error->message : "The file could not be opened.");
    gboolean launched = g_app_info_launch_default_for_uri(uri.get(), nullptr, out(error));
    if (!launched) return fail(error ? error->message : "The file could not be opened.");
    return ok();
  }
};

}  // namespace

std::unique_ptr<DocumentOpener> make_gio_opener() { return std::make_unique<GioOpener>(); }

namespace {
std::mutex opener_mutex;
std::unique_ptr<DocumentOpener> opener_in_use;
}  // namespace

// The returned reference stays valid only until install_opener replaces the opener.
DocumentOpener& installed_opener() {
  std::lock_guard lock(opener_mutex);
  if (!opener_in_use) opener_in_use = make_gio_opener();
  return *opener_in_use;
}

void install_opener(std::unique_ptr<DocumentOpener> opener) {
  std::lock_guard lock(opener_mutex);
  opener_in_use = std::move(opener);
}

bool would_execute(std::string_view file_name, std::span<const std::uint8_t> content) {
  // Only the text after the last dot counts, compared in lower case: "notes.TXT.Sh" gives "sh" and
  // is runnable.
  std::size_t dot = file_name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string suffix = text::lower(file_name.substr(dot + 1));
    if (std::find(kRunnableSuffixes.begin(), kRunnableSuffixes.end(), suffix) != kRunnableSuffixes.end()) return true;
  }
  // A script or program announces itself in its first bytes.
  if (content.size() >= 2 && content[0] == '#' && content[1] == '!') return true;
  // These four bytes are the ELF header that starts Linux programs and libraries.
  if (content.size() >= 4 && content[0] == 0x7f && content[1] == 'E' && content[2] == 'L' && content[3] == 'F')
    return true;
  std::string name(file_name);
  gboolean uncertain = FALSE;
  // At most the first 4096 bytes go to the guess, so cost stays flat for large files.
  GChars type(
      g_content_type_guess(name.c_str(), content.data(), std::min<std::size_t>(content.size(), 4096), &uncertain));
  if (!type) return false;
  for (const char* runnable : kRunnableTypes) {
    // g_content_type_is_a also matches types GIO derives from these, not only exact equals.
    if (g_content_type_is_a(type.get(), runnable)) return true;
  }
  return false;
}

}  // namespace tessaly
