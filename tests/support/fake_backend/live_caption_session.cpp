// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/live_caption_session.h"

#include <algorithm>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "core/url.h"
#include "support/fake_backend/http_server.h"
#include "support/fake_backend/live_caption_feed.h"
#include "support/fake_backend/live_route.h"
#include "support/fake_backend/response_writer.h"

namespace elvarin::test_support::fake_backend {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;

// Frames are at most 64 KiB; the stop text is tiny.
constexpr std::size_t kMaxMessage = 1u << 20;

// Takes the value by copy so it can be lower-cased in place. The substring search accepts any
// letter case and a header that lists several protocols. The unsigned char parameter matters
// because std::tolower is undefined for negative values.
bool mentions_websocket(std::string value) {
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return value.find("websocket") != std::string::npos;
}

// The answer that refuses the handshake, or none to accept it.
std::optional<RouteResponse> refusal(const RecordedRequest& handshake, BackendState& state) {
  std::string account_id;
  try {
    // A rejected token arrives as a thrown RouteAnswer; catching it here turns it into a plain
    // response that the caller can write to the socket.
    account_id = state.require_bearer(RouteRequest{handshake, {}, state});
  } catch (const RouteAnswer& answer) {
    return answer.response();
  }
  const std::optional<std::string> segment = live_route::meeting_of(handshake.target);
  std::string id;
  // The order matters: decoding fills id before the lookup reads it. A target without a meeting
  // segment, a segment that does not decode and a meeting the account lacks all get the same 404.
  if (!segment || !core::percent_decode_into(*segment, id, core::PercentDecoding{false, true}) ||
      !state.meetings().find(account_id, id)) {
    return problem_response(404, "not_found", "Not found", "No such meeting.");
  }
  return std::nullopt;
}

// Rebuilds a Beast request from the recorded one, because the handshake bytes have already been
// read from the socket and accept() must be handed them. Version 11 is HTTP/1.1, which the upgrade
// requires; insert() keeps repeated header names, where set() would replace them.
http::request<http::empty_body> beast_request(const RecordedRequest& handshake) {
  http::request<http::empty_body> request;
  request.method_string(handshake.method);
  request.target(handshake.target);
  request.version(11);
  for (const auto& [name, value] : handshake.headers) request.insert(name, value);
  return request;
}

bool is_stop(const std::string& text) {
  // With exceptions off, malformed text parses to a value that is not an object, so it counts as
  // "not a stop" and does not end the session.
  const core::json::Value value = core::json::Value::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!value.is_object()) return false;
  const auto type = value.find("type");
  return type != value.end() && type->is_string() && type->get_ref<const std::string&>() == "stop";
}

}  // namespace

bool is_live_upgrade(const RecordedRequest& request) {
  return request.method == "GET" && mentions_websocket(request.header("Upgrade")) &&
         live_route::meeting_of(request.target).has_value();
}

void run_live_caption_session(const RecordedRequest& handshake, asio::ip::tcp::socket& socket, BackendState& state) {
  // The refusal has to go out as ordinary HTTP, before a WebSocket stream takes over the socket.
  if (std::optional<RouteResponse> refused = refusal(handshake, state)) {
    refused->headers.emplace_back("Connection", "close");
    ServerConnection(socket).write(serialize_response(*refused));
    return;
  }
  try {
    // The stream holds the socket by reference, so the caller still owns it after this scope ends.
    ws::stream<asio::ip::tcp::socket&> stream(socket);
    stream.read_message_max(kMaxMessage);
    stream.accept(beast_request(handshake));
    stream.text(true);
    const auto send = [&stream](const std::vector<std::string>& events) {
      for (const std::string& event : events) stream.write(asio::buffer(event));
    };
    LiveCaptionFeed feed;
    beast::flat_buffer buffer;
    // Reads until the client closes (after "complete") or the socket goes.
    for (;;) {
      stream.read(buffer);
      if (stream.got_binary()) {
        // Only the size of a binary message matters to the feed.
        send(feed.hear(buffer.size()));
      } else if (is_stop(beast::buffers_to_string(buffer.data()))) {
        // The loop keeps reading after the stop, so that the client's close is received; that
        // makes read() throw, which is the way out of the loop. Later audio yields no events.
        send(feed.stop());
      }
      // read() appends to the buffer. Without this, a second message of 32,000 bytes would be
      // counted as 64,000.
      buffer.consume(buffer.size());
    }
  } catch (const std::exception&) {
    // The client closed or left, or the server is stopping.
  }
}

}  // namespace elvarin::test_support::fake_backend
