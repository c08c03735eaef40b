// Edit texts against the Edit they decode to, or the exact text of the
// first fault.
#include <gtest/gtest.h>

#include "cloud/cloud_edit.h"

namespace tessaly {
namespace {

// Runs both stages. A read failure is prefixed with "read: " so a test can tell it apart, while a
// decode failure comes back unchanged.
Result<Edit> decode_text(std::string_view text) {
  auto opened = read_opened_edit({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!opened) return fail("read: " + opened.error());
  return decode_edit(opened->value);
}

// The one-time number every opened edit needs: sixteen characters under "n". The trailing comma
// lets further members follow.
constexpr const char* kN = R"("n":"0123456789abcdef",)";

// For example, with_n(R"("id":"d")") gives {"n":"0123456789abcdef","id":"d"}.
std::string with_n(const std::string& members) { return "{" + std::string(kN) + members + "}"; }

TEST(Edit, DecodesEachVariantFromItsMembers) {
  struct Case {
    const char* name;
    std::string members;
    Edit expected;
  };
  // Both a null value and an absent one decode to nullopt, and unknown members such as "note" are
  // ignored. When a member repeats, the later one wins: title "T" then "Last" keeps "Last", and
  // page -2 then 3 keeps 3 with no error about -2.
  const Case cases[] = {
      {"settle_fact with a value", R"("op":"settle_fact","factId":"f","status":"approved","value":"9")",
       edit::SettleFact{"f", "approved", "9"}},
      {"null value is none", R"("op":"settle_fact","factId":"f","status":"pending","value":null)",
       edit::SettleFact{"f", "pending", std::nullopt}},
      {"absent value is none; extra members ignored", R"("op":"settle_fact","factId":"f","status":"","note":1)",
       edit::SettleFact{"f", "", std::nullopt}},
      {"rename_document", R"("op":"rename_document","id":"d","title":"")", edit::RenameDocument{"d", ""}},
      {"file_document", R"("op":"file_document","id":"d","area":"Home","name":"Rent")",
       edit::FileDocument{"d", "Home", "Rent"}},
      {"rename_folder", R"("op":"rename_folder","area":"Work","from":"Taxes","to":"Tax")",
       edit::RenameFolder{"Work", "Taxes", "Tax"}},
      {"remove_document", R"("op":"remove_document","id":"d")", edit::RemoveDocument{"d"}},
      {"import", R"("op":"import","id":"d","fileName":"a.pdf")", edit::Import{"d", "a.pdf"}},
      {"reading, a member named twice keeps its last value",
       R"("op":"reading","id":"d","method":"ocr","pages":["one","",""],"title":"T","docType":"x","area":"A",)"
       R"("folder":"F","title":"Last","facts":[{"label":"L","value":"V","page":-2,"id":"i","page":3},)"
       R"({"label":"M","value":"W"}])",
       edit::Reading{"d",
                     "ocr",
                     {"one", "", ""},
                     "Last",
                     "x",
                     "A",
                     "F",
                     {NewFact{"i", "L", "V", 3}, NewFact{std::nullopt, "M", "W", std::nullopt}}}},
      {"reading with no pages or facts",
       R"("op":"reading","id":"d","method":"pdf","pages":[],"title":"T","docType":"x","area":"A","folder":"F",)"
       R"("facts":[])",
       edit::Reading{"d", "pdf", {}, "T", "x", "A", "F", {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_text(with_n(c.members));
    ASSERT_TRUE(decoded) << decoded.error();
    // Compares the whole Edit, variant and every field, with its own ==.
    EXPECT_TRUE(*decoded == c.expected);
  }
}

// Each text must fail, and the message must equal the expected one exactly.
TEST(Edit, ReportsTheFirstFaultInTheReadersWords) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Every member a reading needs except pages and docType, ending in "facts":[]. Cutting the last
  // two characters leaves "facts": open, so a facts array can be spliced in before pages and
  // docType are appended.
  const std::string reading = R"("op":"reading","id":"d","method":"m","title":"T","area":"A","folder":"F","facts":[])";
  // Op names are matched exactly, so "Reading" is unknown and the message lists all seven
  // variants. A fact's page must be a whole number of at least 1: 3.5 fails on type, while 0 and
  // -5 fail on value.
  const Case cases[] = {
      {with_n(R"("id":"d")"), "missing field `op`"},
      {with_n(R"("op":3,"id":5)"), "invalid type: integer `3`, expected variant identifier"},
      {with_n(R"("op":null)"), "invalid type: null, expected variant identifier"},
      {with_n(R"("op":"Reading","id":5)"),
       "unknown variant `Reading`, expected one of `settle_fact`, `rename_document`, `file_document`, "
       "`rename_folder`, `remove_document`, `import`, `reading`"},
      {with_n(R"("op":"settle_fact")"), "missing field `factId`"},
      {with_n(R"("op":"settle_fact","factId":"f","status":"s","value":7)"),
       "invalid type: integer `7`, expected a string"},
      {with_n(R"("op":"rename_document","title":5)"), "invalid type: integer `5`, expected a string"},
      {with_n(R"("op":"rename_document","id":null,"title":"t")"), "invalid type: null, expected a string"},
      {with_n(reading + R"(,"pages":[],"doctype":"x")"), "missing field `docType`"},
      {with_n(reading + R"(,"pages":["a",5],"docType":"x")"), "invalid type: integer `5`, expected a string"},
      {with_n(reading + R"(,"pages":"a","docType":"x")"), "invalid type: string \"a\", expected a sequence"},
      {with_n(R"("op":"reading","facts":{})"), "invalid type: map, expected a sequence"},
      {with_n(reading.substr(0, reading.size() - 2) + R"([{"label":"L","value":"V","page":3.5}],"pages":[],)"
                                                      R"("docType":"x")"),
       "invalid type: floating point `3.5`, expected i64"},
      {with_n(reading.substr(0, reading.size() - 2) + R"([{"label":"L"}],"pages":[],"docType":"x")"),
       "missing field `value`"},
      {with_n(reading.substr(0, reading.size() - 2) +
              R"([{"label":"L","value":"V","page":1},{"label":"M","value":"W","page":-5}],"pages":[],"docType":"x")"),
       "invalid value: integer `-5`, expected a page number of at least 1"},
      {with_n(reading.substr(0, reading.size() - 2) + R"([{"label":"L","value":"V","page":0}],"pages":[],)"
                                                      R"("docType":"x")"),
       "invalid value: integer `0`, expected a page number of at least 1"},
      // A page below 1 is told after a missing member.
      {with_n(reading.substr(0, reading.size() - 2) + R"([{"label":"L","value":"V","page":-5}],"pages":[])"),
       "missing field `docType`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = decode_text(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.error);
  }
}

// Reads the opened bytes alone, without decoding an op. An empty expected error means the text is
// accepted.
TEST(Edit, OpenedBytesNeedJsonAndAOneTimeNumber) {
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  const std::string no_number = "A change without its one-time number.";
  // The number's length is counted in bytes: eight two-byte characters pass, fifteen ASCII
  // characters fail. A number, an array, a bare string or an object without "n" all get the same
  // refusal. Text that does not parse gets "Unknown change: " instead: empty, cut short, trailing
  // text, a byte that isn't UTF-8, a number out of range, or nesting 200 deep.
  const Case cases[] = {
      {R"({"n":"0123456789abcdef"})", ""},
      {"{\"n\":\"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\"}", ""},  // eight two-byte characters
      {R"({"n":"0123456789abcde"})", no_number},
      {R"({"n":1234567890123456789})", no_number},
      {R"({"op":"import"})", no_number},
      {R"(["0123456789abcdef"])", no_number},
      {"\"0123456789abcdef\"", no_number},
      {"", "Unknown change: "},
      {"{\"n\":", "Unknown change: "},
      {R"({"n":"0123456789abcdef"} x)", "Unknown change: "},
      {"{\"n\":\"0123456789abcde\xff\"}", "Unknown change: "},
      {R"({"n":"0123456789abcdef","x":1e400})", "Unknown change: "},
      {std::string(200, '[') + std::string(200, ']'), "Unknown change: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto opened = read_opened_edit({reinterpret_cast<const std::uint8_t*>(c.text.data()), c.text.size()});
    if (c.error.empty()) {
      ASSERT_TRUE(opened) << opened.error();
      // The accepted number is kept as sixteen bytes.
      EXPECT_EQ(opened->nonce.size(), 16u);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_TRUE(opened.error().text.starts_with(c.error)) << opened.error();
      // A parse failure must carry the reader's own message after the prefix, so it is longer than
      // the prefix alone.
      if (c.error != no_number) EXPECT_GT(opened.error().text.size(), c.error.size()) << "the reader's message follows";
    }
  }
}

}  // namespace
}  // namespace tessaly
