// read_sheets of a workbook of a million cells with shared strings, in two
// shapes: 2,000 rows of 500 cells (every cell converted) and 100,000 rows of
// 10 (the whole sheet scanned for its range, 2,000 rows converted). The
// baseline is the floor under any reader of the same file: libzip inflating
// its parts and pugixml parsing them with its default options, nothing more.
#include <malloc.h>
#include <zip.h>

#include <fmt/format.h>
#include <pugixml.hpp>

#include <fstream>

#include "commands/command_groups.h"
#include "documents_bench_library.h"
#include "keys/digest.h"
#include "support/immediate_app.h"

namespace {

using namespace tessaly;
using namespace tessaly::bench;

// Shared-string indices are drawn as x % kStrings, so every index lands inside the sst's
// uniqueCount of 20,000 entries.
constexpr int kStrings = 20'000;

// Zero-based column to letters, in base 26 with no zero digit: 0 gives "A", 25 gives "Z", 26 gives
// "AA", and 499 (the last of 500 columns) gives "SF", since 19 × 26 + 6 = 500.
std::string column_name(int column) {
  std::string name;
  for (++column; column > 0; column = (column - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (column - 1) % 26));
  return name;
}

// The parts as a writer of xlsx lays them out: every other cell a shared
// string, the others numbers with and without decimals.
std::vector<std::pair<std::string, std::string>> workbook_parts(int rows, int columns) {
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // A fixed seed, so each run writes the same shared strings and the same file.
  const auto words = vocabulary(kStrings, 11);
  std::string shared =
      fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><sst xmlns="{}" uniqueCount="{}">)", main, kStrings);
  // Each string is the word, a space and its first three letters, for example "planet pla".
  for (const auto& w : words) shared += "<si><t>" + w + " " + w.substr(0, 3) + "</t></si>";
  shared += "</sst>";

  std::string sheet = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="{}"><sheetData>)", main);
  // Xorshift32 with a fixed nonzero seed: the sheet is the same bytes on every run, so timings
  // compare equal work.
  std::uint32_t x = 2463534242u;
  for (int r = 1; r <= rows; ++r) {
    sheet += fmt::format(R"(<row r="{}">)", r);
    for (int c = 0; c < columns; ++c) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // Even columns are shared strings. Columns with c % 4 == 1 are integers below 100,000, and c
      // % 4 == 3 are multiples of 1/64 (100 gives 1.5625), which print exactly with a few
      // decimals.
      if (c % 2 == 0) {
        sheet += fmt::format(R"(<c r="{}{}" t="s"><v>{}</v></c>)", column_name(c), r, x % kStrings);
      } else if (c % 4 == 1) {
        sheet += fmt::format(R"(<c r="{}{}" t="n"><v>{}</v></c>)", column_name(c), r, x % 100000);
      } else {
        sheet += fmt::format(R"(<c r="{}{}" t="n"><v>{}</v></c>)", column_name(c), r, (x % 1000000) / 64.0);
      }
    }
    sheet += "</row>";
  }
  sheet += "</sheetData></worksheet>";

  // The parts are zipped in this order and inflate_and_parse later reads them back in the same
  // order.
  return {
      {"[Content_Types].xml",
       R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)"},
      {"_rels/.rels",
       fmt::format(
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="{}/officeDocument" Target="xl/workbook.xml"/></Relationships>)",
           rel)},
      {"xl/workbook.xml",
       fmt::format(
           R"(<workbook xmlns="{}" xmlns:r="{}"><workbookPr/><sheets><sheet name="Data" sheetId="1" r:id="rId1"/></sheets></workbook>)",
           main, rel)},
      {"xl/_rels/workbook.xml.rels",
       fmt::format(
           R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="{0}/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="{0}/sharedStrings" Target="sharedStrings.xml"/><Relationship Id="rId3" Type="{0}/styles" Target="styles.xml"/></Relationships>)",
           rel)},
      {"xl/styles.xml",
       fmt::format(
           R"(<styleSheet xmlns="{}"><numFmts count="0"/><cellXfs count="1"><xf numFmtId="0"/></cellXfs></styleSheet>)",
           main)},
      {"xl/sharedStrings.xml", std::move(shared)},
      {"xl/worksheets/sheet1.xml", std::move(sheet)},
  };
}

Bytes zipped(const std::vector<std::pair<std::string, std::string>>& parts) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty buffer source that the archive writes into.
  zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
  // Without this extra reference, zip_close would free the source together with the archive, and
  // the written bytes could not be read back.
  zip_source_keep(source);
  zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
  check(archive != nullptr, "zip");
  for (const auto& [name, content] : parts) {
    // The buffer is not copied (freep is 0), so each content string must outlive zip_close, where
    // libzip actually reads and compresses it. parts is held by reference until then.
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    check(zip_file_add(archive, name.c_str(), data, 0) >= 0, "zip add");
  }
  check(zip_close(archive) == 0, "zip close");
  // After zip_close, the source holds the finished archive; its stat gives the size to read in one
  // call.
  zip_stat_t st;
  zip_source_stat(source, &st);
  Bytes out(st.size);
  zip_source_open(source);
  zip_source_read(source, out.data(), out.size());
  zip_source_close(source);
  zip_source_free(source);
  return out;
}

// bytes feed the baseline, part_names list what it inflates, and id is the documents row that
// read_sheets looks up.
struct Workbook {
  Bytes bytes;
  std::vector<std::string> part_names;
  std::string id;
};

BenchLibrary& library() {
  static BenchLibrary lib;
  return lib;
}

const CommandTable& table() {
  // Built once, with only the reading commands registered.
  static CommandTable t = [] {
    CommandTable table;
    register_reading_commands(table);
    return table;
  }();
  return t;
}

// Builds each shape once and caches it, so both benchmarks of a shape, in every round, read the
// same file and row.
Workbook& workbook(int rows, int columns) {
  static std::map<std::pair<int, int>, std::unique_ptr<Workbook>> made;
  auto& slot = made[{rows, columns}];
  if (!slot) {
    slot = std::make_unique<Workbook>();
    auto parts = workbook_parts(rows, columns);
    for (const auto& [name, content] : parts) slot->part_names.push_back(name);
    slot->bytes = zipped(parts);
    slot->id = new_uuid();
    auto stored = library().folder / "files" / (slot->id + ".xlsx");
    std::ofstream(stored, std::ios::binary)
        .write(reinterpret_cast<const char*>(slot->bytes.data()), static_cast<std::streamsize>(slot->bytes.size()));
    library().store->with_conn([&](Connection& c) {
      // Placeholders are bound by number, not position: ?2 is stored_path, ?3 size_bytes and ?4
      // sha256.
      auto st = c.prepare(
          "insert into documents (id, title, file_name, size_bytes, sha256, stored_path) values (?1, 't', 'w.xlsx', "
          "?3, "
          "?4, ?2)");
      // Stored files are read only when their content matches the row.
      st->bind(1, slot->id)
          .bind(2, stored.string())
          .bind(3, static_cast<std::int64_t>(slot->bytes.size()))
          .bind(4, sha256_hex(slot->bytes));
      check(st->run().has_value(), "insert");
    });
  }
  return *slot;
}

// Calls the command's entry directly with an ImmediateApp sharing the library's store, so no
// dispatcher or thread hop is timed.
void read_sheets(benchmark::State& state, int rows, int columns) {
  auto& book = workbook(rows, columns);
  testing::ImmediateApp app;
  app.store = library().store;
  const CommandEntry* entry = table().find("read_sheets");
  for (auto _ : state) {
    Call call{"read_sheets", nlohmann::json{{"id", book.id}}, {}};
    std::optional<Reply> got;
    {
      ReplyOnce reply("read_sheets", [&](Reply r) { got = std::move(r); });
      entry->run(app, call, reply);
    }
    // Reports the error text for an error reply, otherwise "no answer" for a missing reply or one
    // of another kind.
    check(got && got->kind == Reply::Kind::json, got && got->kind == Reply::Kind::error ? got->error : "no answer");
    benchmark::DoNotOptimize(got->json.data());
  }
}

// libzip inflating every part of the same file and pugixml parsing the XML.
void inflate_and_parse(benchmark::State& state, int rows, int columns) {
  auto& book = workbook(rows, columns);
  for (auto _ : state) {
    zip_error_t error;
    zip_error_init(&error);
    // A read-only view over the cached bytes, with no copy, so only inflating and parsing are
    // timed.
    zip_source_t* source = zip_source_buffer_create(book.bytes.data(), book.bytes.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    check(archive != nullptr, "open");
    for (const auto& name : book.part_names) {
      zip_stat_t st;
      // The stat gives the uncompressed size, so each part is read into one buffer of exactly that
      // length.
      zip_stat(archive, name.c_str(), 0, &st);
      std::string text(st.size, '\0');
      zip_file_t* file = zip_fopen(archive, name.c_str(), 0);
      check(zip_fread(file, text.data(), text.size()) == static_cast<zip_int64_t>(text.size()), "read");
      zip_fclose(file);
      pugi::xml_document doc;
      // The in-place parse writes into text, which is declared before doc and so outlives it.
      check(doc.load_buffer_inplace(text.data(), text.size()), "parse");
      benchmark::DoNotOptimize(doc.first_child());
    }
    // Closes the archive without writing anything back.
    zip_discard(archive);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Freed memory stays with the process: both sides then run on a warm heap,
  // and the ratio compares their work rather than which of them happened to
  // get its pages back from the kernel (on some machines a fault costs
  // microseconds, and a read of a million cells touches 100,000 pages).
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, -1);
  // Both shapes hold 1,000,000 cells.
  const std::pair<int, int> shapes[] = {{2000, 500}, {100000, 10}};
  // Builds and stores both workbooks before any timing starts, so zipping and inserting fall
  // outside every benchmark.
  for (auto [rows, columns] : shapes) workbook(rows, columns);
  // Each name is registered three times; best_of later takes the fastest repetition across the
  // rounds.
  for (int round = 0; round < 3; ++round) {
    for (auto [rows, columns] : shapes) {
      std::string shape = fmt::format("{}x{}", rows, columns);
      benchmark::RegisterBenchmark(("read_sheets_" + shape).c_str(), read_sheets, rows, columns)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0);
      benchmark::RegisterBenchmark(("inflate_and_parse_" + shape).c_str(), inflate_and_parse, rows, columns)
          ->Unit(benchmark::kMillisecond)
          ->MinTime(1.0);
    }
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (auto [rows, columns] : shapes) {
    std::string shape = fmt::format("{}x{}", rows, columns);
    // A ratio above 1.5 means read_sheets costs more than half again the bare inflate-and-parse
    // floor.
    double ours = best_of(reporter, "read_sheets_" + shape);
    double floor = best_of(reporter, "inflate_and_parse_" + shape);
    fmt::print("read_sheets {} / libzip and pugixml alone = {:.2f} (goal <= 1.5)\n", shape, ours / floor);
  }
  return 0;
}
