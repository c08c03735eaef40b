#pragma once
// The tray icon "tessaly" with its menu: "Open Tessaly", a separator and
// "Quit Tessaly" (Ctrl+Q). The items activate the application's actions
// "app.open" and "app.quit". Desktops without a tray host still start; the
// icon then reports that no one shows it.
#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "core/result.h"

namespace tessaly {

class TrayIcon {
 public:
  // on_change is told whenever a tray host starts or stops showing the icon.
  static Result<std::unique_ptr<TrayIcon>> create(GApplication* app, std::function<void(bool shown)> on_change);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // True while a tray host shows the icon.
  bool shown() const { return shown_; }

 private:
  TrayIcon() = default;
  static void on_connection(GObject*, gboolean connected, gpointer self);

  GObject* indicator_ = nullptr;
  GtkWidget* menu_ = nullptr;
  bool shown_ = false;
  std::function<void(bool)> on_change_;
};

}  // namespace tessaly
