/*
 * Builds a seeded folder of mixed household papers for benchmarks and returns, for each file, the
 * words a correct reader should pull out of it. make_mixed_corpus drives everything. It first
 * queues convert commands for the scan images and runs them on a few threads. It then writes Word
 * and workbook packages through word_file and workbook_file, which assemble the OOXML parts and
 * zip them, and finally plain notes, some re-encoded by windows_1252. Every file draws from its
 * own Random, seeded by its kind and index, and its word list is filled in the same order its text
 * is laid out.
 */
#pragma once
// A mixed folder of a person's papers, made at bench time: scans with noise
// and a slight tilt in English and Spanish (PNG at 300 dpi and JPEG at
// 200 dpi, drawn with ImageMagick's convert), Word files as Word writes them
// (runs split inside words, revision marks, bookmarks, proofing marks, a
// table, styles, a header and footnotes), workbooks with shared strings,
// inline strings and numbers, and text files in UTF-8 and Windows-1252.
//
// Every file carries the words a reader of ours reads from it: the page of a
// scan, word/document.xml of a Word file, every cell of a workbook, the whole
// of a text file. Headers and footnotes of Word files hold words of their own
// that are never among them. Everything is made from fixed seeds, so two runs
// make the same folder.
//
// TESSALY_BENCH_SCALE (a fraction, 1 by default) makes every count smaller.
#include <fcntl.h>
#include <fmt/core.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/process.h"
#include "run_quietly.h"
#include "zip_builder.h"

extern char** environ;

namespace tessaly::bench {

namespace corpus_detail {

namespace fs = std::filesystem;

// Prints to stderr and ends the process with status 1. Being noreturn, it can stand in place of a
// return on any failure while the corpus is made.
[[noreturn]] inline void fail(const std::string& what) {
  fmt::print(stderr, "mixed corpus: {}\n", what);
  std::exit(1);
}

// Small deterministic generator built from three shift-and-xor steps on one 64-bit word, so the
// same seed always yields the same sequence.
class Random {
 public:
  // The seed is multiplied and offset. For the small seeds used here the state never starts at
  // zero, which matters because zero stays zero under these steps.
  explicit Random(std::uint64_t seed) : x_(seed * 2654435761u + 88172645463325252ull) {}
  std::uint64_t next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return x_;
  }
  // Value in [0, n) by remainder, so n must be nonzero. For n = 7, a draw of 15 gives 1.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  // Shifting off 11 bits leaves 53, and dividing by 2 to the 53rd gives a double in [0, 1) with
  // the integer held exactly.
  double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

 private:
  std::uint64_t x_;
};

// Words of a household's papers. The Spanish ones carry their accents.
inline const std::vector<std::string>& english() {
  // Built once on the first call. "pension" appears twice, so draws pick it twice as often as
  // other words.
  static const std::vector<std::string> w = {
      "invoice",   "payment",   "account",   "balance",     "statement", "insurance", "policy",       "number",
      "amount",    "total",     "return",    "salary",      "pension",   "contract",  "rent",         "deposit",
      "receipt",   "reference", "customer",  "address",     "period",    "annual",    "monthly",      "service",
      "energy",    "water",     "council",   "tenant",      "landlord",  "mortgage",  "interest",     "credit",
      "holiday",   "doctor",    "hospital",  "surgery",     "pharmacy",  "vaccine",   "school",       "tuition",
      "vehicle",   "licence",   "registry",  "passport",    "birth",     "marriage",  "warranty",     "repair",
      "boiler",    "kitchen",   "garden",    "meter",       "reading",   "electric",  "heating",      "broadband",
      "telephone", "pension",   "dividend",  "shares",      "savings",   "transfer",  "standing",     "order",
      "overdue",   "reminder",  "notice",    "appointment", "employer",  "employee",  "benefits",     "allowance",
      "children",  "property",  "valuation", "premium",     "excess",    "claim",     "settlement",   "lawyer",
      "purchase",  "delivery",  "shipping",  "furniture",   "laptop",    "guarantee", "subscription", "library"};
  return w;
}

inline const std::vector<std::string>& spanish() {
  // Every accented letter here is a two-byte UTF-8 sequence led by 0xC3. windows_1252 and the run
  // splitter in word_document both depend on that.
  static const std::vector<std::string> w = {
      "factura",    "pago",          "cuenta",    "saldo",       "seguro",      "importe",    "fecha",
      "contrato",   "alquiler",      "recibo",    "cliente",     "domicilio",   "periodo",    "anual",
      "mensual",    "servicio",      "agua",      "luz",         "impuesto",    "nómina",     "banco",
      "tarjeta",    "vencimiento",   "número",    "señor",       "año",         "póliza",     "médico",
      "farmacia",   "colegio",       "matrícula", "vehículo",    "pasaporte",   "garantía",   "reparación",
      "cocina",     "jardín",        "contador",  "lectura",     "calefacción", "teléfono",   "pensión",
      "ahorro",     "transferencia", "aviso",     "cita",        "empresa",     "trabajador", "prestación",
      "hijos",      "propiedad",     "tasación",  "prima",       "siniestro",   "abogado",    "compra",
      "entrega",    "envío",         "mueble",    "declaración", "hacienda",    "comunidad",  "vecinos",
      "miércoles",  "según",         "también",   "información", "dirección",   "devolución", "suscripción",
      "biblioteca", "España"};
  return w;
}

// Words only headers and footnotes of Word files hold: never read by us.
inline const std::vector<std::string>& margins() {
  // Drawn only for the header and footnote of Word files and never for a body, cell or note. Any
  // of these words in a reader's output must have come from a header or footnote.
  static const std::vector<std::string> w = {"letterhead", "confidential", "footnoted", "draftmark",  "marginalia",
                                             "pagefooter", "annotated",    "endnoted",  "runninghead"};
  return w;
}

// Escapes only the three characters that matter in element text. Every caller here places the
// result between tags, never inside an attribute, so quotes pass through.
inline std::string xml_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// Lines of words (and now and then a number) from one language or both.
struct Lines {
  std::vector<std::string> lines;
  std::vector<std::string> words;
};

// language 0 draws English words, 1 Spanish, and 2 flips a coin per word. A line grows word by
// word until it holds at least width bytes, so it can pass width by up to one word: width 8 with
// "invoice" then "rent" gives "invoice rent", 12 bytes. words keeps every word in order, exactly
// as written.
inline Lines lines_of(Random& r, int count, std::size_t width, int language) {
  Lines out;
  for (int l = 0; l < count; ++l) {
    std::string line;
    while (line.size() < width) {
      std::string word;
      // About one word in seven is a number from 100 to 99999.
      if (r.below(7) == 0) {
        word = std::to_string(100 + r.below(99900));
      } else {
        const bool spanish_word = language == 1 || (language == 2 && r.below(2) == 0);
        const auto& list = spanish_word ? spanish() : english();
        word = list[r.below(list.size())];
        // About one word in nine is capitalised by subtracting 32 from its first byte. The a-z
        // check means a UTF-8 lead byte is never altered.
        if (r.below(9) == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
      }
      if (!line.empty()) line += ' ';
      line += word;
      out.words.push_back(word);
    }
    out.lines.push_back(std::move(line));
  }
  return out;
}

// Binary mode lets CRLF line ends and encoded bytes through unchanged. A failed open also leaves
// the stream bad, so this one check covers both opening and writing.
inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  if (!out) fail("cannot write " + path.string());
}

// Copies zip_of's Bytes into a string byte for byte, the form write_file takes.
inline std::string as_text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A UTF-8 text in Windows-1252: every character of the corpus has a place there.
inline std::string windows_1252(const std::string& utf8) {
  // ASCII bytes pass through unchanged. Only two-byte sequences led by 0xC2 or 0xC3 are accepted.
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c == 0xC2 || c == 0xC3) {
      // After 0xC2 the second byte is the code point itself. After 0xC3 it is the code point minus
      // 0x40, so "ñ" (C3 B1) becomes F1.
      const auto next = static_cast<unsigned char>(utf8[++i]);
      out += static_cast<char>(c == 0xC2 ? next : next + 0x40);
    } else {
      // Any other lead byte, such as that of a three-byte sequence, ends the run.
      fail("a character outside Latin-1 in the corpus");
    }
  }
  return out;
}

// Word's body: each paragraph's words in runs cut at random places, words
// included, with the revision marks, proofing marks and bookmarks Word
// leaves between them.
inline std::string word_document(Random& r, const std::vector<std::string>& paragraphs,
                                 const std::vector<std::vector<std::string>>& table) {
  // Each call draws a fresh 24-bit value and prints it as six hex digits after "00": 0x3A2F gives
  // "00003A2F".
  auto rsid = [&] { return fmt::format("00{:06X}", static_cast<unsigned>(r.next() & 0xFFFFFF)); };
  // Cuts text into pieces and wraps each in its own w:r. A reader therefore has to join adjacent
  // runs to get the words back whole.
  auto runs = [&](const std::string& text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      // Pieces take 3 to 16 bytes, or whatever remains at the end, before they are stretched past
      // continuation bytes.
      std::size_t len = std::min(text.size() - at, 3 + r.below(14));
      // Never inside a UTF-8 sequence.
      while (at + len < text.size() && (static_cast<unsigned char>(text[at + len]) & 0xC0) == 0x80) ++len;
      std::string piece = text.substr(at, len);
      at += len;
      std::string props;
      // Each piece gets, with equal chance, bold, a font and size, a Spanish language tag, or no
      // properties.
      switch (r.below(4)) {
        case 0:
          props = "<w:rPr><w:b/><w:bCs/></w:rPr>";
          break;
        case 1:
          props = "<w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/><w:sz w:val=\"22\"/></w:rPr>";
          break;
        case 2:
          props = "<w:rPr><w:lang w:val=\"es-ES\"/></w:rPr>";
          break;
        default:
          break;
      }
      // Spell-check start and end markers are added independently, each with chance one in six, so
      // they need not pair up. They carry no text.
      if (r.below(6) == 0) out += "<w:proofErr w:type=\"spellStart\"/>";
      // Word trims leading and trailing spaces in w:t unless xml:space="preserve" is set. A piece
      // that starts or ends on the space between two words needs it, or those words would be read
      // joined.
      const bool keep_space = piece.front() == ' ' || piece.back() == ' ';
      out += fmt::format("<w:r w:rsidR=\"{}\">{}<w:t{}>{}</w:t></w:r>", rsid(), props,
                         keep_space ? " xml:space=\"preserve\"" : "", xml_escaped(piece));
      if (r.below(6) == 0) out += "<w:proofErr w:type=\"spellEnd\"/>";
      // One piece in twenty is followed by an empty bookmark that encloses no text.
      if (r.below(20) == 0)
        out += fmt::format("<w:bookmarkStart w:id=\"{0}\" w:name=\"_Ref{0}\"/><w:bookmarkEnd w:id=\"{0}\"/>",
                           r.below(100000));
    }
    return out;
  };
  std::string body;
  for (std::size_t p = 0; p < paragraphs.size(); ++p) {
    // The first paragraph uses Heading1, which word_file defines in styles.xml. All others use
    // Normal.
    const char* style = p == 0 ? "Heading1" : "Normal";
    body += fmt::format(
        "<w:p w:rsidR=\"{}\" w:rsidRDefault=\"{}\"><w:pPr><w:pStyle w:val=\"{}\"/><w:spacing w:after=\"160\"/>"
        "</w:pPr>{}",
        rsid(), rsid(), style, runs(paragraphs[p]));
    // Paragraph 1 carries the reference to footnote id 1, which word_file fills with margin words.
    // make_mixed_corpus always passes at least three paragraphs, so the reference is always
    // present.
    if (p == 1) body += "<w:r><w:footnoteReference w:id=\"1\"/></w:r>";
    body += "</w:p>";
  }
  // Each table cell is one paragraph cut into runs the same way, taken row by row.
  if (!table.empty()) {
    body += "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>";
    for (const auto& row : table) {
      body += "<w:tr>";
      for (const auto& cell : row)
        body += "<w:tc><w:tcPr><w:tcW w:w=\"3000\"/></w:tcPr><w:p>" + runs(cell) + "</w:p></w:tc>";
      body += "</w:tr>";
    }
    body += "</w:tbl>";
  }
  // The section's header reference rId8 must match the relationship word_file writes in
  // word/_rels/document.xml.rels, which points at header1.xml.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
         "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\"><w:body>" +
         body +
         "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"rId8\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
         "</w:sectPr></w:body></w:document>";
}

// Zips a complete .docx: content types, package and document relationships, the body from
// word_document, styles, a header and footnotes holding margin words, and core properties.
inline Bytes word_file(Random& r, const std::vector<std::string>& paragraphs,
                       const std::vector<std::vector<std::string>>& table) {
  const std::string main = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  // Two margin words, possibly the same one, are drawn before the body. r is shared, so reordering
  // these draws would change every file made from a given seed.
  const std::string margin = margins()[r.below(margins().size())] + " " + margins()[r.below(margins().size())];
  std::vector<testing::ZipEntry> parts = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/word/document.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
       "<Override PartName=\"/word/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
       "<Override PartName=\"/word/header1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>"
       "<Override PartName=\"/word/footnotes.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml\"/>"
       "<Override PartName=\"/docProps/core.xml\" "
       "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel +
           "/officeDocument\" Target=\"word/document.xml\"/><Relationship Id=\"rId2\" "
           "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
           "Target=\"docProps/core.xml\"/></Relationships>"},
      {"word/_rels/document.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel + "/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId7\" Type=\"" + rel +
           "/footnotes\" Target=\"footnotes.xml\"/><Relationship Id=\"rId8\" Type=\"" + rel +
           "/header\" Target=\"header1.xml\"/></Relationships>"},
      {"word/document.xml", word_document(r, paragraphs, table)},
      {"word/styles.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:styles xmlns:w=\"" +
                              main +
                              "\"><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Calibri\"/>"
                              "</w:rPr></w:rPrDefault></w:docDefaults><w:style w:type=\"paragraph\" "
                              "w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
                              "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/>"
                              "<w:basedOn w:val=\"Normal\"/></w:style></w:styles>"},
      {"word/header1.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:hdr xmlns:w=\"" + main +
                               "\"><w:p><w:r><w:t>" + margin + "</w:t></w:r></w:p></w:hdr>"},
      {"word/footnotes.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<w:footnotes xmlns:w=\"" + main +
           "\"><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
           "<w:footnote w:id=\"1\"><w:p><w:r><w:t>" +
           margin + "</w:t></w:r></w:p></w:footnote></w:footnotes>"},
      {"docProps/core.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<cp:coreProperties "
       "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
       "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:creator>Household</dc:creator></cp:coreProperties>"},
  };
  return testing::zip_of(parts);
}

// A workbook of two sheets: text in shared strings and inline strings,
// numbers as numbers.
inline Bytes workbook_file(Random& r, std::vector<std::string>& words) {
  // Appends to words each cell's content as it is generated: sheet one, then sheet two, row by
  // row, left to right.
  const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  std::vector<std::string> shared;
  // Only columns 0 to 3 are used, so one letter from A to D names each.
  auto column = [](int c) { return std::string(1, static_cast<char>('A' + c)); };
  auto sheet = [&](int rows) {
    std::string data;
    for (int row = 1; row <= rows; ++row) {
      data += fmt::format("<row r=\"{}\" spans=\"1:4\">", row);
      for (int c = 0; c < 4; ++c) {
        const std::string ref = column(c) + std::to_string(row);
        // Column D is always a number, and column C is one on every row but the first. So row 1
        // has text in A, B and C, and later rows in A and B. Numbers run from 1 to 250000 and use
        // style 1.
        if (c == 3 || (row > 1 && c == 2)) {
          const std::string number = std::to_string(1 + r.below(250000));
          words.push_back(number);
          data += fmt::format("<c r=\"{}\" s=\"1\"><v>{}</v></c>", ref, number);
          continue;
        }
        const auto& list = r.below(2) ? spanish() : english();
        std::string text = list[r.below(list.size())];
        // Half the text cells take a second word from the same list. The stream split then records
        // each word separately: "pago recibo" adds "pago" and "recibo".
        if (r.below(2)) text += " " + list[r.below(list.size())];
        std::stringstream split(text);
        for (std::string w; split >> w;) words.push_back(w);
        // One text cell in three is written inline. The rest point at a shared string whose index
        // is shared.size() before the push, so indices run 0, 1, 2 in order of use across both
        // sheets.
        if (r.below(3) == 0) {
          data += fmt::format("<c r=\"{}\" t=\"inlineStr\"><is><t>{}</t></is></c>", ref, xml_escaped(text));
        } else {
          data += fmt::format("<c r=\"{}\" t=\"s\"><v>{}</v></c>", ref, shared.size());
          shared.push_back(text);
        }
      }
      data += "</row>";
    }
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<worksheet xmlns=\"{}\" xmlns:r=\"{}\">"
        "<dimension ref=\"A1:D{}\"/><sheetData>{}</sheetData></worksheet>",
        main, rel, rows, data);
  };
  // Sheet one has 10 to 39 rows and sheet two 3 to 10. Both must be built before items is
  // assembled, since both add to shared.
  const std::string first = sheet(10 + static_cast<int>(r.below(30)));
  const std::string second = sheet(3 + static_cast<int>(r.below(8)));
  std::string items;
  for (const auto& s : shared) items += "<si><t>" + xml_escaped(s) + "</t></si>";
  std::vector<testing::ZipEntry> parts = {
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
       "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
       "<Override PartName=\"/xl/worksheets/sheet2.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
       "<Override PartName=\"/xl/sharedStrings.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
       "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/></Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<workbook xmlns=\"" + main +
                              "\" xmlns:r=\"" + rel +
                              "\"><sheets><sheet name=\"Cuentas\" sheetId=\"1\" r:id=\"rId1\"/>"
                              "<sheet name=\"Summary\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"" +
           rel + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + rel +
           "/worksheet\" Target=\"worksheets/sheet2.xml\"/><Relationship Id=\"rId3\" Type=\"" + rel +
           "/sharedStrings\" Target=\"sharedStrings.xml\"/><Relationship Id=\"rId4\" Type=\"" + rel +
           "/styles\" Target=\"styles.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", first},
      {"xl/worksheets/sheet2.xml", second},
      {"xl/sharedStrings.xml", fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                                           "<sst xmlns=\"{}\" count=\"{}\" uniqueCount=\"{}\">{}</sst>",
                                           main, shared.size(), shared.size(), items)},
      {"xl/styles.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<styleSheet xmlns=\"" + main +
                            "\"><numFmts count=\"0\"/><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"1\" "
                            "applyNumberFormat=\"1\"/></cellXfs></styleSheet>"},
  };
  return testing::zip_of(parts);
}

}  // namespace corpus_detail

// One file that was made, with the words a correct reader should return for it.
struct CorpusFile {
  std::filesystem::path path;
  // "scan", "word", "workbook" or "text".
  std::string kind;
  // The words our readers read from the file, in their case, as written.
  std::vector<std::string> words;
};

// Counts per kind at full size, 610 files in all.
struct CorpusSize {
  int scans = 60;
  int word = 150;
  int workbooks = 100;
  int text = 300;
};

// The full size scaled by TESSALY_BENCH_SCALE, at least one file of a kind.
inline CorpusSize scaled(CorpusSize full) {
  // The fraction is read with atof and clamped to [0, 1]. An unset variable, or one that reads as
  // zero or less (text atof cannot parse included), keeps the full size.
  const char* scale_text = std::getenv("TESSALY_BENCH_SCALE");
  const double scale = scale_text ? std::clamp(std::atof(scale_text), 0.0, 1.0) : 1.0;
  if (!scale_text || scale <= 0) return full;
  // Nonzero counts are rounded to nearest and kept at least 1. At 0.1 the sizes are 6, 15, 10 and
  // 30; at 0.001 every kind drops to 1.
  auto part = [&](int n) { return n == 0 ? 0 : std::max(1, static_cast<int>(n * scale + 0.5)); };
  return {part(full.scans), part(full.word), part(full.workbooks), part(full.text)};
}

// Writes the files into folder (which must exist) and answers them.
inline std::vector<CorpusFile> make_mixed_corpus(const std::filesystem::path& folder, CorpusSize size) {
  using namespace corpus_detail;
  // Files are listed in the order made: scans, Word files, workbooks, then notes. Seeds are 1000,
  // 20000, 30000 or 40000 plus the index, so each file depends only on its kind and index. A
  // scaled-down run thus makes the same first files as a full one.
  std::vector<CorpusFile> files;

  // Scans: drawn several at a time, since convert takes a second or two a page.
  auto convert = find_on_path("convert");
  // convert is required only when there is a scan to draw. This check also guarantees that convert
  // holds a value wherever the loop below uses it.
  if (!convert && size.scans > 0) fail("convert (imagemagick) is not on PATH");
  std::vector<std::vector<std::string>> commands;
  for (int s = 0; s < size.scans; ++s) {
    Random r(1000 + s);
    const int language = s % 3;  // English, Spanish, or both
    // Even indices become PNG at 300 dpi; odd ones become JPEG at 200 dpi and quality 80.
    const bool png = s % 2 == 0;
    const int dpi = png ? 300 : 200;
    // Each page holds 18 to 31 lines of at least 56 bytes.
    Lines text = lines_of(r, 18 + static_cast<int>(r.below(14)), 56, language);
    std::string joined;
    for (const auto& l : text.lines) joined += l + "\n";
    // Tilt lies in [-1.8, 1.8) degrees.
    const double tilt = (r.unit() * 2 - 1) * 1.8;
    const fs::path path = folder / fmt::format("scan {:03}.{}", s, png ? "png" : "jpg");
    // At 300 dpi the page is 2481 by 3507 pixels; at 200 dpi it is 1654 by 2338.
    const int width = dpi * 827 / 100, height = dpi * 1169 / 100;
    // Text starts one dpi from the left and one and a half from the top (300 and 450 pixels at 300
    // dpi), with a line gap of dpi/12 (25 at 300). The page is rotated over a white background
    // before noise is added, and the final colorspace and depth options save it grey at 8 bits.
    std::vector<std::string> args = {convert->string(), "-size", fmt::format("{}x{}", width, height), "-density",
                                     std::to_string(dpi), "-units", "PixelsPerInch", "xc:white",
                                     // One grey channel from the start: noise and turning cost a
                                     // third of what they would on three.
                                     "-colorspace", "Gray", "-font", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
                                     "-pointsize", "11", "-interline-spacing", std::to_string(dpi / 12), "-fill",
                                     "#202020", "-annotate", fmt::format("+{}+{}", dpi, dpi * 3 / 2), joined,
                                     "-background", "white", "-rotate", fmt::format("{:.2f}", tilt), "-attenuate",
                                     "0.35", "+noise", "Gaussian", "-colorspace", "Gray", "-depth", "8"};
    if (!png) args.insert(args.end(), {"-quality", "80"});
    args.push_back(path.string());
    commands.push_back(std::move(args));
    // The file is listed now, with its words, but drawn only once the commands run below. A
    // failure there ends the process, so the list never names an undrawn scan.
    files.push_back({path, "scan", std::move(text.words)});
  }
  {
    // Each drawer claims the next index with an atomic increment, so every command runs exactly
    // once whatever the thread count. A failure only sets a flag, checked after all threads join.
    std::atomic<std::size_t> next = 0;
    std::atomic<bool> failed = false;
    std::vector<std::thread> drawers;
    // Half the hardware threads, at most 4. hardware_concurrency may report 0, which max turns
    // into 1.
    const unsigned width = std::max(1u, std::min(4u, std::thread::hardware_concurrency() / 2));
    for (unsigned t = 0; t < width; ++t)
      drawers.emplace_back([&] {
        for (std::size_t i; (i = next++) < commands.size();)
          if (!run_quietly(commands[i])) failed = true;
      });
    for (auto& d : drawers) d.join();
    if (failed) fail("convert could not draw a scan");
  }

  for (int d = 0; d < size.word; ++d) {
    Random r(20000 + d);
    // Language cycles with the index, as for scans: English, Spanish, then mixed.
    const int language = d % 3;
    CorpusFile file{folder / fmt::format("letter {:03}.docx", d), "word", {}};
    std::vector<std::string> paragraphs;
    // 3 to 12 paragraphs. The first is a heading of at least 20 bytes; the others are 60 to 359.
    const int count = 3 + static_cast<int>(r.below(10));
    for (int p = 0; p < count; ++p) {
      Lines text = lines_of(r, 1, p == 0 ? 20 : 60 + r.below(300), language);
      paragraphs.push_back(text.lines[0]);
      file.words.insert(file.words.end(), text.words.begin(), text.words.end());
    }
    std::vector<std::vector<std::string>> table;
    // Even-indexed letters get a 3 by 3 table of short cells. Its words follow the paragraph
    // words, matching their order in document.xml.
    if (d % 2 == 0) {
      for (int row = 0; row < 3; ++row) {
        Lines cells = lines_of(r, 3, 8, language);
        table.push_back(cells.lines);
        file.words.insert(file.words.end(), cells.words.begin(), cells.words.end());
      }
    }
    // r passes on to word_file, so the draws for runs, margins and bookmarks continue the same
    // sequence after the text is fixed.
    write_file(file.path, as_text(word_file(r, paragraphs, table)));
    files.push_back(std::move(file));
  }

  for (int w = 0; w < size.workbooks; ++w) {
    Random r(30000 + w);
    CorpusFile file{folder / fmt::format("accounts {:03}.xlsx", w), "workbook", {}};
    // workbook_file fills file.words itself as it generates cells.
    write_file(file.path, as_text(workbook_file(r, file.words)));
    files.push_back(std::move(file));
  }

  for (int t = 0; t < size.text; ++t) {
    Random r(40000 + t);
    // Every third note (t % 3 == 2) is written in Windows-1252 with CRLF line ends, in language 1
    // + t % 2: t = 2 is Spanish and t = 5 mixed. The other notes are English when t % 3 is 0 and
    // Spanish when it is 1.
    const bool legacy = t % 3 == 2;
    const int language = legacy ? 1 + t % 2 : t % 3;
    CorpusFile file{folder / fmt::format("note {:03}.txt", t), "text", {}};
    // 5 to 44 lines of at least 70 bytes. The recorded words are the same whichever encoding is
    // written.
    Lines text = lines_of(r, 5 + static_cast<int>(r.below(40)), 70, language);
    std::string body;
    for (const auto& l : text.lines) body += l + (legacy ? "\r\n" : "\n");
    write_file(file.path, legacy ? windows_1252(body) : body);
    file.words = std::move(text.words);
    files.push_back(std::move(file));
  }
  return files;
}

}  // namespace tessaly::bench
