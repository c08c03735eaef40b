#pragma once
// Opening a decrypted copy of a document with the desktop's default
// application. The opener is an interface so that tests can stand in for the
// desktop.
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "core/bytes.h"
#include "core/result.h"
#include "store/store.h"

namespace tessaly {

class DocumentOpener {
 public:
  virtual ~DocumentOpener() = default;
  // Hands the file to the default application; the error text on failure.
  virtual Status open_file(const std::filesystem::path& file) = 0;
};

// GIO's default handler for a file:// URI; never a shell.
std::unique_ptr<DocumentOpener> make_gio_opener();

// The opener the open_document command uses: GIO's unless a test installed
// another. Both shells use GIO's; where no application is registered for a
// file (a headless run), opening it fails with GIO's text.
DocumentOpener& installed_opener();
void install_opener(std::unique_ptr<DocumentOpener> opener);

// True when the copy would be run rather than viewed: desktop entries,
// executables, scripts and installers, by name or by content.
bool would_execute(std::string_view file_name, std::span<const std::uint8_t> content);

// Writes the plain document into a new private folder under
// <library>/opened/ (0700) as a 0600 file named after the document, then
// opens it, unless its type would be executed.
Status open_document(Store& store, std::string_view id, DocumentOpener& opener);

}  // namespace tessaly
