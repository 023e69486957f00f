// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The refresh exchange: one spend of the stored refresh token, shared by
// every clone through the refresh lock and the flight bookkeeping.
#include <openssl/crypto.h>

#include <algorithm>
#include <string>

#include "api/client/elvarin_client.h"
#include "api/client/refresh_deadline.h"
#include "api_errors/problem_errors.h"
#include "core/bounded_thread.h"

namespace elvarin::api {
namespace {

constexpr std::string_view kNoRefreshToken = "No refresh token is stored; sign in again.";
constexpr std::string_view kRefreshIoRole = "elvarin-refresh-io";
constexpr std::chrono::milliseconds kWaitSlice{20};
constexpr Seconds kShortestTimeout{0.001};

void run(const CancellationCheck& check) {
  if (check) check();
}

// What the exchange thread hands back to the thread waiting on it; read
// only once the thread has finished.
struct ExchangeHandoff {
  std::optional<TokenPair> pair;  // a secret: never print it
  std::exception_ptr failure;
};

}  // namespace

TokenPair ElvarinClient::refresh(const CancellationCheck& cancellation_check, bool pairing) {
  if (!pairing) coordinator_->raise_if_upgrade_required(base_url_);
  const RefreshHold serial = coordinator_->hold_refresh(refresh_lock_.get());
  run(cancellation_check);

  // A live refresh waits no longer than its deadline for another flight.
  std::optional<CredentialState::LiveDeadline> bound;
  if (refresh_deadline_) bound = refresh_deadline_->live_deadline();
  CredentialState::RefreshStart start = coordinator_->start_refresh(*store_, cancellation_check, bound);
  if (start.rotated) return *start.rotated;
  const CredentialState::CredentialSnapshot& snapshot = start.snapshot;
  const std::optional<RefreshGeneration>& flight = start.flight;
  if (!flight) {
    coordinator_->clear_session_if_current(*store_, snapshot.boundary, snapshot.revision);
    throw UnauthorizedError("unauthorized", 401, std::string(kNoRefreshToken));
  }

  const TokenSnapshot generation{snapshot.pair->access_token, snapshot.boundary, snapshot.revision};
  if (refresh_deadline_) {
    return refresh_before_deadline(generation, snapshot.pair->refresh_token, cancellation_check, pairing, *flight);
  }
  try {
    TokenPair pair = exchange_refresh(generation, snapshot.pair->refresh_token, cancellation_check, pairing);
    coordinator_->finish_refresh_rotation(flight);
    return pair;
  } catch (const std::exception& failure) {
    coordinator_->remember_refresh_failure(failure, generation.boundary, generation.revision);
    coordinator_->finish_refresh_rotation(flight);
    throw;
  } catch (...) {
    coordinator_->finish_refresh_rotation(flight);
    throw;
  }
}

TokenPair ElvarinClient::refresh_before_deadline(const TokenSnapshot& generation, const std::string& refresh_token,
                                                 const CancellationCheck& cancellation_check, bool pairing,
                                                 const RefreshGeneration& flight) {
  const std::shared_ptr<RefreshDeadline> deadline = refresh_deadline_;
  const auto left = [&deadline] { return std::chrono::duration_cast<Seconds>(deadline->remaining()); };
  auto handoff = std::make_shared<ExchangeHandoff>();
  core::BoundedThread thread;
  try {
    auto exchanger = std::make_shared<ElvarinClient>(clone_for_thread(std::max(left(), kShortestTimeout)));
    exchanger->set_request_trace_hook(deadline);
    exchanger->set_request_deadline(std::chrono::steady_clock::now() + deadline->remaining());
    // Holds only what it shares: it may outlive this call and this client.
    thread = core::BoundedThread(std::string(kRefreshIoRole), [exchanger, deadline, handoff, generation, refresh_token,
                                                               cancellation_check, pairing, flight]() mutable {
      std::optional<TokenPair> pair;
      std::exception_ptr failure;
      const std::shared_ptr<CredentialState> coordinator = exchanger->coordinator();
      try {
        pair = exchanger->exchange_refresh(generation, refresh_token, cancellation_check, pairing);
      } catch (const std::exception& error) {
        failure = std::current_exception();
        coordinator->remember_refresh_failure(error, generation.boundary, generation.revision);
      } catch (...) {
        failure = std::current_exception();
      }
      deadline->close_sockets();
      // Nothing of OpenSSL may outlive the flight's end: once it ends, the
      // waiting requests (and at the end the process) go on without this
      // thread, which may then be stopped at any point.
      exchanger.reset();
      OPENSSL_thread_stop();
      handoff->pair = std::move(pair);
      handoff->failure = failure;
      coordinator->finish_refresh_rotation(flight);
    });
  } catch (...) {
    // No thread: nobody else will end the flight.
    coordinator_->finish_refresh_rotation(flight);
    throw;
  }

  while (!thread.finished()) {
    const auto remaining = deadline->remaining();
    if (remaining <= std::chrono::steady_clock::duration::zero()) {
      // The exchange is cut off at its sockets and ends its flight itself;
      // the thread is left to finish on its own.
      deadline->abort();
      throw LiveRefreshDeadlineElapsed();
    }
    thread.wait_for(std::min<std::chrono::steady_clock::duration>(kWaitSlice, remaining));
  }
  if (handoff->failure) std::rethrow_exception(handoff->failure);
  return *handoff->pair;
}

TokenPair ElvarinClient::exchange_refresh(const TokenSnapshot& generation, const std::string& refresh_token,
                                          const CancellationCheck& cancellation_check, bool pairing) {
  run(cancellation_check);
  core::json::Value answer;
  try {
    RequestOptions options;
    options.json = core::json::Value::object();
    (*options.json)["refresh_token"] = refresh_token;
    options.authenticated = false;
    options.allow_refresh = false;
    answer = json(request_once("POST", "/v1/auth/refresh", options, pairing));
  } catch (...) {
    run(cancellation_check);
    coordinator_->require_generation(generation.boundary, generation.revision);
    try {
      throw;
    } catch (const ElvarinAPIError& refused) {
      if (refused.status() == 401 || refused.status() == 403) {
        coordinator_->clear_session_if_current(*store_, generation.boundary, generation.revision);
      }
      throw;
    }
  }
  const TokenPair pair = TokenPair::from_dict(answer);
  coordinator_->store_tokens(*store_, pair, generation.boundary, generation.revision, /*refresh=*/true);
  return pair;
}

}  // namespace elvarin::api
