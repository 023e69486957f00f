// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/relay/relay_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "pairing/relay/relay_errors.h"

namespace elvarin::pairing {
namespace {

using core::json::Value;

// Turns relay operations into requests on the authenticated transport and checks each answer
// against what was asked. Sizes and generations are verified before anything is sent, binary
// fields are encoded, and a session or receipt is returned only after its identity has been
// compared. Reads, create and the opaque posts share request_json, while ack and transfer use
// single_attempt_json, which turns credential refresh off and needs a boundary the caller obtained
// beforehand. Polling carries the latest snapshot and a shrinking deadline from one attempt to the
// next, and its failures take that deadline with them.
RelayClientClocks with_system_clocks(RelayClientClocks clocks) {
  // Each clock is filled on its own, so a caller can replace just one; an unset std::function
  // would throw when called.
  if (!clocks.sleep)
    clocks.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
  if (!clocks.wall_clock) clocks.wall_clock = [] { return pairing::wall_now(); };
  if (!clocks.monotonic_clock) clocks.monotonic_clock = [] { return pairing::monotonic_now(); };
  return clocks;
}

[[noreturn]] void protocol(std::string_view text) { throw PairingRelayProtocolError(std::string(text)); }

void require_size(std::span<const std::byte> bytes, std::string_view name, std::size_t exact) {
  if (bytes.size() != exact) throw core::ValueError(fmt::format("{} must be exactly {} bytes.", name, exact));
}

// The limit is inclusive: a payload of exactly the maximum passes, one byte more is refused.
void require_at_most(std::span<const std::byte> bytes, std::string_view name, std::size_t maximum) {
  if (bytes.size() > maximum) throw core::ValueError(fmt::format("{} exceeds its {}-byte limit.", name, maximum));
}

void require_generation(std::int64_t expected_generation) {
  // Zero is accepted as a generation.
  if (expected_generation < 0) throw core::ValueError("expected_generation must be a non-negative integer.");
}

// The body of an answer: empty reads as an empty object where the route
// allows it, anything else must be a UTF-8 JSON object.
Value decoded_object(const api::Response& response, bool empty_is_object) {
  if (response.body.empty()) {
    if (empty_is_object) return Value::object();
    protocol("The relay returned malformed JSON.");
  }
  Value body;
  try {
    // The parser's limit is the same constant as the route cap in bounded_options, so the two must
    // change together.
    body = core::json::parse_strict(response.body, RELAY_RESPONSE_MAX_BYTES);
  } catch (const core::ValueError&) {
    protocol("The relay returned malformed JSON.");
  }
  return mapping(&body, "response");
}

[[noreturn]] void raise_translated(const api::ElvarinAPIError& error, std::string_view operation) {
  auto refusal = pairing_refusal(error, operation);
  // Call this only from inside a catch handler: std::current_exception() is null elsewhere and the
  // cause would be lost.
  refusal->set_cause(std::current_exception());
  refusal->raise();
}

api::RequestOptions bounded_options() {
  api::RequestOptions options;
  options.route_cap = RELAY_RESPONSE_MAX_BYTES;
  return options;
}

}  // namespace

PairingRelayClient::PairingRelayClient(std::shared_ptr<AuthenticatedTransport> transport, RelayClientClocks clocks)
    : transport_(std::move(transport)), clocks_(with_system_clocks(std::move(clocks))) {
  if (!transport_) throw core::ValueError("A relay transport is required.");
}

PairingRelayClient::~PairingRelayClient() = default;

Value PairingRelayClient::request_json(std::string_view method, std::string_view path, api::RequestOptions options,
                                       std::string_view operation) {
  api::Response response;
  try {
    response = transport_->request(method, path, options);
  } catch (const api::ElvarinAPIError& error) {
    // Only API errors are translated; whatever else the transport throws passes to the caller
    // unchanged.
    raise_translated(error, operation);
  }
  // An empty body becomes an empty object here, which leaves the document parsers to judge the
  // missing fields.
  return decoded_object(response, true);
}

Value PairingRelayClient::single_attempt_json(std::string_view path, Value body, net::HttpHeaders headers,
                                              std::optional<std::int64_t> credential_boundary,
                                              std::string_view operation) {
  // Refused before anything is sent. The sign check also protects the cast to unsigned below,
  // where -1 would turn into the largest 64-bit value; zero is a valid boundary.
  if (!credential_boundary || *credential_boundary < 0)
    throw core::ValueError("A pinned credential boundary is required.");
  auto options = bounded_options();
  options.json = std::move(body);
  options.headers = std::move(headers);
  // With refresh off, a 401 comes straight back and is raised as PairingAuthRequiredError, so the
  // caller must renew its credentials first, through pre_refresh, and pass the boundary that
  // returns.
  options.allow_refresh = false;
  options.credential_boundary = static_cast<std::uint64_t>(*credential_boundary);
  api::Response response;
  try {
    response = transport_->request("POST", path, options);
  } catch (const api::ElvarinAPIError& error) {
    // Never refreshed or replayed: an unclear outcome is reconciled from
    // later snapshots by the caller.
    if (error.status() == 401) throw PairingAuthRequiredError("pairing_auth_required", 401);
    auto refusal = pairing_refusal(error, operation);
    refusal->set_cause(std::current_exception());
    // Virtual, so the approver client can raise more specific types. An override has to throw: if
    // it returned, the code below would decode an answer that never arrived.
    raise_single_attempt_refusal(*refusal);
  }
  // An empty body is malformed here, unlike in request_json: without a document there is no
  // evidence of what the relay recorded.
  return decoded_object(response, false);
}

void PairingRelayClient::raise_single_attempt_refusal(const PairingRelayRefusal& refusal) const { refusal.raise(); }

RelaySession PairingRelayClient::create_session(std::string_view session_id, std::string_view account_id,
                                                std::string_view kid, std::span<const std::byte> c_N,
                                                std::span<const std::byte> code_digest, WallTime expires_at) {
  const auto session = checked_session_id(session_id);
  const auto account = checked_uuid(account_id, "account_id");
  const auto key = checked_uuid(kid, "kid");
  require_size(c_N, "c_N", DIGEST_BYTES);
  require_size(code_digest, "code_digest", DIGEST_BYTES);
  auto options = bounded_options();
  options.json = Value{{"v", PROTOCOL_VERSION},
                       {"session_id", session},
                       {"account_id", account},
                       {"kid", key},
                       {"commit", encode_binary(c_N)},
                       {"code_digest", encode_binary(code_digest)},
                       {"expires_at", format_datetime(expires_at)}};
  const auto body = request_json("POST", SESSIONS_PATH, std::move(options), "create");
  auto created = RelaySession::from_dict(session_document(body));
  // Compares with the checked values that were sent, not the raw arguments. Passing both ends to
  // std::equal also rejects a c_N of another length, instead of reading past the shorter one.
  if (created.session_id != session || created.account_id != account || created.kid != key ||
      !std::equal(c_N.begin(), c_N.end(), created.c_N.begin(), created.c_N.end()))
    protocol("The relay create response mutated submitted identity.");
  return created;
}

RelaySession PairingRelayClient::discover_session(std::span<const std::byte> code_digest) {
  require_size(code_digest, "code_digest", DIGEST_BYTES);
  auto options = bounded_options();
  // Discovery and listing use the same route and method; this query parameter is what tells them
  // apart.
  options.params = sealing::QueryPairs{{"code_digest", encode_binary(code_digest)}};
  const auto body = request_json("GET", SESSIONS_PATH, std::move(options), "discover");
  return RelaySession::from_dict(session_document(body));
}

PendingSessions PairingRelayClient::pending_sessions() {
  return pending_sessions_from_dict(request_json("GET", SESSIONS_PATH, bounded_options(), "list"));
}

RelaySession PairingRelayClient::poll_session(std::string_view session_id, const RelaySession* previous) {
  const auto path = session_path(SESSION_PATH, session_id);
  const auto body = request_json("GET", path, bounded_options(), "poll");
  auto session = RelaySession::from_dict(session_document(body));
  if (session.session_id != session_id) protocol("The relay poll response did not match the requested session.");
  // Without a previous snapshot there is nothing to compare, so a first poll is checked for
  // identity alone.
  if (previous != nullptr) require_monotonic_snapshot(*previous, session);
  return session;
}

// Sleeps for the backoff delay, raised to a usable server hint, capped at the ceiling, and finally
// cut to the time left. With a backoff of 2 s, a usable hint of 5 s, a ceiling above that and 3 s
// remaining, the steps give 5 and then 3, so it sleeps 3 s. The ceiling applies only when a hint
// is usable; a plain backoff delay is limited by the deadline alone.
void PairingRelayClient::wait_before_next_poll(const PairingDeadline& deadline, const PollBackoff& backoff, int attempt,
                                               std::optional<double> hint) {
  const double remaining = deadline.remaining(wall_now(), monotonic_now());
  double requested = backoff.delay_after(attempt);
  if (const auto usable = honoured_retry_after(hint))
    requested = std::min(std::max(requested, *usable), RETRY_AFTER_CEILING_SECONDS);
  const double delay = std::min(requested, std::max(0.0, remaining));
  // Written as a negated comparison so that NaN is refused too; a test for delay <= 0 would let it
  // through to sleep.
  if (!(delay > 0)) throw PairingDeadlineExceededError("The local pairing deadline has passed.", deadline);
  clocks_.sleep(delay);
}

// Polls until the predicate accepts a snapshot, returning it with the deadline as shortened along
// the way. A budget of 3 attempts allows three polls and at most two waits, since nothing is
// waited for after the last one. Refusals use up attempts just like snapshots that are not
// accepted.
PollResult PairingRelayClient::poll_until(std::string_view session_id, const PairingDeadline& deadline,
                                          const SnapshotPredicate& accept, const RelaySession* previous,
                                          const PollBackoff& backoff) {
  PairingDeadline current = deadline;
  std::optional<RelaySession> prior;
  // Copied, because later snapshots replace it and the caller's own must stay untouched.
  if (previous != nullptr) prior = *previous;
  try {
    for (int attempt = 1; attempt <= backoff.max_attempts(); ++attempt) {
      const bool last = attempt == backoff.max_attempts();
      current.require_active(wall_now(), monotonic_now());
      std::optional<RelaySession> snapshot;
      try {
        snapshot = poll_session(session_id, prior ? &*prior : nullptr);
      } catch (const PairingRelayRefusal& refusal) {
        // On the last attempt the refusal itself is rethrown, so the caller sees the real reason
        // instead of an exhausted budget.
        if (!refusal.retryable() || last) throw;
        std::optional<double> hint;
        // A retry hint is taken only from 429 and 503; other retryable refusals wait for the plain
        // backoff delay. prior is left alone, so the next snapshot is still compared with the last
        // good one.
        if ((refusal.status() == 429 || refusal.status() == 503) && refusal.retry_after())
          hint = refusal.retry_after()->count();
        wait_before_next_poll(current, backoff, attempt, hint);
        continue;
      }
      // The snapshot's expiry is applied before the predicate runs, so a snapshot that arrives
      // after its session expired is refused even if it would have been accepted.
      current = current.shorten(snapshot->expires_at, wall_now(), monotonic_now());
      current.require_active(wall_now(), monotonic_now());
      if (accept(*snapshot)) return PollResult{std::move(*snapshot), current};
      // The next poll must not go back behind this snapshot. The move is fine because snapshot is
      // not used again in this round.
      prior = std::move(snapshot);
      if (!last) wait_before_next_poll(current, backoff, attempt, std::nullopt);
    }
    throw PairingPollExhaustedError("Pairing polling exhausted its attempt budget.", current);
  } catch (core::Error& failure) {
    // The caller's next batch starts from this deadline, never an earlier one.
    attach_deadline(failure, current);
    throw;
  }
}

// The shared path of the approver-parameter and open posts, which differ only in route, operation
// name and size limit. It goes through request_json, so unlike ack and transfer it neither takes a
// pinned boundary nor turns refresh off.
RelaySession PairingRelayClient::post_opaque(std::string_view route, std::string_view operation,
                                             std::string_view session_id, std::span<const std::byte> payload,
                                             std::size_t maximum, std::int64_t expected_generation,
                                             const RelaySession* previous) {
  const auto path = session_path(route, session_id);
  require_at_most(payload, "payload", maximum);
  require_generation(expected_generation);
  auto options = bounded_options();
  options.json = Value{{"payload", encode_binary(payload)}, {"expected_generation", expected_generation}};
  const auto body = request_json("POST", path, std::move(options), operation);
  auto session = RelaySession::from_dict(session_document(body));
  if (session.session_id != session_id) protocol("The relay mutation did not match the requested session.");
  // An equal generation is accepted: with 4 expected, an answer of 4 or 5 passes and 3 is refused.
  if (session.generation < expected_generation) protocol("The relay mutation returned an older generation.");
  if (previous != nullptr) require_monotonic_snapshot(*previous, session);
  return session;
}

RelaySession PairingRelayClient::post_approver_params(std::string_view session_id, std::span<const std::byte> payload,
                                                      std::int64_t expected_generation, const RelaySession* previous) {
  return post_opaque(APPROVER_PARAMS_PATH, "approver_params", session_id, payload, APPROVER_PARAMS_MAX_BYTES,
                     expected_generation, previous);
}

RelaySession PairingRelayClient::post_open(std::string_view session_id, std::span<const std::byte> payload,
                                           std::int64_t expected_generation, const RelaySession* previous) {
  return post_opaque(OPEN_PATH, "open", session_id, payload, OPEN_MAX_BYTES, expected_generation, previous);
}

RelayReceipt PairingRelayClient::post_ack(std::string_view session_id, std::span<const std::byte> ack,
                                          std::int64_t expected_generation,
                                          std::optional<std::int64_t> credential_boundary,
                                          const RelaySession* previous) {
  const auto path = session_path(ACK_PATH, session_id);
  require_size(ack, "ack", ACK_BYTES);
  require_generation(expected_generation);
  // Sent as a single attempt, so the boundary must be present and non-negative or nothing leaves
  // the client.
  const auto body =
      single_attempt_json(path, Value{{"ack", encode_binary(ack)}, {"expected_generation", expected_generation}}, {},
                          credential_boundary, "ack");
  auto receipt = RelayReceipt::from_dict(body);
  if (receipt.session_id != session_id) protocol("The relay receipt did not match the requested session.");
  if (previous != nullptr) {
    // The receipt already matches the requested session at this point, so this can fail only when
    // previous belongs to another session.
    if (receipt.session_id != previous->session_id) protocol("The relay receipt changed the session identity.");
    if (receipt.generation < previous->generation) protocol("The relay receipt returned an older generation.");
  }
  return receipt;
}

// Renews the credentials ahead of a single-attempt post and returns the boundary to pin it to. The
// boundary is read after the refresh, so the caller gets the value that holds once the refresh is
// done.
std::int64_t PairingRelayClient::pre_refresh() {
  try {
    transport_->refresh(true);
  } catch (const api::ElvarinAPIError& error) {
    if (error.status() == 401) throw PairingAuthRequiredError("pairing_auth_required", 401);
    raise_translated(error, "refresh");
  }
  return credential_boundary();
}

std::int64_t PairingRelayClient::credential_boundary() {
  const auto boundary = transport_->credential_boundary();
  // The transport reports a signed value; a negative one is refused here, before a caller can pin
  // a request to it.
  if (boundary < 0) throw core::ValueError("A valid credential boundary is required.");
  return boundary;
}

void PairingRelayClient::stop_participation(std::string_view session_id) {
  const auto path = session_path(SESSION_PATH, session_id);
  try {
    // The answer is discarded without decoding, so its body cannot make a successful stop fail.
    transport_->request("DELETE", path, bounded_options());
  } catch (const api::ElvarinAPIError& error) {
    raise_translated(error, "stop");
  }
}

// Posts the transfer as a single attempt under the caller's idempotency key. All sizes, the
// generation and both identifiers are checked first, so a bad argument fails without using up that
// attempt.
RelaySession ApproverRelayClient::post_transfer(std::string_view session_id, std::span<const std::byte> payload,
                                                std::int64_t expected_generation, std::span<const std::byte> auth,
                                                std::string_view kid, std::span<const std::byte> H,
                                                std::string_view idempotency_key,
                                                std::optional<std::int64_t> credential_boundary) {
  const auto path = session_path(TRANSFER_PATH, session_id);
  require_at_most(payload, "payload", TRANSFER_MAX_BYTES);
  require_generation(expected_generation);
  require_size(auth, "auth", AUTH_BYTES);
  const auto key = checked_uuid(kid, "kid");
  require_size(H, "H", DIGEST_BYTES);
  try {
    // Borrows the session id check for its format rule and replaces its error text; the result is
    // dropped, and the header below carries the key exactly as given.
    checked_session_id(idempotency_key, "idempotency_key");
  } catch (const PairingRelayProtocolError&) {
    protocol("The idempotency key must be a UUIDv7 string.");
  }
  Value body{{"payload", encode_binary(payload)},
             {"expected_generation", expected_generation},
             {"auth", encode_binary(auth)},
             {"kid", key},
             {"h", encode_binary(H)}};
  net::HttpHeaders headers;
  headers.push_back({"Idempotency-Key", std::string(idempotency_key)});
  const auto answer = single_attempt_json(path, std::move(body), std::move(headers), credential_boundary, "transfer");
  auto session = RelaySession::from_dict(session_document(answer));
  // Besides the session, the answer must name the same kid that was sent, so a transfer recorded
  // under another key is not taken for this one.
  if (session.session_id != session_id || session.kid != key)
    protocol("The transfer response changed the session identity.");
  if (session.generation < expected_generation) protocol("The transfer response returned an older generation.");
  return session;
}

// Gives two refusal codes their own exception types, so a caller can tell a transfer that already
// exists and a conflicting idempotency key from other refusals. The match is on the code, not the
// HTTP status; other codes are raised just as the base class does.
void ApproverRelayClient::raise_single_attempt_refusal(const PairingRelayRefusal& refusal) const {
  if (refusal.code() == "pairing_transfer_exists") throw TransferSentError(refusal.code(), refusal.status());
  if (refusal.code() == "pairing_idempotency_conflict")
    throw IdempotencyConflictError(refusal.code(), refusal.status());
  refusal.raise();
}

}  // namespace elvarin::pairing
