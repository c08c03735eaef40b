// The HTTP request reader of the sign-in page server: any bytes, cut into
// chunks of any sizes, end in a request or a closed connection, the same one
// however they were cut; and a request gets one of the server's replies.
//
// Input: byte 0 chooses whether the stream ends after the bytes, bytes 1 and
// 2 seed the chunk sizes, the rest is what the browser sends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "cloud/sign_in/http_request.h"
#include "cloud/sign_in/sign_in_server.h"

namespace {

using tessaly::HttpRequestReader;

struct Outcome {
  HttpRequestReader::State state;
  tessaly::HttpRequest request;
};

Outcome read(std::span<const std::uint8_t> bytes, bool ends, std::uint32_t seed) {
  HttpRequestReader reader;
  while (!bytes.empty()) {
    std::size_t size = 1;
    if (seed != 0) {
      seed = seed * 1103515245u + 12345u;  // sizes from 1 to 4096, as reads give them
      size = 1 + (seed >> 16) % 4096;
    } else {
      size = bytes.size();
    }
    size = std::min(size, bytes.size());
    reader.feed(bytes.first(size));
    bytes = bytes.subspan(size);
  }
  if (ends) reader.end_of_stream();
  return {reader.state(),
          reader.state() == HttpRequestReader::State::ready ? reader.request() : tessaly::HttpRequest{}};
}

void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const bool ends = data[0] & 1;
  const std::uint32_t seed = (std::uint32_t{data[1]} << 8 | data[2]) | 1;
  std::span<const std::uint8_t> bytes(data + 3, size - 3);

  Outcome whole = read(bytes, ends, 0);
  Outcome chunked = read(bytes, ends, seed);
  check(whole.state == chunked.state);
  if (whole.state != HttpRequestReader::State::ready) return 0;

  const auto& r = whole.request;
  const auto& c = chunked.request;
  check(r.method == c.method && r.target == c.target && r.headers == c.headers && r.body == c.body);
  check(!r.method.empty() && !r.target.empty());
  // Every bad byte may become a three-byte U+FFFD, never more.
  check(r.body.size() <= 3 * HttpRequestReader::kMaxBody);

  auto answer = tessaly::answer_sign_in_request(r, 4321, "0123456789abcdef0123456789abcdef", {"k", "d", "p", "a"});
  check(answer.reply.starts_with("HTTP/1.1 200 OK\r\n") || answer.reply.starts_with("HTTP/1.1 404 Not Found\r\n"));
  check(answer.reply.starts_with("HTTP/1.1 200") || !answer.event);
  return 0;
}
