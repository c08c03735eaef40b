// Fuzz target: one call of the front end as text, read by parse_call and its
// arguments taken apart by the decoders every command uses. Whatever the
// bytes, the outcome is a call or a reason text, and a decoder answers a value
// or a reason, never a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/call_parser.h"
#include "core/json_decode.h"

namespace {

struct Inner {
  std::string id;
  std::optional<std::int64_t> page;
};

struct Outer {
  std::string name;
  std::vector<Inner> items;
  std::optional<bool> flag;
  double amount = 0;
  tessaly::Bytes bytes;
  std::vector<std::optional<std::string>> notes;
};

}  // namespace

namespace tessaly {
template <>
struct RecordFields<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple(field("id", &Inner::id), field_with_default("page", &Inner::page));
};
template <>
struct RecordFields<Outer> {
  static constexpr std::string_view name = "Outer";
  static constexpr auto fields =
      std::tuple(field("name", &Outer::name), field("items", &Outer::items), field("flag", &Outer::flag),
                 field_with_default("amount", &Outer::amount), field_with_default("bytes", &Outer::bytes),
                 field_with_default("notes", &Outer::notes));
};
}  // namespace tessaly

namespace {

[[noreturn]] void broken() { __builtin_trap(); }

template <class T>
void decode(const nlohmann::json& value) {
  auto got = tessaly::decode_json<T>(value);
  if (!got && got.error().text.empty()) broken();
}

// Bounds that differ from name to name, so long literals are cut at many
// lengths; an empty name takes texts of any length.
std::size_t longest_text(std::string_view command) { return command.empty() ? tessaly::kNoBound : command.size() * 7; }

void decode_all(const nlohmann::json& value) {
  decode<std::string>(value);
  decode<bool>(value);
  decode<std::int64_t>(value);
  decode<std::uint8_t>(value);
  decode<double>(value);
  decode<std::optional<std::string>>(value);
  decode<std::vector<std::string>>(value);
  decode<tessaly::Bytes>(value);
  decode<nlohmann::json>(value);
  decode<Inner>(value);
  decode<Outer>(value);
  (void)tessaly::describe_unexpected(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaly;
  auto parsed = parse_call(std::string_view(reinterpret_cast<const char*>(data), size), longest_text);
  if (!parsed) {
    if (parsed.error().text.empty()) broken();
    return 0;
  }
  if (const auto* body = std::get_if<nlohmann::json>(&parsed->call.body)) {
    decode_all(*body);
    if (body->is_object())
      for (const auto& [key, value] : body->items()) decode_all(value);
    (void)body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  return 0;
}
