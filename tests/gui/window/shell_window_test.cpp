// The real window and web view, in this process, under a virtual display and
// a private session bus. Each test runs one shell whose setup step drives the
// page and then quits.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/command_table.h"
#include "shell/gtk/main_window.h"
#include "shell/gtk/policy.h"
#include "shell/gtk/shell.h"
#include "support/call_cases.h"

namespace tessaly {
namespace {

using namespace std::chrono_literals;

// Spins the main loop until done() or the time is up.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
  // Runs one non-blocking main loop iteration at a time with 1 ms sleeps, so GTK and WebKit
  // callbacks fire on this thread while the test waits. done() is checked before the deadline, so
  // a condition already true returns at once; false means the limit ran out.
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void spin_for(std::chrono::milliseconds time) {
  // The condition is never true, so the loop turns for the whole time and the false result is
  // dropped.
  spin_until([] { return false; }, time);
}

// Runs body as an async function in the page and gives back its result as
// JSON text, or "error: ..." when it threw.
std::string page(WebKitWebView* view, const std::string& body) {
  struct Out {
    bool done = false;
    std::string text;
  } out;
  // The body runs inside an async arrow and its awaited result is stringified, so a returned
  // string comes back with JSON quotes, as in "\"refused\"". A throw becomes text instead of a
  // failed call.
  std::string wrapped =
      "try { return JSON.stringify(await (async () => {" + body +
      "})()); } catch (e) { return 'error: ' + (e && e.message !== undefined ? e.message : String(e)); }";
  // The callback writes into out on this stack frame, which is why the function waits in
  // spin_until for done before returning.
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Out*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value) {
          char* text = jsc_value_to_string(value);
          out->text = text;
          g_free(text);
          g_object_unref(value);
        } else {
          // A failed call yields text starting "script failed:", which no expected value matches,
          // so it shows as a plain mismatch.
          out->text = std::string("script failed: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        }
        out->done = true;
      },
      &out);
  EXPECT_TRUE(spin_until([&] { return out.done; })) << body;
  return out.text;
}

// The page's module scripts and fonts may still load after the view says
// it is done; the document says when it is complete.
bool wait_for_page(WebKitWebView* view) {
  // First the load must finish with a URI set, then document.readyState must read "complete"
  // (quoted, as page() returns it); each wait has its own 15 s limit.
  return spin_until([&] { return !webkit_web_view_is_loading(view) && webkit_web_view_get_uri(view); }) &&
         spin_until([&] { return page(view, "return document.readyState;") == "\"complete\""; });
}

// Runs one GtkShell with the given handler and tray choice. Its setup hook builds the tray, waits
// for the page, runs body and quits with 0, so run() returns the shell's exit code. A failing
// ASSERT inside body only leaves body, and the shell still quits.
struct Harness {
  std::function<void(GtkShell&)> body;
  CommandHandler commands;
  bool tray = false;

  int run() {
    ShellOptions options;
    options.unique = false;
    options.tray = tray;
    options.commands = commands;
    options.setup = [this](GtkShell& shell) -> Status {
      // A failing tray build ends setup with its status before the page is awaited, and body never
      // runs.
      if (auto t = shell.build_tray(); !t) return t;
      EXPECT_TRUE(wait_for_page(shell.main_window()->view()));
      body(shell);
      shell.quit(0);
      return ok();
    };
    GtkShell shell(std::move(options));
    // argv needs writable characters, hence the named array rather than a string literal.
    char name[] = "tessaly-gui-test";
    char* argv[] = {name, nullptr};
    return shell.run(1, argv);
  }
};

TEST(MainWindow, OpensAt1280By800AndNeverShrinksBelow960By640) {
  Harness h;
  h.body = [](GtkShell& shell) {
    GtkWindow* window = shell.main_window()->window();
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
    // The size is read only after the window is mapped and a further 300 ms have passed, so the
    // window manager has settled it.
    spin_for(300ms);
    int w = 0, ht = 0;
    gtk_window_get_size(window, &w, &ht);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(ht, 800);
    EXPECT_STREQ(gtk_window_get_title(window), "Tessaly");
    // The page reaches the top edge: no title bar takes room above it.
    GtkAllocation view{}, titlebar{};
    gtk_widget_get_allocation(GTK_WIDGET(shell.main_window()->view()), &view);
    gtk_widget_get_allocation(gtk_window_get_titlebar(window), &titlebar);
    EXPECT_LE(titlebar.height, 1);
    EXPECT_EQ(view.height, 800);

    // Asking for 300 by 200, far under the minimum, must leave both the window and the page's
    // innerWidth and innerHeight at or above 960 by 640.
    gtk_window_resize(window, 300, 200);
    spin_for(500ms);
    gtk_window_get_size(window, &w, &ht);
    EXPECT_GE(w, 960);
    EXPECT_GE(ht, 640);
    EXPECT_EQ(page(shell.main_window()->view(), "return [innerWidth >= 960, innerHeight >= 640];"), "[true,true]");
  };
  EXPECT_EQ(h.run(), 0);
}

TEST(CommandChannel, JsonRawBytesAsyncRepliesAndUnknownNames) {
  // Counts answers given from worker threads; it is read after run() returns, once the main loop
  // has stopped.
  std::atomic<int> worker_replies{0};
  // Small raw results travel inside the reply, larger ones through the app
  // scheme: one of each size, answered at once and later.
  const Bytes big = [] {
    // 300 KiB of i % 251, a repeat length other than 256, so a shifted or dropped chunk changes
    // the values at the same offsets; 307200 below is this length.
    Bytes out(300 * 1024);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i % 251);
    return out;
  }();
  Harness h;
  h.commands = [&](Call call, Responder respond) {
    if (call.cmd == "echo") {
      auto* json = std::get_if<nlohmann::json>(&call.body);
      respond(json ? Reply::ok_json(json->dump()) : Reply::err("expected JSON"));
    } else if (call.cmd == "bytes_out") {
      respond(Reply::ok_raw({0, 1, 2, 254, 255}));
    } else if (call.cmd == "bytes_big") {
      respond(Reply::ok_raw(big));
    } else if (call.cmd == "bytes_in") {
      auto* raw = std::get_if<Bytes>(&call.body);
      if (!raw) {
        respond(Reply::err("expected bytes"));
      } else {
        unsigned sum = 0;
        for (auto b : *raw) sum += b;
        // The page sends X-Tessaly-Id but the name is looked up lowercased; a missing header reads
        // as an empty string, as the empty-body call below expects.
        nlohmann::json out = {{"size", raw->size()}, {"sum", sum}, {"id", call.headers["x-tessaly-id"]}};
        respond(Reply::ok_json(out.dump()));
      }
    } else if (call.cmd == "later") {
      // Answered from another thread after the call was handed over, as the
      // reading commands are: each kind of answer.
      auto* json = std::get_if<nlohmann::json>(&call.body);
      // A missing body, or one without "kind", falls back to the plain JSON answer.
      std::string kind = json && json->contains("kind") ? (*json)["kind"].get<std::string>() : "json";
      // respond is copied into the detached thread, so it must still work after the handler has
      // returned and from a thread other than the main loop's. The counter is raised before
      // answering, so every awaited answer has been counted.
      std::thread([respond, kind, &worker_replies, &big] {
        std::this_thread::sleep_for(20ms);
        ++worker_replies;
        if (kind == "raw")
          respond(Reply::ok_raw({7, 0, 255}));
        else if (kind == "big")
          respond(Reply::ok_raw(big));
        else if (kind == "error")
          respond(Reply::err("The worker could not read it."));
        else
          respond(Reply::ok_json("\"from a worker\""));
      }).detach();
    } else if (call.cmd == "fails") {
      respond(Reply::err("Could not open the library in /x: it broke."));
    } else {
      // Returning false marks the name unknown; the page then gets "Command <name> not found.",
      // and the 'Echo' case shows that matching is case-sensitive.
      return false;
    }
    return true;
  };
  h.body = [](GtkShell& shell) {
    WebKitWebView* view = shell.main_window()->view();
    EXPECT_EQ(page(view, "return await __TESSALY__.invoke('echo', {a: 1, text: 'grüße', list: [true, null]});"),
              R"({"a":1,"list":[true,null],"text":"grüße"})");
    EXPECT_EQ(page(view,
                   "const b = await __TESSALY__.invoke('bytes_out');"
                   "return [b instanceof ArrayBuffer, Array.from(new Uint8Array(b))];"),
              "[true,[0,1,2,254,255]]");
    EXPECT_EQ(page(view,
                   "return await __TESSALY__.invoke('bytes_in', new Uint8Array([1, 2, 250, 0]),"
                   " {headers: {'X-Tessaly-Id': 'doc-1'}});"),
              R"({"id":"doc-1","size":4,"sum":253})");
    EXPECT_EQ(page(view, "return await __TESSALY__.invoke('bytes_in', new Uint8Array(0));"),
              R"({"id":"","size":0,"sum":0})");
    // Two concurrent calls answered off the main thread each get their own answer.
    EXPECT_EQ(page(view, "return await Promise.all([__TESSALY__.invoke('later'), __TESSALY__.invoke('later')]);"),
              R"(["from a worker","from a worker"])");
    EXPECT_EQ(page(view,
                   "const b = await __TESSALY__.invoke('later', {kind: 'raw'});"
                   "return [b instanceof ArrayBuffer, Array.from(new Uint8Array(b))];"),
              "[true,[7,0,255]]");
    // Length and a checksum of the bytes, with where they first differ from the pattern.
    const std::string check_big =
        "const a = new Uint8Array(b); let first = -1;"
        "for (let i = 0; i < a.length; i++) if (a[i] !== i % 251) { first = i; break; }"
        "return [b instanceof ArrayBuffer, a.length, first];";
    // first staying -1 means no byte differed from i % 251 over all 307200 bytes.
    EXPECT_EQ(page(view, "const b = await __TESSALY__.invoke('bytes_big');" + check_big), "[true,307200,-1]");
    EXPECT_EQ(page(view, "const b = await __TESSALY__.invoke('later', {kind: 'big'});" + check_big),
              "[true,307200,-1]");
    EXPECT_EQ(page(view, "return await __TESSALY__.invoke('later', {kind: 'error'}).then(() => 'resolved', e => e);"),
              "\"The worker could not read it.\"");
    EXPECT_EQ(page(view, "return await __TESSALY__.invoke('fails').then(() => 'resolved', e => 'rejected: ' + e);"),
              "\"rejected: Could not open the library in /x: it broke.\"");
    EXPECT_EQ(page(view, "return await __TESSALY__.invoke('Echo').then(() => 'resolved', e => e);"),
              "\"Command Echo not found.\"");
    // Calls made together travel in one message, and each still gets its own
    // answer in whichever way it comes: at once or later, value or error.
    EXPECT_EQ(page(view,
                   "const calls = [['echo', {n: 1}], ['later'], ['fails'], ['bytes_out'],"
                   " ['later', {kind: 'error'}], ['Echo'], ['later', {kind: 'raw'}]];"
                   "const out = await Promise.allSettled(calls.map(([c, a]) => __TESSALY__.invoke(c, a)));"
                   "return out.map((r) => r.status === 'rejected' ? 'rejected: ' + r.reason"
                   " : r.value instanceof ArrayBuffer ? Array.from(new Uint8Array(r.value)) : r.value);"),
              R"([{"n":1},"from a worker","rejected: Could not open the library in /x: it broke.",[0,1,2,254,255],)"
              R"("rejected: The worker could not read it.","rejected: Command Echo not found.",[7,0,255]])");
  };
  EXPECT_EQ(h.run(), 0);
  // Eight worker answers: the two from Promise.all, the raw, big and error ones, and three in the
  // batch.
  EXPECT_EQ(worker_replies.load(), 8);
}

// Through the dispatcher: a call answered on a worker in its turn is
// answered to the page before the calls made after it, whether those are
// answered in place or refused by the shell.
TEST(CommandChannel, AnswersReachThePageInTheOrderOfTheCalls) {
  // slow_in_line sleeps 100 ms on a worker while in_place answers at once, so if answers went out
  // as they finished, "in place" would come first.
  CommandTable table;
  table.add(
      "slow_in_line", needs::nothing, no_args,
      []() -> Result<std::string> {
        std::this_thread::sleep_for(100ms);
        return "slow";
      },
      RunOn::workers_overlapping);
  table.add("in_place", needs::nothing, no_args, []() -> Result<std::string> { return "in place"; });
  std::unique_ptr<Dispatcher> dispatcher;
  Harness h;
  h.body = [&](GtkShell& shell) {
    // The dispatcher needs the running shell, so it is made inside body. The second function
    // routes each answer through dispatcher->in_turn, and the expected order shows that even the
    // shell's refusal of Nope waits behind the slow call.
    dispatcher = std::make_unique<Dispatcher>(shell, std::move(table));
    shell.set_commands([&](Call call, Responder respond) { return dispatcher->dispatch(std::move(call), respond); },
                       [&](std::function<void()> answer) { dispatcher->in_turn(std::move(answer)); });
    EXPECT_EQ(page(shell.main_window()->view(),
                   "const order = [];"
                   "const calls = ['slow_in_line', 'in_place', 'Nope'].map((c) => __TESSALY__.invoke(c)"
                   "  .then((v) => order.push(v), (e) => order.push('rejected: ' + e)));"
                   "await Promise.all(calls); return order;"),
              R"(["slow","in place","rejected: Command Nope not found."])");
  };
  EXPECT_EQ(h.run(), 0);
}

// A large body is uploaded ahead of its call; the calls made after it, which
// would otherwise be sent while it is still on its way, wait for it.
TEST(CommandChannel, ACallWhoseBodyIsUploadedFirstIsNotOvertaken) {
  // The order in which the handler saw the calls, compared after the run with the order in which
  // the page saw the answers.
  std::vector<std::string> arrived;
  Harness h;
  h.commands = [&](Call call, Responder respond) {
    if (call.cmd != "note") return false;
    std::string what;
    if (auto* raw = std::get_if<Bytes>(&call.body)) {
      unsigned sum = 0;
      for (auto b : *raw) sum += b;
      what = "bytes " + std::to_string(raw->size()) + " " + std::to_string(sum);
    } else {
      what = std::get<nlohmann::json>(call.body).at("n").dump();
    }
    arrived.push_back(what);
    respond(Reply::ok_json(nlohmann::json(what).dump()));
    return true;
  };
  h.body = [&](GtkShell& shell) {
    // Bytes of 1 make each sum equal its size, so "bytes 70000 70000" shows that the subarray sent
    // only its own 70000 bytes and not the whole buffer behind it.
    EXPECT_EQ(page(shell.main_window()->view(),
                   "const big = new Uint8Array(300 * 1024).fill(1);"
                   "const order = [];"
                   "const calls = [__TESSALY__.invoke('note', {n: 1}), __TESSALY__.invoke('note', big),"
                   "  __TESSALY__.invoke('note', {n: 2}), __TESSALY__.invoke('note', big.subarray(0, 70000)),"
                   "  __TESSALY__.invoke('note', {n: 3})].map((p) => p.then((v) => order.push(v)));"
                   "await Promise.all(calls); return order;"),
              R"(["1","bytes 307200 307200","2","bytes 70000 70000","3"])");
  };
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(arrived, (std::vector<std::string>{"1", "bytes 307200 307200", "2", "bytes 70000 70000", "3"}));
}

// A reply given long after its call, once the view has let go of the script
// context the call came in (it drops one idle for ten seconds), followed by
// calls with large messages: this once corrupted the script engine's memory
// and the process died a moment later.
TEST(CommandChannel, AnswersGivenAfterTheViewWentIdleLeaveTheProcessWhole) {
  // A quoted JSON string of 200000 'q' characters; the page reads its length as 200000, so 30
  // calls add up to 6000000.
  const std::string big = nlohmann::json(std::string(200000, 'q')).dump();
  Responder held;
  Harness h;
  h.commands = [&](Call call, Responder respond) {
    if (call.cmd == "held")
      held = std::move(respond);  // answered by the test, later
    else if (call.cmd == "big")
      respond(Reply::ok_json(big));
    else
      return false;
    return true;
  };
  h.body = [&](GtkShell& shell) {
    WebKitWebView* view = shell.main_window()->view();
    for (int round = 0; round < 3; ++round) {
      // The 1 MiB pad makes the held call's message large; page() returns at once, and the answer
      // comes only later.
      page(view,
           "window.__late = null; __TESSALY__.invoke('held', {pad: 'x'.repeat(1 << 20)})"
           ".then(v => { window.__late = v.length; }, e => { window.__late = String(e); }); return 1;");
      ASSERT_TRUE(spin_until([&] { return bool(held); }));
      spin_for(12s);  // nothing touches the page's scripts meanwhile
      // std::exchange empties held before calling the old responder, so the next round's
      // spin_until waits for a fresh call.
      std::exchange(held, nullptr)(Reply::ok_json(big));
      EXPECT_EQ(page(view,
                     "let n = 0; for (let i = 0; i < 30; i++)"
                     " n += (await __TESSALY__.invoke('big', {pad: 'y'.repeat(1 << 18)})).length;"
                     "await new Promise(r => setTimeout(r, 50)); return [n, window.__late];"),
                "[6000000,200000]");
    }
  };
  EXPECT_EQ(h.run(), 0);
}

TEST(CommandChannel, CallsMadeWhileTheSetupRunsWaitForItAndAreThenAnswered) {
  // State shared by the setup hook, the handler and the idle callback; the callback reaches it
  // through a raw pointer, so it must stay on this frame until run() returns.
  struct Run {
    GtkShell* shell = nullptr;
    bool setup_returned = false;
    int calls = 0;
    bool answered_after_setup = false;
    std::string page_got;
  } run;
  ShellOptions options;
  options.unique = false;
  options.tray = false;
  options.setup = [&](GtkShell& shell) -> Status {
    run.shell = &shell;
    WebKitWebView* view = shell.main_window()->view();
    EXPECT_TRUE(wait_for_page(view));
    // The promise is stored on window instead of awaited, so this returns with the call still
    // unanswered; catch turns a refusal into text the final check would show.
    page(view, "window.__answer = __TESSALY__.invoke('echo', {n: 7}).catch(e => 'rejected: ' + e); return 1;");
    spin_for(200ms);  // the library is still opening: nothing may answer yet
    // Commands are installed only now, inside setup; the handler records whether setup had already
    // returned when the waiting call reached it.
    shell.set_commands([&](Call call, Responder respond) {
      if (call.cmd != "echo") return false;  // the page's own start-up calls
      ++run.calls;
      run.answered_after_setup = run.setup_returned;
      auto* json = std::get_if<nlohmann::json>(&call.body);
      respond(Reply::ok_json(json ? json->dump() : "null"));
      // The page is read and the shell quit from an idle callback, after the handler has returned.
      g_idle_add(
          +[](gpointer data) -> gboolean {
            auto* run = static_cast<Run*>(data);
            run->page_got = page(run->shell->main_window()->view(), "return await window.__answer;");
            run->shell->quit(0);
            return G_SOURCE_REMOVE;
          },
          &run);
      return true;
    });
    // No call may reach the handler before setup returns, even though the page sent one and
    // commands are now set.
    EXPECT_EQ(run.calls, 0);
    run.setup_returned = true;
    return ok();
  };
  GtkShell shell(std::move(options));
  // Should the call never arrive, the run still ends.
  guint limit = g_timeout_add_seconds(
      20,
      +[](gpointer data) -> gboolean {
        static_cast<GtkShell*>(data)->quit(0);
        return G_SOURCE_REMOVE;
      },
      &shell);
  char name[] = "tessaly-gui-test";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(shell.run(1, argv), 0);
  if (GSource* pending = g_main_context_find_source_by_id(nullptr, limit)) g_source_destroy(pending);
  EXPECT_EQ(run.calls, 1);
  EXPECT_TRUE(run.answered_after_setup);
  EXPECT_EQ(run.page_got, R"({"n":7})");
}

TEST(CommandChannel, ACallWithoutTheInvokeKeyIsRefusedBeforeAnyCommandRuns) {
  int calls = 0;
  Harness h;
  h.commands = [&](Call call, Responder respond) {
    if (call.cmd == "echo") ++calls;
    respond(Reply::ok_json("null"));
    return true;
  };
  h.body = [](GtkShell& shell) {
    WebKitWebView* view = shell.main_window()->view();
    const std::string& key = shell.bridge()->invoke_key();
    // Each wrong form (another string, an empty one, a missing one, a number) must be refused
    // before the handler runs, which the final count of 1 confirms.
    EXPECT_EQ(key.size(), 64u);
    for (const char* wrong : {"'wrong'", "''", "undefined", "42"}) {
      std::string script = std::string("return await window.webkit.messageHandlers.tessaly.postMessage(") +
                           "{key: " + wrong +
                           ", calls: ['{\"cmd\":\"echo\"}']}).then(() => 'accepted', e => 'refused');";
      EXPECT_EQ(page(view, script), "\"refused\"") << wrong;
    }
    // The same message with the right key goes through.
    EXPECT_EQ(page(view, "return await window.webkit.messageHandlers.tessaly.postMessage({key: '" + key +
                             "', calls: ['{\"cmd\":\"echo\"}']}).then(r => r, e => 'refused');"),
              R"(["null"])");
  };
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(calls, 1);
}

TEST(CommandChannel, SharedCallTable) {
  Harness h;
  h.commands = [&](Call call, Responder respond) {
    if (call.cmd != "probe") return false;
    respond(Reply::ok_json("null"));
    return true;
  };
  h.body = [](GtkShell& shell) {
    WebKitWebView* view = shell.main_window()->view();
    const std::string& key = shell.bridge()->invoke_key();
    for (const auto& c : testing::call_cases()) {
      const std::string script = "return await window.webkit.messageHandlers.tessaly.postMessage({key: '" + key +
                                 "', calls: [" + nlohmann::json(c.text).dump() + "]}).then(r => r[0]);";
      // Each shared case sends one raw call text; the first reply element is either "null" from
      // probe or begins with "error:" and the case's message, matched as a prefix.
      const std::string expected = c.error.empty() ? "null" : "error:" + c.error;
      const auto got = nlohmann::json::parse(page(view, script)).get<std::string>();
      EXPECT_EQ(got.rfind(expected, 0), 0u) << c.name << ": " << got;
    }
  };
  EXPECT_EQ(h.run(), 0);
}

TEST(ContentSecurityPolicy, InlineScriptsAndOtherHostsAreRefused) {
  Harness h;
  h.body = [](GtkShell& shell) {
    WebKitWebView* view = shell.main_window()->view();
    // Violation events are collected first, so the later check shows which directives refused
    // something and not only that a call failed.
    page(view,
         "window.__violations = []; document.addEventListener('securitypolicyviolation',"
         " e => window.__violations.push(e.effectiveDirective)); return null;");
    // The inline script joins the live document; after 50 ms its variable must still be undefined,
    // since script-src has no 'unsafe-inline'.
    EXPECT_EQ(page(view,
                   "const s = document.createElement('script'); s.textContent = 'window.__inline = 1;';"
                   "document.body.append(s); await new Promise(r => setTimeout(r, 50));"
                   "return window.__inline === undefined;"),
              "true");
    EXPECT_EQ(page(view, "return await fetch('https://example.org/').then(() => 'fetched', () => 'refused');"),
              "\"refused\"");
    // Loopback appears in connect-src only with port 11434, so port 9 is refused.
    EXPECT_EQ(page(view, "return await fetch('http://127.0.0.1:9/').then(() => 'fetched', () => 'refused');"),
              "\"refused\"");
    // eval throws because the policy allows 'wasm-unsafe-eval' but not 'unsafe-eval'.
    EXPECT_EQ(page(view, "try { eval('1'); return 'evaluated'; } catch (e) { return 'refused'; }"), "\"refused\"");
    spin_for(100ms);
    std::string seen = page(view, "return [...new Set(window.__violations)].sort().join(' ');");
    EXPECT_NE(seen.find("connect-src"), std::string::npos) << seen;
    EXPECT_NE(seen.find("script-src"), std::string::npos) << seen;
    // Our own files still load, with their types.
    EXPECT_EQ(
        page(view, "const r = await fetch('/assets/index.css'); return [r.status, r.headers.get('content-type')];"),
        R"([200,"text/css; charset=utf-8"])");
    // A path missing from the embedded table answers 404 rather than failing the fetch.
    EXPECT_EQ(page(view, "const r = await fetch('/missing.js'); return r.status;"), "404");
  };
  EXPECT_EQ(h.run(), 0);
}

TEST(MainWindow, NavigationStaysOnOurOriginAndEventsReachThePage) {
  Harness h;
  h.body = [](GtkShell& shell) {
    WebKitWebView* view = shell.main_window()->view();
    page(view, "window.__got = []; __TESSALY__.listen('cloud-sign-in', e => window.__got.push(e.payload)); return 1;");
    // The listener is set just before; the payload's keys arrive as email then ok, the sorted
    // order nlohmann::json keeps them in.
    shell.emit("cloud-sign-in", nlohmann::json{{"ok", true}, {"email", "a@b.c"}});
    EXPECT_TRUE(spin_until([&] { return page(view, "return window.__got.length;") == "1"; }, 5s));
    EXPECT_EQ(page(view, "return window.__got[0];"), R"({"email":"a@b.c","ok":true})");

    // The page asks to leave for another site, and after 300 ms the view must still show the app's
    // own page.
    page(view, "location.href = 'https://example.org/'; return 1;");
    spin_for(300ms);
    EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/index.html");
    EXPECT_EQ(page(view, "return window.__got.length;"), "1");  // same page, not reloaded
  };
  EXPECT_EQ(h.run(), 0);
}

TEST(MainWindow, TimersKeepTheirPaceWhileTheWindowIsHidden) {
  Harness h;
  h.body = [](GtkShell& shell) {
    WebKitWebView* view = shell.main_window()->view();
    EXPECT_EQ(shell.main_window()->throttling_off().size(), 5u);
    shell.main_window()->hide();
    spin_for(300ms);
    EXPECT_EQ(page(view, "return document.visibilityState;"), "\"hidden\"");
    // A throttled hidden page gets about one tick a second.
    EXPECT_EQ(page(view,
                   "let ticks = 0; const timer = setInterval(() => ticks++, 20);"
                   "await new Promise(r => setTimeout(r, 1000)); clearInterval(timer); return ticks > 20;"),
              "true");
  };
  EXPECT_EQ(h.run(), 0);
}

// Loads uri and waits until the view shows want, loaded (a page may move on by itself first).
bool show(WebKitWebView* view, const char* uri, std::string_view want) {
  webkit_web_view_load_uri(view, uri);
  // The view must reach want rather than uri, because a page may move on by itself; each check
  // also calls page(), which spins the loop in turn.
  return spin_until([&] {
    const char* now = webkit_web_view_get_uri(view);
    return !webkit_web_view_is_loading(view) && now && std::string_view(now) == want &&
           page(view, "return document.readyState;") == "\"complete\"";
  });
}

// An update from a build that served the page under tessaly://localhost: the
// web view keeps storage per origin, and the window's settings there come
// over to the page's origin once, in the form this build keeps them.
TEST(StorageCarry, TheOldOriginsSettingsComeOverOnceAndNothingStaysBehind) {
  Harness h;
  h.body = [](GtkShell& shell) {
    WebKitWebView* view = shell.main_window()->view();
    // Every origin's storage emptied, as on a computer that never ran this build.
    ASSERT_TRUE(show(view, "about:blank", "about:blank"));
    bool cleared = false;
    // A time span of 0 asks WebKit to clear local storage of any age; cleared is set once the
    // operation completes.
    webkit_website_data_manager_clear(
        webkit_web_view_get_website_data_manager(view), WEBKIT_WEBSITE_DATA_LOCAL_STORAGE, 0, nullptr,
        +[](GObject*, GAsyncResult*, gpointer done) { *static_cast<bool*>(done) = true; }, &cleared);
    ASSERT_TRUE(spin_until([&] { return cleared; }));

    // The old origin's storage as an earlier build left it: its page, not asked, does nothing.
    const char* old_page = "tessaly://localhost/carry.html";
    ASSERT_TRUE(show(view, old_page, old_page));
    // The old origin gets no bridge, and its message handler refuses even a call carrying the
    // right key.
    EXPECT_EQ(page(view, "return typeof window.__TESSALY__;"), "\"undefined\"");
    EXPECT_EQ(page(view, "return await window.webkit.messageHandlers.tessaly.postMessage({key: '" +
                             shell.bridge()->invoke_key() +
                             "', calls: ['{\"cmd\":\"echo\"}']}).then(() => 'accepted', () => 'refused');"),
              "\"refused\"");
    EXPECT_EQ(
        page(view,
             "localStorage.setItem('tessaly.assistant.choice', '{\"provider\":\"ollama\",\"model\":\"llama3.2:3b\"}');"
             "localStorage.setItem('tessaly.cloud.config', '{\"apiKey\":\"k\",\"authDomain\":\"d\",\"projectId\":"
             "\"p\",\"appId\":\"a\"}');"
             "localStorage.setItem('tessaly.reading.inFlight', '[\"doc-1\"]');"
             "localStorage.setItem('tessaly.reminders.standing', JSON.stringify([{eventKey: 'manual:e1', title: "
             "'Court hearing', kind: 'appointment', date: '2030-03-01', time: '10:00', place: 'Court 2', "
             "minutesBefore: 60}]));"
             "return localStorage.length;"),
        "4");
    // Elsewhere under the old origin there is nothing, and the view does not go there.
    webkit_web_view_load_uri(view, "tessaly://localhost/index.html");
    spin_for(300ms);
    EXPECT_STREQ(webkit_web_view_get_uri(view), old_page);

    // The new build starts: one trip to the old page and back.
    webkit_web_view_load_uri(view, "app://localhost/index.html");
    // Done when the view is back on the app page and the carry has written "done" under
    // tessaly.storage.carried in the app origin's storage.
    ASSERT_TRUE(spin_until([&] {
      const char* now = webkit_web_view_get_uri(view);
      return now && std::string_view(now) == "app://localhost/index.html" &&
             page(view, "return localStorage.getItem('tessaly.storage.carried');") == "\"done\"";
    }));
    // Values come over as the same JSON, except the reminder list, which keeps only eventKey and
    // minutesBefore.
    EXPECT_EQ(
        page(view,
             "return ['tessaly.assistant.choice', 'tessaly.cloud.config', 'tessaly.reading.inFlight',"
             " 'tessaly.reminders.standing'].map((k) => JSON.parse(localStorage.getItem(k)));"),
        R"([{"provider":"ollama","model":"llama3.2:3b"},{"apiKey":"k","authDomain":"d","projectId":"p","appId":"a"},)"
        R"(["doc-1"],[{"eventKey":"manual:e1","minutesBefore":60}]])");
    // An empty hash shows no fragment from the trip is left on the app's address.
    EXPECT_EQ(page(view, "return location.hash;"), "\"\"");
    // The app's origin does not serve the carry page (there it would hand over the window's own storage).
    EXPECT_EQ(page(view, "return [(await fetch('/carry.html')).status, (await fetch('/assets/carry.js')).status];"),
              "[404,404]");

    // Nothing stays under the old origin, and a later start does not go there again.
    ASSERT_TRUE(show(view, old_page, old_page));
    EXPECT_EQ(page(view, "return localStorage.length;"), "0");
    // Counts committed loads of the carry page during a second start; 0 means the carry ran once
    // only, while the settings stay.
    int visits = 0;
    gulong watch =
        g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer n) {
                           const char* uri = webkit_web_view_get_uri(v);
                           if (event == WEBKIT_LOAD_COMMITTED && uri && is_carry_page(uri)) ++*static_cast<int*>(n);
                         }),
                         &visits);
    ASSERT_TRUE(show(view, "app://localhost/index.html", "app://localhost/index.html"));
    spin_for(300ms);
    g_signal_handler_disconnect(view, watch);
    EXPECT_EQ(visits, 0);
    EXPECT_EQ(page(view, "return localStorage.getItem('tessaly.assistant.choice') !== null;"), "true");
  };
  EXPECT_EQ(h.run(), 0);
}

// The web processes this test process started, newest last.
std::vector<pid_t> web_processes() {
  // Scans /proc/<pid>/stat for processes whose name contains "(WebKitWebProces", the kernel's
  // 15-character cut of the name, and whose parent is this process. It then sorts them by start
  // time, so the last is the newest.
  std::vector<std::pair<unsigned long long, pid_t>> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name may hold spaces or ')', so fields are read after the last ')', skipping it and one
    // space: first the state, then the parent pid.
    auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(WebKitWebProces") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, field;
    long parent = 0;
    rest >> state >> parent;
    if (parent != getpid()) continue;
    for (int i = 0; i < 17; ++i) rest >> field;  // fields 5 to 21; the next one is the start time
    unsigned long long start = 0;
    rest >> start;
    found.emplace_back(start, static_cast<pid_t>(std::stol(name)));
  }
  std::sort(found.begin(), found.end());
  std::vector<pid_t> out;
  for (auto& [start, pid] : found) out.push_back(pid);
  return out;
}

TEST(MainWindow, APageWhoseProcessDiesLoadsAgainWithTheCommandChannel) {
  Harness h;
  h.commands = [](Call call, Responder respond) {
    if (call.cmd != "echo") return false;
    respond(Reply::ok_json("\"here\""));
    return true;
  };
  h.body = [](GtkShell& shell) {
    WebKitWebView* view = shell.main_window()->view();
    page(view, "window.__before = 1; return 1;");
    auto processes = web_processes();
    ASSERT_FALSE(processes.empty());
    // The newest web process is killed; the view must load the page again, losing window.__before,
    // with __TESSALY__ installed anew.
    kill(processes.back(), SIGKILL);
    spin_for(500ms);
    ASSERT_TRUE(wait_for_page(view));
    EXPECT_EQ(page(view, "return window.__before === undefined;"), "true");
    EXPECT_EQ(page(view, "return await __TESSALY__.invoke('echo');"), "\"here\"");
  };
  EXPECT_EQ(h.run(), 0);
}

// A stand-in tray host: the StatusNotifierWatcher that desktop panels run.
class FakeTrayHost {
 public:
  // Registers an object at /StatusNotifierWatcher on the session bus and takes the watcher's name.
  // Every method call, item or host registration alike, counts one registration and returns
  // nothing. Property reads report a registered host, protocol version 0 and an empty item list.
  FakeTrayHost() {
    static const char* xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'>"
        "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
        "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
        "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
        "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
        "<property name='ProtocolVersion' type='i' access='read'/>"
        "</interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    static const GDBusInterfaceVTable vtable = {
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
            GDBusMethodInvocation* invocation, gpointer self) {
          ++static_cast<FakeTrayHost*>(self)->registrations;
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError**,
            gpointer) -> GVariant* {
          std::string name = property;
          if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
          if (name == "ProtocolVersion") return g_variant_new_int32(0);
          return g_variant_new_strv(nullptr, 0);
        },
        nullptr,
        {}};
    // this is the vtable's user data, so the object must stay put while registered; the destructor
    // releases the name before unregistering.
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this,
                                                nullptr, nullptr);
    owner_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                          nullptr, nullptr, nullptr);
  }
  ~FakeTrayHost() {
    g_bus_unown_name(owner_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_object_unref(bus_);
    g_dbus_node_info_unref(info_);
  }
  // Raised by the method handler on the main loop; the tray test reads it to see that the shell's
  // icon registered.
  int registrations = 0;

 private:
  GDBusNodeInfo* info_;
  GDBusConnection* bus_;
  guint object_ = 0, owner_ = 0;
};

TEST(Tray, WithATrayHostClosingHidesAndOpenBringsBackTheSamePage) {
  FakeTrayHost host;
  // Lets the bus grant the name before the shell looks for a tray host.
  spin_for(200ms);
  Harness h;
  h.tray = true;
  h.body = [&](GtkShell& shell) {
    ASSERT_TRUE(spin_until([&] { return shell.tray_shown(); }, 10s)) << "the tray host never saw the icon";
    EXPECT_GE(host.registrations, 1);
    WebKitWebView* view = shell.main_window()->view();
    GtkWindow* window = shell.main_window()->window();
    page(view, "window.__state = 'kept'; return 1;");
    // With a tray shown, closing hides the window, and the "open" action brings back the same
    // window with its page state.
    gtk_window_close(window);
    spin_for(100ms);
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
    g_action_group_activate_action(G_ACTION_GROUP(shell.application()), "open", nullptr);
    spin_for(100ms);
    EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
    EXPECT_EQ(page(view, "return window.__state;"), "\"kept\"");
    // A menu item the tray does not have changes nothing.
    EXPECT_FALSE(g_action_group_has_action(G_ACTION_GROUP(shell.application()), "other"));
  };
  EXPECT_EQ(h.run(), 0);
}

TEST(Tray, WithoutATrayHostTheIconIsBuiltAndClosingQuits) {
  Harness h;
  h.tray = true;
  bool quit_by_close = false;
  h.body = [&](GtkShell& shell) {
    ASSERT_NE(shell.tray(), nullptr);
    spin_for(300ms);
    // Without a watcher on the bus the tray object exists but is not shown, so closing the window
    // ends the run instead of hiding it.
    EXPECT_FALSE(shell.tray_shown());
    gtk_window_close(shell.main_window()->window());
    spin_for(100ms);
    quit_by_close = !gtk_widget_get_visible(GTK_WIDGET(shell.main_window()->window()));
  };
  EXPECT_EQ(h.run(), 0);
  EXPECT_TRUE(quit_by_close);
}

}  // namespace
}  // namespace tessaly

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // GTK is set up after gtest has taken its flags; without a display the run stops with exit code
  // 1 before any test.
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
