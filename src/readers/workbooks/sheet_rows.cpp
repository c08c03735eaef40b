#include "readers/workbooks/sheet_rows.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace tessaly {

namespace {

// At most this many cells of an out-of-order sheet are gathered and sorted:
// twice what one answer can hold.
constexpr std::size_t kMaxGatheredCells = 2 * kAnswerCells;

// The texts of cells, and their sizes before they are made. Trimming costs
// as much as the white space at a text's ends, so a shared text that many
// cells repeat is trimmed once, however large it is.
class CellTexts {
 public:
  std::uint64_t size_of(const Cell& cell) {
    if (auto held = this->held(cell)) return held->size();
    return cell_text(cell).size();
  }

  std::optional<std::string> text_of(const Cell& cell) {
    if (auto held = this->held(cell)) return std::string(*held);
    return cell_text(cell);
  }

  // The answer's text of a text or ISO text cell, as a view; none for the
  // other kinds.
  std::optional<std::string_view> held(const Cell& cell) {
    if (!cell.shared || cell.text.size() < kRemembered) return held_cell_text(cell);
    const Key key{cell.text.data(), cell.text.size(), cell.kind};
    auto [it, fresh] = trimmed_.try_emplace(key);
    if (fresh) it->second = held_cell_text(cell);
    return it->second;
  }

 private:
  static constexpr std::size_t kRemembered = 4096;  // shorter texts are trimmed each time

  struct Key {
    const char* data;
    std::size_t size;
    CellKind kind;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const {
      return std::hash<const void*>()(k.data) ^ (k.size * 0x9E3779B97F4A7C15ull) ^ static_cast<std::size_t>(k.kind);
    }
  };
  std::unordered_map<Key, std::optional<std::string_view>, KeyHash> trimmed_;
};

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
  RowCollector(const AnswerBudget& budget, CellTexts& texts) : budget_(budget), texts_(texts) {}

  bool any = false;
  bool in_order = true;
  bool repeats = false;
  std::uint64_t first_column = std::numeric_limits<std::uint64_t>::max();
  std::vector<KeptRow> kept;
  bool cut = false;             // more non-empty rows than the cap
  bool budget_reached = false;  // a row past the answer's budget stopped the collection

  // A row past the budget is not kept, so its other values are not needed.
  bool wants_values() const override { return phase_ != Phase::places && !over_budget_; }

  bool visit(std::uint64_t row, std::uint64_t column, const Cell& cell, std::uint64_t columns,
             std::uint64_t rows) override {
    if (columns == 0 || rows == 0) return true;
    note_place(row, column, columns, rows);
    if (phase_ == Phase::places) return true;
    open_row(row, rows);
    if (phase_ == Phase::places || over_budget_) return true;
    if (auto held = texts_.held(cell)) {
      put(
          column, held->size(), [&] { return std::optional<std::string>(*held); }, columns);
    } else {
      std::string text = cell_text(cell);
      const std::uint64_t size = text.size();
      put(
          column, size, [&] { return std::optional<std::string>(std::move(text)); }, columns);
    }
    return true;
  }

  // A cell of the sorted gathering: its place, the size of its text and how
  // to have the text.
  template <class Make>
  void place(std::uint64_t row, std::uint64_t column, std::uint64_t size, Make make) {
    note_place(row, column, 1, 1);
    if (phase_ == Phase::places) return;
    open_row(row);
    if (phase_ == Phase::places || over_budget_) return;
    put(column, size, make, 1);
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
    if (cut)
      phase_ = Phase::places;
    else if (kept_rows_ == kSheetRowCap)
      phase_ = Phase::one_more;
  }

 private:
  void open_row(std::uint64_t row, std::uint64_t rows = 1) {
    if (open_ && row == row_) return;
    finish();
    if (phase_ == Phase::places) return;
    open_ = true;
    row_ = row;
    current_.repeats = rows;
    // Rows of a sheet tend to be alike: room for as many texts as the last.
    current_.texts.reserve(last_width_);
  }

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
  // cells as it will have in the answer. A text is made only once its size
  // is known to fit, so a huge text that is not kept is never copied; none
  // from `make` (a text that cannot be had) cuts the sheet as one past the
  // budget would.
  template <class Make>
  void put(std::uint64_t column, std::uint64_t size, Make make, std::uint64_t columns) {
    if (size == 0 || over_budget_) return;
    auto& row = current_;
    if (row.texts.empty()) row.first = column;
    const std::uint64_t at = column - row.first;
    const std::uint64_t end = at + columns;
    const std::uint64_t cells_left = budget_.cells_left - std::min(budget_.cells_left, cells_at_least_);
    const std::uint64_t bytes_left = budget_.text_bytes_left - std::min(budget_.text_bytes_left, bytes_);
    std::optional<std::string> made;
    if (end > cells_left || size > (bytes_left - std::min(bytes_left, row.bytes)) / columns || !(made = make())) {
      // Past the budget even once: the sheet is cut at this row.
      over_budget_ = true;
      return;
    }
    std::string text = std::move(*made);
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
  CellTexts& texts_;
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

// Cells of a file that lists them out of order, first only their places
// and the sizes of their texts: sorted by place, of two cells in one place
// the later in the file wins. Texts are fetched in a second walk, and only
// those the answer could still keep.
class GatheredPlaces final : public CellVisitor {
 public:
  struct Placed {
    std::uint32_t row, order, size;
    std::uint16_t column;
  };
  explicit GatheredPlaces(CellTexts& texts) : texts_(texts) {}
  std::vector<Placed> cells;
  bool too_many = false;

  bool visit(std::uint64_t row, std::uint64_t column, const Cell& cell, std::uint64_t, std::uint64_t) override {
    if (cells.size() >= kMaxGatheredCells) {
      too_many = true;
      return false;
    }
    // A text past the whole budget is never kept; its size only has to say so.
    const std::uint64_t size = std::min<std::uint64_t>(texts_.size_of(cell), kAnswerTextBytes + 1);
    cells.push_back({static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(cells.size()),
                     static_cast<std::uint32_t>(size), static_cast<std::uint16_t>(column)});
    return true;
  }

 private:
  CellTexts& texts_;
};

// The texts of the cells in `wanted` (their places in the file's order,
// ascending), in that order.
class GatheredTexts final : public CellVisitor {
 public:
  GatheredTexts(CellTexts& texts, const std::vector<std::uint32_t>& wanted) : texts_(texts), wanted_(wanted) {}
  std::vector<std::string> texts;

  bool visit(std::uint64_t, std::uint64_t, const Cell& cell, std::uint64_t, std::uint64_t) override {
    if (next_ < wanted_.size() && wanted_[next_] == order_) {
      texts.push_back(texts_.text_of(cell).value_or(std::string()));
      ++next_;
    }
    ++order_;
    return next_ < wanted_.size();
  }

 private:
  CellTexts& texts_;
  const std::vector<std::uint32_t>& wanted_;
  std::size_t next_ = 0;
  std::uint32_t order_ = 0;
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
  CellTexts texts;
  RowCollector collected(budget, texts);
  if (auto walked = cells.walk(collected); !walked) return std::unexpected(walked.error());
  collected.finish();
  if (!collected.any) return SheetRows{};
  if (collected.in_order) return answer_rows(collected, budget);

  // Only formats that place every cell themselves can be out of order, and
  // they never repeat a cell.
  if (collected.repeats) return std::unexpected(ReadFailure::damaged);
  GatheredPlaces gathered(texts);
  if (auto walked = cells.walk(gathered); !walked) return std::unexpected(walked.error());
  if (gathered.too_many) return std::unexpected(ReadFailure::too_large);
  auto& placed = gathered.cells;
  std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.row, a.column, a.order) < std::tie(b.row, b.column, b.order);
  });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const bool overwritten =
        i + 1 < placed.size() && placed[i + 1].row == placed[i].row && placed[i + 1].column == placed[i].column;
    if (!overwritten) placed[kept++] = placed[i];
  }
  placed.resize(kept);

  // The texts worth fetching: those of the first rows up to the cap, while
  // the texts so far still fit the budget. A cell after them is never kept.
  std::vector<std::uint32_t> wanted;
  {
    std::uint64_t bytes = 0, count = 0, rows = 0;
    std::optional<std::uint32_t> last_row;
    for (const auto& cell : placed) {
      if (cell.size == 0) continue;
      if (cell.row != last_row) {
        if (++rows > kSheetRowCap) break;
        last_row = cell.row;
      }
      bytes += cell.size;
      if (bytes > budget.text_bytes_left || ++count > budget.cells_left) break;
      wanted.push_back(cell.order);
    }
    std::sort(wanted.begin(), wanted.end());
  }
  GatheredTexts fetched(texts, wanted);
  if (!wanted.empty()) {
    if (auto walked = cells.walk(fetched); !walked) return std::unexpected(walked.error());
  }
  // Where each wanted text landed, by its place in the file's order.
  auto text_at = [&](std::uint32_t order) -> std::optional<std::string> {
    auto it = std::lower_bound(wanted.begin(), wanted.end(), order);
    if (it == wanted.end() || *it != order) return std::nullopt;
    const auto slot = static_cast<std::size_t>(it - wanted.begin());
    if (slot >= fetched.texts.size()) return std::nullopt;
    return std::move(fetched.texts[slot]);
  };

  RowCollector sorted(budget, texts);
  for (const auto& cell : placed) {
    sorted.place(cell.row, cell.column, cell.size, [&] { return text_at(cell.order); });
  }
  sorted.finish();
  return answer_rows(sorted, budget);
}

}  // namespace tessaly
