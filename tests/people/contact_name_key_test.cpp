#include <gtest/gtest.h>

#include "people/contact_names.h"

namespace tessaly {
namespace {

TEST(ContactNameKey, Cases) {
  struct Case {
    const char* name;
    const char* key;
  };
  const Case cases[] = {
      {"Smith, John", "john smith"},
      {"JOHN SMITH.", "john smith"},
      {"O'Brien", "brien o"},
      {"Dr. Anna-Maria Weiß", "anna dr maria weiß"},
      {"Émile Zola", "zola émile"},  // z (0x7A) before the first byte of é (0xC3)
      {"Smith Smith", "smith smith"},
      // A capital sigma at the end of a word is the final sigma, elsewhere the small one.
      {"ΟΔΟΣ ΣΑΣ", "οδος σας"},
      {"ΣΟΦΙΑ", "σοφια"},
      // İ lower-cases to i and a combining dot, which is not Alphabetic: it cuts the word.
      {"İstanbul", "i stanbul"},
      // A combining mark without the Alphabetic property separates; the precomposed letter does not.
      {"Zoe\u0308", "zoe"},
      {"Zo\u00eb", "zo\u00eb"},
      // Decimal digits of any script, letter numbers and other numbers are word characters.
      {"Flat \u00bd B\u00b2 \u216b", "b\u00b2 flat \u00bd \u217b"},
      {"Room \u0663\u0664", "room \u0663\u0664"},
      {"  \t", ""},
      {"\u2014 !? \u2014", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(contact_name_key(c.name), c.key) << c.name;
}

}  // namespace
}  // namespace tessaly
