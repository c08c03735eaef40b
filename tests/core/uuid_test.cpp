#include "core/uuid.h"

#include <gtest/gtest.h>

#include <string>

#include "core/library_layout.h"
#include "core/random.h"

namespace tessaly {
namespace {

constexpr const char* kDigits = "1b4e28ba2fa111d2883f0016d3cca427";

TEST(Uuid, TextForms) {
  struct Case {
    const char* text;
    bool uuid;
    bool hyphenated;
  };
  const Case cases[] = {
      {"1b4e28ba-2fa1-11d2-883f-0016d3cca427", true, true},
      {"1B4E28BA-2FA1-11D2-883F-0016D3CCA427", true, true},
      {"1b4e28ba2fa111d2883f0016d3cca427", true, false},
      {"1B4E28BA2FA111D2883F0016D3CCA427", true, false},
      {"{1b4e28ba-2fa1-11d2-883f-0016d3cca427}", true, false},
      {"urn:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427", true, false},
      {"", false, false},
      {"abc", false, false},
      {"1b4e28ba-2fa1-11d2-883f-0016d3cca42g", false, false},   // not a hex digit
      {"1b4e28ba-2fa1-11d2-883f0-016d3cca427", false, false},   // a hyphen out of place
      {"1b4e28ba-2fa1-11d2-883f-0016d3cca4270", false, false},  // one digit too many
      {" 1b4e28ba-2fa1-11d2-883f-0016d3cca427", false, false},
      {"{1b4e28ba2fa111d2883f0016d3cca427}", false, false},  // braces hold the hyphenated form only
      {"{1b4e28ba-2fa1-11d2-883f-0016d3cca427)", false, false},
      {"urn:uuid:1b4e28ba2fa111d2883f0016d3cca427", false, false},
      {"urx:uuid:1b4e28ba-2fa1-11d2-883f-0016d3cca427", false, false},
      {"1b4e28ba-2fa1-11d2-883f-0016d3cca427xxxxxxxxx", false, false},  // the URN's length, no URN
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parses_as_uuid(c.text), c.uuid) << c.text;
    EXPECT_EQ(is_hyphenated_uuid(c.text), c.hyphenated) << c.text;
    // Every form of one UUID has the same digits; a text that is none has none.
    EXPECT_EQ(uuid_digits(c.text), c.uuid ? kDigits : "") << c.text;
  }
}

TEST(Uuid, NewIdsAreHyphenatedLowerCaseVersion4) {
  for (int i = 0; i < 50; ++i) {
    const std::string id = new_uuid();
    ASSERT_TRUE(is_hyphenated_uuid(id)) << id;
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    std::string digits = id;
    std::erase(digits, '-');
    EXPECT_EQ(uuid_digits(id), digits);
  }
}

TEST(Uuid, StoredFileNames) {
  const std::string id = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  struct Case {
    std::string name;
    bool stored;
  };
  const Case cases[] = {
      {id, true},
      {id + ".pdf", true},
      {"1B4E28BA-2FA1-11D2-883F-0016D3CCA427.jpg", true},
      {id + ".pdf.partial", false},  // a sibling import leaves, not a stored file
      {id + ".tar.gz", false},
      {id + "x", false},
      {id + ".a/b", false},
      {std::string(kDigits) + ".pdf", false},  // stored files carry the hyphenated form
      {"{" + id + "}.pdf", false},
      {"notes.pdf", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(layout::is_stored_file_name(c.name), c.stored) << c.name;
}

}  // namespace
}  // namespace tessaly
