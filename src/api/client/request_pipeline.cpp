// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The request pipeline: one logical call from the caller's arguments to a
// typed answer or a typed refusal.
#include <chrono>

#include "api/client/bounded_reader.h"
#include "api/client/client_pool.h"
#include "api/client/elvarin_client.h"
#include "api/client/field_send.h"
#include "api/client/request_headers.h"
#include "api/client/request_target.h"
#include "api/request_helpers.h"
#include "api/routes/content_client.h"
#include "api/routes/upload_retry.h"
#include "api_errors/problem_errors.h"
#include "net_port/transport_error.h"
#include "sealing_vocabulary/sealed_field_egress_refused.h"

namespace elvarin::api {
namespace {

constexpr std::string_view kReadOnlyDetail = "This sync only reads account content.";
constexpr std::string_view kRefreshPath = "/v1/auth/refresh";

bool is_success(int status) { return status >= 200 && status <= 299; }

net::HttpTimeouts timeouts_for(Seconds timeout) {
  const auto bound = std::chrono::duration_cast<std::chrono::milliseconds>(timeout);
  net::HttpTimeouts timeouts;
  timeouts.connect = bound;
  timeouts.idle = bound;
  timeouts.total = std::chrono::milliseconds{0};
  return timeouts;
}

}  // namespace

Response ElvarinClient::request(std::string_view method, std::string_view path, const RequestOptions& options) {
  // Methods go out in capitals, as HTTP names them.
  std::string upper(method);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return request_once(upper, path, options, /*pairing_refresh=*/false);
}

Response ElvarinClient::streaming_request(std::string_view method, std::string_view path, std::size_t route_cap,
                                          ResponseSink sink, net::HttpHeaders headers,
                                          std::optional<std::uint64_t> credential_boundary) {
  RequestOptions options;
  options.headers = std::move(headers);
  options.credential_boundary = credential_boundary;
  options.route_cap = route_cap;
  options.sink = std::move(sink);
  return request(method, path, options);
}

Response ElvarinClient::sealed_request(std::string_view method, std::string_view path, SealedRequestOptions options) {
  ContentRequest sealed;
  sealed.method = std::string(method);
  sealed.path = std::string(path);
  sealed.options.json = std::move(options.json);
  sealed.options.content = std::move(options.content);
  sealed.options.headers = std::move(options.headers);
  sealed.options.credential_boundary = options.credential_boundary;
  if (options.attempts <= 1) return request(sealed.method, sealed.path, sealed.options);
  return request_with_retry(client_route_context(*this), sealed, options.attempts);
}

Response ElvarinClient::request_once(std::string_view method, std::string_view path, const RequestOptions& options,
                                     bool pairing_refresh, std::optional<std::uint64_t> replay_boundary) {
  require_relative_path(path);
  // 1. What the refresh bookkeeping and the host's callback are right now.
  const RefreshObservation observation = coordinator_->refresh_observation();
  const SealingRefusalCallback callback = on_sealing_refusal();

  // 2. A read-only client builds and sends nothing but GETs.
  if (read_only() && method != "GET") {
    throw ElvarinAPIError("read_only_sync", 409, std::string(kReadOnlyDetail));
  }

  // 3-4. Pairing paths and a pairing request's refresh pass the upgrade latch.
  const bool pairing = is_pairing_path(path);
  const bool exempt_refresh = pairing_refresh && method == "POST" && path == kRefreshPath && !options.authenticated;
  if (!pairing && !exempt_refresh) coordinator_->raise_if_upgrade_required(base_url_);

  // 5. The credential, fenced to a boundary the caller captured.
  WireRequest wire;
  wire.method = method;
  wire.path = path;
  wire.headers = options.headers;
  TokenSnapshot sent;
  if (options.authenticated) {
    sent = coordinator_->access_token_snapshot(*store_);
    const std::optional<std::uint64_t> fence = replay_boundary ? replay_boundary : options.credential_boundary;
    if (fence && *fence != sent.boundary) throw stale_session_refusal();
    set_header(wire.headers, "Authorization", "Bearer " + sent.access_token);
  } else {
    sent.boundary = coordinator_->boundary();
  }
  wire.boundary = sent.boundary;

  // 6. Plaintext fields are admitted before anything is built.
  const core::json::Value* json_body = options.json ? &*options.json : nullptr;
  const sealing::RequestParams* params = options.params ? &*options.params : nullptr;
  wire.fields = sealing::classify_request(method, path, json_body, options.content, params);
  if (!wire.fields.empty()) admit_fields(authority_, wire.fields, wire.boundary);

  // 7. The wire step.
  std::string encoded;
  if (json_body != nullptr) {
    encoded = core::json::dump(*json_body, core::json::compact_utf8());
    if (header_value(wire.headers, "Content-Type") == nullptr) {
      wire.headers.push_back({"Content-Type", "application/json"});
    }
    wire.body = encoded;
  } else if (options.content) {
    wire.body = *options.content;
  }
  wire.url = request_url(base_url_, path, options.params);
  wire.latch_exempt = pairing || exempt_refresh;
  wire.route_cap = options.route_cap;
  wire.sink = &options.sink;
  Response response = bounded_request(wire);

  // 8. A refusal latched meanwhile by another thread wins over the answer.
  const bool unauthenticated_refresh = !options.authenticated && method == "POST" && path == kRefreshPath;
  if (!pairing && !unauthenticated_refresh) coordinator_->raise_if_upgrade_required(base_url_);

  // 9. Success, fenced to the session the request was sent under.
  if (is_success(response.status)) {
    if (options.authenticated) require_credential_boundary(wire.boundary, pairing);
    return response;
  }

  // 10. Typed and routed refusal.
  const APIErrorPtr error = error_for(response);
  APIErrorPtr routed = route_refusal(*error, path, wire.boundary, &callback);
  const bool expired = dynamic_cast<const TokenExpiredError*>(routed.get()) != nullptr;

  // 11. A read-only client reports an expiry to its host instead of refreshing.
  bool allow_refresh = options.allow_refresh && !replay_boundary;
  if (read_only() && expired) {
    if (!read_only_retry()) {
      throw FencedTokenExpiredError(*routed, RejectionFence{sent.boundary, sent.revision}, observation);
    }
    allow_refresh = false;
  }

  // 12. One refresh, one replay.
  if (options.authenticated && allow_refresh && expired) {
    CredentialState::PrepareOptions prepare;
    prepare.rejected = sent;
    prepare.pairing = pairing;
    prepare.refresh_lock = refresh_lock_.get();
    prepare.refresh = [this, pairing] { refresh({}, pairing); };
    coordinator_->prepare_credentials(*store_, base_url_, wire.boundary, prepare);
    return request_once(method, path, options, /*pairing_refresh=*/false, wire.boundary);
  }

  // 13. Any other authenticated 401 ends the session, unless it already changed.
  if (options.authenticated && response.status == 401) {
    coordinator_->clear_session_if_current(*store_, sent.boundary, sent.revision, sent.access_token);
  }
  // 14. Everything else reaches the caller as routed.
  routed->raise();
}

Response ElvarinClient::bounded_request(const WireRequest& wire) {
  const std::size_t body_ceiling = wire.route_cap.value_or(MAX_RESPONSE_BYTES);
  Pool& built = pool();

  net::HttpRequest request;
  request.method = std::string(wire.method);
  request.url = wire.url;
  request.headers = request_headers(built.default_headers, wire.headers);
  request.body = wire.body;
  request.timeouts = timeouts_for(timeout_);
  request.observer = trace_hook_.get();
  if (request_deadline_) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*request_deadline_ - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds::zero()) throw core::TimeoutError("The request deadline elapsed.");
    request.timeouts.total = left;
  }

  if (!wire.latch_exempt) coordinator_->raise_if_upgrade_required(base_url_);

  std::optional<FieldSend> admission;
  std::optional<EgressGate::Reader> reader;
  if (!wire.fields.empty()) {
    CredentialState::FieldReader entered = coordinator_->enter_field_reader();
    reader.emplace(std::move(entered.reader));
    require_credential_boundary(wire.boundary);
    admit_fields(authority_, wire.fields, wire.boundary);
    require_credential_boundary(wire.boundary);
    admission = FieldSend{entered.gate, reader->generation(), wire.fields.front()};
  }

  BoundedReader body(body_ceiling, wire.sink);
  try {
    if (admission) {
      built.transport->send_admitted(request, body, *admission, std::move(reader));
    } else {
      built.transport->send(request, body);
    }
  } catch (const sealing::SealedFieldEgressRefused&) {
    throw;
  } catch (const net::TransportError& failure) {
    if (admission && !body.head_arrived() && !admission->still_granted()) admission->require(false);
    if (failure.failure() == net::TransportFailure::kBadContentLength) {
      throw response_too_large_error(kDeclaredTooLarge);
    }
    throw;
  } catch (...) {
    if (admission && !body.head_arrived() && !admission->still_granted()) admission->require(false);
    throw;
  }
  return body.take(wire.route_cap.has_value());
}

}  // namespace elvarin::api
