#include "readers/sheet_rows.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <tuple>

namespace tessaly {

namespace {

// A kept row as it was read: its texts from its own first cell with a text
// on. Where the sheet's range begins is known only once the whole sheet has
// been walked, so the empty texts before that cell are added at the end.
struct KeptRow {
  std::uint64_t first = 0;    // column of texts[0]
  std::uint64_t repeats = 1;  // how often it is kept (repeated rows)
  std::uint64_t bytes = 0;
  std::vector<std::string> texts;
};

// One walk over a sheet: the range of the cells with a value, whether they
// came row by row and left to right, and the texts of the rows that may be
// kept. Once the row cap is passed only places matter, so the reader may
// skip reading values from then on.
class RowCollector final : public CellVisitor {
 public:
  explicit RowCollector(const AnswerBudget& budget) : budget_(budget) {}

  bool any = false;
  bool in_order = true;
  bool repeats = false;
  std::uint64_t first_column = std::numeric_limits<std::uint64_t>::max();
  std::vector<KeptRow> kept;
  bool cut = false;             // more non-empty rows than the cap
  bool budget_reached = false;  // a row past the answer's budget stopped the collection

  bool wants_values() const override { return phase_ != Phase::places; }

  bool visit(std::uint64_t row, std::uint64_t column, const Cell& cell, std::uint64_t columns,
             std::uint64_t rows) override {
    if (columns == 0 || rows == 0) return true;
    note_place(row, column, columns, rows);
    if (phase_ == Phase::places) return true;
    if (!open_ || row != row_) {
      finish();
      if (phase_ == Phase::places) return true;
      open_ = true;
      row_ = row;
      current_.repeats = rows;
      // Rows of a sheet tend to be alike: room for as many texts as the last.
      current_.texts.reserve(last_width_);
    }
    put(column, cell_text(cell), columns);
    return true;
  }

  // Closes the last row; call once after the walk.
  void finish() {
    if (!open_) return;
    open_ = false;
    KeptRow row = std::move(current_);
    current_ = KeptRow{};
    const bool over = over_budget_;
    over_budget_ = false;
    if (row.texts.empty() && !over) return;  // empty: neither kept nor counted
    last_width_ = row.texts.size();
    // A narrow row after a wide one keeps no room it does not use.
    if (row.texts.capacity() > 2 * row.texts.size() + 16) row.texts.shrink_to_fit();
    if (phase_ == Phase::one_more) {
      cut = true;
      phase_ = Phase::places;
      return;
    }
    if (over) {
      budget_reached = true;
      phase_ = Phase::places;
      return;
    }
    const std::uint64_t room = kSheetRowCap - kept_rows_;
    const std::uint64_t copies = std::min(row.repeats, room);
    kept_rows_ += copies;
    cells_at_least_ += copies * row.texts.size();
    bytes_ += copies * row.bytes;
    if (row.repeats > room) cut = true;
    row.repeats = copies;
    kept.push_back(std::move(row));
    if (cut) phase_ = Phase::places;
    else if (kept_rows_ == kSheetRowCap) phase_ = Phase::one_more;
  }

 private:
  enum class Phase {
    rows,      // collecting rows
    one_more,  // the cap is reached: is there another non-empty row?
    places,    // only the range is left to find
  };

  void note_place(std::uint64_t row, std::uint64_t column, std::uint64_t columns, std::uint64_t rows) {
    any = true;
    repeats |= columns > 1 || rows > 1;
    first_column = std::min(first_column, column);
    if (!started_ || row != place_row_) {
      if (started_ && row < place_row_ + place_rows_) in_order = false;
      started_ = true;
      place_row_ = row;
      place_rows_ = rows;
      next_column_ = 0;
    } else if (rows != place_rows_) {
      in_order = false;
    }
    if (column < next_column_) in_order = false;
    next_column_ = column + columns;
    // Out of order, the rows are gathered and sorted instead (sheet_rows).
    if (!in_order) phase_ = Phase::places;
  }

  // The budget is checked as the texts come, so a huge row is never built:
  // with its texts from its own first cell, a row has at least as many
  // cells as it will have in the answer.
  void put(std::uint64_t column, std::string text, std::uint64_t columns) {
    if (text.empty() || over_budget_) return;
    auto& row = current_;
    if (row.texts.empty()) row.first = column;
    const std::uint64_t at = column - row.first;
    const std::uint64_t end = at + columns;
    const std::uint64_t cells_left = budget_.cells_left - std::min(budget_.cells_left, cells_at_least_);
    const std::uint64_t bytes_left = budget_.text_bytes_left - std::min(budget_.text_bytes_left, bytes_);
    if (end > cells_left || text.size() > (bytes_left - std::min(bytes_left, row.bytes)) / columns) {
      // Past the budget even once: the sheet is cut at this row.
      over_budget_ = true;
      return;
    }
    row.bytes += text.size() * columns;
    if (at == row.texts.size() && columns == 1) {  // the next cell, as most are
      row.texts.push_back(std::move(text));
      return;
    }
    if (row.texts.size() < end) row.texts.resize(end);
    for (std::uint64_t i = at; i + 1 < end; ++i) row.texts[i] = text;
    row.texts[end - 1] = std::move(text);
  }

  const AnswerBudget& budget_;
  Phase phase_ = Phase::rows;
  // The row being read.
  bool open_ = false, over_budget_ = false;
  std::uint64_t row_ = 0;
  KeptRow current_;
  // Totals of the kept rows.
  std::uint64_t kept_rows_ = 0, cells_at_least_ = 0, bytes_ = 0, last_width_ = 0;
  // The order of places.
  bool started_ = false;
  std::uint64_t place_row_ = 0, place_rows_ = 0, next_column_ = 0;
};

// Cells of a file that lists them out of order: gathered, then sorted by
// place; of two cells in one place the later in the file wins.
class Gathered final : public CellVisitor {
 public:
  struct Placed {
    std::uint64_t row, column, order;
    std::string text;
  };
  std::vector<Placed> cells;

  bool visit(std::uint64_t row, std::uint64_t column, const Cell& cell, std::uint64_t, std::uint64_t) override {
    cells.push_back({row, column, cells.size(), cell_text(cell)});
    return true;
  }
};

// The kept rows with the empty texts before their first text, within the
// answer's budget.
SheetRows answer_rows(RowCollector& collected, AnswerBudget& budget) {
  SheetRows out;
  out.cut = collected.cut;
  for (KeptRow& row : collected.kept) {
    const std::uint64_t before = row.first - collected.first_column;
    const std::uint64_t cells = before + row.texts.size();
    for (std::uint64_t copy = 0; copy < row.repeats; ++copy) {
      if (cells > budget.cells_left || row.bytes > budget.text_bytes_left) {
        out.cut = true;
        budget.spent = true;
        return out;
      }
      budget.cells_left -= cells;
      budget.text_bytes_left -= row.bytes;
      const bool last = copy + 1 == row.repeats;
      if (before == 0 && last) {
        out.rows.push_back(std::move(row.texts));
        continue;
      }
      std::vector<std::string> texts;
      texts.reserve(cells);
      texts.resize(before);
      if (last) {
        std::move(row.texts.begin(), row.texts.end(), std::back_inserter(texts));
      } else {
        texts.insert(texts.end(), row.texts.begin(), row.texts.end());
      }
      out.rows.push_back(std::move(texts));
    }
  }
  if (collected.budget_reached) {
    out.cut = true;
    budget.spent = true;
  }
  return out;
}

}  // namespace

ReadResult<SheetRows> sheet_rows(const SheetCells& cells, AnswerBudget& budget) {
  RowCollector collected(budget);
  if (auto walked = cells.walk(collected); !walked) return std::unexpected(walked.error());
  collected.finish();
  if (!collected.any) return SheetRows{};
  if (collected.in_order) return answer_rows(collected, budget);

  // Only formats that place every cell themselves can be out of order, and
  // they never repeat a cell.
  if (collected.repeats) return std::unexpected(ReadFailure::damaged);
  Gathered gathered;
  if (auto walked = cells.walk(gathered); !walked) return std::unexpected(walked.error());
  auto& placed = gathered.cells;
  std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.row, a.column, a.order) < std::tie(b.row, b.column, b.order);
  });
  RowCollector sorted(budget);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const auto& cell = placed[i];
    bool overwritten = i + 1 < placed.size() && placed[i + 1].row == cell.row && placed[i + 1].column == cell.column;
    if (overwritten) continue;
    sorted.visit(cell.row, cell.column, Cell{.kind = CellKind::text, .text = cell.text}, 1, 1);
  }
  sorted.finish();
  return answer_rows(sorted, budget);
}

}  // namespace tessaly
