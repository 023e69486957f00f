// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api/client/client_types.h"
#include "api/client/egress_transport.h"
#include "api/client/fenced_token_expired.h"
#include "api/client_constants.h"
#include "api/session/credential_state.h"
#include "api/session/token_store.h"
#include "api_errors/client_refusals.h"
#include "net_port/http_transport.h"

namespace elvarin::api {

class RefreshDeadline;

// The by-name arguments of sealed_request.
struct SealedRequestOptions {
  std::optional<core::json::Value> json;  // sent as application/json
  std::optional<std::string> content;     // raw body bytes, when no JSON body
  net::HttpHeaders headers;
  std::optional<std::uint64_t> credential_boundary;
  // More than one hands the request to the chunk retry loop.
  int attempts = 1;
};

// Everything a client is built from. Only base_url is checked; every other
// member may be left empty.
struct ClientOptions {
  std::string base_url = std::string(DEFAULT_BASE_URL);
  // A fresh in-memory store when none is given.
  std::shared_ptr<TokenStore> token_store;
  // Connecting, and the longest silence while writing or reading.
  Seconds timeout = DEFAULT_TIMEOUT;
  // Makes this client's (and each clone's) connection pool. A client
  // without one fails its first request with core::RuntimeError.
  TransportFactory transport;
  SleepFunction sleep;
  // The coordinator's refresh lock when none is given.
  std::shared_ptr<ReentrantLock> refresh_lock;
  // Else the token store's, else a new one.
  std::shared_ptr<CredentialState> coordinator;
  ContentModeObserver content_mode_observer;
  SealingRefusalCallback on_sealing_refusal;
  std::optional<std::string> account_id;
  bool read_only = false;
  bool read_only_retry = false;
  std::shared_ptr<ReauthenticationCoordinator> reauthentication;
  // unresolved_authority when none is given: no plaintext field ever leaves.
  AuthorityReader authority;
};

// The program's one door to its backend: a synchronous client that sends
// every request through one pipeline (request()), so the bearer token, the
// one refresh and one replay, the account fence, the plaintext egress
// fence, the response caps, the problem-document errors and the refusal
// routing live in one place.
//
// Thread: one client object, with its connection pool, serves one thread;
// every worker takes its own clone_for_thread(). Clones share the login
// state through the CredentialState. The three host-rebound members
// (content-mode observer, sealing-refusal callback, account binding) may
// be set from any thread. Lock order as CredentialState states it; the
// pipeline never holds the state lock across network I/O and never enters
// the egress gate while holding it.
//
// Nothing the client raises carries a URL, a body or a token in its text.
class ElvarinClient {
 public:
  // Fails with the origin messages of validated_api_origin before anything
  // else is touched.
  explicit ElvarinClient(ClientOptions options = {});
  // Runs close(): a scoped clone leaves no pool and no "mfa" continuation
  // of its origin behind.
  ~ElvarinClient();
  ElvarinClient(ElvarinClient&&) noexcept;
  ElvarinClient& operator=(ElvarinClient&&) = delete;
  ElvarinClient(const ElvarinClient&) = delete;
  ElvarinClient& operator=(const ElvarinClient&) = delete;

  const std::string& base_url() const noexcept { return base_url_; }
  const std::shared_ptr<TokenStore>& token_store() const noexcept { return store_; }
  const std::shared_ptr<CredentialState>& coordinator() const noexcept { return coordinator_; }
  Seconds timeout() const noexcept { return timeout_; }
  const SleepFunction& sleep() const noexcept { return sleep_; }
  const std::shared_ptr<ReauthenticationCoordinator>& reauthentication() const noexcept { return reauth_; }
  const AuthorityReader& authority_reader() const noexcept { return authority_; }

  // --- lifetime ---
  // Same origin, store, transport factory, sleep, refresh lock,
  // coordinator, callbacks (as they are now), read-only flags,
  // re-authentication and authority reader; its own pool (none yet). The
  // account id passes on only while this client's binding is current.
  ElvarinClient clone_for_thread(std::optional<Seconds> timeout = std::nullopt) const;
  // Drops this client's pool; the next request builds a new one.
  void close_connection_pool();
  // Drops the pool and this origin's remembered "mfa" sign-in continuations.
  void close();

  // --- boundary and gate ---
  std::uint64_t credential_boundary() const;
  // The same boundary read without the session lock, for comparisons on a
  // thread that must not wait while a worker holds it.
  std::uint64_t published_credential_boundary() const noexcept;
  // The stale-session refusal unless the boundary still equals `expected`;
  // then, unless `pairing`, the latched upgrade refusal.
  void require_credential_boundary(std::uint64_t expected, bool pairing = false) const;
  // A revoking writer that waits without limit. Never on a thread inside
  // a gate reader, never with the state lock held.
  EgressGate::Writer egress_writer();
  // A revoking writer that does not wait: every admitted plaintext send
  // fails with the egress refusal, one blocked on its socket at once.
  EgressGate::Writer cancel_field_sends();

  // --- upgrade latch (no network I/O) ---
  // A fresh copy of the refusal latched for this origin at the current boundary.
  std::optional<UpgradeRequiredError> upgrade_refusal() const;
  bool upgrade_required() const;
  void raise_if_upgrade_required() const;

  // --- read-only clients ---
  // From now on this client and its later clones refuse every non-GET.
  void restrict_to_reads();
  // Bounds every later request of this client object, start to end, by a
  // point on the steady clock: the short-lived clone that runs a live
  // refresh must not outlive its deadline. Not passed on to clones. A
  // request begun after the deadline fails with core::TimeoutError
  // "The request deadline elapsed." before anything is sent.
  void set_request_deadline(std::chrono::steady_clock::time_point deadline) noexcept { request_deadline_ = deadline; }
  // Attached to every later request of this client object, so the HTTP
  // layer reports each step of the exchange to it (and whatever it throws
  // ends the request there). Only the clone that runs a live refresh
  // exchange carries one; not passed on to clones.
  void set_request_trace_hook(std::shared_ptr<net::RequestObserver> hook) noexcept { trace_hook_ = std::move(hook); }
  // The hook attached now (null when none), so a caller that watches one
  // call can chain it and put it back.
  const std::shared_ptr<net::RequestObserver>& request_trace_hook() const noexcept { return trace_hook_; }
  // Marks the clone that runs a live-caption handshake refresh: its
  // refresh() runs the exchange on its own "elvarin-refresh-io" thread
  // under the deadline, and its wait for another flight ends there too.
  // Not passed on to clones.
  void set_refresh_deadline(std::shared_ptr<RefreshDeadline> deadline) noexcept {
    refresh_deadline_ = std::move(deadline);
  }
  // Marks the read-only client as running its pass again after a
  // recovery; a second expiry then clears the session.
  void begin_read_only_retry();
  bool read_only() const noexcept { return read_only_.load(); }
  bool read_only_retry() const noexcept { return read_only_retry_.load(); }
  // Joins or performs the one refresh an expiry met on a read-only clone
  // needs. Must run on an ordinary client: a read-only one fails with
  // core::RuntimeError "Authentication recovery needs its own client.".
  // A moved boundary or a revision that went back gives the stale-session
  // refusal.
  void recover_read_only_expiry(const FencedTokenExpiredError& error);

  // --- the pipeline ---
  // One logical call: authentication, field admission, the wire step,
  // then the success fence or refusal routing, with at most one refresh
  // and one replay on "token_expired". A path must start with exactly one
  // "/" (core::ValueError otherwise). Raises the typed backend error of a
  // non-2xx answer.
  Response request(std::string_view method, std::string_view path, const RequestOptions& options = {});
  // The seam of the sealed content client and sealed Ask: with one attempt
  // one request() without a route cap; with more, the chunk retry loop of
  // the upload routes, which sends through request() once per attempt. Adds
  // no header, time-out or back-off of its own.
  Response sealed_request(std::string_view method, std::string_view path, SealedRequestOptions options = {});
  // One request under a required route cap, no body and no query; a 2xx
  // body goes to the sink when one is given.
  Response streaming_request(std::string_view method, std::string_view path, std::size_t route_cap,
                             ResponseSink sink = {}, net::HttpHeaders headers = {},
                             std::optional<std::uint64_t> credential_boundary = std::nullopt);
  // The decoded body: 204 or an empty body give an empty object; anything
  // else goes through strict_json_value at the answer's own ceiling
  // (max_bytes of a bounded answer, else the global cap).
  static core::json::Value json(const Response& response);
  // The typed error of an answer: its body as a problem document when it
  // decodes (strictly, at the global cap) to an object, the wire status
  // and the Retry-After seconds. Never fails.
  static APIErrorPtr error_for(const Response& response);
  // Types a refusal: sealing-not-started notification, pairing paths left
  // as they are, SealedV2NotReadyError, the upgrade latch and
  // ContentSealedError. `callback` overrides the installed one.
  APIErrorPtr route_refusal(const ElvarinAPIError& error, std::string_view path, std::uint64_t boundary,
                            const SealingRefusalCallback* callback = nullptr);
  // Tells the sealing-refusal callback; every failure is swallowed.
  void notify_sealing_refusal(std::uint64_t boundary, const std::optional<std::string>& reason,
                              const SealingRefusalCallback* callback = nullptr);

  // --- refresh exchange ---
  // Spends the stored refresh token once for a new pair, stored as a
  // refresh (revision + 1). Serialised by the refresh lock; waits for a
  // flight of the same generation and returns the pair it stored instead.
  // No stored refresh token: the session is cleared (if still current) and
  // UnauthorizedError "No refresh token is stored; sign in again." A 401 or
  // 403 answer clears the session too. `pairing` exempts a pairing
  // request's refresh from the upgrade latch. Under a refresh deadline, out
  // of time gives LiveRefreshDeadlineElapsed, and the exchange left behind
  // ends its flight itself.
  TokenPair refresh(const CancellationCheck& cancellation_check = {}, bool pairing = false);

  // --- host-rebound members (any thread) ---
  void set_content_mode_observer(ContentModeObserver observer);
  ContentModeObserver content_mode_observer() const;
  void set_on_sealing_refusal(SealingRefusalCallback callback);
  SealingRefusalCallback on_sealing_refusal() const;
  void set_account_binding(AccountBinding binding);
  AccountBinding account_binding() const;

 private:
  struct HostBindings {
    mutable std::mutex mutex;
    ContentModeObserver content_mode_observer;
    SealingRefusalCallback on_sealing_refusal;
    AccountBinding account_binding;
  };
  struct Pool;

  // `replay_boundary` marks the one replay after a refresh: fenced to that
  // boundary, with refreshing off. The caller's options are reused as they
  // are, so a body is never copied.
  Response request_once(std::string_view method, std::string_view path, const RequestOptions& options,
                        bool pairing_refresh, std::optional<std::uint64_t> replay_boundary = std::nullopt);
  struct WireRequest;
  Response bounded_request(const WireRequest& wire);
  Pool& pool();
  TokenPair exchange_refresh(const TokenSnapshot& generation, const std::string& refresh_token,
                             const CancellationCheck& cancellation_check, bool pairing);
  // The exchange of a live refresh on "elvarin-refresh-io", which records
  // its failure and ends `flight` whatever happens.
  TokenPair refresh_before_deadline(const TokenSnapshot& generation, const std::string& refresh_token,
                                    const CancellationCheck& cancellation_check, bool pairing,
                                    const RefreshGeneration& flight);

  std::string base_url_;
  std::shared_ptr<TokenStore> store_;
  Seconds timeout_;
  std::optional<std::chrono::steady_clock::time_point> request_deadline_;
  std::shared_ptr<net::RequestObserver> trace_hook_;
  std::shared_ptr<RefreshDeadline> refresh_deadline_;
  TransportFactory transport_factory_;
  SleepFunction sleep_;
  std::shared_ptr<CredentialState> coordinator_;
  std::shared_ptr<ReentrantLock> refresh_lock_;
  std::shared_ptr<ReauthenticationCoordinator> reauth_;
  AuthorityReader authority_;
  std::atomic<bool> read_only_;
  std::atomic<bool> read_only_retry_;
  std::unique_ptr<HostBindings> bindings_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace elvarin::api
