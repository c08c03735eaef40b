// The overview's lists fitted to a size: long texts cut, rows left out from
// the ends of the longer lists.
#include "core/rows_fit.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly {
namespace {

using json = nlohmann::json;

// Each é is two bytes in UTF-8, so n of them are n characters but 2n bytes.
std::string eacutes(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\u00e9";
  return out;
}

TEST(RowsFit, TextsPastTheirCharactersAreCutWithAnEllipsis) {
  json lists = {{"events",
                 {{{"title", eacutes(10)}, {"notes", eacutes(11)}, {"page", 7}, {"nested", {"a", "b"}}},
                  {{"title", std::string(40, 'x')}, {"notes", nullptr}}}},
                {"names", {"short", std::string(12, 'y')}},
                {"notice", std::string(50, 'z')}};
  // Texts are limited to 10 characters and the budget is 1 MiB, so only cutting happens here and
  // no rows are left out.
  auto fit = fit_rows(lists, 10, 1 << 20);
  // Three values are cut: notes at 11 é, the title of 40 x, and the name of 12 y; the title of
  // exactly 10 é, the number, the null and the nested array stay as they were.
  EXPECT_EQ(fit.values_cut, 3u);
  EXPECT_TRUE(fit.left_out.empty());
  EXPECT_EQ(lists["events"][0]["title"], eacutes(10)) << "ten characters in twenty bytes fit";
  // A cut text keeps 9 characters and adds the ellipsis, 10 characters in all.
  EXPECT_EQ(lists["events"][0]["notes"], eacutes(9) + "\u2026");
  EXPECT_EQ(lists["events"][0]["page"], 7);
  EXPECT_EQ(lists["events"][1]["title"], std::string(9, 'x') + "\u2026");
  EXPECT_EQ(lists["names"][1], std::string(9, 'y') + "\u2026");
  EXPECT_EQ(lists["notice"], std::string(50, 'z')) << "only lists are fitted";
  EXPECT_EQ(fit_notice(fit, 10, 1 << 20),
            "3 values were too long to give whole: each shows its first 9 characters and ends with \u2026.");
}

TEST(RowsFit, RowsAreLeftOutFromTheEndsOfTheLongerListsOnly) {
  json row = {{"title", std::string(88, 'r')}};  // 101 bytes with its comma
  json lists = {{"documents", json::array()}, {"facts", json::array()}, {"events", json::array()}};
  for (int i = 0; i < 100; ++i) lists["documents"].push_back(row);
  for (int i = 0; i < 3; ++i) lists["facts"].push_back(row);
  for (int i = 0; i < 30; ++i) lists["events"].push_back(row);
  lists["documents"][0]["title"] = "first";
  // 3,030 bytes: the facts keep all theirs (303), the others share the rest.
  auto fit = fit_rows(lists, 1000, 3030);
  EXPECT_EQ(lists["facts"].size(), 3u);
  EXPECT_EQ(lists["events"].size(), 13u);
  EXPECT_EQ(lists["documents"].size(), 14u);
  EXPECT_EQ(lists["documents"][0]["title"], "first") << "a list keeps its first rows";
  // The whole dump may exceed the 3,030 bytes by at most 64, the space outside the rows.
  EXPECT_LE(lists.dump().size(), 3030u + 64);
  // Only events and documents lost rows; facts is not listed.
  ASSERT_EQ(fit.left_out.size(), 2u);
  // 3 << 10 is 3,072, which the notice gives as 3 KiB; 86 and 17 are the rows dropped from
  // documents and events.
  EXPECT_EQ(fit_notice(fit, 1000, 3 << 10),
            "To keep the overview within 3 KiB, 86 of the documents and 17 of the events are left out: each list "
            "keeps its first entries.");

  json small = {{"documents", {row, row}}};
  // Two rows take 202 bytes, well within 3,030, so nothing is dropped and changed() is false.
  EXPECT_FALSE(fit_rows(small, 1000, 3030).changed());
  EXPECT_EQ(small["documents"].size(), 2u);
}

}  // namespace
}  // namespace tessaly
