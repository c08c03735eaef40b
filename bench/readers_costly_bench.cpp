// The costliest workbooks we know of, each read against an ordinary workbook
// whose answer fills the whole answer budget (a thousand rows of a thousand
// texts, 63 MB in all): the most an ordinary read may take. A costly read
// is either cut to that same budget or refused as too large; either way it
// may cost no more than a few times the ordinary one, in time and in peak
// memory (goal <= 3 for both). Peak memory is measured in a child process
// for each read, from its resident size before the read to its peak.
#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <functional>
#include <map>

#include "ratio_reporter.h"
#include "readers/workbooks/workbook.h"
#include "readers/xlsb_writer.h"
#include "readers/zip_builder.h"

namespace {

using namespace tessaly;
using testing::column_name;
using testing::one_long_string;
using testing::repeated;
using testing::sheet_part;
using testing::strings_part;
using testing::xlsx_with;
using testing::ZipEntry;

constexpr std::uint64_t kMiB = 1 << 20;

// A thousand rows of a thousand distinct shared strings of 63 bytes each.
Bytes ordinary_full_answer() {
  constexpr int kSide = 1000;
  std::string strings;
  for (int i = 0; i < kSide * kSide; ++i) strings += fmt::format("<si><t>{:063}</t></si>", i);
  std::string sheet;
  for (int r = 0; r < kSide; ++r) {
    sheet += fmt::format(R"(<row r="{}">)", r + 1);
    for (int c = 0; c < kSide; ++c) {
      sheet += fmt::format(R"(<c r="{}{}" t="s"><v>{}</v></c>)", column_name(c), r + 1, r * kSide + c);
    }
    sheet += "</row>";
  }
  return xlsx_with({sheet_part(sheet)}, strings_part(strings));
}

struct Costly {
  const char* name;
  Bytes bytes;
};

std::vector<Costly> costly_workbooks() {
  std::vector<Costly> out;
  out.push_back({"sheet_of_250MiB_empty_elements", xlsx_with({sheet_part("<x/>", 250 * kMiB / 4)})});
  out.push_back({"strings_and_sheet_of_250MiB_empty_elements",
                 xlsx_with({sheet_part("<x/>", 250 * kMiB / 4)}, strings_part("<x/>", 250 * kMiB / 4))});
  out.push_back({"400_cells_out_of_order_of_one_32MiB_string",
                 xlsx_with({sheet_part(repeated(400,
                                                [](std::uint64_t i) {
                                                  return fmt::format(
                                                      R"(<row r="{0}"><c r="A{0}" t="s"><v>0</v></c></row>)", 400 - i);
                                                }))},
                           one_long_string(32 * kMiB))});
  out.push_back(
      {"ods_300_cells_of_64Mi_spaces",
       testing::zip_of({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false},
                        {"content.xml",
                         R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
                         R"(xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" )"
                         R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body>)"
                         R"(<office:spreadsheet><table:table table:name="S"><table:table-row>)" +
                             repeated(300,
                                      [](std::uint64_t) {
                                        return R"(<table:table-cell office:value-type="string"><text:p>)"
                                               R"(<text:s text:c="67108864"/></text:p></table:table-cell>)";
                                      }) +
                             "</table:table-row></table:table></office:spreadsheet></office:body>"
                             "</office:document-content>"}})});
  {
    testing::xlsb::Workbook book;
    book.strings = {std::u16string(64 * kMiB, u'a')};
    std::vector<Bytes> data;
    for (std::uint32_t i = 0; i < 200; ++i) {
      data.push_back(testing::xlsb::row(i));
      data.push_back(testing::xlsb::shared(0, 0));
    }
    book.sheets.push_back({u"S", testing::xlsb::worksheet(data)});
    out.push_back({"xlsb_200_cells_of_one_64Mi_character_string", testing::xlsb::package(book)});
  }
  out.push_back({"one_row_of_200_cells_of_one_200MiB_string",
                 xlsx_with({sheet_part("<row>" +
                                       repeated(200,
                                                [](std::uint64_t i) {
                                                  return fmt::format(R"(<c r="{}1" t="s"><v>0</v></c>)",
                                                                     column_name(i));
                                                }) +
                                       "</row>")},
                           one_long_string(200 * kMiB))});
  out.push_back({"five_parts_of_240MiB",
                 xlsx_with({sheet_part(" ", 240 * kMiB), sheet_part(" ", 240 * kMiB), sheet_part(" ", 240 * kMiB),
                            sheet_part(" ", 240 * kMiB), sheet_part(" ", 240 * kMiB)})});
  return out;
}

std::uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(std::string_view(field).size()));
  }
  return 0;
}

// Bytes the read added to the resident size at its peak, read in a child.
std::uint64_t peak_growth(const Bytes& bytes) {
  int ends[2];
  if (pipe(ends) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    // Memory the parent freed is still resident and would be reused
    // unseen: given back first, so that what the read touches is counted.
    malloc_trim(0);
    // The peak is counted from here: "5" resets it to the present size.
    if (int fd = open("/proc/self/clear_refs", O_WRONLY); fd >= 0) {
      [[maybe_unused]] auto n = write(fd, "5", 1);
      close(fd);
    }
    const std::uint64_t before = status_kib("VmRSS:");
    auto answer = workbook_rows(bytes);
    benchmark::DoNotOptimize(answer);
    const std::uint64_t growth = (status_kib("VmHWM:") - std::min(before, status_kib("VmHWM:"))) * 1024;
    [[maybe_unused]] auto n = write(ends[1], &growth, sizeof growth);
    _exit(0);
  }
  close(ends[1]);
  std::uint64_t growth = 0;
  if (read(ends[0], &growth, sizeof growth) != sizeof growth) growth = 0;
  close(ends[0]);
  waitpid(child, nullptr, 0);
  return growth;
}

void read_workbook(benchmark::State& state, const Bytes* bytes) {
  for (auto _ : state) {
    auto answer = workbook_rows(*bytes);
    benchmark::DoNotOptimize(answer);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Bytes ordinary = ordinary_full_answer();
  const std::vector<Costly> costly = costly_workbooks();
  benchmark::RegisterBenchmark("ordinary_full_answer", read_workbook, &ordinary)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1)
      ->Repetitions(3);
  for (const auto& c : costly) {
    benchmark::RegisterBenchmark(c.name, read_workbook, &c.bytes)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(3);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto best = [&](const std::string& name) {
    auto it = reporter.best_seconds.find(name);
    return it == reporter.best_seconds.end() ? 0.0 : it->second;
  };
  const double base_time = best("ordinary_full_answer");
  const double base_memory = static_cast<double>(peak_growth(ordinary));
  fmt::print("ordinary workbook of a full answer: {:.0f} ms, {:.0f} MiB at its peak\n", base_time * 1e3,
             base_memory / kMiB);
  for (const auto& c : costly) {
    const double memory = static_cast<double>(peak_growth(c.bytes));
    fmt::print("{} / ordinary: time {:.2f}, peak memory {:.2f} ({:.0f} MiB) (goal <= 3 for both)\n", c.name,
               best(c.name) / base_time, memory / base_memory, memory / kMiB);
  }
  return 0;
}
