// The People screen in its real window with 1,000 contacts, opened from
// another screen until every contact is drawn, with one contact's address
// 10 MB long (a library written before its bounds) against the same library
// with that address short, measured in the same page in the same run, the
// two interleaved round by round. Goal: within 1.2 times the baseline.
// Beside it, where the long value's time goes: the bare list_contacts call
// from the page, the native side's share (the list and its JSON text) and
// the page's JSON.parse of an answer of that size; what is left is the
// answer's way from the native side into the page.
// Runs itself under a virtual display, a private bus and a throwaway
// keyring when it has none.
#include <fmt/core.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_text_writer.h"
#include "core/random.h"
#include "people/contacts.h"
#include "people/records.h"
#include "store/store.h"
#include "window_app.h"
#include "window_bench_start.h"

namespace fs = std::filesystem;
using namespace tessaly;
using namespace tessaly::window_test;

namespace {

constexpr int kContacts = 1000;
constexpr std::size_t kLongAddress = 10u << 20;
constexpr int kRounds = 7;

bool failed = false;

void need(bool ok, const std::string& what) {
  if (!ok) {
    std::fprintf(stderr, "bench failed: %s\n", what.c_str());
    failed = true;
  }
}

void fill(Store& store) {
  store.with_conn([&](Connection& c) {
    need(c.exec("begin").has_value(), "begin");
    auto contact = c.prepare(
        "insert into contacts (id, name, kind, category, role, phone, email, address, edited) "
        "values (?1, ?2, 'person', 'work', 'Adviser', '+44 20 7946 0000', ?3, ?4, 1)");
    for (int k = 0; k < kContacts; ++k) {
      contact->reset();
      contact->bind(1, k == 0 ? std::string("long") : new_uuid())
          .bind(2, fmt::format("Person {:04}", k))
          .bind(3, fmt::format("person{}@example.org", k))
          .bind(4, fmt::format("{} Mill Lane, Riverside", k + 1));
      need(contact->run().has_value(), "contact");
    }
    need(c.exec("commit").has_value(), "commit");
  });
}

void set_long_address(Store& store, bool long_one) {
  store.with_conn([&](Connection& c) {
    auto update = c.prepare("update contacts set address = ?1 where id = 'long'");
    std::string address = "1 Mill Lane, Riverside";
    if (long_one) {
      address.clear();
      while (address.size() < kLongAddress) address += "Flat 4, 12 Mill Lane, Riverside ";
    }
    update->bind(1, address);
    need(update->run().has_value(), "address");
  });
}

// In-page helper: resolves once a condition holds, checked on each change of
// the page (no polling from outside).
const char* kWaitFor =
    "const waitFor = (test) => new Promise((resolve) => {"
    "  if (test()) return resolve();"
    "  const seen = new MutationObserver(() => { if (test()) { seen.disconnect(); resolve(); } });"
    "  seen.observe(document.body, {subtree: true, childList: true, attributes: true, characterData: true});"
    "});"
    "const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));";

double open_people(Page& page) {
  std::string body = std::string(kWaitFor) +
                     "document.querySelector('[data-nav=\"settings\"]').click();"
                     "await waitFor(() => document.querySelector('main[data-screen=\"settings\"]')); await painted();"
                     "const t0 = performance.now();"
                     "document.querySelector('[data-nav=\"people\"]').click();"
                     "await waitFor(() => document.querySelectorAll('.card-item.contact').length === " +
                     std::to_string(kContacts) +
                     ");"
                     "await painted();"
                     "return performance.now() - t0;";
  std::string out = page.eval(body, std::chrono::minutes(2));
  try {
    return std::stod(out);
  } catch (...) {
    std::fprintf(stderr, "bench step failed: %s\n", out.c_str());
    failed = true;
    return -1;
  }
}

// The bare call from the page, its answer parsed, nothing drawn: what the
// long value costs before the screen sees it.
double bare_call(Page& page) {
  std::string out = page.eval(
      "const t0 = performance.now(); const list = await __TESSALY__.invoke('list_contacts');"
      "if (list.length !== " +
          std::to_string(kContacts) + ") throw new Error('contacts: ' + list.length); return performance.now() - t0;",
      std::chrono::minutes(2));
  try {
    return std::stod(out);
  } catch (...) {
    std::fprintf(stderr, "bench step failed: %s\n", out.c_str());
    failed = true;
    return -1;
  }
}

// The native side's share: list_contacts and its JSON text, as the command
// answers, in milliseconds.
double native_list(Store& store) {
  const auto t0 = std::chrono::steady_clock::now();
  auto contacts = list_contacts(store);
  need(contacts.has_value(), "list_contacts");
  const std::string text = contacts ? json_text_of(*contacts) : "";
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The page's share: JSON.parse of an answer of the same size.
double page_parse(Page& page) {
  std::string out = page.eval("const text = JSON.stringify([{address: 'Flat 4, 12 Mill Lane, Riverside '.repeat(" +
                              std::to_string(kLongAddress / 32) +
                              ")}]); const t0 = performance.now(); JSON.parse(text); return performance.now() - t0;");
  try {
    return std::stod(out);
  } catch (...) {
    return -1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto started = window_bench::start(argc, argv);
  if (!started) return 1;
  const fs::path root = *started;

  WindowApp app;
  app.script = [&](GtkShell& shell, Page& page, Application&) {
    need(page.wait("document.querySelector('[data-library=\"open\"]')"), "the library opens");
    fill(*shell.store);
    open_people(page);  // warm: the screen's code and the page's JSON start-up
    std::vector<double> plain, long_one, plain_call, long_call, native, parse;
    for (int round = 0; round < kRounds; ++round) {
      set_long_address(*shell.store, false);
      plain.push_back(open_people(page));
      plain_call.push_back(bare_call(page));
      set_long_address(*shell.store, true);
      long_one.push_back(open_people(page));
      long_call.push_back(bare_call(page));
      native.push_back(native_list(*shell.store));
      parse.push_back(page_parse(page));
    }
    need(page.eval("return document.querySelector('[data-contact=\"long\"] p.muted').textContent.length < 1000;") ==
             "true",
         "the long address is drawn cut");
    const double b = *std::min_element(plain.begin(), plain.end());
    const double o = *std::min_element(long_one.begin(), long_one.end());
    fmt::print(
        "People at {} contacts: all addresses short {:.1f} ms, one of them 10 MB {:.1f} ms; ours/baseline = {:.2f} "
        "(goal <= 1.2)\n",
        kContacts, b, o, o / b);
    fmt::print(
        "of which list_contacts from the page, its answer parsed: {:.1f} ms short, {:.1f} ms with the 10 MB address\n",
        *std::min_element(plain_call.begin(), plain_call.end()), *std::min_element(long_call.begin(), long_call.end()));
    fmt::print(
        "and of that, list_contacts with its JSON text natively {:.1f} ms, JSON.parse of 10 MB in the page {:.1f} ms\n",
        *std::min_element(native.begin(), native.end()), *std::min_element(parse.begin(), parse.end()));
  };
  int status = app.run(argc, argv);
  std::error_code ec;
  fs::remove_all(root, ec);
  return status == 0 && !failed ? 0 : 1;
}
