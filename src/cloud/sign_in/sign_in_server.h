#pragma once
// The sign-in page server: a short-lived HTTP site on the loopback address
// through which the browser hands a cloud sign-in back to the front end, as
// the event "cloud-sign-in". Paths of one server, with its nonce (32
// lower-case hexadecimal digits):
//
//   GET  /signin/<nonce>[?...]     the signed-in page; event {kind: "link", url}; ends
//   GET  /google/<nonce>           the Google sign-in page; goes on
//   POST /google/<nonce>/token     "ok"; event {kind: "google", idToken}; ends
//   anything else                  404 "Not here."; goes on
//
// A request whose Host is missing or is not 127.0.0.1, localhost or [::1]
// with the server's port, or a POST whose Origin is present and is not the
// server's own, is answered 404 too: no other site can reach these paths
// through the browser. Each request has one deadline from its accept, and
// the head and body limits of HttpRequestReader.
//
// Only the newest server serves: every listen and every stop moves the
// generation on, and an older server notices at its next check (within the
// idle wait) and never emits. A server also stops serving by itself after
// its lifetime. Once stopped it closes its port, so a new connection is
// refused, and closes the connections that have sent nothing; a request
// under way is told, once it is whole, that the sign-in has ended (410), or
// closed at its deadline, and then the server ends. A request that would
// end the server is answered with the signed-in page only when its event
// is emitted, so one that completes after a stop gets the 410 too.
//
// One thread a server; it reads up to eight connections side by side, each
// within its own deadline, the ones already open before it takes another.
// When all eight places are taken a newer connection takes the place of the
// oldest that has sent nothing, else of the one that has sent least for its
// time (core/crowding.h), so the page's own request always gets through. A
// request with two Content-Length fields, or one beside Transfer-Encoding,
// gets 400.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "cloud/sign_in/http_request.h"
#include "cloud/sign_in/sign_in_page.h"
#include "core/json_record.h"
#include "core/result.h"

namespace tessaly {

inline constexpr std::string_view kSignInEvent = "cloud-sign-in";

struct ListenReply {
  std::uint16_t port = 0;
  std::string nonce;
};

template <>
struct RecordFields<ListenReply> {
  static constexpr std::string_view name = "ListenReply";
  static constexpr auto fields = std::tuple(field("port", &ListenReply::port), field("nonce", &ListenReply::nonce));
};

// Delivers an event to the front end; called from the server's thread.
using SignInEmitter = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

struct SignInLimits {
  std::chrono::milliseconds request_deadline{10'000};
  std::chrono::seconds lifetime{1200};
  std::chrono::milliseconds idle_wait{150};
};

// What the server answers one request, and the event it emits before ending
// (none: it goes on).
struct SignInAnswer {
  std::string reply;
  std::optional<nlohmann::ordered_json> event;
};

// The routes above for the server on port with nonce.
SignInAnswer answer_sign_in_request(const HttpRequest& request, std::uint16_t port, std::string_view nonce,
                                    const WebConfig& config);

class SignInService {
 public:
  explicit SignInService(SignInLimits limits = {});
  // Stops the newest server and waits until every server has ended.
  ~SignInService();
  SignInService(const SignInService&) = delete;
  SignInService& operator=(const SignInService&) = delete;

  // Starts a server and ends any older one. Error: the system's text when
  // the listener cannot be made (a running server then goes on).
  Result<ListenReply> listen(const WebConfig& config, SignInEmitter emit);
  // Ends the running server, if any, without an event.
  void stop();

  // True once every server thread has ended, waiting at most timeout.
  bool wait_until_idle(std::chrono::milliseconds timeout);

  // The one service of the application.
  static SignInService& shared();

  struct State;

 private:
  SignInLimits limits_;
  std::shared_ptr<State> state_;
};

}  // namespace tessaly
