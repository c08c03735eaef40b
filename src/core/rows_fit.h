#pragma once
// An object of lists of rows (the library overview AI clients read) fitted to
// a size the reader can take: a text longer than max_chars is cut to its
// first max_chars - 1 characters and "…"; when the rows still take more than
// max_bytes of JSON text, rows are left out from the end of the lists. Each
// list may keep an equal share of max_bytes, and what a smaller list does not
// use is shared by the larger ones, so one long list cannot crowd out the
// others. Members that are not lists are neither cut nor counted.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessaly {

struct RowsFit {
  std::size_t values_cut = 0;
  // Each list that lost rows, in the object's order, with how many it lost.
  std::vector<std::pair<std::string, std::size_t>> left_out;

  bool changed() const { return values_cut > 0 || !left_out.empty(); }
};

RowsFit fit_rows(nlohmann::json& lists, std::size_t max_chars, std::size_t max_bytes);

// A sentence for the reader on what the fit did; empty when it did nothing.
std::string fit_notice(const RowsFit& fit, std::size_t max_chars, std::size_t max_bytes);

}  // namespace tessaly
