#include "readers/sheet_rows.h"

#include <algorithm>
#include <limits>

namespace tessaly {

namespace {

// First walk: the range, and whether the cells come row by row, left to
// right, so the second walk can build rows as it goes.
class RangeFinder final : public CellVisitor {
 public:
  bool any = false;
  bool in_order = true;
  bool repeats = false;
  std::uint64_t first_column = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t last_column = 0;

  bool visit(std::uint64_t row, std::uint64_t column, const Cell&, std::uint64_t columns,
             std::uint64_t rows) override {
    if (columns == 0 || rows == 0) return true;
    any = true;
    repeats |= columns > 1 || rows > 1;
    first_column = std::min(first_column, column);
    last_column = std::max(last_column, column + columns - 1);
    if (!started_ || row != row_) {
      if (started_ && row < row_ + rows_) in_order = false;
      started_ = true;
      row_ = row;
      rows_ = rows;
      next_column_ = 0;
    } else if (rows != rows_) {
      in_order = false;
    }
    if (column < next_column_) in_order = false;
    next_column_ = column + columns;
    return true;
  }

 private:
  bool started_ = false;
  std::uint64_t row_ = 0, rows_ = 0, next_column_ = 0;
};

// Builds one row at a time and keeps it, as often as it repeats, while the
// row cap and the answer's budget allow.
class RowBuilder {
 public:
  RowBuilder(std::uint64_t first_column, std::uint64_t width, AnswerBudget& budget, SheetRows& out)
      : first_column_(first_column), width_(width), budget_(budget), out_(out) {}

  bool stopped() const { return stopped_; }

  // Closes the row before, if any; false once the sheet must stop.
  bool start(std::uint64_t row, std::uint64_t repeats) {
    if (open_ && row == row_) return true;
    if (!finish()) return false;
    open_ = true;
    row_ = row;
    repeats_ = repeats;
    return true;
  }

  void put(std::uint64_t column, std::string text, std::uint64_t columns) {
    if (text.empty() || over_budget_) return;
    const std::uint64_t at = column - first_column_;
    const std::uint64_t count = std::min(columns, width_ - at);
    const std::uint64_t end = at + count;
    if (end > budget_.cells_left || text.size() > (budget_.text_bytes_left - bytes_) / count) {
      over_budget_ = true;
      return;
    }
    if (texts_.size() < end) texts_.resize(end);
    bytes_ += text.size() * count;
    for (std::uint64_t i = at; i + 1 < end; ++i) texts_[i] = text;
    texts_[end - 1] = std::move(text);
  }

  // Keeps the open row; false once the sheet must stop.
  bool finish() {
    if (!open_ || stopped_) return !stopped_;
    open_ = false;
    const bool empty = texts_.empty() && !over_budget_;
    for (std::uint64_t copy = 0; !empty && copy < repeats_; ++copy) {
      if (out_.rows.size() == kSheetRowCap) return stop(false);
      if (over_budget_ || texts_.size() > budget_.cells_left || bytes_ > budget_.text_bytes_left) return stop(true);
      budget_.cells_left -= texts_.size();
      budget_.text_bytes_left -= bytes_;
      if (copy + 1 == repeats_) out_.rows.push_back(std::move(texts_));
      else out_.rows.push_back(texts_);
    }
    texts_.clear();
    bytes_ = 0;
    return true;
  }

 private:
  bool stop(bool budget_spent) {
    out_.cut = true;
    budget_.spent |= budget_spent;
    stopped_ = true;
    return false;
  }

  const std::uint64_t first_column_, width_;
  AnswerBudget& budget_;
  SheetRows& out_;
  bool open_ = false, stopped_ = false, over_budget_ = false;
  std::uint64_t row_ = 0, repeats_ = 1, bytes_ = 0;
  std::vector<std::string> texts_;
};

class InOrderRows final : public CellVisitor {
 public:
  explicit InOrderRows(RowBuilder& rows) : rows_(rows) {}
  bool visit(std::uint64_t row, std::uint64_t column, const Cell& cell, std::uint64_t columns,
             std::uint64_t repeats) override {
    if (!rows_.start(row, repeats)) return false;
    rows_.put(column, cell_text(cell), columns);
    return true;
  }

 private:
  RowBuilder& rows_;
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

}  // namespace

ReadResult<SheetRows> sheet_rows(const SheetCells& cells, AnswerBudget& budget) {
  RangeFinder range;
  if (auto walked = cells.walk(range); !walked) return std::unexpected(walked.error());
  SheetRows out;
  if (!range.any) return out;
  RowBuilder rows(range.first_column, range.last_column - range.first_column + 1, budget, out);

  if (range.in_order) {
    InOrderRows visitor(rows);
    if (auto walked = cells.walk(visitor); !walked) return std::unexpected(walked.error());
    rows.finish();
    return out;
  }

  // Only formats that place every cell themselves can be out of order, and
  // they never repeat a cell.
  if (range.repeats) return std::unexpected(ReadFailure::damaged);
  Gathered gathered;
  if (auto walked = cells.walk(gathered); !walked) return std::unexpected(walked.error());
  auto& placed = gathered.cells;
  std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.row, a.column, a.order) < std::tie(b.row, b.column, b.order);
  });
  for (std::size_t i = 0; i < placed.size(); ++i) {
    auto& cell = placed[i];
    bool overwritten = i + 1 < placed.size() && placed[i + 1].row == cell.row && placed[i + 1].column == cell.column;
    if (overwritten) continue;
    if (!rows.start(cell.row, 1)) return out;
    rows.put(cell.column, std::move(cell.text), 1);
  }
  rows.finish();
  return out;
}

}  // namespace tessaly
