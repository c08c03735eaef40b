#include "shell/gtk/shell.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "core/process.h"
#include "shell/gtk/key_failure.h"
#include "shell/gtk/policy.h"
#include "shell/gtk/scheme.h"

namespace tessaly {

namespace {

bool development_build() {
#ifdef TESSALY_DEVELOPMENT
  return true;
#else
  return false;
#endif
}

}  // namespace

GtkShell::GtkShell(ShellOptions options) : options_(std::move(options)) {
  auto flags = options_.unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  app_ = gtk_application_new(kApplicationId, flags);
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);

  static const GActionEntry actions[] = {
      {"open",
       +[](GSimpleAction*, GVariant*, gpointer self) { static_cast<GtkShell*>(self)->show_main_window(); },
       nullptr,
       nullptr,
       nullptr,
       {}},
      {"quit",
       +[](GSimpleAction*, GVariant*, gpointer self) { static_cast<GtkShell*>(self)->quit(0); },
       nullptr,
       nullptr,
       nullptr,
       {}},
  };
  g_action_map_add_action_entries(G_ACTION_MAP(app_), actions, G_N_ELEMENTS(actions), this);
  const char* quit_accels[] = {"<Control>q", nullptr};
  gtk_application_set_accels_for_action(app_, "app.quit", quit_accels);
}

GtkShell::~GtkShell() {
  bridge_.reset();
  tray_.reset();
  window_.reset();
  g_object_unref(app_);
}

int GtkShell::run(int argc, char** argv) {
  int status = g_application_run(G_APPLICATION(app_), argc, argv);
  return status != 0 ? status : exit_code_;
}

void GtkShell::on_activate(GApplication*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (self->started_) {
    // A second launch, or an activation from the desktop: the running window.
    self->show_main_window();
    return;
  }
  self->started_ = true;
  self->first_activation();
}

void GtkShell::first_activation() {
  std::vector<std::string> origins{std::string(kAppOrigin)};
  std::string start = options_.start_uri.empty() ? std::string(kAppStartPage) : options_.start_uri;
  if (development_build()) {
    origins.emplace_back(kDevOrigin);
    if (options_.start_uri.empty() && std::getenv("TESSALY_DEV_SERVER")) start = std::string(kDevOrigin) + "/";
  }

  WebKitWebContext* context = webkit_web_context_get_default();
  static bool scheme_registered = false;
  if (!scheme_registered) {
    register_app_scheme(context, embedded_assets());
    register_old_scheme(context, embedded_assets());
    scheme_registered = true;
  }
  MainWindowOptions window_options{origins, start, development_build()};
  // Files dropped on the window reach the page as paths.
  window_options.files_dropped = [this](std::vector<std::string> paths) {
    emit("file-drop", {{"paths", std::move(paths)}});
  };
  window_ = std::make_unique<MainWindow>(app_, context, window_options);
  g_signal_connect(window_->window(), "delete-event", G_CALLBACK(on_delete), this);
  plugins_.window = window_.get();
  std::error_code ec;
  plugins_.executable = std::filesystem::read_symlink("/proc/self/exe", ec);

  bridge_ = std::make_unique<CommandBridge>(
      window_->view(), new_invoke_key(), origins,
      [this](Call call, Responder respond) {
        handle_call(std::move(call), std::move(respond));
        return true;
      },
      [this](std::function<void()> answer) { answer_in_turn(std::move(answer)); });
  window_->load();
  window_->present();

  if (options_.setup) {
    auto status = options_.setup(*this);
    if (!status) {
      std::fprintf(stderr, "Tessaly could not start: %s\n", status.error().c_str());
      std::fflush(stderr);
      waiting_.clear();
      quit(1);
      return;
    }
  }
  setup_done_ = true;
  // A setup that ended the run (the key-failure dialog) leaves nothing to answer.
  if (quitting_) {
    waiting_.clear();
    return;
  }
  answer_waiting();
}

void GtkShell::set_commands(CommandHandler commands, AnswerInTurn in_turn) {
  options_.commands = std::move(commands);
  options_.in_turn = std::move(in_turn);
  if (setup_done_) answer_waiting();
}

void GtkShell::answer_in_turn(std::function<void()> answer) {
  if (options_.in_turn)
    options_.in_turn(std::move(answer));
  else
    answer();
}

void GtkShell::answer_waiting() {
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& [call, respond] : waiting) handle_call(std::move(call), std::move(respond));
}

void GtkShell::handle_call(Call call, Responder respond) {
  if (handle_plugin_call(plugins_, call, respond)) return;
  // The page may ask before the library is open (the key-failure dialog runs
  // the main loop); no library call is answered before the setup is done.
  if (!setup_done_ && !options_.commands) {
    waiting_.emplace_back(std::move(call), std::move(respond));
    return;
  }
  std::string name = call.cmd;
  if (!options_.commands || !options_.commands(std::move(call), respond))
    answer_in_turn([respond, name] { respond(Reply::err("Command " + name + " not found.")); });
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  if (self->tray_shown()) {
    self->window_->hide();
  } else {
    self->quit(0);
  }
  return TRUE;
}

void GtkShell::show_main_window() {
  if (window_) window_->present();
}

void GtkShell::quit(int code) {
  exit_code_ = code;
  quitting_ = true;
  if (window_) window_->hide();
  g_application_quit(G_APPLICATION(app_));
}

Status GtkShell::build_tray() {
  if (!options_.tray || tray_) return ok();
  // A tray host that goes away while the window is hidden would leave no
  // way back to it: the window comes back instead.
  auto tray = TrayIcon::create(G_APPLICATION(app_), [this](bool shown) {
    if (!shown && window_ && !gtk_widget_get_visible(GTK_WIDGET(window_->window()))) show_main_window();
  });
  if (!tray) return fail(tray.error());
  tray_ = std::move(*tray);
  return ok();
}

void GtkShell::fail_with_key_error(const std::string& message) {
  show_key_failure(message, window_ ? window_->window() : nullptr);
  quit(1);
}

void GtkShell::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (g_main_context_is_owner(g_main_context_default())) {
    if (bridge_) bridge_->emit(event, payload);
    return;
  }
  // The sign-in page's thread emits too; the web view is the main thread's.
  post_to_main([this, name = std::string(event), payload] {
    if (bridge_) bridge_->emit(name, payload);
  });
}

void GtkShell::post_to_main(std::function<void()> fn) {
  auto* job = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GtkShell::restart() {
  // Clean-up: the page and its web processes go, the library closes; then
  // the same executable starts over with the same arguments and nothing open
  // leaks into it.
  bridge_.reset();
  tray_.reset();
  window_.reset();
  if (options_.restart) {
    options_.restart(*this);
    std::_Exit(1);  // the hook does not return
  }
  store.reset();
  reexecute_self();
}

}  // namespace tessaly
