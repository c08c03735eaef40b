/*
 * Draws a tray image into a private per-user runtime folder and builds a menu whose items activate
 * named actions on the application, then hands both to an app indicator that looks the image up by
 * name in that folder. TrayIcon holds its own reference on the menu and on the indicator and
 * releases them in its destructor. It disconnects its signal handler first. The indicator's
 * connection-changed signal updates shown_ and passes the new state to the caller's callback.
 */
#include "shell/gtk/tray.h"
#include "core/app_identity.h"

#include <cairo.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <memory>
#include <string>

namespace tessaly {

namespace {

// Used both as the file stem (".png" is appended) and as the icon name given to the indicator, so
// the two always match.
constexpr const char* kIconName = "tessaly-tray";

// The tray image: a 44 by 44 book outline drawn once per run into a private
// runtime folder, since the indicator takes icons by file name. Panels do not
// recolour a plain image, so it is drawn in a mid grey that reads on light
// and dark panels alike.
Result<std::string> write_tray_image() {
  std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / std::string(kAppId);
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return fail("Could not make the tray icon folder " + dir.string());
  auto file = dir / (std::string(kIconName) + ".png");
  // The rectangle starts at (9,6) and is 26 by 32, so it spans x 9 to 35 and y 6 to 38. The three
  // text lines sit at y 15, 22 and 29, and the last one is shorter, ending at x 24.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 44, 44);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0.75, 0.75, 0.75, 1.0);
  cairo_set_line_width(cr, 3);
  cairo_rectangle(cr, 9, 6, 26, 32);
  cairo_stroke(cr);
  cairo_move_to(cr, 15, 15);
  cairo_line_to(cr, 29, 15);
  cairo_move_to(cr, 15, 22);
  cairo_line_to(cr, 29, 22);
  cairo_move_to(cr, 15, 29);
  cairo_line_to(cr, 24, 29);
  cairo_stroke(cr);
  // Only the drawing context goes here; the surface still holds the pixels that are written next.
  cairo_destroy(cr);
  auto status = cairo_surface_write_to_png(surface, file.c_str());
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS)
    return fail("Could not write the tray icon: " + std::string(cairo_status_to_string(status)));
  // The folder, not the file, is returned, because the indicator is given a search path plus the
  // icon name.
  return dir.string();
}

GtkWidget* menu_item(GApplication* app, const char* label, const char* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  // The action name is copied onto the widget with g_free as its destroy function, so the copy
  // lives exactly as long as the item. The captureless lambda, turned into a plain function
  // pointer by the unary plus, reads it back on each activation.
  g_object_set_data_full(G_OBJECT(item), "tessaly-action", g_strdup(action), g_free);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer app) {
                     auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "tessaly-action"));
                     g_action_group_activate_action(G_ACTION_GROUP(app), name, nullptr);
                   }),
                   app);
  return item;
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(GApplication* app, std::function<void(bool)> on_change) {
  auto folder = write_tray_image();
  if (!folder) return fail(folder.error());
  std::unique_ptr<TrayIcon> tray(new TrayIcon());
  tray->on_change_ = std::move(on_change);

  tray->menu_ = gtk_menu_new();
  // Sinking the floating reference makes the tray an owner of the menu, which the destructor
  // balances with its unref.
  g_object_ref_sink(tray->menu_);
  GtkWidget* open = menu_item(app, "Open Tessaly", "open");
  GtkWidget* quit = menu_item(app, "Quit Tessaly", "quit");
  // This sets only the accelerator the item's label displays.
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(gtk_bin_get_child(GTK_BIN(quit))), GDK_KEY_q, GDK_CONTROL_MASK);
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), open);
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), gtk_separator_menu_item_new());
  gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), quit);
  gtk_widget_show_all(tray->menu_);

  AppIndicator* indicator =
      app_indicator_new_with_path("tessaly", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder->c_str());
  if (!indicator) return fail("Could not create the tray icon.");
  tray->indicator_ = G_OBJECT(indicator);
  app_indicator_set_title(indicator, "Tessaly");
  app_indicator_set_menu(indicator, GTK_MENU(tray->menu_));
  // The raw pointer is the handler's user data; the destructor disconnects every handler carrying
  // this pointer before the object goes.
  g_signal_connect(indicator, "connection-changed", G_CALLBACK(on_connection), tray.get());
  // shown_ stays false until a tray host reports a connection.
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

TrayIcon::~TrayIcon() {
  if (indicator_) {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
  }
  if (menu_) {
    // Destroying releases references others hold on the menu; the unref then drops the one taken
    // in create.
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
}

void TrayIcon::on_connection(GObject*, gboolean connected, gpointer data) {
  auto* self = static_cast<TrayIcon*>(data);
  // shown_ is set before the callback runs, so a callback that reads shown() sees the new state.
  self->shown_ = connected;
  if (self->on_change_) self->on_change_(connected);
}

}  // namespace tessaly
