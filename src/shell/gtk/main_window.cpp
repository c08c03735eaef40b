#include "shell/gtk/main_window.h"

#include <string_view>

#include "core/glib_ptr.h"
#include "shell/gtk/opener.h"
#include "shell/gtk/policy.h"

namespace tessaly {

namespace {

// The page keeps running at full speed while hidden, minimised or covered:
// WebKitGTK names these switches; those this version has are turned off.
constexpr std::string_view kThrottlingFeatures[] = {
    "HiddenPageDOMTimerThrottling",
    "HiddenPageDOMTimerThrottlingAutoIncreases",
    "HiddenPageCSSAnimationSuspension",
    "PageVisibilityBasedProcessSuppression",
    "DOMTimersThrottling",
};

constexpr const char* kWindowCss =
    ".tessaly-window-buttons { background: transparent; border: none; box-shadow: none;"
    " min-height: 0; padding: 6px 8px; }"
    ".tessaly-titlebar { min-height: 0; padding: 0; border: none; background: transparent; }";

std::vector<std::string> turn_off_throttling(WebKitSettings* settings) {
  std::vector<std::string> off;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    std::string_view id = webkit_feature_get_identifier(feature);
    for (auto wanted : kThrottlingFeatures)
      if (id == wanted) {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
        off.emplace_back(id);
      }
  }
  webkit_feature_list_unref(features);
  return off;
}

}  // namespace

MainWindow::MainWindow(GtkApplication* app, WebKitWebContext* context, const MainWindowOptions& options)
    : options_(options) {
  window_ = GTK_WINDOW(gtk_application_window_new(app));
  g_object_ref_sink(window_);
  gtk_widget_set_name(GTK_WIDGET(window_), "main");
  gtk_window_set_title(window_, "Tessaly");
  gtk_window_set_default_size(window_, kWindowWidth, kWindowHeight);

  GPtr(GtkCssProvider) css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kWindowCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  // An empty title bar keeps client-side decorations (shadow, resize edges)
  // while drawing no title; the buttons live in a header bar over the page.
  GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_style_context_add_class(gtk_widget_get_style_context(titlebar), "tessaly-titlebar");
  gtk_widget_show(titlebar);
  gtk_window_set_titlebar(window_, titlebar);

  GPtr(WebKitUserContentManager) content(webkit_user_content_manager_new());
  GPtr(WebKitSettings) settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), options_.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  throttling_off_ = turn_off_throttling(settings.get());
  // The page is lists and forms, which the processor paints quickly where
  // they change (each screen is laid out on its own, so that a change inside
  // it does not repaint the whole screen; see .screen in app.css). Composing
  // the window's layers through OpenGL costs little with a graphics card;
  // where OpenGL is itself drawn by the processor (no graphics card, a
  // virtual machine, a remote desktop) the redraws of a window reading a
  // folder took five times the processor time of painting directly, most of
  // a core taken from the reading.
  webkit_settings_set_hardware_acceleration_policy(settings.get(), WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(),
                                       "user-content-manager", content.get(), nullptr));

  // The minimum lies on the content: geometry hints would also count the
  // client-side shadow and let the page shrink below it.
  GtkWidget* overlay = gtk_overlay_new();
  gtk_widget_set_size_request(overlay, kWindowMinWidth, kWindowMinHeight);
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view_));
  GtkWidget* buttons = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(buttons), TRUE);
  gtk_style_context_add_class(gtk_widget_get_style_context(buttons), "tessaly-window-buttons");
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_valign(buttons, GTK_ALIGN_START);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), buttons);
  gtk_container_add(GTK_CONTAINER(window_), overlay);
  gtk_widget_show_all(overlay);

  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);
  g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
  // The carry page (policy.h) goes back to the start page by itself. Should
  // it fail to load, or load and stay, the window goes back without it.
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // A crashed page would leave an empty window with no way back but quitting;
  // the page loads again (the library stays open on this side).
  // A page that crashes again at once is not reloaded in a loop.
  g_signal_connect(
      view_, "web-process-terminated",
      G_CALLBACK(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<MainWindow*>(data);
        gint64 now = g_get_monotonic_time();
        if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || now - self->last_reload_ < 10 * G_USEC_PER_SEC) return;
        self->last_reload_ = now;
        webkit_web_view_reload(view);
      }),
      this);
}

MainWindow::~MainWindow() {
  if (carry_check_) g_source_remove(carry_check_);
  if (window_) {
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
}

void MainWindow::load() { webkit_web_view_load_uri(view_, options_.start_uri.c_str()); }

void MainWindow::present() {
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_deiconify(window_);
  gtk_window_present(window_);
}

void MainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void MainWindow::start_dragging() {
  if (press_button_ == 0) return;
  gtk_window_begin_move_drag(window_, static_cast<gint>(press_button_), press_x_, press_y_, press_time_);
}

void MainWindow::toggle_maximize() {
  if (gtk_window_is_maximized(window_))
    gtk_window_unmaximize(window_);
  else
    gtk_window_maximize(window_);
}

void MainWindow::minimize() { gtk_window_iconify(window_); }

gboolean MainWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    self->press_button_ = event->button;
    self->press_x_ = static_cast<gint>(event->x_root);
    self->press_y_ = static_cast<gint>(event->y_root);
    self->press_time_ = event->time;
  }
  return FALSE;
}

bool MainWindow::allowed(const char* uri) const {
  if (!uri) return false;
  std::string_view text(uri);
  if (text == "about:blank" || text.starts_with("about:srcdoc")) return true;
  // The one page of the old origin, which the page visits to take its settings over.
  if (is_carry_page(text)) return true;
  for (const auto& origin : options_.origins)
    if (is_in_origin(text, origin)) return true;
  return false;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);

  bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  // Our own pages load in the window; nothing ever opens a second one.
  if (!new_window && self->allowed(uri)) return FALSE;
  guint modifiers = webkit_navigation_action_get_modifiers(action);
  LinkClick click{
      .uri = uri ? uri : "",
      .new_window = new_window,
      .user_gesture = webkit_navigation_action_is_user_gesture(action) != FALSE,
      .button = webkit_navigation_action_get_mouse_button(action),
      .control_or_shift = (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0,
      .other_modifier = (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK | GDK_META_MASK)) != 0,
  };
  if (hand_to_system(click)) (void)open_link(std::string(click.uri));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void MainWindow::check_carry_page(guint seconds) {
  if (carry_check_) g_source_remove(carry_check_);
  carry_check_ = g_timeout_add_seconds(
      seconds,
      +[](gpointer d) -> gboolean {
        auto* self = static_cast<MainWindow*>(d);
        self->carry_check_ = 0;
        const char* now = webkit_web_view_get_uri(self->view_);
        if (now && is_carry_page(now) && !webkit_web_view_is_loading(self->view_)) self->load();
        return G_SOURCE_REMOVE;
      },
      this);
}

void MainWindow::leave_carry_page() {
  if (carry_check_) g_source_remove(carry_check_);
  carry_check_ = g_idle_add(
      +[](gpointer d) -> gboolean {
        auto* self = static_cast<MainWindow*>(d);
        self->carry_check_ = 0;
        self->load();
        return G_SOURCE_REMOVE;
      },
      this);
}

gboolean MainWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  // A load cut short by the next one is how the carry page leaves.
  bool cut_short =
      g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
  // The page that sent the view there started nothing; it starts again.
  if (uri && is_carry_page(uri) && !cut_short) static_cast<MainWindow*>(data)->leave_carry_page();
  return FALSE;
}

void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  const char* uri = webkit_web_view_get_uri(view);
  // The page leaves as it loads; one that is still there a while later will not.
  if (event == WEBKIT_LOAD_FINISHED && uri && is_carry_page(uri)) static_cast<MainWindow*>(data)->check_carry_page(5);
}

GtkWidget* MainWindow::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void MainWindow::on_drag_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                              gpointer self_data) {
  auto* self = static_cast<MainWindow*>(self_data);
  GdkAtom target = gtk_selection_data_get_target(data);
  gchar* name = gdk_atom_name(target);
  bool uri_list = name && std::string_view(name) == "text/uri-list";
  g_free(name);
  const guchar* bytes = gtk_selection_data_get_data(data);
  gint length = gtk_selection_data_get_length(data);
  if (!uri_list || !bytes || length <= 0) return;
  self->drag_ = context;
  self->drag_paths_ =
      dropped_paths(std::string_view(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length)));
}

gboolean MainWindow::on_drag_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer self_data) {
  auto* self = static_cast<MainWindow*>(self_data);
  if (context == self->drag_ && !self->drag_paths_.empty() && self->options_.files_dropped)
    self->options_.files_dropped(std::move(self->drag_paths_));
  self->drag_ = nullptr;
  self->drag_paths_.clear();
  return FALSE;  // the web view finishes the drop itself
}

gboolean MainWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<MainWindow*>(data);
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  // Shown without a nested loop; the page waits for the answer.
  GtkWidget* box =
      gtk_message_dialog_new(self->window_, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
                             type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
                             webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), "Tessaly");
  webkit_script_dialog_ref(dialog);
  g_signal_connect(box, "response", G_CALLBACK(+[](GtkDialog* box, gint response, gpointer d) {
                     auto* dialog = static_cast<WebKitScriptDialog*>(d);
                     if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
                       webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
                     webkit_script_dialog_close(dialog);
                     webkit_script_dialog_unref(dialog);
                     gtk_widget_destroy(GTK_WIDGET(box));
                   }),
                   dialog);
  gtk_widget_show(box);
  return TRUE;
}

}  // namespace tessaly
