// Files made to cost a reader far more than they are worth: each read runs
// in a child process whose address space is capped, and must end there with
// an answer (the child exits normally and says what it got), never with the
// process. The files are made here, small, by their own generators.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "readers/recognition/image_decode.h"
#include "readers/word/word_reader.h"
#include "readers/workbooks/xml_part.h"
#include "readers/zip_archive.h"
#include "readers/workbooks/workbook.h"
#include "workbook_files.h"
#include "xls_writer.h"
#include "xlsb_writer.h"
#include "zip_builder.h"

namespace tessaly {
namespace {

using nlohmann::json;
using testing::column_name;
using testing::one_long_string;
using testing::repeated;
using testing::sheet_part;
using testing::strings_part;
using testing::xlsx_with;
using testing::ZipEntry;
namespace xlsb = testing::xlsb;

// 1 << 20 is 1,048,576 bytes; gib in the test below is 1024 of these.
constexpr std::uint64_t kMiB = 1 << 20;
// The error text the workbook reader gives when the read's budget or the memory runs out; the
// cases compare it as a JSON string.
const char* kWorkbookTooLargeAnswer = "This spreadsheet could not be opened: the workbook is too large to read";

// The address space the process holds now, in bytes.
std::uint64_t address_space_now() {
  // The first field of /proc/self/statm is the whole program size in pages, which is what
  // RLIMIT_AS counts.
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  // Pages times the page size; for example, 50,000 pages of 4096 bytes is about 195 MiB.
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

struct ChildEnd {
  bool exited = false;  // normally, not by a signal
  // Everything the child wrote to the pipe; it is empty when the pipe could not be made.
  std::string said;
};

// Runs `work` in a child that may take `headroom` bytes of address space
// beyond what the process holds, and returns what it said.
ChildEnd in_capped_child(std::uint64_t headroom, const std::function<std::string()>& work) {
  int pipe_ends[2];
  // Without a pipe no child is run; the default ChildEnd has exited false, so the calling test
  // fails.
  if (pipe(pipe_ends) != 0) return {};
  // The cap is measured in the parent just before fork. The child starts with the same address
  // space, so the cap leaves it headroom bytes to grow.
  const std::uint64_t cap = address_space_now() + headroom;
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    rlimit limit{cap, cap};
    // With the soft and hard limits both at cap, allocations past it fail inside the child (new
    // throws std::bad_alloc) instead of growing. The reader must then turn running out into an
    // answer.
    setrlimit(RLIMIT_AS, &limit);
    const std::string said = work();
    // write may take only part of the text, so the loop goes on from where it stopped. A failed
    // write ends the loop, and the parent then sees a shorter text.
    for (std::size_t done = 0; done < said.size();) {
      const ssize_t n = write(pipe_ends[1], said.data() + done, said.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // _exit skips the destructors and atexit handlers copied from the test process. Only reaching
    // this line gives status 0; a crash in work ends the child by a signal instead.
    _exit(0);
  }
  // The parent closes its copy of the write end, so the read below sees end of file once the child
  // exits.
  close(pipe_ends[1]);
  ChildEnd end;
  char buffer[4096];
  // The pipe is drained before waitpid. Otherwise a child whose answer outgrows the pipe's buffer
  // would block in write while the parent waits for it.
  for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    end.said.append(buffer, static_cast<std::size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Any signal, or a status other than 0, counts as not exited.
  end.exited = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return end;
}

// The answer of workbook_rows with every text replaced by its size: the
// texts at stake here are tens of MiB.
std::string answer_shape(const Result<std::vector<Sheet>>& sheets) {
  // A failure is dumped as the error text in a JSON string, the same form as too_large in the
  // cases.
  if (!sheets) return json(sheets.error()).dump();
  json out = json::array();
  for (const auto& sheet : *sheets) {
    json rows = json::array();
    for (const auto& row : sheet.rows) {
      json sizes = json::array();
      // Byte sizes of the texts; for example, 33554432 for a cell of 32 MiB.
      for (const auto& text : row) sizes.push_back(text.size());
      rows.push_back(sizes);
    }
    out.push_back({{"name", sheet.name}, {"rows", rows}, {"cut", sheet.cut}});
  }
  return out.dump();
}

// Builds one row of cells, each one paragraph holding a single text:s whose count is spaces. The
// file stays small, while the texts it asks for add up to cells × spaces, 300 × 64 Mi spaces in
// the case below.
Bytes ods_of_spaces(int cells, std::uint64_t spaces) {
  return testing::ods_of(
      "<table:table table:name=\"Spaces\"><table:table-row>" +
      repeated(cells,
               [&](std::uint64_t) {
                 return fmt::format(
                     R"(<table:table-cell office:value-type="string"><text:p><text:s text:c="{}"/></text:p>)"
                     R"(</table:table-cell>)",
                     spaces);
               }) +
      "</table:table-row></table:table>");
}

// Builds one shared string of characters copies of a, and cells rows numbered from 0, each holding
// one cell that refers to the workbook's only string.
Bytes xlsb_rows_of_one_string(std::uint64_t characters, int cells) {
  xlsb::Workbook book;
  book.strings = {std::u16string(characters, u'a')};
  std::vector<Bytes> data;
  for (int i = 0; i < cells; ++i) {
    data.push_back(xlsb::row(static_cast<std::uint32_t>(i)));
    data.push_back(xlsb::shared(0, 0));
  }
  book.sheets.push_back({u"Strings", xlsb::worksheet(data)});
  return xlsb::package(book);
}

// A grey PNG of width x height, all white, deflated straight with zlib.
Bytes white_png(std::uint32_t width, std::uint32_t height) {
  // PNG stores its lengths, sizes and checksums big-endian.
  auto be32 = [](Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  // A PNG chunk: the data length, then the type and the data, then the CRC-32 of type and data
  // together.
  auto chunk = [&](Bytes& out, const char* type, const Bytes& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    be32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))));
  };
  // The fixed PNG signature.
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  be32(header, width);
  be32(header, height);
  header.insert(header.end(), {8, 0, 0, 0, 0});  // 8-bit grey, no interlace
  chunk(png, "IHDR", header);
  z_stream z{};
  // Level 1 with the run-length strategy shrinks rows of all white to a few bytes each. A 10,000 ×
  // 10,000 image therefore stays small on disk, while its grey pixels alone take 100,000,000 bytes
  // once decoded.
  deflateInit2(&z, 1, Z_DEFLATED, 15, 9, Z_RLE);
  // Each row is one filter byte, then width bytes of 255, which is white in 8-bit grey.
  Bytes row(width + 1, 0xFF);
  row[0] = 0;  // no filter
  Bytes idat;
  std::uint8_t out[1 << 16];
  for (std::uint32_t y = 0; y < height; ++y) {
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    // Z_FINISH on the last row closes the stream; earlier rows only add input.
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    // A completely filled output buffer means deflate may have more to give, so it is called again
    // until some space is left over.
    do {
      z.next_out = out;
      z.avail_out = sizeof out;
      deflate(&z, flush);
      idat.insert(idat.end(), out, out + (sizeof out - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk(png, "IDAT", idat);
  chunk(png, "IEND", {});
  return png;
}

// One costly file: how to make it, how to read it in the child, how much address space the child
// may add, and the exact text it must say.
struct Case {
  const char* what;
  std::function<Bytes()> make;
  std::function<std::string(const Bytes&)> read;
  std::uint64_t headroom;
  std::string expected;
};

// Each reader returns a JSON text, so the child's answer can be compared as a plain string.
std::string read_workbook(const Bytes& bytes) { return answer_shape(workbook_rows(bytes)); }

// Returns the pages as a JSON value, or the error as a JSON string.
std::string read_word(const Bytes& bytes) {
  auto pages = docx_pages(bytes);
  return pages ? json(*pages).dump() : json(pages.error()).dump();
}

// Only whether decoding succeeded is reported, not the pixels.
std::string read_image(const Bytes& bytes) {
  auto pix = decode_image(bytes);
  return pix ? json("decoded").dump() : json(pix.error()).dump();
}

// The expected answer of a single sheet that the budget cut, given by the sizes of the rows that
// were kept.
std::string sheet_cut_with(const std::string& name, const json& rows) {
  return json::array({{{"name", name}, {"rows", rows}, {"cut", true}}}).dump();
}

TEST(ReadLimits, CostlyFilesAreAnsweredWithinBoundedMemory) {
  // Headroom of gib + gib / 2 is 1.5 GiB, more than the 1,088 MiB tree of the first case (64 bytes
  // for each of 17 Mi elements).
  const std::uint64_t gib = 1024 * kMiB;
  const std::string too_large = json(kWorkbookTooLargeAnswer).dump();
  const Case cases[] = {
      // 17 Mi elements make a tree of 1,088 MiB: the least that cannot fit.
      {"a sheet part of 68 MiB of empty elements: its tree would pass the read's budget",
       [] { return xlsx_with({sheet_part("<x/>", 17 * kMiB)}); }, read_workbook, gib + gib / 2, too_large},
      {"shared strings and sheet alike of empty elements",
       [] { return xlsx_with({sheet_part("<x/>", 17 * kMiB)}, strings_part("<x/>", 17 * kMiB)); }, read_workbook,
       gib + gib / 2, too_large},
      {"five sheet parts of empty cells, the first already too large",
       [] { return xlsx_with(std::vector<ZipEntry>(5, sheet_part("<c/>", 17 * kMiB))); }, read_workbook, gib + gib / 2,
       too_large},
      {"400 cells out of order, all one shared string of 32 MiB: two fit the answer",
       [] {
         // Rows are written with numbers falling from 400, each with one cell of the shared
         // string. Two rows of 32 MiB, 64 Mi in all, are kept before the sheet is marked cut, the
         // same total as eight xlsb rows of 8 Mi.
         return xlsx_with({sheet_part(repeated(400,
                                               [](std::uint64_t i) {
                                                 return fmt::format(
                                                     R"(<row r="{0}"><c r="A{0}" t="s"><v>0</v></c></row>)", 400 - i);
                                               }))},
                          one_long_string(32 * kMiB));
       },
       read_workbook, gib + gib / 2, sheet_cut_with("S1", {{32 * kMiB}, {32 * kMiB}})},
      {"one row of 200 cells repeating a shared string of 80 MiB: the sheet is cut before its first row",
       [] {
         // The 200 cells are all in row 1, each holding the 80 MiB string. The row alone would
         // hold 16,000 MiB, so no row is kept and the sheet comes back cut and empty.
         return xlsx_with({sheet_part("<row>" +
                                      repeated(200,
                                               [](std::uint64_t i) {
                                                 return fmt::format(R"(<c r="{}1" t="s"><v>0</v></c>)", column_name(i));
                                               }) +
                                      "</row>")},
                          one_long_string(80 * kMiB));
       },
       read_workbook, gib + gib / 2, sheet_cut_with("S1", json::array())},
      {"300 ods cells of 64 Mi spaces each, written as counts", [] { return ods_of_spaces(300, 64 * kMiB); },
       read_workbook, gib + gib / 2, too_large},
      {"200 xlsb rows repeating one shared string of 8 Mi characters: eight fill the answer exactly",
       [] { return xlsb_rows_of_one_string(8 * kMiB, 200); }, read_workbook, gib + gib / 2,
       sheet_cut_with(
           "Strings",
           json::array(
               {{8 * kMiB}, {8 * kMiB}, {8 * kMiB}, {8 * kMiB}, {8 * kMiB}, {8 * kMiB}, {8 * kMiB}, {8 * kMiB}}))},
      {"memory running out while a workbook is read",
       [] { return xlsx_with({sheet_part(R"(<row><c t="s"><v>0</v></c></row>)")}, one_long_string(240 * kMiB)); },
       read_workbook, 32 * kMiB, too_large},
      {"memory running out while a Word file is read",
       [] { return testing::zip_of({{.name = "word/document.xml", .content = " ", .repeat = 240 * kMiB}}); }, read_word,
       32 * kMiB, json(std::string(kWordTooLarge)).dump()},
      {"memory running out while an image of 100 megapixels is decoded", [] { return white_png(10'000, 10'000); },
       read_image, 32 * kMiB, json(std::string(kImageTooLargeText)).dump()},
  };
  // The bytes are made in the parent before the cap is measured, so their size sits in the cap's
  // base and the headroom is left for the read.
  for (const Case& c : cases) {
    const Bytes bytes = c.make();
    // The child reads its own copy of bytes, made by fork; only its answer comes back through the
    // pipe.
    const ChildEnd end = in_capped_child(c.headroom, [&] { return c.read(bytes); });
    // A child that was ended by a signal fails here.
    EXPECT_TRUE(end.exited) << c.what;
    EXPECT_EQ(end.said, c.expected) << c.what;
  }
}

TEST(ReadLimits, AnXmlTreeIsChargedAsItIsBuilt) {
  // Elements of three attributes each: few enough elements for the first
  // look to let the part through, a tree of 18 MB that passes 12 MB while
  // it is built, and fits 64 MB.
  const Bytes package = testing::zip_of({{.name = "part.xml",
                                          .content = R"(<x a="1" b="2" c="3"/>)",
                                          .repeat = 100'000,
                                          .prefix = "<root>",
                                          .suffix = "</root>"}});
  auto archive = ZipArchive::open(package);
  ASSERT_TRUE(archive.has_value());
  // 12,000,000 bytes is less than the 18 MB the tree needs, so the charge has to fail partway
  // through building it.
  InflateBudget small{.left = 12'000'000};
  auto refused = read_xml_part(*archive, "part.xml", small, XmlText::element_values);
  ASSERT_FALSE(refused.has_value());
  // The refusal must be the too_large failure, not some other error.
  EXPECT_EQ(refused.error(), ReadFailure::too_large);
  InflateBudget enough{.left = 64'000'000};
  auto parsed = read_xml_part(*archive, "part.xml", enough, XmlText::element_values);
  // The read must give both a value and a non-null tree.
  ASSERT_TRUE(parsed.has_value() && *parsed);
  // The root has one child for each of the 100,000 repeats.
  EXPECT_EQ(std::distance((*parsed)->root().begin(), (*parsed)->root().end()), 100'000);
}

TEST(ReadLimits, OrdinaryReadsAreUnchangedInACappedChild) {
  // The same cap leaves an ordinary workbook its whole answer.
  const Bytes book = xlsx_with({sheet_part(R"(<row><c t="s"><v>0</v></c><c><v>2.5</v></c></row>)")},
                               strings_part("<si><t> Rent </t></si>"));
  // answer_of gives the whole answer as JSON, and the child dumps it to a string.
  const ChildEnd end = in_capped_child(256 * kMiB, [&] { return json(testing::answer_of(book)).dump(); });
  EXPECT_TRUE(end.exited);
  // The spaces around the shared string are trimmed, and the second cell's number is given as
  // written.
  EXPECT_EQ(end.said, json::parse(R"([{"name": "S1", "rows": [["Rent", "2.5"]], "cut": false}])").dump());
}

// Writes the seeds of the reader fuzz targets (fuzz/seeds/<kind>/): small
// cases of the files above and an ordinary file of each kind the fixtures
// lack. Run by hand, with TESSALY_FUZZ_SEEDS naming the seeds folder and
// --gtest_also_run_disabled_tests.
TEST(ReadLimits, DISABLED_WriteFuzzSeeds) {
  // The folder under which each kind of file gets its own subfolder.
  const char* folder = std::getenv("TESSALY_FUZZ_SEEDS");
  // Without the variable the test stops here and writes nothing.
  ASSERT_NE(folder, nullptr);
  // Writes one seed at folder/kind/name, making the folders first.
  auto put = [&](const std::string& kind, const std::string& name, const Bytes& bytes) {
    const auto path = std::filesystem::path(folder) / kind / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  };
  // Small cases of the costly files, mostly at 1 Mi where the limits test uses 17 Mi, 32 MiB or 80
  // MiB.
  put("xlsx", "tiny-elements.xlsx", xlsx_with({sheet_part("<x/>", kMiB)}));
  put("xlsx", "out-of-order-one-string.xlsx",
      xlsx_with({sheet_part(repeated(400,
                                     [](std::uint64_t i) {
                                       return fmt::format(R"(<row r="{0}"><c r="A{0}" t="s"><v>0</v></c></row>)",
                                                          400 - i);
                                     }))},
                one_long_string(kMiB)));
  put("xlsx", "one-row-one-string.xlsx",
      xlsx_with({sheet_part("<row>" +
                            repeated(200,
                                     [](std::uint64_t i) {
                                       return fmt::format(R"(<c r="{}1" t="s"><v>0</v></c>)", column_name(i));
                                     }) +
                            "</row>")},
                one_long_string(kMiB)));
  // The same counts as the limits case; the file stays small because the spaces are written as
  // counts.
  put("ods", "spaces.ods", ods_of_spaces(300, 64 * kMiB));
  put("ods", "ledger.ods",
      testing::ods_of(
          R"(<table:table table:name="Ledger"><table:table-row table:number-rows-repeated="2">)"
          R"(<table:table-cell office:value-type="string"><text:p>Rent <text:s text:c="2"/>due</text:p>)"
          R"(<text:p>paid<text:tab/>yes</text:p></table:table-cell>)"
          R"(<table:table-cell office:value-type="float" office:value="1200" table:number-columns-repeated="3"/>)"
          R"(<table:table-cell office:value-type="date" office:date-value="2024-03-01"/>)"
          R"(<table:table-cell office:value-type="boolean" office:boolean-value="true"/>)"
          R"(</table:table-row><table:table-row-group><table:table-row><table:covered-table-cell/>)"
          R"(<table:table-cell office:value-type="string"><text:p>in a group</text:p></table:table-cell>)"
          R"(</table:table-row></table:table-row-group></table:table>)"));
  put("xlsb", "one-string.xlsb", xlsb_rows_of_one_string(kMiB, 200));
  {
    xlsb::Workbook book;
    book.strings = {u"Item", u"Caf\u00e9"};
    book.formats = {{164, u"yyyy-mm-dd"}};
    // Cell format 1 points at number format 164, the yyyy-mm-dd pattern.
    book.cell_formats = {0, 164};
    // (1200u << 2) | 2 sets the RK integer flag and leaves the divide-by-100 flag clear, so that
    // cell stands for 1200.
    book.sheets.push_back({u"Ledger", xlsb::worksheet({xlsb::row(0), xlsb::shared(0, 0), xlsb::real(1, 45352, 1),
                                                       xlsb::rk(2, (1200u << 2) | 2), xlsb::boolean(3, true),
                                                       xlsb::row(2), xlsb::text(1, u"text"), xlsb::error(2, 0x07),
                                                       xlsb::formula_text(3, u"f"), xlsb::rich_text(4, u"rich")})});
    book.sheets.push_back({u"Chart", xlsb::chartsheet(), 0, true});
    put("xlsb", "ledger.xlsb", xlsb::package(book));
  }
  {
    testing::xls::Workbook book;
    book.sheets.push_back({"Backwards", {}});
    // 400 labels in column 0, written with row numbers falling from 400 to 1.
    for (int i = 0; i < 400; ++i) {
      book.sheets[0].cells.push_back(testing::xls::label(static_cast<std::uint16_t>(400 - i), 0, "backwards"));
    }
    put("xls", "out-of-order.xls", testing::xls::compound_file(testing::xls::workbook_stream(book)));
  }
  // A small document with a tab, a table of two cells and a page break.
  put("docx", "pages.docx",
      testing::zip_of({{"[Content_Types].xml", "<Types/>"},
                       {"word/document.xml",
                        R"(<w:document><w:body><w:p><w:r><w:t>One &amp; two</w:t><w:tab/><w:t>x</w:t></w:r></w:p>)"
                        R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>b</w:t>)"
                        R"(</w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:br w:type="page"/><w:t>Page two</w:t><w:cr/>)"
                        R"(</w:r></w:p></w:body></w:document>)"}}));
  // The run of one letter and a tab, repeated 65,536 times in one part.
  put("docx", "many-runs.docx",
      testing::zip_of({{.name = "word/document.xml", .content = "<w:t>a</w:t><w:tab/>", .repeat = 1 << 16}}));
}

}  // namespace
}  // namespace tessaly
