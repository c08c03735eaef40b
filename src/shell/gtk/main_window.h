#pragma once
// The window "main": 1280 by 800, never smaller than 960 by 640, titled
// "Tessaly" without drawing the title. Client-side decorations with no title
// bar; the web content reaches the top edge and the window buttons float over
// its top-right corner. Navigation stays on our own origin (and the old
// origin's carry page, policy.h).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

namespace tessaly {

inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 800;
inline constexpr int kWindowMinWidth = 960;
inline constexpr int kWindowMinHeight = 640;

struct MainWindowOptions {
  // Origins the view may show; the first one's start page is loaded.
  std::vector<std::string> origins;
  std::string start_uri;
  bool developer_tools = false;
  // Files dropped on the window, as paths; the page still sees the drop.
  std::function<void(std::vector<std::string>)> files_dropped;
};

class MainWindow {
 public:
  MainWindow(GtkApplication* app, WebKitWebContext* context, const MainWindowOptions& options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }

  void load();
  // Shows, un-minimises and focuses the window.
  void present();
  void hide();
  // A move drag from the pointer's last press in the page (the page asks for
  // it on mousedown in its own drag regions).
  void start_dragging();
  void toggle_maximize();
  void minimize();

  // The throttling switches this WebKit had and turned off, for diagnostics.
  const std::vector<std::string>& throttling_off() const { return throttling_off_; }

 private:
  static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_drag_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer self);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer self);
  bool allowed(const char* uri) const;
  // In seconds, the start page again if the view is still on the carry page then, loading nothing.
  void check_carry_page(guint seconds);
  // The start page again, from the main loop.
  void leave_carry_page();

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  MainWindowOptions options_;
  std::vector<std::string> throttling_off_;
  guint press_button_ = 0;
  gint press_x_ = 0, press_y_ = 0;
  guint32 press_time_ = 0;
  gint64 last_reload_ = 0;
  // The check that the carry page did not stay (on_load_changed).
  guint carry_check_ = 0;
  // The paths of the drag over the window; the web view asks for the data
  // while the drag moves, before the drop.
  GdkDragContext* drag_ = nullptr;
  std::vector<std::string> drag_paths_;
};

}  // namespace tessaly
