/*
 * Hands addresses and files to the desktop through GIO. open_link checks the address with
 * is_openable_link before launching its default handler. reveal_item asks the session bus file
 * manager service to select the item, and falls back to opening its parent folder. Both return a
 * Status whose error text names the address or path.
 */
#include "shell/gtk/opener.h"

#include <gio/gio.h>

#include <memory>

#include "core/glib_ptr.h"
#include "shell/gtk/policy.h"

namespace tessaly {

namespace {

// A failed call may leave the GError unset, so a fixed text is used then.
std::string message_of(const GPtr(GError) & error) { return error ? error->message : "unknown error"; }

}  // namespace

Status open_link(const std::string& uri) {
  if (!is_openable_link(uri)) return fail("Tessaly opens only web, mail and phone addresses.");
  GPtr(GError) error;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, out(error)))
    return fail("Could not open " + uri + ": " + message_of(error));
  return ok();
}

Status reveal_item(const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail("Could not show " + path.string() + ": the path is not absolute.");
  GPtr(GFile) file(g_file_new_for_path(path.c_str()));
  if (!g_file_query_exists(file.get(), nullptr))
    return fail("Could not show " + path.string() + ": it does not exist.");
  GChars item_uri(g_file_get_uri(file.get()));

  // The call waits at most 5000 ms. Bus and call errors are dropped, so any failure here goes on
  // to the folder.
  GPtr(GDBusConnection) bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (bus) {
    const char* uris[] = {item_uri.get(), nullptr};
    GPtr(GVariant) result(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    if (result) return ok();
  }
  // No file manager service: the folder itself is the next best thing.
  GPtr(GFile) parent(g_file_get_parent(file.get()));
  // The root has no parent, so "/" stops here when the bus call failed.
  if (!parent) return fail("Could not show " + path.string() + ".");
  GChars parent_uri(g_file_get_uri(parent.get()));
  GPtr(GError) error;
  if (!g_app_info_launch_default_for_uri(parent_uri.get(), nullptr, out(error)))
    return fail("Could not show " + path.string() + ": " + message_of(error));
  return ok();
}

}  // namespace tessaly
