#pragma once
// Results of operations that can fail with a text the user may see.
//
// An error is the user's text plus a small code that says what kind of
// failure it is, so a caller that must react to the kind (a constraint, a
// rejected key, a damaged database) asks the code instead of re-reading a
// library's error state or parsing the text. The text is what reaches the
// user; the code never does.
//
//   Result<Document> read(...);          // a value or an Error
//   Status write(...);                   // nothing or an Error
//   return fail("Give the document a name.");               // code other
//   return fail(ErrorCode::not_found, "Document not found.");
//   if (!r) return fail(r.error());                         // text and code passed on
//   if (r.error().code == ErrorCode::constraint) ...
//
// Results are [[nodiscard]]: an ignored result is written `(void)f();`, so
// every dropped error is a visible decision. A module whose callers must
// tell its own failure kinds apart returns Expected<T, Kind>, which is held
// to the same rule; std::expected is never returned bare.
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/core.h>

namespace tessaly {

enum class ErrorCode {
  other,
  not_found,        // the thing asked for does not exist
  key_rejected,     // the key does not open the library
  constraint,       // the database refused a change (unique, foreign key, check)
  io,               // the file system or the disk failed
  damaged,          // stored data is damaged or was changed outside the library
  too_large,        // an input passed a size limit set to keep reading it safe
  key_unavailable,  // the library's key could not be read or made
  // Names the last code above, so a code added after it moves it too: codes
  // cross between processes as one byte (the recognition server's answers),
  // and a byte past the last names none.
  last = key_unavailable,
};

struct Error {
  ErrorCode code = ErrorCode::other;
  std::string text;
  // The errno of the system call that failed, when one did (0 otherwise).
  int os_error = 0;

  Error() = default;
  Error(std::string t) : text(std::move(t)) {}  // NOLINT: a text is an error of kind other
  Error(const char* t) : text(t) {}             // NOLINT
  Error(std::string_view t) : text(t) {}        // NOLINT
  Error(ErrorCode c, std::string t) : code(c), text(std::move(t)) {}

  // Most callers only pass the text on.
  operator const std::string&() const noexcept { return text; }  // NOLINT
  operator std::string_view() const noexcept { return text; }    // NOLINT
  const char* c_str() const noexcept { return text.c_str(); }

  // Against a text only the text counts; two errors are equal when both
  // their code and text are.
  friend bool operator==(const Error& e, std::string_view t) noexcept { return e.text == t; }
  friend bool operator==(const Error& e, const std::string& t) noexcept { return e.text == t; }
  friend bool operator==(const Error& e, const char* t) noexcept { return e.text == t; }
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.code == b.code && a.text == b.text; }
};

std::ostream& operator<<(std::ostream& out, const Error& e);
inline std::string operator+(std::string_view a, const Error& e) { return std::string(a) + e.text; }
inline std::string operator+(const Error& e, std::string_view b) { return e.text + std::string(b); }

template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;

  friend bool operator==(const Result& a, const Result& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a.has_value()) return a.error() == b.error();
    if constexpr (std::is_void_v<T>) {
      return true;
    } else {
      return *a == *b;
    }
  }
};

using Status = Result<void>;

// A module's own failure kinds, for a caller inside it that must tell them
// apart before they become an Error. [[nodiscard]] like Result, so no
// failure of any kind is dropped unseen.
template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
};

inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }
inline std::unexpected<Error> fail(ErrorCode code, std::string text) {
  return std::unexpected(Error(code, std::move(text)));
}

inline Status ok() { return {}; }

// The text of errno err, with the code it stands for (a missing file is
// not_found, everything else io).
Error errno_error(int err);

}  // namespace tessaly

template <>
struct fmt::formatter<tessaly::Error> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const tessaly::Error& e, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.text, ctx);
  }
};
