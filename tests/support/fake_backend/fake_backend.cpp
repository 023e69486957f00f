// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/fake_backend.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "support/fake_backend/gzip.h"
#include "support/fake_backend/key_routes.h"
#include "support/fake_backend/live_caption_session.h"
#include "support/fake_backend/response_writer.h"
#include "support/fake_backend/routes.h"
#include "support/fake_backend/sealed_content_routes.h"

namespace elvarin::test_support::fake_backend {
namespace {

// Takes each request from the HTTP server, records it, and answers it from the route table or with
// the fault scripted for that route. handle() is the entry point: it serves live-caption upgrades
// first, then looks up the route, and either runs it through run_route() or lets the fault decide
// whether the route runs at all. answer_with_fault() then distorts the answer the route gave. The
// request log is guarded by mutex_, and recorded_ wakes tests waiting for it to grow. A false
// result from handle() means the connection is not to be used further.
constexpr std::size_t kFillerChunk = 64 * 1024;

// Writes the body in pieces of at most 64 KiB from one reused buffer, so a huge size costs little
// memory. 100000 bytes go out as 65536 and then 34464, which chunked framing announces as 10000
// and 86a0 in hex. Returns false as soon as a write fails.
bool stream_filler(ServerConnection& connection, std::uint64_t bytes, Fault::Framing framing) {
  const std::string chunk(kFillerChunk, 'a');
  const std::string chunk_header = fmt::format("{:x}\r\n", kFillerChunk);
  while (bytes > 0) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, kFillerChunk));
    const std::string_view piece(chunk.data(), size);
    if (framing == Fault::Framing::kChunked) {
      const std::string header = size == kFillerChunk ? chunk_header : fmt::format("{:x}\r\n", size);
      if (!connection.write(header) || !connection.write(piece) || !connection.write("\r\n")) return false;
    } else if (!connection.write(piece)) {
      return false;
    }
    bytes -= size;
  }
  // Chunked framing needs the zero-size chunk to mark the end, even when no filler was sent.
  return framing != Fault::Framing::kChunked || connection.write("0\r\n\r\n");
}

}  // namespace

// The handler captures this, which is why the object can be neither copied nor assigned. The
// built-in routes are in place before start() can be called.
FakeBackend::FakeBackend()
    : server_([this](const RecordedRequest& request, ServerConnection& connection) {
        return handle(request, connection);
      }) {
  add_account_routes(routes_);
  add_meeting_routes(routes_);
  add_pairing_routes(routes_);
  add_auth_routes(routes_);
  add_meeting_library_routes(routes_);
  add_audio_upload_routes(routes_);
  add_transcription_routes(routes_);
  add_content_routes(routes_);
  add_key_routes(routes_);
  add_sealed_content_routes(routes_, state_);
}

// The log, its mutex and the condition variable are declared after server_ and so destroyed before
// it. Serving has to end here, while handle() can still use them.
FakeBackend::~FakeBackend() { stop(); }

void FakeBackend::start(std::uint16_t port, const std::string& address) { server_.start(address, port); }

void FakeBackend::stop() { server_.stop(); }

// The host is fixed, whatever address start() was given; only the port comes from the server.
std::string FakeBackend::base_url() const { return fmt::format("http://127.0.0.1:{}", server_.port()); }

void FakeBackend::route(const std::string& method, const std::string& pattern, RouteHandler handler) {
  routes_.add(method, pattern, std::move(handler));
}

void FakeBackend::fail(const std::string& method, const std::string& pattern, Fault fault, Times times) {
  routes_.script(method, pattern, std::move(fault), times);
}

void FakeBackend::clear_faults() { routes_.clear_faults(); }

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeBackend::requests_to(std::string_view method, std::string_view path) const {
  std::vector<RecordedRequest> matching;
  std::lock_guard lock(mutex_);
  for (const auto& request : requests_) {
    if (request.method == method && request.path() == path) matching.push_back(request);
  }
  return matching;
}

std::size_t FakeBackend::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}

void FakeBackend::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Counts what the log holds now, so earlier requests count too and clear_requests() starts again
// from zero. Returns true at once if enough are there, false if the timeout passes first.
bool FakeBackend::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// A handler may leave early by throwing a RouteAnswer, which carries its response. Another
// standard exception becomes a 500 problem answer, so the client still gets a reply.
RouteResponse FakeBackend::run_route(const RouteTable::Match& match, const RecordedRequest& request) {
  try {
    return match.handler(RouteRequest{request, match.params, state_});
  } catch (const RouteAnswer& answer) {
    return answer.response();
  } catch (const std::exception&) {
    return problem_response(500, "internal", "Internal error", "The fake route failed.");
  }
}

bool FakeBackend::handle(const RecordedRequest& request, ServerConnection& connection) {
  {
    // Recording comes before routing and faults, so unknown routes and dropped connections are
    // logged too. The lock ends with this block, and is not held while a route runs or a fault
    // stalls.
    std::lock_guard lock(mutex_);
    if (state_.record_bodies()) {
      requests_.push_back(request);
    } else {
      // The method, target and headers are kept, but the body is left empty to save memory on
      // large uploads.
      requests_.push_back(RecordedRequest{request.method, request.target, request.headers, {}});
    }
  }
  recorded_.notify_all();

  // Tested ahead of the route table, so a served live upgrade meets neither routes nor scripted
  // faults. The session runs to its end in this call, after which the socket no longer carries
  // plain HTTP.
  if (live_captions_.load() && is_live_upgrade(request)) {
    run_live_caption_session(request, connection.socket(), state_);
    return false;
  }
  const auto match = routes_.match(request.method, request.path());
  if (!match)
    return connection.write(serialize_response(problem_response(404, "not_found", "Not found", "No such route.")));
  if (!match->fault) return connection.write(serialize_response(run_route(*match, request)));

  const Fault& fault = *match->fault;
  // A true result means the server is stopping, so the request is given up unanswered.
  if (fault.delay.count() > 0 && server_.sleep_unless_stopped(fault.delay)) return false;
  // The first two kinds return without running the route, so its changes are not applied. The
  // default runs it before the fault touches the answer.
  switch (fault.kind) {
    case Fault::Kind::kDroppedConnection:
      return false;
    case Fault::Kind::kReplace:
      return connection.write(serialize_response(fault.replacement));
    default:
      return answer_with_fault(fault, run_route(*match, request), connection);
  }
}

bool FakeBackend::answer_with_fault(const Fault& fault, RouteResponse response, ServerConnection& connection) {
  switch (fault.kind) {
    case Fault::Kind::kGzip:
      response.body = gzip_compress(response.body);
      response.headers.emplace_back("Content-Encoding", "gzip");
      return connection.write(serialize_response(response));
    case Fault::Kind::kMalformedBody:
      // The text breaks off inside a string, leaving both the string and the object unclosed.
      response.body = R"({"id": "0190b5a8-7b1e-7c3d)";
      return connection.write(serialize_response(response));
    case Fault::Kind::kOversizedBody: {
      const std::string framing = fault.framing == Fault::Framing::kChunked
                                      ? std::string("Transfer-Encoding: chunked\r\n")
                                      : fmt::format("Content-Length: {}\r\n", fault.body_bytes);
      // Only the route's status and headers are used; filler takes the place of its body.
      return connection.write(response_head(response, framing)) &&
             stream_filler(connection, fault.body_bytes, fault.framing);
    }
    case Fault::Kind::kStalledBody: {
      // Declares the whole body, sends half of it, then goes silent.
      const std::size_t declared = std::max<std::size_t>(response.body.size(), 2);
      const std::string head = response_head(response, fmt::format("Content-Length: {}\r\n", declared));
      connection.write(head + response.body.substr(0, declared / 2));
      server_.stall();
      return false;
    }
    case Fault::Kind::kContentLength:
      connection.write(response_head(response, fmt::format("Content-Length: {}\r\n", fault.content_length)) +
                       response.body);
      // The declared length may not match the body, so the connection cannot carry another answer.
      return false;
    case Fault::Kind::kDroppedAfterRoute:
      return false;
    case Fault::Kind::kNone:
    case Fault::Kind::kReplace:
    case Fault::Kind::kDroppedConnection:
      break;
  }
  // handle() gets here with kNone, a fault that at most delays the normal answer.
  return connection.write(serialize_response(response));
}

}  // namespace elvarin::test_support::fake_backend
