// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The refresh exchange: one spend of the stored refresh token, shared by
// every clone through the refresh lock and the flight bookkeeping.
#include "api/client/elvarin_client.h"
#include "api/errors/problem_errors.h"

namespace elvarin::api {
namespace {

constexpr std::string_view kNoRefreshToken = "No refresh token is stored; sign in again.";

void run(const CancellationCheck& check) {
  if (check) check();
}

}  // namespace

TokenPair ElvarinClient::refresh(const CancellationCheck& cancellation_check, bool pairing) {
  if (!pairing) coordinator_->raise_if_upgrade_required(base_url_);
  std::lock_guard serial(*refresh_lock_);
  run(cancellation_check);

  CredentialState::CredentialSnapshot snapshot;
  std::optional<RefreshGeneration> flight;
  {
    std::lock_guard state(coordinator_->lock());
    snapshot = coordinator_->credential_snapshot(*store_);
    // An exchange still running for this very generation (left behind by a
    // live-caption deadline) stores the successor itself: take that one.
    if (std::optional<TokenPair> rotated = coordinator_->wait_for_refresh_rotation(
            *store_, snapshot.boundary, snapshot.revision, cancellation_check)) {
      return *rotated;
    }
    if (snapshot.pair && !snapshot.pair->refresh_token.empty()) {
      flight = RefreshGeneration{snapshot.boundary, snapshot.revision};
      coordinator_->begin_refresh_flight(*flight);
    }
  }
  if (!flight) {
    coordinator_->clear_session_if_current(*store_, snapshot.boundary, snapshot.revision);
    throw UnauthorizedError("unauthorized", 401, std::string(kNoRefreshToken));
  }

  const TokenSnapshot generation{snapshot.pair->access_token, snapshot.boundary, snapshot.revision};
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
    {
      std::lock_guard state(coordinator_->lock());
      if (coordinator_->boundary() != generation.boundary || coordinator_->revision() != generation.revision) {
        throw stale_session_refusal();
      }
    }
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
