/*
 * Writes an outcome as compact JSON text, each string escaped through append_json_string.
 */
#include "cloud/apply_outcome.h"

#include "core/json_string.h"

namespace tessaly {

std::string apply_outcome_text(const ApplyOutcome& outcome) {
  std::string out;
  switch (outcome.kind) {
    case ApplyOutcome::Kind::done:
      return "{\"kind\":\"done\"}";
    case ApplyOutcome::Kind::reread:
      out = "{\"kind\":\"reread\",\"id\":";
      append_json_string(out, outcome.id);
      break;
    case ApplyOutcome::Kind::import:
      out = "{\"kind\":\"import\",\"id\":";
      append_json_string(out, outcome.id);
      out += ",\"fileName\":";
      append_json_string(out, outcome.file_name);
      break;
    case ApplyOutcome::Kind::skipped:
      out = "{\"kind\":\"skipped\",\"reason\":";
      append_json_string(out, outcome.reason);
      break;
  }
  // done returns before reaching here. Every other case leaves the object open for this brace, so
  // skipped with reason x gives {"kind":"skipped","reason":"x"}.
  out += '}';
  return out;
}

}  // namespace tessaly
