// Contacts at library scale.
//
// save_contacts of 20 entries (7 matched by e-mail, 7 by name key, 6 new) into
// a library of 50,000 contacts with 200,000 mentions, against the same at
// 1,000 contacts: a merge must not read every contact.
//
// list_contacts at 50,000 contacts with 200,000 mentions, the whole JSON
// answer, against a bare select reading the same rows: the contacts, their
// mentions and the documents' titles.
#include "core/json_text_writer.h"
#include "people/records.h"
#include "people/contacts.h"
#include "people_bench_library.h"

namespace {

using namespace tessaly;
using namespace tessaly::bench;

// One library with its contacts, built once. last_fixture_rowid is the highest contacts rowid
// after filling, so every contact a save adds lies above it. round numbers the saves so each
// round's new entries are distinct.
struct Sized {
  PeopleBenchLibrary lib;
  ContactFixture fixture;
  std::string last_fixture_rowid;
  int round = 0;
};

// A size of 1000 selects the small library; any other size selects the large one. A library is
// filled on its first call only, while its fixture still has no names.
Sized& library(int contacts) {
  static Sized small, large;
  Sized& s = contacts == 1000 ? small : large;
  if (s.fixture.names.empty()) {
    // One document per five contacts, each contact mentioned four times: 50,000 contacts give
    // 10,000 documents and up to 200,000 mentions. Duplicate pairs are ignored on insert, so there
    // can be fewer.
    s.fixture = fill_contacts(s.lib, contacts, contacts / 5, 4);
    s.lib.store->with_conn(
        [&](Connection& c) { s.last_fixture_rowid = std::to_string(*c.query_int("select max(rowid) from contacts")); });
  }
  return s;
}

std::vector<Found> entries(const ContactFixture& f, int round) {
  std::vector<Found> out;
  for (int k = 0; k < 7; ++k) {  // by e-mail, in capitals
    // Only odd-numbered contacts have an e-mail, so this maps k to an odd index. For k = 1 with
    // 1,000 names: i = 76, 76 % 500 = 76, and the index is 153.
    std::size_t i = static_cast<std::size_t>(2 * (k * 37 + 1));
    i = (i % (f.names.size() / 2)) * 2 + 1;
    std::string email = f.emails[i];
    // The address is upper-cased, so it matches the stored lower-case one only if case is ignored.
    for (auto& ch : email) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    out.push_back(Found{.name = "Someone Else", .kind = "person", .category = "work", .email = email, .pages = {1}});
  }
  for (int k = 0; k < 7; ++k) {  // by name key, the words the other way round
    // Indices 0, 53, 106 and so on up to 318, wrapped by the fixture size.
    const std::string& name = f.names[static_cast<std::size_t>(k * 53) % f.names.size()];
    auto space = name.find(' ');
    // "First Second" becomes "Second, First". This needs the space that fill_contacts always puts
    // in a name.
    out.push_back(Found{.name = name.substr(space + 1) + ", " + name.substr(0, space),
                        .kind = "person",
                        .category = "work",
                        .phone = "0800 000",
                        .pages = {2, 1}});
  }
  // The round number in the name and e-mail keeps these six from matching contacts of any earlier
  // round.
  for (int k = 0; k < 6; ++k)  // new
    out.push_back(Found{.name = fmt::format("Newcomer{} Number{}", round, k),
                        .kind = "organisation",
                        .category = "money",
                        .email = fmt::format("new{}-{}@example.org", round, k),
                        .pages = {3}});
  return out;
}

void save_at(benchmark::State& state) {
  // The benchmark's argument chooses the library size. Every round saves into the fixture's first
  // document.
  Sized& s = library(static_cast<int>(state.range(0)));
  const std::string& document = s.fixture.documents.front();
  for (auto _ : state) {
    state.PauseTiming();
    // The new contacts of the last round go, so every round merges into the same library.
    s.lib.exec("delete from contacts where rowid > " + s.last_fixture_rowid);
    // Clean-up and building the entries run while timing is paused, so only save_contacts is
    // measured.
    auto found = entries(s.fixture, ++s.round);
    state.ResumeTiming();
    check(save_contacts(*s.lib.store, document, found).has_value(), "save_contacts");
  }
}

void list_ours(benchmark::State& state) {
  Sized& s = library(50000);
  for (auto _ : state) {
    auto contacts = list_contacts(*s.lib.store);
    // Holds the measurement to the JSON text too, so the cost of writing the answer is counted.
    check(contacts.has_value() && contacts->size() > 40000, "list");
    auto text = json_text_of(*contacts);
    benchmark::DoNotOptimize(text);
  }
}

void list_baseline(benchmark::State& state) {
  Sized& s = library(50000);
  s.lib.store->with_conn([&](Connection& c) {
    for (auto _ : state) {
      std::vector<std::string> cells;
      // Room for 11 cells per contact and 4 per mention: 550,000 + 800,000 cells.
      cells.reserve(50000 * 11 + 200000 * 4);
      // Statements are prepared inside the timed loop, so preparing them is part of each run.
      auto contacts = c.prepare(
          "select id, name, kind, role, category, organisation, phone, email, address, id_number, edited "
          "from contacts order by lower(name)");
      while (contacts->step().value())
        for (int i = 0; i < 11; ++i) cells.push_back(contacts->text(i));
      auto mentions = c.prepare(
          "select m.contact_id, m.document_id, d.title, m.pages "
          "from contact_mentions m join documents d on d.id = m.document_id");
      while (mentions->step().value())
        for (int i = 0; i < 4; ++i) cells.push_back(mentions->text(i));
      // The contacts alone give exactly 550,000 cells. Passing this check therefore needs at least
      // one mention.
      check(cells.size() > 50000 * 11, "rows");
      benchmark::DoNotOptimize(cells);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Both libraries are filled before anything is registered or run.
  library(1000);
  library(50000);
  // Each benchmark is registered three times, so its runs are repeated and interleaved with the
  // others.
  for (int round = 0; round < 3; ++round) {
    benchmark::RegisterBenchmark("save", save_at)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
    benchmark::RegisterBenchmark("save", save_at)->Arg(50000)->Unit(benchmark::kMillisecond)->MinTime(0.5);
    benchmark::RegisterBenchmark("list_baseline", list_baseline)->Unit(benchmark::kMillisecond)->MinTime(0.5);
    benchmark::RegisterBenchmark("list_ours", list_ours)->Unit(benchmark::kMillisecond)->MinTime(0.5);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  fmt::print("save_contacts of 20 entries at 50,000 contacts / at 1,000 = {:.2f} (goal <= 3)\n",
             best_of(reporter, "save/50000") / best_of(reporter, "save/1000"));
  fmt::print("list_contacts at 50,000 contacts, 200,000 mentions, JSON answer / bare select = {:.2f} (goal <= 5)\n",
             best_of(reporter, "list_ours") / best_of(reporter, "list_baseline"));
  return 0;
}
