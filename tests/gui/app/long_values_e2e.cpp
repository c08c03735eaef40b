// The window over a library written before its bounds (or by another
// program): a contact whose address is 10 MB, an event whose title is 10 MB,
// an opportunity, a saved chat and a label's note of megabytes. People and
// Calendar draw, every long value cut with an ellipsis, and the window still
// answers clicks. The waits are long enough for a slow machine; a window that
// tries to draw the megabytes never gets there.
#include <fmt/format.h>

#include <chrono>
#include <string>

#include "store/store.h"
#include "window_checks.h"

using namespace tessaly;
using namespace tessaly::window_test;

namespace {

constexpr std::size_t kTenMegabytes = 10u << 20;
constexpr auto kDraw = 15s;

// Words with spaces, as a runaway model or a broken import would write them.
std::string long_text(std::string_view words, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + words.size());
  while (out.size() < bytes) out += words;
  out.resize(bytes);
  return out;
}

void fill(Store& store) {
  bool stored = true;
  store.with_conn([&](Connection& c) {
    auto run = [&](std::string_view sql, std::initializer_list<std::string> values) {
      auto stmt = c.prepare(sql);
      if (!stmt) return void(stored = false);
      int i = 1;
      for (const auto& v : values) stmt->bind(i++, v);
      stored = stmt->run().has_value() && stored;
    };
    run("insert into documents (id, title, file_name, size_bytes, sha256, stored_path, status, added_at) "
        "values ('d1', 'Tenancy agreement', 'lease.pdf', 1, 'h1', 'p1', 'filed', '2025-01-01T00:00:00Z')",
        {});
    run("insert into contacts (id, name, kind, category, phone, address, edited) "
        "values ('c1', 'Riverside Housing', 'organisation', 'home', '+44 20 7946 0000', ?1, 1)",
        {long_text("x", kTenMegabytes)});
    run("insert into events (id, title, date, kind, notes) values ('e1', ?1, '2099-06-01', 'appointment', ?2)",
        {long_text("y", kTenMegabytes), long_text("Bring the lease ", 3u << 20)});
    run("insert into opportunities (key, area, title, why, effort, next_step, fit) "
        "values ('o1', 'Home', 'Deposit refund', ?1, 'low', 'Write to the landlord', 'yes')",
        {long_text("The deposit is owed back ", 5u << 20)});
    run("insert into chats (id, title, body) values ('ch1', ?1, ?2)",
        {long_text("What does my lease say ", 2u << 20),
         R"({"version":1,"messages":[{"role":"user","content":"What?"},{"role":"assistant","content":")" +
             long_text("It says a lot ", 5u << 20) + R"("}],"sources":{}})"});
    run("insert into document_labels (document_id, kind, note, source) values ('d1', 'review', ?1, 'user')",
        {long_text("Check the clause ", 3u << 20)});
  });
  check(stored, "the library holds values of megabytes");
}

// Whether a condition held within the wait; the time it took, as a note.
bool drawn(Page& page, const std::string& what, const std::string& condition) {
  const auto start = std::chrono::steady_clock::now();
  const bool ok = page.wait(condition, kDraw);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  note(fmt::format("{} {} after {} ms", what, ok ? "drawn" : "not drawn", ms));
  return ok;
}

// The text of an element, and whether it is short and ends with the cut's ellipsis.
std::string cut_text_check(const std::string& selector, std::size_t most) {
  return "(() => { const t = document.querySelector(" + js(selector) +
         ")?.textContent ?? '';"
         " return t.length > 0 && t.length <= " +
         std::to_string(most) + " && t.trimEnd().endsWith('\u2026'); })()";
}

void script(GtkShell& shell, Page& page, Application&) {
  check(page.wait("document.querySelector('[data-library=\"open\"]')", 60s), "the library opens");
  fill(*shell.store);

  page.click("[data-nav=\"people\"]");
  check(drawn(page, "People", "document.querySelector('.card-item.contact[data-contact=\"c1\"]')"),
        "People draws the contact with a 10 MB address", page.text("main"));
  check(page.eval("return " + cut_text_check(".card-item.contact p.muted", 1000) + ";") == "true",
        "the address is shown cut, with an ellipsis", page.text(".card-item.contact p.muted").substr(0, 200));

  page.click("[data-tab=\"opportunities\"]");
  check(drawn(page, "Opportunities", "document.querySelector('.card-item.opportunity')"), "the opportunity draws");
  check(page.eval("return " + cut_text_check(".card-item.opportunity > p", 1000) + ";") == "true",
        "its reason is shown cut");

  page.click("[data-tab=\"chats\"]");
  check(drawn(page, "Saved chats", "document.querySelector('.chat-item')"), "the saved chat is listed");
  check(page.eval("return " + cut_text_check(".chat-item span", 600) + ";") == "true", "its title is shown cut");
  page.click(".chat-item");
  check(drawn(page, "The saved chat", "document.querySelector('.chat-body .message.role-assistant')"),
        "the saved chat opens");
  check(page.eval("return document.querySelector('.chat-body').textContent.length < 100000;") == "true",
        "its answer is shown cut");

  page.click("[data-nav=\"calendar\"]");
  check(drawn(page, "Calendar", "document.querySelector('li.event[data-event=\"manual:e1\"]')"),
        "Calendar draws the event with a 10 MB title", page.text("main").substr(0, 300));
  check(page.eval("return " + cut_text_check("li.event .event-title strong", 600) + ";") == "true",
        "the title is shown cut, with an ellipsis");
  check(page.eval("return " + cut_text_check("li.event .event-main p.small", 1000) + ";") == "true",
        "the notes are shown cut");

  page.click("[data-nav=\"documents\"]");
  check(drawn(page, "Documents", "document.querySelector('.doc-row[data-document=\"d1\"]')"),
        "the window answers a click on another screen");
  page.click("[data-document=\"d1\"] .doc-main");
  check(drawn(page, "The document", "document.querySelector('.chip-note')"),
        "the document with a long label note opens");
  check(page.eval("return " + cut_text_check(".chip-note", 1000) + ";") == "true", "the label's note is shown cut");

  page.click("[data-nav=\"people\"]");
  check(drawn(page, "People again", "document.querySelector('.card-item.contact')"), "and People once more");
}

}  // namespace

int main(int argc, char** argv) {
  if (!start_window_process(argc, argv)) return 1;
  if (fresh_library_folder("tessaly-long-values").empty()) return 1;
  WindowApp app;
  app.script = script;
  return finish_run(app.run(argc, argv));
}
