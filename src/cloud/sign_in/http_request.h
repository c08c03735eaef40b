#pragma once
// Reading one HTTP request from a browser, fed the bytes in whatever chunks
// the socket gives them. The outcome never depends on how the bytes were
// cut into chunks, only on the bytes and on where the stream ended.
//
//   head  everything up to and including the first CR LF CR LF, which must
//         end within the first kMaxHead bytes; decoded as UTF-8, bad bytes
//         as U+FFFD. Its first line (CR before the LF dropped) is the request
//         line: method and target are its first two white-space-separated
//         words.
//   body  the next min(Content-Length, kMaxBody) bytes, fewer when the
//         stream ends first; decoded like the head. Content-Length is taken
//         from the first line of the head whose text before its first colon
//         is "content-length" in any case and whose text after it, trimmed,
//         is an unsigned decimal number (a leading "+" allowed); none gives 0.
//
// A stream that ends before the head is complete, a head too long, or a
// request line without two words closes the connection without a reply. A
// head with more than one Content-Length field, or a Content-Length beside a
// Transfer-Encoding, is bad: its body's length could be read two ways, so
// it is answered 400 and never read on.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessaly {

struct HttpRequest {
  std::string method;
  std::string target;
  // Header lines after the request line that hold a colon: the text before
  // the first colon as it stands, and the text after it trimmed.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The values of the headers named name, ASCII case ignored, in order.
  std::vector<std::string_view> header_values(std::string_view name) const;
};

class HttpRequestReader {
 public:
  static constexpr std::size_t kMaxHead = 65536;
  static constexpr std::size_t kMaxBody = 16384;

  enum class State { more, ready, closed, bad };

  // Takes the next chunk. Once ready or closed, further bytes are ignored.
  State feed(std::span<const std::uint8_t> chunk);
  // The peer ended the stream: a request whose head is complete is ready
  // with the body that came; anything less is closed.
  State end_of_stream();

  State state() const { return state_; }
  // Valid once ready.
  const HttpRequest& request() const { return request_; }

 private:
  State take_head();
  State finish();

  State state_ = State::more;
  std::string buffer_;
  std::size_t searched_ = 0;     // bytes already searched for CR LF CR LF
  std::size_t head_length_ = 0;  // 0 until the head is complete
  std::size_t body_length_ = 0;
  HttpRequest request_;
};

}  // namespace tessaly
