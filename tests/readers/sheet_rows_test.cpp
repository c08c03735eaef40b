// From a sheet's cells to the rows of the answer: the range, empty rows and
// cells, the row cap, repeats, the answer's budget and cells out of order.
#include <gtest/gtest.h>

#include "readers/workbooks/sheet_rows.h"

namespace tessaly {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Cells given in the order listed; counts what each walk visits.
class ListedCells final : public SheetCells {
 public:
  struct Entry {
    std::uint64_t row, column;
    std::string text;
    std::uint64_t columns = 1, rows = 1;
  };
  std::vector<Entry> entries;
  bool damaged = false;
  mutable std::vector<std::size_t> visits;         // per walk
  mutable std::vector<std::size_t> valued_visits;  // those made while values were wanted

  ListedCells& add(std::uint64_t row, std::uint64_t column, std::string text, std::uint64_t columns = 1,
                   std::uint64_t rows = 1) {
    entries.push_back({row, column, std::move(text), columns, rows});
    return *this;
  }

  ReadResult<void> walk(CellVisitor& visitor) const override {
    if (damaged) return std::unexpected(ReadFailure::damaged);
    visits.push_back(0);
    valued_visits.push_back(0);
    for (const auto& e : entries) {
      ++visits.back();
      if (visitor.wants_values()) ++valued_visits.back();
      Cell cell{.kind = CellKind::text, .text = e.text};
      if (!visitor.visit(e.row, e.column, cell, e.columns, e.rows)) break;
    }
    return {};
  }
};

SheetRows rows_of(const ListedCells& cells, AnswerBudget& budget) {
  auto rows = sheet_rows(cells, budget);
  EXPECT_TRUE(rows.has_value());
  return rows ? std::move(*rows) : SheetRows{};
}

SheetRows rows_of(const ListedCells& cells) {
  AnswerBudget budget;
  return rows_of(cells, budget);
}

TEST(SheetRows, RangeAndEmptyCells) {
  ListedCells cells;
  // Nothing in column A; row 2 (index 1) holds only spaces; rows 3 and 4 are missing.
  cells.add(0, 1, "a").add(0, 3, "b").add(0, 4, " ").add(1, 2, "  ").add(4, 2, "c").add(5, 5, "\u00a0").add(6, 1, "d");
  auto sheet = rows_of(cells);
  EXPECT_EQ(sheet.rows, (Rows{{"a", "", "b"}, {"", "c"}, {"d"}}));
  EXPECT_FALSE(sheet.cut);

  EXPECT_TRUE(rows_of(ListedCells{}).rows.empty());
  EXPECT_TRUE(rows_of(ListedCells().add(3, 3, " ")).rows.empty());
}

TEST(SheetRows, RowCapCountsOnlyKeptRows) {
  for (std::uint64_t extra : {0, 1}) {
    ListedCells cells;
    for (std::uint64_t r = 0; r < kSheetRowCap; ++r) {
      cells.add(2 * r, 0, "row " + std::to_string(r));
      cells.add(2 * r + 1, 0, " ");  // empty rows between do not count
    }
    if (extra) cells.add(1'000'000, 7, "one more, far below");
    auto sheet = rows_of(cells);
    ASSERT_EQ(sheet.rows.size(), kSheetRowCap);
    EXPECT_EQ(sheet.rows.back(), (std::vector<std::string>{"row 1999"}));
    EXPECT_EQ(sheet.cut, extra == 1);
  }

  // One walk: values are read up to the first row past the cap (a row is
  // known to be whole when the next one begins), and the rest is walked for
  // its places only (a cell further left widens the range).
  ListedCells long_sheet;
  for (std::uint64_t r = 0; r < 3 * kSheetRowCap; ++r) long_sheet.add(r, 1, "x");
  long_sheet.add(3 * kSheetRowCap, 0, "left");
  auto sheet = rows_of(long_sheet);
  EXPECT_TRUE(sheet.cut);
  EXPECT_EQ(sheet.rows.front(), (std::vector<std::string>{"", "x"}));
  EXPECT_EQ(long_sheet.visits, std::vector<std::size_t>{3 * kSheetRowCap + 1});
  EXPECT_EQ(long_sheet.valued_visits, std::vector<std::size_t>{kSheetRowCap + 2});
}

TEST(SheetRows, RepeatedRowsAndColumns) {
  // A row of three equal cells repeated a million times, under a row of
  // spaces repeated as often.
  ListedCells cells;
  cells.add(0, 0, " ", 5, 1'000'000).add(1'000'000, 1, "v", 3, 1'000'000);
  auto sheet = rows_of(cells);
  ASSERT_EQ(sheet.rows.size(), kSheetRowCap);
  EXPECT_EQ(sheet.rows.front(), (std::vector<std::string>{"", "v", "v", "v"}));
  EXPECT_TRUE(sheet.cut);

  ListedCells two;
  two.add(0, 0, "a", 1, 2).add(0, 2, "b", 1, 2).add(2, 1, "c");
  EXPECT_EQ(rows_of(two).rows, (Rows{{"a", "", "b"}, {"a", "", "b"}, {"", "c"}}));
}

TEST(SheetRows, AnswerBudget) {
  // 16,384 cells a row: the 245th row would pass 4,000,000 cells.
  ListedCells wide;
  wide.add(0, 0, "1", kGridColumns, kGridRows);
  AnswerBudget budget;
  auto sheet = rows_of(wide, budget);
  EXPECT_EQ(sheet.rows.size(), kAnswerCells / kGridColumns);
  EXPECT_TRUE(sheet.cut);
  EXPECT_TRUE(budget.spent);

  // Text: 40 MiB fits, another 30 MiB does not.
  ListedCells large;
  large.add(0, 0, std::string(40 << 20, 'a')).add(1, 0, std::string(30 << 20, 'b')).add(2, 0, "c");
  AnswerBudget text_budget;
  auto big = rows_of(large, text_budget);
  EXPECT_EQ(big.rows.size(), 1u);
  EXPECT_TRUE(big.cut);
  EXPECT_TRUE(text_budget.spent);
  EXPECT_EQ(text_budget.text_bytes_left, kAnswerTextBytes - (40 << 20));

  // The budget spans sheets: a second sheet gets what the first left.
  AnswerBudget shared;
  shared.cells_left = 5;
  EXPECT_EQ(rows_of(ListedCells().add(0, 0, "a").add(0, 2, "b"), shared).rows.size(), 1u);
  auto second = rows_of(ListedCells().add(0, 0, "a").add(1, 0, "b").add(2, 2, "c"), shared);
  EXPECT_EQ(second.rows, (Rows{{"a"}, {"b"}}));
  EXPECT_TRUE(second.cut);
  EXPECT_TRUE(shared.spent);
}

TEST(SheetRows, CellsOutOfOrder) {
  ListedCells cells;
  cells.add(2, 0, "c")
      .add(0, 1, "b")
      .add(0, 0, "a")
      .add(1, 0, "first")
      .add(1, 0, "second")
      .add(2, 1, "x")
      .add(2, 1, " ");
  EXPECT_EQ(rows_of(cells).rows, (Rows{{"a", "b"}, {"second"}, {"c"}}));

  // Repeats can only come in order; out of order they are damage.
  ListedCells repeated;
  repeated.add(5, 0, "a", 2, 1).add(0, 0, "b");
  AnswerBudget budget;
  EXPECT_FALSE(sheet_rows(repeated, budget).has_value());
}

TEST(SheetRows, DamagedWalk) {
  ListedCells cells;
  cells.add(0, 0, "a");
  cells.damaged = true;
  AnswerBudget budget;
  EXPECT_EQ(sheet_rows(cells, budget).error(), ReadFailure::damaged);
}

}  // namespace
}  // namespace tessaly
