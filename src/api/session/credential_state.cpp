// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/session/credential_state.h"

#include <algorithm>

#include "api/session/token_store.h"
#include "api_errors/problem_errors.h"
#include "api_errors/typed_refusal.h"

namespace elvarin::api {
namespace {

using Guard = std::lock_guard<ReentrantLock>;

constexpr std::string_view kRefreshFailed = "Authentication refresh failed.";
constexpr std::string_view kNoAccessToken = "No access token is stored; sign in first.";
constexpr std::string_view kHoldMoved = "The step-up hold was moved away.";
// The longest sleep between two looks at a cancellation check or live deadline; a larger value
// makes both slower to take effect.
constexpr auto kLiveWaitSlice = std::chrono::milliseconds(20);

[[noreturn]] void raise_stale() { throw stale_session_refusal(); }

// An empty check means the caller cannot cancel. A check stops the work by throwing, as its result
// is not read.
void run(const CancellationCheck& check) {
  if (check) check();
}

// The tests run in order and the first match decides. An API error with status 503 gives kBackend
// and sets `status`; one with status 0 gives kOther and leaves it unset, so a kBackend record has
// a code for joined_refresh_error to repeat.
RefreshFailureKind classify(const std::exception& failure, std::optional<int>& status) {
  if (const auto* api = dynamic_cast<const ElvarinAPIError*>(&failure)) {
    if (api->status() >= 100 && api->status() <= 599) {
      status = api->status();
      return RefreshFailureKind::kBackend;
    }
    return RefreshFailureKind::kOther;
  }
  if (dynamic_cast<const ConnectionError*>(&failure) != nullptr) return RefreshFailureKind::kTransport;
  // The HTTP layer's own failures sit below this target; they are known by their token.
  if (const auto* error = dynamic_cast<const core::Error*>(&failure);
      error != nullptr && error->type_token() == "TransportError") {
    return RefreshFailureKind::kTransport;
  }
  if (dynamic_cast<const core::TimeoutError*>(&failure) != nullptr) return RefreshFailureKind::kTimeout;
  if (dynamic_cast<const core::OSError*>(&failure) != nullptr) return RefreshFailureKind::kOperatingSystem;
  return RefreshFailureKind::kOther;
}

}  // namespace

// lock_ guards the counters, the refresh record and the maps. boundary_ numbers the session and
// revision_ the stored credentials: from boundary 3 and revision 8, a stored refresh gives 3 and
// 9, a new sign-in 4 and 9. Comparing these numbers is how late work is recognised as stale. lock_
// is reentrant because methods holding it call others that take it again. Where the egress writer
// is needed too, it is taken before lock_; mixing the order could deadlock two threads.
CredentialState::CredentialState(std::chrono::duration<double> session_writer_timeout)
    : session_writer_timeout_(session_writer_timeout) {}

std::uint64_t CredentialState::boundary() const {
  Guard guard(lock_);
  return boundary_;
}

std::uint64_t CredentialState::revision() const {
  Guard guard(lock_);
  return revision_;
}

std::uint64_t CredentialState::refresh_attempt() const {
  Guard guard(lock_);
  return refresh_attempt_;
}

bool CredentialState::refresh_outstanding() const {
  Guard guard(lock_);
  return refresh_outstanding_;
}

std::optional<RefreshGeneration> CredentialState::refresh_generation() const {
  Guard guard(lock_);
  return refresh_generation_;
}

std::optional<RefreshFailure> CredentialState::refresh_failure() const {
  Guard guard(lock_);
  return refresh_failure_;
}

// Both values are read under one lock. Two separate getter calls could pair attempt 4 with the
// flag of attempt 5, and prepare_credentials would misjudge which failure belongs to the request.
RefreshObservation CredentialState::refresh_observation() const {
  Guard guard(lock_);
  return RefreshObservation{refresh_attempt_, refresh_outstanding_};
}

// --- fences and the upgrade latch ---

void CredentialState::require_boundary(std::uint64_t expected, std::string_view base_url, bool pairing) const {
  // Holding the lock over both tests keeps the boundary from moving between them. A pairing call
  // skips the upgrade latch but not the boundary test.
  Guard guard(lock_);
  if (boundary_ != expected) raise_stale();
  if (!pairing) raise_if_upgrade_required(base_url);
}

std::optional<UpgradeRequiredError> CredentialState::upgrade_refusal(std::string_view base_url) const {
  Guard guard(lock_);
  const auto it = upgrade_latches_.find(base_url);
  // A latch counts for the boundary it was set under. One from an earlier session may still sit in
  // the map and is ignored, so a session change need not remove it.
  if (it == upgrade_latches_.end() || it->second.boundary != boundary_) return std::nullopt;
  return typed_refusal<UpgradeRequiredError>(*it->second.refusal);
}

void CredentialState::raise_if_upgrade_required(std::string_view base_url) const {
  if (auto refusal = upgrade_refusal(base_url)) throw *refusal;
}

UpgradeRequiredError CredentialState::latch_upgrade_refusal(std::string_view base_url, std::uint64_t boundary,
                                                            const ElvarinAPIError& refusal) {
  Guard guard(lock_);
  // Fenced first, so that a refusal arriving after the session changed throws as stale and cannot
  // block the new session.
  require_boundary(boundary, base_url);
  std::shared_ptr<const ElvarinAPIError> kept = refusal.clone();
  upgrade_latches_.insert_or_assign(std::string(base_url), UpgradeLatch{boundary, kept});
  return typed_refusal<UpgradeRequiredError>(*kept);
}

// --- snapshots ---

CredentialState::CredentialSnapshot CredentialState::credential_snapshot(TokenStore& store) const {
  Guard guard(lock_);
  CredentialSnapshot snapshot;
  // Loaded under the same lock that store_tokens holds while it saves and counts, so the pair
  // matches the two numbers beside it.
  snapshot.pair = store.load();
  snapshot.boundary = boundary_;
  snapshot.revision = revision_;
  return snapshot;
}

TokenSnapshot CredentialState::access_token_snapshot(TokenStore& store) const {
  CredentialSnapshot snapshot = credential_snapshot(store);
  if (!snapshot.pair || snapshot.pair->access_token.empty()) {
    throw UnauthorizedError("unauthorized", 401, std::string(kNoAccessToken));
  }
  return TokenSnapshot{std::move(snapshot.pair->access_token), snapshot.boundary, snapshot.revision};
}

// --- refresh ---

TokenSnapshot CredentialState::prepare_credentials(TokenStore& store, std::string_view base_url, std::uint64_t boundary,
                                                   const PrepareOptions& options) {
  if (!options.pairing) raise_if_upgrade_required(base_url);
  run(options.cancellation_check);

  // The stored revision decides what happens to a rejected token. If revision 7 was rejected and 8
  // is stored, the pair has already been rotated and the newer token is returned without a
  // refresh; if 7 is still stored, the refresh callback is due.
  if (options.rejected) {
    const TokenSnapshot& rejected = *options.rejected;
    ReentrantLock& serial = options.refresh_lock != nullptr ? *options.refresh_lock : refresh_lock_;
    // Callers sharing this lock go one at a time, so the second looks at the store after the first
    // one's refresh has ended. lock_ is taken inside it and released again before options.refresh
    // runs.
    std::lock_guard refresh_guard(serial);
    run(options.cancellation_check);
    if (options.observation) {
      wait_for_refresh_rotation(store, boundary, rejected.revision, options.cancellation_check, options.live_deadline);
    }
    bool must_refresh = false;
    {
      Guard guard(lock_);
      const TokenSnapshot current = access_token_snapshot(store);
      if (current.boundary != boundary || rejected.boundary != boundary || current.revision < rejected.revision) {
        raise_stale();
      }
      if (options.observation && refresh_failure_ && current.revision == rejected.revision) {
        const RefreshFailure& failure = *refresh_failure_;
        const RefreshObservation& seen = *options.observation;
        const bool same_generation = failure.boundary == boundary && failure.revision == rejected.revision;
        // Suppose the request observed attempt 4. A failure of attempt 5 came later and is shared.
        // A failure of attempt 4 is shared if 4 was still outstanding when observed; if it had
        // ended by then, the failure is older than the request and a new refresh may run.
        const bool after_observation =
            failure.attempt > seen.attempt || (failure.attempt == seen.attempt && seen.outstanding);
        if (same_generation && after_observation) {
          // The flight this request saw has already failed: report it, never repeat it.
          std::rethrow_exception(joined_refresh_error(failure));
        }
      }
      if (current.revision == rejected.revision) {
        // Equal revisions have to mean equal tokens. A different token got into the store without
        // being counted, so the request is refused as stale.
        if (current.access_token != rejected.access_token) raise_stale();
        must_refresh = true;
      }
    }
    if (must_refresh && options.refresh) options.refresh();
  }

  // Read afresh, since a refresh or another thread may have replaced the pair. lock_ was free in
  // between, so the boundary is compared again; otherwise a token of a new session could go to a
  // request of the old one.
  TokenSnapshot snapshot = access_token_snapshot(store);
  if (snapshot.boundary != boundary) raise_stale();
  run(options.cancellation_check);
  return snapshot;
}

// Waits while a flight for exactly this generation runs. It returns the successor pair if the
// revision moved on, nullopt if nothing was running or the flight stored nothing, and throws if
// the session changed. start_refresh calls it with lock_ already held, so a wait has to give up
// both levels for the flight's thread to get in and finish.
std::optional<TokenPair> CredentialState::wait_for_refresh_rotation(TokenStore& store, std::uint64_t boundary,
                                                                    std::uint64_t revision,
                                                                    const CancellationCheck& cancellation_check,
                                                                    const std::optional<LiveDeadline>& live_deadline) {
  Guard guard(lock_);
  const RefreshGeneration generation{boundary, revision};
  // Tested again after a wake, which may come from a timed slice or from the end of another
  // flight.
  while (refresh_outstanding_ && refresh_generation_ == generation && boundary_ == boundary && revision_ == revision) {
    if (live_deadline) {
      // The deadline is read on its own clock, the sleep is set on steady_clock. With 300 ms left
      // the sleep is 20 ms, with 5 ms left it is 5 ms, and then the remaining time is read anew.
      const auto remaining = live_deadline->at - live_deadline->clock->now();
      if (remaining <= std::chrono::steady_clock::duration::zero()) throw LiveRefreshDeadlineElapsed();
      run(cancellation_check);
      lock_.wait_until(std::chrono::steady_clock::now() +
                       std::min<std::chrono::steady_clock::duration>(kLiveWaitSlice, remaining));
    } else if (cancellation_check) {
      // A cancellable wait looks at its check every slice, so a caller
      // that gave up is not held by another thread's flight.
      run(cancellation_check);
      lock_.wait_until(std::chrono::steady_clock::now() + kLiveWaitSlice);
    } else {
      // With neither deadline nor check this sleeps until notified, so whoever began the flight
      // must call finish_refresh_rotation after a failure too.
      lock_.wait();
    }
  }
  if (boundary_ != boundary || revision_ < revision) raise_stale();
  // An unmoved revision means that no successor was stored, and the caller may start its own
  // exchange.
  if (revision_ == revision) return std::nullopt;
  std::optional<TokenPair> pair = store.load();
  if (!pair) raise_stale();
  run(cancellation_check);
  return pair;
}

// Falls back to the refresh_lock_ that prepare_credentials also falls back to, so the two exclude
// each other when neither is given a client lock.
RefreshHold CredentialState::hold_refresh(ReentrantLock* client_lock) {
  return RefreshHold(client_lock != nullptr ? *client_lock : refresh_lock_);
}

CredentialState::RefreshStart CredentialState::start_refresh(TokenStore& store,
                                                             const CancellationCheck& cancellation_check,
                                                             const std::optional<LiveDeadline>& live_deadline) {
  // Held from the snapshot to the start of the flight, except while asleep in the wait. A nullopt
  // from the wait proves boundary and revision unmoved, so the snapshot taken before it still
  // holds and two threads cannot both begin a flight for one generation.
  Guard guard(lock_);
  RefreshStart start;
  start.snapshot = credential_snapshot(store);
  // An exchange still running for this very generation (left behind by a
  // live-caption deadline) stores the successor itself: take that one.
  start.rotated = wait_for_refresh_rotation(store, start.snapshot.boundary, start.snapshot.revision, cancellation_check,
                                            live_deadline);
  if (start.rotated) return start;
  // Without a refresh token there is nothing to exchange: `flight` stays empty and the attempt
  // count does not move.
  if (start.snapshot.pair && !start.snapshot.pair->refresh_token.empty()) {
    start.flight = RefreshGeneration{start.snapshot.boundary, start.snapshot.revision};
    begin_refresh_flight(*start.flight);
  }
  return start;
}

void CredentialState::require_generation(std::uint64_t boundary, std::uint64_t revision) const {
  Guard guard(lock_);
  if (boundary_ != boundary || revision_ != revision) raise_stale();
}

std::uint64_t CredentialState::begin_refresh_flight(const RefreshGeneration& generation) {
  Guard guard(lock_);
  // Counted at the start, so a failure recorded later can be compared with the attempt a request
  // observed.
  ++refresh_attempt_;
  refresh_generation_ = generation;
  refresh_outstanding_ = true;
  return refresh_attempt_;
}

void CredentialState::finish_refresh_rotation(const std::optional<RefreshGeneration>& generation) {
  Guard guard(lock_);
  finish_refresh_rotation_locked(generation);
}

void CredentialState::finish_refresh_rotation_locked(const std::optional<RefreshGeneration>& generation) {
  // A late finish names a generation that no longer matches and changes nothing, so it cannot mark
  // a newer flight as ended. No generation, as passed on a session change, ends whichever flight
  // is running. The notification makes waiters test their conditions again.
  if (!generation || refresh_generation_ == generation) {
    refresh_generation_.reset();
    refresh_outstanding_ = false;
    lock_.notify_all();
  }
}

void CredentialState::remember_refresh_failure(const std::exception& failure, std::uint64_t boundary,
                                               std::uint64_t revision) {
  Guard guard(lock_);
  // A failure for credentials since replaced says nothing about the current ones, so it is
  // dropped.
  if (boundary_ != boundary || revision_ != revision) return;
  RefreshFailure record;
  record.attempt = refresh_attempt_;
  record.boundary = boundary;
  record.revision = revision;
  record.kind = classify(failure, record.status);
  const auto* error = dynamic_cast<const core::Error*>(&failure);
  record.type_name = error != nullptr ? std::string(error->type_token()) : "other";
  refresh_failure_ = std::move(record);
}

void CredentialState::clear_refresh_failure() {
  Guard guard(lock_);
  refresh_failure_.reset();
}

// Builds a new exception for a request that joined a failed flight, from the recorded kind and a
// fixed text; the first failure's own message is not carried over. A recorded status of 503 comes
// back as "refresh_failed" with 503.
std::exception_ptr CredentialState::joined_refresh_error(const RefreshFailure& record) {
  const std::string text(kRefreshFailed);
  switch (record.kind) {
    case RefreshFailureKind::kBackend:
      if (record.status) {
        return std::make_exception_ptr(ElvarinAPIError("refresh_failed", *record.status, text));
      }
      break;
    case RefreshFailureKind::kTransport:
      return std::make_exception_ptr(ConnectionError(text));
    case RefreshFailureKind::kTimeout:
      return std::make_exception_ptr(core::TimeoutError(text));
    case RefreshFailureKind::kOperatingSystem:
      return std::make_exception_ptr(core::OSError(text, 0));
    case RefreshFailureKind::kOther:
      break;
  }
  return std::make_exception_ptr(core::RuntimeError(text));
}

// --- token storage and session changes ---

CredentialState::Sockets CredentialState::change_session_locked(bool end_flight, bool clear_failure) {
  // The caller must hold lock_ and, once it is released, pass the returned sockets to close_all.
  if (clear_failure) refresh_failure_.reset();
  ++boundary_;
  // An atomic copy of the boundary; the release order lets a thread that loads it with acquire see
  // the writes made before it.
  published_boundary_.store(boundary_, std::memory_order_release);
  ++revision_;
  if (end_flight) finish_refresh_rotation_locked(std::nullopt);
  continuations_.clear();
  Sockets taken;
  taken.reserve(live_sockets_.size());
  // Moved out instead of closed here, so that close() does not run under lock_ or the egress
  // writer.
  for (auto& [identity, socket] : live_sockets_) taken.push_back(std::move(socket));
  live_sockets_.clear();
  return taken;
}

void CredentialState::close_all(const Sockets& sockets) noexcept {
  for (const auto& socket : sockets) {
    try {
      socket->close();
    } catch (...) {
      // The session is over either way; a socket that fails to close dies with its thread.
    }
  }
}

void CredentialState::store_tokens(TokenStore& store, const TokenPair& pair, std::uint64_t expected_boundary,
                                   std::optional<std::uint64_t> expected_revision, bool refresh) {
  Sockets closing;
  std::exception_ptr save_failure;
  {
    // A refresh stays within its session and takes the writer without revoking; a new sign-in
    // revokes.
    EgressGate::Writer writer = egress_gate_.writer(session_writer_timeout_, /*revoke=*/!refresh);
    std::uint64_t generation_revision = 0;
    {
      Guard guard(lock_);
      if (boundary_ != expected_boundary || (expected_revision && revision_ != *expected_revision)) raise_stale();
      generation_revision = revision_;
      // The failure is kept rather than passed on at once, because the clean-up below must still
      // run.
      try {
        store.save(pair);
      } catch (...) {
        save_failure = std::current_exception();
      }
      if (!save_failure) {
        refresh_failure_.reset();
        if (refresh) {
          // Just the revision moves: the boundary, live sockets and continuations stay valid after
          // a refresh.
          ++revision_;
        } else {
          closing = change_session_locked(/*end_flight=*/true, /*clear_failure=*/false);
        }
      } else if (!refresh) {
        // A failed save at sign-in also ends the session that was there and clears the store, so a
        // partly written pair is not left for a later load.
        closing = change_session_locked(true, false);
        try {
          clear_persisted_tokens(store);
        } catch (...) {
          // The save failure is what the caller hears about.
        }
      }
    }
    if (save_failure && refresh) {
      // The spent refresh token cannot be replaced: stop admitted sends
      // first, then end the session if nothing else has changed it.
      egress_gate_.revoke();
      Guard guard(lock_);
      // lock_ was free since the save, so the state is compared with the revision noted before it.
      // If another thread has moved either number, its newer state is left alone.
      if (boundary_ == expected_boundary && revision_ == generation_revision) {
        closing = change_session_locked(true, false);
        try {
          clear_persisted_tokens(store);
        } catch (...) {
          // As above.
        }
      }
    }
  }
  // Closing comes before the rethrow; otherwise the sockets already taken from the map would miss
  // their close() call.
  close_all(closing);
  if (save_failure) std::rethrow_exception(save_failure);
}

// Reads the refresh token before clearing, as it would be gone from the store afterwards, and
// hands it to the caller. Store failures are returned in `failure`, the first one winning, so an
// unreadable store does not keep the local session alive.
CredentialState::LocalSignOut CredentialState::sign_out_locally(TokenStore& store) {
  LocalSignOut out;
  Sockets closing;
  {
    EgressGate::Writer writer = egress_gate_.writer(session_writer_timeout_, true);
    Guard guard(lock_);
    try {
      if (std::optional<TokenPair> pair = store.load(); pair && !pair->refresh_token.empty()) {
        out.refresh_token = std::move(pair->refresh_token);
      }
    } catch (...) {
      out.failure = std::current_exception();
    }
    closing = change_session_locked(true, true);
    try {
      clear_persisted_tokens(store);
    } catch (...) {
      if (!out.failure) out.failure = std::current_exception();
    }
  }
  close_all(closing);
  return out;
}

void CredentialState::clear_session(TokenStore& store) {
  Sockets closing;
  std::exception_ptr failure;
  {
    EgressGate::Writer writer = egress_gate_.writer(session_writer_timeout_, true);
    Guard guard(lock_);
    // The session changes before the store is touched, so a store that fails to clear cannot keep
    // it current.
    closing = change_session_locked(true, false);
    try {
      clear_persisted_tokens(store);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  close_all(closing);
  if (failure) std::rethrow_exception(failure);
}

// Ends the session if it is still the one the caller means, and otherwise returns false with
// counters and store unchanged. Revision and token are compared when given: a caller naming
// revision 7 does not sign out revision 8.
bool CredentialState::clear_session_if_current(TokenStore& store, std::uint64_t boundary,
                                               std::optional<std::uint64_t> revision,
                                               std::optional<std::string_view> access_token) {
  Sockets closing;
  std::exception_ptr failure;
  {
    EgressGate::Writer writer = egress_gate_.writer(session_writer_timeout_, true);
    Guard guard(lock_);
    if (boundary_ != boundary || (revision && revision_ != *revision)) return false;
    std::optional<TokenPair> stored;
    try {
      stored = store.load();
    } catch (...) {
      failure = std::current_exception();
    }
    // After a failed load the token cannot be compared. The session is then ended and the failure
    // rethrown, rather than reported as false.
    if (!failure && access_token && (!stored || stored->access_token != *access_token)) {
      // Another thread stored a new pair meanwhile.
      return false;
    }
    closing = change_session_locked(true, true);
    try {
      clear_persisted_tokens(store);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  close_all(closing);
  if (failure) std::rethrow_exception(failure);
  return true;
}

void CredentialState::clear_persisted_tokens(TokenStore& store) { store.clear_persisted(); }

void CredentialState::clear_stored_session(const std::function<void()>& delete_entry) {
  Sockets closing;
  std::exception_ptr failure;
  {
    EgressGate::Writer writer = egress_gate_.writer(session_writer_timeout_, true);
    Guard guard(lock_);
    // Unlike clear_session, this leaves a running flight marked as outstanding until its own
    // finish. That flight cannot store its result if it passes store_tokens the boundary it
    // started with, since the boundary has moved.
    closing = change_session_locked(/*end_flight=*/false, /*clear_failure=*/false);
    try {
      delete_entry();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  close_all(closing);
  if (failure) std::rethrow_exception(failure);
}

// --- continuations ---

void CredentialState::remember_continuation(std::string_view base_url, std::string_view kind,
                                            std::string_view identifier, std::uint64_t boundary) {
  Guard guard(lock_);
  if (boundary_ != boundary) raise_stale();
  continuations_.insert_or_assign(ContinuationKey{std::string(base_url), std::string(kind), std::string(identifier)},
                                  boundary);
}

std::pair<ContinuationKey, std::uint64_t> CredentialState::claim_continuation(std::string_view base_url,
                                                                              std::string_view kind,
                                                                              std::string_view identifier) {
  Guard guard(lock_);
  ContinuationKey key{std::string(base_url), std::string(kind), std::string(identifier)};
  const auto it = continuations_.find(key);
  if (it == continuations_.end()) raise_stale();
  const std::uint64_t issued = it->second;
  // Erased before the boundary test and under the same lock, so of two threads claiming one key a
  // single one succeeds, and an outdated entry is gone after the first try.
  continuations_.erase(it);
  if (issued != boundary_) raise_stale();
  return {std::move(key), issued};
}

// Puts a claimed entry back while its session lasts. emplace leaves an entry that has meanwhile
// been remembered under the same key as it is.
void CredentialState::restore_continuation(const ContinuationKey& key, std::uint64_t boundary) {
  Guard guard(lock_);
  if (boundary != boundary_) return;
  continuations_.emplace(key, boundary);
}

void CredentialState::discard_continuation(std::string_view base_url, std::string_view kind,
                                           std::string_view identifier) {
  Guard guard(lock_);
  continuations_.erase(ContinuationKey{std::string(base_url), std::string(kind), std::string(identifier)});
}

void CredentialState::discard_continuations(std::string_view base_url, std::string_view kind) {
  Guard guard(lock_);
  std::erase_if(continuations_,
                [&](const auto& entry) { return entry.first.base_url == base_url && entry.first.kind == kind; });
}

std::size_t CredentialState::continuation_count() const {
  Guard guard(lock_);
  return continuations_.size();
}

// --- live sockets, quit, step-up ---

void CredentialState::register_live_socket(std::shared_ptr<LiveSocket> socket) {
  if (!socket) return;
  Guard guard(lock_);
  const LiveSocket* identity = socket.get();
  live_sockets_.insert_or_assign(identity, std::move(socket));
}

// False means the socket was no longer registered, for example because a session change had taken
// it to close.
bool CredentialState::unregister_live_socket(const LiveSocket& socket) {
  Guard guard(lock_);
  return live_sockets_.erase(&socket) != 0;
}

std::size_t CredentialState::live_socket_count() const {
  Guard guard(lock_);
  return live_sockets_.size();
}

void CredentialState::set_live_quit(std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Once the flag is set, later calls change nothing, the deadline included.
  if (live_quit_.load(std::memory_order_acquire)) return;
  if (deadline) {
    live_quit_deadline_ns_.store(
        std::chrono::duration_cast<std::chrono::nanoseconds>(deadline->time_since_epoch()).count(),
        std::memory_order_relaxed);
    live_quit_deadline_set_.store(true, std::memory_order_relaxed);
  }
  // Stored last with release order, so a reader that sees the flag also sees the deadline. Setting
  // it earlier could show a quit without its deadline.
  live_quit_.store(true, std::memory_order_release);
}

std::optional<std::chrono::steady_clock::time_point> CredentialState::live_quit_deadline() const noexcept {
  // The acquire load comes first because it makes the relaxed reads after it valid. nullopt stands
  // both for no quit and for a quit without a deadline.
  if (!live_quit_.load(std::memory_order_acquire) || !live_quit_deadline_set_.load(std::memory_order_relaxed)) {
    return std::nullopt;
  }
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::nanoseconds(live_quit_deadline_ns_.load(std::memory_order_relaxed))));
}

// A moved-from hold no longer owns the lock, and the completion time may be touched just while the
// lock is owned.
std::int64_t& StepUpHold::completed() const {
  if (!held_.owns_lock() || last_completed_ns_ == nullptr) throw core::RuntimeError(std::string(kHoldMoved));
  return *last_completed_ns_;
}

std::int64_t StepUpHold::last_completed_ns() const { return completed(); }

void StepUpHold::record_completed(std::int64_t monotonic_ns) {
  std::int64_t& last = completed();
  // Keeps the latest time: recording 300 after 500 leaves 500.
  last = std::max(last, monotonic_ns);
}

// Blocks until an earlier hold is released. The hold points into this object and must not outlive
// it.
StepUpHold CredentialState::hold_step_up() {
  return StepUpHold(std::unique_lock(step_up_lock_), &last_step_up_completion_ns_);
}

EgressGate::Writer CredentialState::egress_writer() { return egress_gate_.writer(std::nullopt, true); }

EgressGate::Writer CredentialState::cancel_field_sends() {
  return egress_gate_.writer(std::chrono::duration<double>::zero(), true);
}

CredentialState::FieldReader CredentialState::enter_field_reader() {
  return FieldReader{egress_gate_.reader(), &egress_gate_};
}

// --- live captions ---

LiveCaptionState::RecordingState& LiveCaptionState::recording_locked(const Recording& recording,
                                                                     std::uint64_t boundary) {
  // Needs the coordinator's lock, so that the recording's state and the boundary are judged
  // together. operator[] creates the entry on first use; one from another boundary is reset, so a
  // used restart or a refusal does not carry over into a new session.
  RecordingState& state = recordings_[recording];
  if (state.boundary != boundary) state = RecordingState{boundary, false, nullptr};
  return state;
}

void LiveCaptionState::require_recording(const Recording& recording, std::uint64_t boundary) {
  Guard guard(coordinator_.lock_);
  coordinator_.require_boundary(boundary, recording.base_url);
  const RecordingState& state = recording_locked(recording, boundary);
  if (state.refusal) state.refusal->raise();
}

void LiveCaptionState::remember_refusal(const Recording& recording, std::uint64_t boundary,
                                        const ElvarinAPIError& refusal) {
  Guard guard(coordinator_.lock_);
  if (coordinator_.boundary_ != boundary) return;
  recording_locked(recording, boundary).refusal = refusal.clone();
}

// Grants one restart for a recording within a boundary. The first call returns true; the next
// returns false and keeps the given refusal, which require_recording then raises. A moved boundary
// throws instead, so false means that the restart is spent.
bool LiveCaptionState::claim_restart(const Recording& recording, std::uint64_t boundary,
                                     const ElvarinAPIError& refusal_when_spent) {
  Guard guard(coordinator_.lock_);
  coordinator_.require_boundary(boundary, recording.base_url);
  RecordingState& state = recording_locked(recording, boundary);
  if (state.restarted) {
    state.refusal = refusal_when_spent.clone();
    return false;
  }
  state.restarted = true;
  return true;
}

// Enters the socket in both maps: the coordinator's, which a session change empties in order to
// close the sockets, and this one, where it stays until remove_socket.
void LiveCaptionState::add_socket_locked(const std::shared_ptr<LiveCaptionSocket>& socket) {
  coordinator_.register_live_socket(socket);
  sockets_.insert_or_assign(socket.get(), socket);
}

void LiveCaptionState::admit_socket(const std::shared_ptr<LiveCaptionSocket>& socket, std::uint64_t boundary,
                                    std::string_view base_url) {
  Guard guard(coordinator_.lock_);
  coordinator_.require_boundary(boundary, base_url);
  add_socket_locked(socket);
}

LiveCaptionState::Admission LiveCaptionState::admit_connected_socket(const std::shared_ptr<LiveCaptionSocket>& socket,
                                                                     std::uint64_t boundary,
                                                                     const std::function<bool()>& wanted) {
  Guard guard(coordinator_.lock_);
  // Staleness is tested before `wanted`, so a moved session gives kStale even if the caller has
  // also cancelled. Both tests and the registration share one lock, so a session change comes
  // either before them or after, when it finds the socket and closes it. `wanted` runs under that
  // lock and should be brief.
  if (coordinator_.boundary_ != boundary) return Admission::kStale;
  if (wanted && !wanted()) return Admission::kCancelled;
  add_socket_locked(socket);
  return Admission::kAdmitted;
}

void LiveCaptionState::remove_socket(const LiveCaptionSocket& socket) noexcept {
  try {
    Guard guard(coordinator_.lock_);
    coordinator_.unregister_live_socket(socket);
    sockets_.erase(&socket);
  } catch (...) {
    // Called on clean-up paths that must not throw; the socket closes regardless.
  }
}

// The copied pointers share ownership, so the caller can use the sockets without the lock even if
// they are removed meanwhile.
std::vector<std::shared_ptr<LiveCaptionSocket>> LiveCaptionState::sockets() const {
  Guard guard(coordinator_.lock_);
  std::vector<std::shared_ptr<LiveCaptionSocket>> copy;
  copy.reserve(sockets_.size());
  for (const auto& [identity, socket] : sockets_) copy.push_back(socket);
  return copy;
}

}  // namespace elvarin::api
