#pragma once
// The whole application in this process (library start-up, command
// dispatcher, desktop shell and the embedded page) with a script that drives
// the page as a person would. Used by the window's end-to-end test and by the
// front end's benchmarks; run under a virtual display and a private bus.
#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/application.h"
#include "commands/dispatcher.h"
#include "shell/gtk/shell.h"

namespace tessaly::window_test {

using namespace std::chrono_literals;

// Spins the main loop until done() or the time is up. The loop waits for
// its next event as the application's own loop does, so a message from the
// page or an answer from a worker is handled the moment it comes (a pause
// between turns would hold back each one, and the benchmarks would time
// the pause); a tick every millisecond wakes it to ask done() again.
inline bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  auto end = std::chrono::steady_clock::now() + limit;
  const guint tick = g_timeout_add(
      1, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool met = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      met = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return met;
}

inline void spin_for(std::chrono::milliseconds time) {
  spin_until([] { return false; }, time);
}

// JSON text of a JavaScript value, for embedding strings in scripts.
inline std::string js(const std::string& text) { return nlohmann::json(text).dump(); }

class Page {
 public:
  explicit Page(WebKitWebView* view) : view_(view) {}

  // Runs body as an async function in the page; its result as JSON text, or
  // "error: ..." when it threw.
  std::string eval(const std::string& body, std::chrono::milliseconds limit = 30s) {
    struct Out {
      bool done = false;
      std::string text;
    };
    auto out = std::make_shared<Out>();
    std::string wrapped =
        "try { return JSON.stringify(await (async () => {" + body +
        "})()); } catch (e) { return 'error: ' + (e && e.message !== undefined ? e.message : String(e)); }";
    auto* hold = new std::shared_ptr<Out>(out);
    webkit_web_view_call_async_javascript_function(
        view_, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Out>> held(static_cast<std::shared_ptr<Out>*>(data));
          auto& o = **held;
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (value) {
            char* text = jsc_value_to_string(value);
            o.text = text;
            g_free(text);
            g_object_unref(value);
          } else {
            o.text = std::string("script failed: ") + (error ? error->message : "?");
            if (error) g_error_free(error);
          }
          o.done = true;
        },
        hold);
    if (!spin_until([&] { return out->done; }, limit)) return "timed out";
    return out->text;
  }

  // Polls a condition (a JavaScript expression) until it is true.
  bool wait(const std::string& condition, std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (eval("return Boolean(" + condition + ");", 5s) == "true") return true;
      spin_for(40ms);
    }
    return false;
  }

  // Clicks the first element matching a CSS selector; false when none.
  bool click(const std::string& selector) {
    return eval("const el = document.querySelector(" + js(selector) +
                "); if (!el) return false; el.click(); return true;") == "true";
  }

  // Types into a field as a person would: the value changes and the page hears of it.
  bool type(const std::string& selector, const std::string& text) {
    return eval("const el = document.querySelector(" + js(selector) +
                "); if (!el) return false; el.focus();"
                "const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype"
                " : el instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;"
                "Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, " +
                js(text) +
                ");"
                "el.dispatchEvent(new Event('input', {bubbles: true})); el.dispatchEvent(new Event('change', {bubbles: "
                "true}));"
                "return true;") == "true";
  }

  std::string text(const std::string& selector) {
    return eval("const el = document.querySelector(" + js(selector) + "); return el ? el.textContent : null;");
  }

  // The visible part of the page as a PNG file.
  bool screenshot(const std::filesystem::path& file) {
    struct Out {
      bool done = false;
      bool saved = false;
      std::string file;
    };
    auto out = std::make_shared<Out>();
    out->file = file.string();
    std::filesystem::create_directories(file.parent_path());
    auto* hold = new std::shared_ptr<Out>(out);
    webkit_web_view_get_snapshot(
        view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Out>> held(static_cast<std::shared_ptr<Out>*>(data));
          auto& o = **held;
          cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          if (surface) {
            o.saved = cairo_surface_write_to_png(surface, o.file.c_str()) == CAIRO_STATUS_SUCCESS;
            cairo_surface_destroy(surface);
          }
          o.done = true;
        },
        hold);
    spin_until([&] { return out->done; }, 10s);
    return out->saved;
  }

  WebKitWebView* view() const { return view_; }

 private:
  WebKitWebView* view_;
};

// The window's own toplevel dialogs (open, save, message), newest last.
inline GtkWindow* find_dialog(const char* title) {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    auto* window = GTK_WINDOW(w->data);
    const char* t = gtk_window_get_title(window);
    if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)) && t && std::string(t) == title)
      found = window;
  }
  g_list_free(windows);
  return found;
}

// Answers a save dialog with a path, as a person typing it would.
inline bool answer_save_dialog(const char* title, const std::filesystem::path& path) {
  GtkWindow* dialog = nullptr;
  if (!spin_until([&] { return (dialog = find_dialog(title)) != nullptr; }, 10s)) return false;
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), path.parent_path().c_str());
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), path.filename().c_str());
  // The chooser checks the folder before it accepts, and loads it first.
  spin_for(300ms);
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  return spin_until([&] { return find_dialog(title) == nullptr; }, 10s);
}

// The application with its real start-up, commands and page. script runs
// once the library has opened (or is locked) and the page has loaded; the
// run ends when it returns.
struct WindowApp {
  std::function<void(GtkShell&, Page&, Application&)> script;
  int width = 1280, height = 800;

  int run(int argc, char** argv) {
    Application application;
    std::unique_ptr<Dispatcher> dispatcher;
    ShellOptions options;
    options.unique = false;
    options.tray = false;
    options.setup = [&](GtkShell& shell) -> Status {
      auto started = application.start(shell);
      if (!started) return fail(started.error());
      dispatcher = std::make_unique<Dispatcher>(shell);
      shell.set_commands(
          [&](Call call, Responder respond) { return dispatcher->dispatch(std::move(call), std::move(respond)); },
          [&](std::function<void()> answer) { dispatcher->in_turn(std::move(answer)); });
      // The script runs from the main loop, once the setup has returned and
      // calls are answered.
      g_idle_add(
          +[](gpointer data) -> gboolean {
            auto* args = static_cast<std::tuple<WindowApp*, GtkShell*, Application*>*>(data);
            auto [self, sh, app] = *args;
            delete args;
            WebKitWebView* view = sh->main_window()->view();
            // The page's console on standard output, when asked for.
            if (std::getenv("TESSALY_WINDOW_CONSOLE"))
              webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
            spin_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); });
            Page page(view);
            page.wait("document.readyState === 'complete'");
            self->script(*sh, page, *app);
            sh->quit(0);
            return G_SOURCE_REMOVE;
          },
          new std::tuple<WindowApp*, GtkShell*, Application*>(this, &shell, &application));
      return ok();
    };
    options.restart = [&](GtkShell& shell) { application.restart(shell); };
    GtkShell shell(std::move(options));
    int status = shell.run(argc, argv);
    dispatcher.reset();
    application.shut_down(shell);
    return status;
  }
};

}  // namespace tessaly::window_test
