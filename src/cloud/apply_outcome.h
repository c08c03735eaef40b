#pragma once
// What applying one cloud edit came to, as the front end is told it.
#include <string>
#include <utility>

namespace tessaly {

struct ApplyOutcome {
  enum class Kind { done, reread, import, skipped };
  Kind kind = Kind::done;
  std::string id;         // reread, import
  std::string file_name;  // import
  std::string reason;     // skipped

  static ApplyOutcome done() { return {}; }
  static ApplyOutcome reread(std::string id) { return {Kind::reread, std::move(id), {}, {}}; }
  static ApplyOutcome import(std::string id, std::string file_name) {
    return {Kind::import, std::move(id), std::move(file_name), {}};
  }
  static ApplyOutcome skipped(std::string reason) { return {Kind::skipped, {}, {}, std::move(reason)}; }
};

// One compact object, "kind" first: {"kind":"done"}, {"kind":"reread","id":..},
// {"kind":"import","id":..,"fileName":..}, {"kind":"skipped","reason":..}.
std::string apply_outcome_text(const ApplyOutcome& outcome);

}  // namespace tessaly
