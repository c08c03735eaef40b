// Fuzz target: the opened bytes of a cloud edit, as cloud_apply reads them
// before anything is recorded or applied. Whatever the bytes, the reading
// ends in an Edit or a reason text, and the outcome written from it is a
// JSON object the front end can read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "cloud/apply_outcome.h"
#include "cloud/cloud_edit.h"

namespace {

[[noreturn]] void broken() { __builtin_trap(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly;
  ApplyOutcome outcome;
  auto opened = read_opened_edit(std::span<const std::uint8_t>(data, size));
  if (!opened) {
    if (opened.error().text.empty()) broken();
    outcome = ApplyOutcome::skipped(opened.error());
  } else {
    if (!opened->value.is_object() || opened->nonce.size() < kMinNonceBytes) broken();
    auto edit = decode_edit(opened->value);
    if (!edit) {
      if (edit.error().text.empty()) broken();
      outcome = ApplyOutcome::skipped("Unknown change: " + edit.error());
    } else if (const auto* import = std::get_if<edit::Import>(&*edit)) {
      outcome = ApplyOutcome::import(import->id, import->file_name);
    } else if (const auto* reading = std::get_if<edit::Reading>(&*edit)) {
      outcome = ApplyOutcome::reread(reading->id);
    }
  }
  const std::string text = apply_outcome_text(outcome);
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("kind")) broken();
  return 0;
}
