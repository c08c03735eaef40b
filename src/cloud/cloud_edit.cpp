/*
 * Turns an opened edit into an Edit in two steps. read_opened_edit parses the bytes with a depth
 * guard and takes the one-time number "n". decode_edit then reads "op" and hands the whole object
 * to the matching decoder in kOps. Error texts copy the command decoder's wording. The order of
 * kOps is also the order the unknown-variant message lists the names in.
 */
#include "cloud/cloud_edit.h"

#include <fmt/format.h>

#include "core/json_decode.h"

namespace tessaly {

namespace {

// Thrown from the parser callback and caught on its own, so that too-deep nesting gets its own
// message rather than a parse error.
struct TooDeep {};

template <class Variant>
Result<Edit> decode_as(const nlohmann::json& value) {
  auto decoded = decode_json<Variant>(value);
  if (!decoded) return fail(std::move(decoded.error()));
  return Edit(std::in_place_type<Variant>, std::move(*decoded));
}

// A fact of a reading names a page of that reading, counted from 1; a page
// below 1 is as damaged a field as a page that is not a number.
Result<Edit> decode_reading(const nlohmann::json& value) {
  auto decoded = decode_json<edit::Reading>(value);
  if (!decoded) return fail(std::move(decoded.error()));
  for (const auto& fact : decoded->facts) {
    // The page check runs only after the full decode succeeds, so type and missing-member faults
    // are reported before it. A page of 0 gives "invalid value: integer `0`, expected a page
    // number of at least 1".
    if (fact.page && *fact.page < 1) return fail(invalid_value(nlohmann::json(*fact.page), kPageExpectation));
  }
  return Edit(std::in_place_type<edit::Reading>, std::move(*decoded));
}

struct Op {
  std::string_view name;
  Result<Edit> (*decode)(const nlohmann::json&);
};

// In the order the "unknown variant" text lists them.
constexpr Op kOps[] = {
    {"settle_fact", decode_as<edit::SettleFact>},
    {"rename_document", decode_as<edit::RenameDocument>},
    {"file_document", decode_as<edit::FileDocument>},
    {"rename_folder", decode_as<edit::RenameFolder>},
    {"remove_document", decode_as<edit::RemoveDocument>},
    {"import", decode_as<edit::Import>},
    {"reading", decode_reading},
};

// An op of "move" gives "unknown variant `move`, expected one of `settle_fact`, `rename_document`,
// ..." with every name in kOps order.
std::string unknown_variant(std::string_view op) {
  std::string expected = "one of ";
  bool first = true;
  for (const auto& known : kOps) {
    if (!first) expected += ", ";
    first = false;
    expected += fmt::format("`{}`", known.name);
  }
  return fmt::format("unknown variant `{}`, expected {}", op, expected);
}

}  // namespace

Result<OpenedEdit> read_opened_edit(std::span<const std::uint8_t> opened) {
  OpenedEdit out;
  try {
    out.value = nlohmann::json::parse(opened.begin(), opened.end(),
                                      [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
                                        // The parser calls this at each nesting step. Throwing
                                        // stops parsing at once, before deeper levels are built.
                                        // Returning true keeps every value.
                                        if (depth > kMaxEditDepth) throw TooDeep{};
                                        return true;
                                      });
  } catch (const nlohmann::json::exception& e) {
    // Parse errors, and numbers too large for a double (1e400).
    std::string why = e.what();
    // Parser messages begin with a bracketed exception id such as
    // "[json.exception.parse_error.101] ". Everything through "] " is dropped; a message without
    // it is kept whole.
    if (auto end = why.find("] "); end != std::string::npos) why.erase(0, end + 2);
    return fail("Unknown change: " + why);
  } catch (const TooDeep&) {
    return fail(fmt::format("Unknown change: the text nests deeper than {} levels.", kMaxEditDepth));
  }
  // Valid JSON that is not an object, such as an array, is reported as a missing one-time number.
  if (!out.value.is_object()) return fail(std::string(kNoNonce));
  auto n = out.value.find("n");
  // The length is counted in bytes, so a 15-byte string is refused even if it holds fewer
  // characters.
  if (n == out.value.end() || !n->is_string() || n->get_ref<const std::string&>().size() < kMinNonceBytes)
    return fail(std::string(kNoNonce));
  out.nonce = n->get_ref<const std::string&>();
  return out;
}

Result<Edit> decode_edit(const nlohmann::json& value) {
  if (!value.is_object()) return fail(invalid_type(value, "internally tagged enum Edit"));
  auto op = value.find("op");
  if (op == value.end()) return fail(missing_field("op"));
  if (!op->is_string()) return fail(invalid_type(*op, "variant identifier"));
  const auto& name = op->get_ref<const std::string&>();
  for (const auto& known : kOps) {
    // The first entry whose name matches wins, and it receives the whole object, "op" and "n"
    // included.
    if (known.name == name) return known.decode(value);
  }
  return fail(unknown_variant(name));
}

}  // namespace tessaly
