/*
 * Fits an object of row lists in place, in two steps. First it cuts long strings. Then, if the
 * rows' compact JSON still exceeds the byte budget, it drops rows from the ends of the lists.
 * fit_rows returns counts of what it changed, and fit_notice turns those counts into sentences for
 * the reader. fit_notice needs the same max_chars and max_bytes to describe the fit correctly.
 */
#include "core/rows_fit.h"

#include <algorithm>
#include <numeric>

#include <fmt/format.h>

namespace tessaly {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

// The byte where the text's first `chars` characters end, or npos when it
// has no more characters than that. A byte that does not continue a UTF-8
// sequence starts a character.
std::size_t end_of_characters(const std::string& text, std::size_t chars) {
  // A text has at least as many bytes as characters, so one of at most chars bytes cannot have
  // more than chars characters.
  if (text.size() <= chars) return std::string::npos;
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen == chars) return i;
    ++seen;
  }
  return std::string::npos;
}

bool cut_text(nlohmann::json& value, std::size_t max_chars) {
  if (!value.is_string() || max_chars == 0) return false;
  auto& text = value.get_ref<std::string&>();
  if (end_of_characters(text, max_chars) == std::string::npos) return false;
  // Example: "abcdef" with max_chars 4 keeps "abc" and adds the ellipsis, giving exactly 4
  // characters. Cutting at a character start keeps UTF-8 sequences whole.
  text.resize(end_of_characters(text, max_chars - 1));
  text += kEllipsis;
  return true;
}

struct List {
  std::string name;
  nlohmann::json* rows;
  std::vector<std::size_t> sizes;  // each row's JSON text and its comma
  std::size_t total = 0;
};

}  // namespace

RowsFit fit_rows(nlohmann::json& lists, std::size_t max_chars, std::size_t max_bytes) {
  RowsFit out;
  if (!lists.is_object()) return out;
  std::vector<List> found;
  for (auto& [name, rows] : lists.items()) {
    if (!rows.is_array()) continue;
    List list{name, &rows, {}, 0};
    for (auto& row : rows) {
      if (row.is_object()) {
        // Only strings that are the row itself or one of its direct members are cut; nested arrays
        // and objects are left as they are.
        for (auto& member : row) out.values_cut += cut_text(member, max_chars);
      } else {
        out.values_cut += cut_text(row, max_chars);
      }
      // Sizes are taken after cutting. Replace means ill-formed UTF-8 is written with replacements
      // instead of throwing. The +1 counts the comma between rows.
      list.sizes.push_back(row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() + 1);
      list.total += list.sizes.back();
    }
    found.push_back(std::move(list));
  }
  const std::size_t total = std::accumulate(found.begin(), found.end(), std::size_t{0},
                                            [](std::size_t n, const List& l) { return n + l.total; });
  // The budget covers only rows and their commas, not brackets or list names. When everything
  // fits, no row is dropped.
  if (total <= max_bytes) return out;

  // The smaller lists first: each takes at most its share of what is left.
  std::vector<List*> order;
  for (auto& list : found) order.push_back(&list);
  // Stable, so lists of equal size keep the object's order.
  std::stable_sort(order.begin(), order.end(), [](const List* a, const List* b) { return a->total < b->total; });
  std::size_t left = max_bytes;
  std::vector<std::size_t> kept(found.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    List& list = *order[i];
    const std::size_t share = left / (order.size() - i);
    // Example: max_bytes 900 and lists of 100, 500 and 800 bytes. The first list gets a share of
    // 300 and keeps all its rows, leaving 800. The second gets 400, the third what remains. Rows
    // are kept from the front until the first one that does not fit, even if a later, smaller row
    // would.
    std::size_t used = 0, rows = 0;
    while (rows < list.sizes.size() && used + list.sizes[rows] <= share) used += list.sizes[rows++];
    // The pointer's distance from found.data() maps the sorted entry back to its place in object
    // order, so left_out comes out in object order.
    kept[static_cast<std::size_t>(&list - found.data())] = rows;
    left -= used;
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    auto& rows = *found[i].rows;
    if (kept[i] == rows.size()) continue;
    out.left_out.emplace_back(found[i].name, rows.size() - kept[i]);
    // Drops everything after the kept prefix of the list.
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(kept[i]), rows.end());
  }
  return out;
}

std::string fit_notice(const RowsFit& fit, std::size_t max_chars, std::size_t max_bytes) {
  std::vector<std::string> sentences;
  // max_chars - 1 is the number of characters kept before the ellipsis that cut_text appends.
  if (fit.values_cut > 0)
    sentences.push_back(
        fmt::format("{} {} too long to give whole: each shows its first {} characters and ends with {}.",
                    fit.values_cut, fit.values_cut == 1 ? "value was" : "values were", max_chars - 1, kEllipsis));
  if (!fit.left_out.empty()) {
    std::string lists;
    for (std::size_t i = 0; i < fit.left_out.size(); ++i) {
      // Joins with commas and " and " before the last entry, for example "2 of the a, 1 of the b
      // and 5 of the c".
      if (i > 0) lists += i + 1 == fit.left_out.size() ? " and " : ", ";
      lists += fmt::format("{} of the {}", fit.left_out[i].second, fit.left_out[i].first);
    }
    sentences.push_back(
        fmt::format("To keep the overview within {} KiB, {} {} left out: each list keeps its first entries.",
                    max_bytes / 1024, lists, fit.left_out.size() == 1 && fit.left_out[0].second == 1 ? "is" : "are"));
  }
  std::string out;
  // Separates the sentences with single spaces, with none before the first.
  for (const auto& s : sentences) out += (out.empty() ? "" : " ") + s;
  return out;
}

}  // namespace tessaly
