// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/session/egress_gate.h"
#include "api/session/live_socket.h"
#include "api/session/reentrant_lock.h"
#include "api/session/refresh_records.h"
#include "api/wire/sign_in_records.h"
#include "api_errors/api_error.h"
#include "api_errors/client_refusals.h"
#include "core/clock.h"
#include "core/error.h"

namespace elvarin::api {

class TokenStore;

// A live-caption refresh ran out of its deadline while waiting for a
// rotation; the live worker treats it as a failed live refresh.
class LiveRefreshDeadlineElapsed : public core::TimeoutError {
 public:
  static constexpr std::string_view kMessage = "Live credential refresh deadline elapsed.";
  LiveRefreshDeadlineElapsed() : core::TimeoutError(std::string(kMessage)) {}
  std::string_view type_token() const noexcept override { return "TimeoutError"; }
};

// The key of a sign-in continuation. Kinds: "email" (challenge id), "mfa"
// (challenge id), "browser" (PKCE code challenge).
struct ContinuationKey {
  std::string base_url;
  std::string kind;
  std::string identifier;
  friend auto operator<=>(const ContinuationKey&, const ContinuationKey&) = default;
};

// The step-up lock, held: while it lives no other step-up (or recovery
// copy) of the same coordinator runs. Carries when the last
// re-authentication of a step-up succeeded, in monotonic nanoseconds (0
// before any), which only grows. Movable; a moved-from hold holds nothing
// and its calls fail with core::RuntimeError.
//
// Thread: the thread that took it; it is released on that thread.
class StepUpHold {
 public:
  StepUpHold(StepUpHold&& other) noexcept = default;
  StepUpHold& operator=(StepUpHold&& other) noexcept = default;
  ~StepUpHold() = default;

  std::int64_t last_completed_ns() const;
  // An earlier time than the one recorded leaves the record unchanged.
  void record_completed(std::int64_t monotonic_ns);

 private:
  friend class CredentialState;
  StepUpHold(std::unique_lock<std::mutex> held, std::int64_t* last_completed_ns)
      : held_(std::move(held)), last_completed_ns_(last_completed_ns) {}
  std::int64_t& completed() const;

  std::unique_lock<std::mutex> held_;
  std::int64_t* last_completed_ns_;
};

// The refresh lock, held: one refresh exchange at a time between every
// clone. Reentrant, so a thread holding it may take it again. Move-only;
// released on the thread that took it.
class RefreshHold {
 public:
  RefreshHold(RefreshHold&& other) noexcept = default;
  RefreshHold& operator=(RefreshHold&& other) = delete;
  ~RefreshHold() = default;

 private:
  friend class CredentialState;
  explicit RefreshHold(ReentrantLock& lock) : held_(lock) {}
  std::unique_lock<ReentrantLock> held_;
};

// A live-caption socket as the coordinator holds it: a session change
// closes it (close()), an application quit closes it within the time the
// quit has left.
class LiveCaptionSocket : public LiveSocket {
 public:
  // As close(), with this closing time-out (negative counts as zero).
  virtual void close_within(std::chrono::steady_clock::duration timeout) noexcept = 0;
};

class CredentialState;

// The live-caption side of one coordinator: what each recording (base URL,
// meeting id) remembers across its live calls within one session, and the
// open live sockets an application quit closes. The coordinator owns it
// for its whole life, so a new coordinator never meets an old one's
// recordings; recordings are never removed.
//
// Thread: any thread. Every member runs under the coordinator's state
// lock; callbacks given to it run there too and may take only leaf locks.
class LiveCaptionState {
 public:
  struct Recording {
    std::string base_url;
    std::string meeting_id;
    friend auto operator<=>(const Recording&, const Recording&) = default;
  };

  LiveCaptionState(const LiveCaptionState&) = delete;
  LiveCaptionState& operator=(const LiveCaptionState&) = delete;

  // The stale-session refusal unless `boundary` is current, then the
  // latched upgrade refusal of the base URL, then a fresh copy of the
  // refusal the recording remembers in this session.
  void require_recording(const Recording& recording, std::uint64_t boundary);
  // Remembers the refusal (a copy) for the recording, only while `boundary`
  // is still current: an old session's refusal never reaches a new one.
  void remember_refusal(const Recording& recording, std::uint64_t boundary, const ElvarinAPIError& refusal);
  // Requires `boundary` (stale-session or upgrade refusal). The first claim
  // in a session answers true; a later one remembers `refusal_when_spent`
  // for the recording and answers false.
  bool claim_restart(const Recording& recording, std::uint64_t boundary, const ElvarinAPIError& refusal_when_spent);

  // Fences `boundary` (stale-session refusal, or the latched upgrade
  // refusal of `base_url`) and records the socket with the coordinator (a
  // session change closes it from then on) and for the quit.
  void admit_socket(const std::shared_ptr<LiveCaptionSocket>& socket, std::uint64_t boundary,
                    std::string_view base_url);
  enum class Admission { kAdmitted, kStale, kCancelled };
  // The connect thread's admission of the socket it opened: kStale once
  // the boundary has moved, kCancelled when `wanted` answers false (both
  // record nothing), else recorded as admit_socket() does. `wanted` runs
  // under the state lock a quit collects its sockets under, so a quit
  // either finds the socket or `wanted` sees the quit.
  Admission admit_connected_socket(const std::shared_ptr<LiveCaptionSocket>& socket, std::uint64_t boundary,
                                   const std::function<bool()>& wanted);
  // Removes this very socket from both records; never throws.
  void remove_socket(const LiveCaptionSocket& socket) noexcept;
  // The sockets the quit closes: admitted and not removed yet, also those a
  // session change has already closed.
  std::vector<std::shared_ptr<LiveCaptionSocket>> sockets() const;

 private:
  friend class CredentialState;
  struct RecordingState {
    std::uint64_t boundary = 0;
    bool restarted = false;                          // the one restart is spent
    std::shared_ptr<const ElvarinAPIError> refusal;  // raised only as fresh copies
  };

  explicit LiveCaptionState(CredentialState& coordinator) : coordinator_(coordinator) {}
  // Fresh when there is none or it belongs to another boundary.
  RecordingState& recording_locked(const Recording& recording, std::uint64_t boundary);
  void add_socket_locked(const std::shared_ptr<LiveCaptionSocket>& socket);

  CredentialState& coordinator_;
  std::map<Recording, RecordingState> recordings_;
  std::map<const LiveCaptionSocket*, std::shared_ptr<LiveCaptionSocket>> sockets_;
};

// The session coordinator shared by every client clone of one stored token
// pair: one per credential-vault entry for the whole process.
//
// Two counters fence account-bound work. The boundary grows by one whenever
// the account session changes (sign-in, sign-out, session clear, terminal
// authentication failure, account deletion, failed save of a token pair);
// the revision grows with every boundary change and with every stored
// refresh. Both start at 0 and only grow.
//
// Lock order, strictly: the step-up lock (hold_step_up()), then the
// refresh lock (hold_refresh(), prepare_credentials()), then the egress
// gate (any of its scopes), then the state lock. The locks are taken only
// by the methods here and by the holds they hand out, never directly. No
// gate scope is entered while the state lock is held; sockets taken out of
// the registry under the state lock are closed only after every lock has
// been released. The state lock is reentrant and its condition (the
// refresh condition) releases every level while waiting. It is held for
// snapshots, short decisions and one token-store call at a time, never
// across network I/O.
//
// Thread: any thread. Every field is read and written under the state lock
// (the live-caption state's too), the gate's fields under the gate, the
// step-up time under the step-up lock; the live-quit pair is written once
// and read without the lock, the published boundary written under the
// state lock and read without it.
class CredentialState {
 public:
  // `session_writer_timeout` bounds every writer that changes the session.
  explicit CredentialState(std::chrono::duration<double> session_writer_timeout = EGRESS_WRITER_TIMEOUT_SECONDS);
  CredentialState(const CredentialState&) = delete;
  CredentialState& operator=(const CredentialState&) = delete;

  std::chrono::duration<double> session_writer_timeout() const noexcept { return session_writer_timeout_; }

  // --- observations for callers that report and for tests ---
  // The gate's counters; its scopes are entered only through the methods below.
  const EgressGate& egress_gate() const noexcept { return egress_gate_; }
  bool state_lock_held_by_current_thread() const { return lock_.held_by_current_thread(); }

  // --- counters and refresh bookkeeping (each read under the state lock) ---
  std::uint64_t boundary() const;
  // The boundary without the state lock, for a caller that only compares it
  // and must not wait while another thread holds the lock across a keyring
  // call. It moves in the same hold of the lock as boundary().
  std::uint64_t published_boundary() const noexcept { return published_boundary_.load(std::memory_order_acquire); }
  std::uint64_t revision() const;
  std::uint64_t refresh_attempt() const;
  bool refresh_outstanding() const;
  std::optional<RefreshGeneration> refresh_generation() const;
  std::optional<RefreshFailure> refresh_failure() const;
  // The attempt counter and whether a flight is outstanding, read together.
  RefreshObservation refresh_observation() const;

  // --- fences and the upgrade latch ---
  // The stale-session refusal unless the boundary still equals `expected`;
  // then, unless `pairing`, the latched upgrade refusal of `base_url`.
  void require_boundary(std::uint64_t expected, std::string_view base_url, bool pairing = false) const;
  // A fresh copy of the refusal latched for `base_url` at the current
  // boundary; none when there is none or it was latched at another boundary.
  std::optional<UpgradeRequiredError> upgrade_refusal(std::string_view base_url) const;
  void raise_if_upgrade_required(std::string_view base_url) const;
  // Requires `boundary` (a moved one raises instead, so a late refusal of
  // an old session never locks a new one), latches (boundary, refusal) for
  // `base_url` and returns a typed copy.
  UpgradeRequiredError latch_upgrade_refusal(std::string_view base_url, std::uint64_t boundary,
                                             const ElvarinAPIError& refusal);

  // --- token snapshots (one token-store load under the state lock) ---
  struct CredentialSnapshot {
    std::optional<TokenPair> pair;
    std::uint64_t boundary = 0;
    std::uint64_t revision = 0;
  };
  CredentialSnapshot credential_snapshot(TokenStore& store) const;
  // Fails with UnauthorizedError "unauthorized", 401, "No access token is
  // stored; sign in first." when no pair or an empty access token is stored.
  TokenSnapshot access_token_snapshot(TokenStore& store) const;

  // --- refresh-once preparation and flights ---
  // A live-caption refresh's deadline, measured on `clock`.
  struct LiveDeadline {
    std::chrono::steady_clock::time_point at;
    const core::MonotonicClock* clock = nullptr;
  };
  struct PrepareOptions {
    std::optional<TokenSnapshot> rejected;  // what the server refused: token, boundary, revision
    CancellationCheck cancellation_check;   // optional
    bool pairing = false;
    std::optional<RefreshObservation> observation;  // only the read-only recovery passes one
    // Runs one refresh exchange (opening and ending its own flight). Called
    // with the refresh lock held, never with the state lock.
    std::function<void()> refresh;
    ReentrantLock* refresh_lock = nullptr;  // the client's; this state's when null
    std::optional<LiveDeadline> live_deadline;
  };
  // Makes sure the token to send under `boundary` is the newest: with a
  // rejected token, refreshes once between all clones (the others find the
  // higher revision and send nothing) or reports a failure that a flight
  // observed by this request already met. Returns the token to use.
  TokenSnapshot prepare_credentials(TokenStore& store, std::string_view base_url, std::uint64_t boundary,
                                    const PrepareOptions& options);
  // Waits while a flight of exactly (boundary, revision) is outstanding and
  // the counters are unchanged. Then: a moved boundary or a lower revision
  // fails with the stale-session refusal; the same revision gives none; a
  // higher one gives the newly stored pair (none stored: stale). Under a
  // live deadline waits in slices of at most 20 ms and fails with
  // LiveRefreshDeadlineElapsed once no time remains; with a cancellation
  // check, runs it every slice and lets its failure through.
  std::optional<TokenPair> wait_for_refresh_rotation(TokenStore& store, std::uint64_t boundary, std::uint64_t revision,
                                                     const CancellationCheck& cancellation_check = {},
                                                     const std::optional<LiveDeadline>& live_deadline = {});
  // Opens a flight for `generation`: attempt + 1, generation recorded,
  // outstanding. Returns the new attempt number. The caller holds the
  // refresh lock and has waited for any flight of the same generation.
  std::uint64_t begin_refresh_flight(const RefreshGeneration& generation);
  // Takes the refresh lock: `client_lock` when given (a client's own),
  // else this coordinator's.
  RefreshHold hold_refresh(ReentrantLock* client_lock = nullptr);
  // The start of one refresh exchange, in one hold of the state lock: a
  // snapshot of the stored pair; a flight of that very generation still
  // out is waited for as wait_for_refresh_rotation() does, and a pair it
  // rotated is handed back instead; else, with a refresh token stored, a
  // flight of the generation is opened.
  struct RefreshStart {
    CredentialSnapshot snapshot;
    std::optional<TokenPair> rotated;         // another flight's successor: exchange nothing
    std::optional<RefreshGeneration> flight;  // the flight opened; none without a refresh token
  };
  RefreshStart start_refresh(TokenStore& store, const CancellationCheck& cancellation_check = {},
                             const std::optional<LiveDeadline>& live_deadline = {});
  // The stale-session refusal unless both counters still equal these.
  void require_generation(std::uint64_t boundary, std::uint64_t revision) const;
  // Ends the flight when `generation` is none or is the flight's own, and
  // wakes every waiter; a stale end never ends a newer flight.
  void finish_refresh_rotation(const std::optional<RefreshGeneration>& generation);
  // Records the failure as scalars, only while the counters still equal
  // (boundary, revision).
  void remember_refresh_failure(const std::exception& failure, std::uint64_t boundary, std::uint64_t revision);
  void clear_refresh_failure();
  // A new failure of the recorded kind with the fixed text "Authentication
  // refresh failed."; never the server's text.
  static std::exception_ptr joined_refresh_error(const RefreshFailure& record);

  // --- token storage and session changes ---
  // Saves a pair from a sign-in (`refresh` false: revoking writer, boundary
  // and revision + 1) or a refresh (non-revoking writer, revision + 1),
  // failing with the stale-session refusal, and saving nothing, when the
  // boundary (or a given revision) is no longer the expected one. A failed
  // save ends the session (a refresh's only while its generation is still
  // current, after revoking the gate) and is raised after sockets close.
  void store_tokens(TokenStore& store, const TokenPair& pair, std::uint64_t expected_boundary,
                    std::optional<std::uint64_t> expected_revision, bool refresh);

  // The local half of a sign-out. The caller sends the revocation request
  // with `refresh_token` afterwards, then raises `failure` first if set.
  struct LocalSignOut {
    std::optional<std::string> refresh_token;  // a secret: never print it
    std::exception_ptr failure;                // the first vault failure met
  };
  LocalSignOut sign_out_locally(TokenStore& store);

  // Ends the session unconditionally (remote wipe, abandoned sign-in): the
  // counters move first, then the stored tokens are cleared; a clearing
  // failure is raised last.
  void clear_session(TokenStore& store);
  // Ends the session only while it is still the failing operation's: false
  // when the boundary, a given revision, or a given access token no longer
  // matches. A load failure does not stop the clear; it is raised after it.
  bool clear_session_if_current(TokenStore& store, std::uint64_t boundary,
                                std::optional<std::uint64_t> revision = std::nullopt,
                                std::optional<std::string_view> access_token = std::nullopt);
  // The token store's raw delete (counters untouched). The caller has
  // moved the counters already.
  static void clear_persisted_tokens(TokenStore& store);
  // The token store's own sign-out: boundary and revision + 1, continuations
  // emptied, live sockets closed, then `delete_entry` (a refresh flight in
  // progress is left to end by itself). Its failure is raised last.
  void clear_stored_session(const std::function<void()>& delete_entry);

  // --- sign-in continuations ---
  // Stale-session refusal when `boundary` is no longer current.
  void remember_continuation(std::string_view base_url, std::string_view kind, std::string_view identifier,
                             std::uint64_t boundary);
  // Removes the entry and returns it; a missing entry or one from another
  // boundary fails with the stale-session refusal (and stays removed).
  std::pair<ContinuationKey, std::uint64_t> claim_continuation(std::string_view base_url, std::string_view kind,
                                                               std::string_view identifier);
  // Puts a claimed entry back only when its boundary is still current and
  // no entry exists for the key.
  void restore_continuation(const ContinuationKey& key, std::uint64_t boundary);
  void discard_continuation(std::string_view base_url, std::string_view kind, std::string_view identifier);
  // Removes every entry of `base_url` and `kind`.
  void discard_continuations(std::string_view base_url, std::string_view kind);
  std::size_t continuation_count() const;

  // --- live captions ---
  LiveCaptionState& live_captions() noexcept { return live_captions_; }

  // --- live-caption sockets ---
  // Every session change takes them out and closes them.
  void register_live_socket(std::shared_ptr<LiveSocket> socket);
  // False when it was not registered (already taken out).
  bool unregister_live_socket(const LiveSocket& socket);
  std::size_t live_socket_count() const;

  // Application quit, set once and never cleared. The deadline is written
  // before the flag; both may be read without the lock.
  void set_live_quit(std::optional<std::chrono::steady_clock::time_point> deadline);
  bool live_quit() const noexcept { return live_quit_.load(std::memory_order_acquire); }
  std::optional<std::chrono::steady_clock::time_point> live_quit_deadline() const noexcept;

  // Takes the step-up lock, the first in the lock order: waits while
  // another thread holds it.
  StepUpHold hold_step_up();

  // Scopes of the client: a revoking writer that waits without limit, and a
  // revoking writer that does not wait at all.
  EgressGate::Writer egress_writer();
  EgressGate::Writer cancel_field_sends();
  // The state lock for a caller's own short decision over the counters:
  // taken after any gate scope, never before one, never across I/O.
  std::unique_lock<ReentrantLock> hold_state() const { return std::unique_lock<ReentrantLock>(lock_); }
  // A field-carrying request's admission: its reader slot, and the gate its
  // dispatch and socket operations are tested against (the gate lives as
  // long as this coordinator).
  struct FieldReader {
    EgressGate::Reader reader;
    EgressGate* gate;
  };
  FieldReader enter_field_reader();

 private:
  friend class LiveCaptionState;
  using Sockets = std::vector<std::shared_ptr<LiveSocket>>;

  // Boundary and revision + 1, continuations emptied, sockets taken out;
  // with the state lock held.
  Sockets change_session_locked(bool end_flight, bool clear_failure);
  void finish_refresh_rotation_locked(const std::optional<RefreshGeneration>& generation);
  static void close_all(const Sockets& sockets) noexcept;

  const std::chrono::duration<double> session_writer_timeout_;
  std::mutex step_up_lock_;
  std::int64_t last_step_up_completion_ns_ = 0;  // under the step-up lock
  ReentrantLock refresh_lock_;
  EgressGate egress_gate_;
  mutable ReentrantLock lock_;

  std::uint64_t boundary_ = 0;
  std::atomic<std::uint64_t> published_boundary_{0};  // boundary_, stored under the state lock
  std::uint64_t revision_ = 0;
  std::optional<RefreshGeneration> refresh_generation_;
  bool refresh_outstanding_ = false;
  std::uint64_t refresh_attempt_ = 0;
  std::optional<RefreshFailure> refresh_failure_;
  std::map<const LiveSocket*, std::shared_ptr<LiveSocket>> live_sockets_;
  std::map<ContinuationKey, std::uint64_t> continuations_;
  struct UpgradeLatch {
    std::uint64_t boundary;
    std::shared_ptr<const ElvarinAPIError> refusal;
  };
  std::map<std::string, UpgradeLatch, std::less<>> upgrade_latches_;

  LiveCaptionState live_captions_{*this};

  std::atomic<std::int64_t> live_quit_deadline_ns_{0};
  std::atomic<bool> live_quit_deadline_set_{false};
  std::atomic<bool> live_quit_{false};
};

}  // namespace elvarin::api
