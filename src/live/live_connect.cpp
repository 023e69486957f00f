// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Opening a live connection: the token snapshot, the handshake on its own
// thread, the refusal mapping of handshake answers and the one refresh of
// an expired token.
#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>

#include "api/client/refresh_deadline.h"
#include "api/client/request_headers.h"
#include "api/request_helpers.h"
#include "api_errors/client_refusals.h"
#include "api_errors/from_problem.h"
#include "api_errors/problem_errors.h"
#include "core/bounded_thread.h"
#include "core/version.h"
#include "live/live_connection.h"
#include "live/live_refusal.h"
#include "live/live_request.h"
#include "net/websocket_error.h"

namespace elvarin::live {
namespace {

constexpr std::chrono::milliseconds kWaitSlice{20};
constexpr api::Seconds kShortestClientTimeout{0.001};

// What the connect thread hands back. The thread holds `mutex` across its
// whole admission (the attempt check, the registration and the write of
// `socket`), so a consumer that aborts and then takes the socket either
// finds it or the thread's check sees the abort. The failure is written
// before the thread finishes.
struct ConnectHandoff {
  std::mutex mutex;
  std::shared_ptr<LiveSocketHandle> socket;  // guarded by mutex
  std::exception_ptr failure;
  std::stop_source stop;
};

struct RefreshHandoff {
  std::optional<api::TokenSnapshot> snapshot;  // a secret: never print it
  std::exception_ptr failure;
};

std::shared_ptr<LiveSocketHandle> take_socket(ConnectHandoff& handoff) {
  std::lock_guard lock(handoff.mutex);
  return std::move(handoff.socket);
}

// Takes a handed-over socket back out of the registries and closes it.
void abandon_socket(LiveCall& call, ConnectHandoff& handoff) {
  const std::shared_ptr<LiveSocketHandle> taken = take_socket(handoff);
  if (!taken) return;
  call.live().remove_socket(*taken);
  try {
    call.attempt().close(*taken->connection());
  } catch (...) {
    // The socket is already unregistered; a failed close leaves nothing to undo.
  }
}

// A 409 answer whose document is a coded refusal raises that refusal.
void raise_handshake_refusal(const std::exception_ptr& failure, LiveCall& call) {
  try {
    std::rethrow_exception(failure);
  } catch (const net::WebSocketHandshakeError& refused) {
    if (refused.status() != 409) return;
  } catch (...) {
    return;
  }
  const std::optional<core::json::Value> document = handshake_problem_document(failure);
  if (!document) return;
  if (api::APIErrorPtr refusal = live_refusal(*document, call.boundary(), call.router())) {
    refusal->set_cause(failure);
    refusal->raise();
  }
}

const net::WebSocketHandshakeError* handshake_error(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const net::WebSocketHandshakeError& refused) {
    return &refused;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

bool LiveConnection::open() {
  api::CredentialState::PrepareOptions prepare;
  prepare.cancellation_check = [attempt = call_->attempt_ptr()] { attempt->check(); };
  const api::TokenSnapshot snapshot =
      call_->coordinator().prepare_credentials(*client_.token_store(), call_->base_url(), call_->boundary(), prepare);
  request_.headers = live_handshake_headers(snapshot.access_token, core::current_version());

  const auto try_connect = [this]() -> std::exception_ptr {
    try {
      socket_ = connect_live();
      return nullptr;
    } catch (...) {
      return std::current_exception();
    }
  };
  std::exception_ptr failure = try_connect();
  if (failure) {
    raise_handshake_refusal(failure, *call_);
    const net::WebSocketHandshakeError* refused = handshake_error(failure);
    const std::optional<core::json::Value> document = handshake_problem_document(failure);
    if (refused == nullptr || !document) std::rethrow_exception(failure);
    const api::APIErrorPtr error =
        api::from_problem(*document, refused->status(), api::retry_after_seconds(&refused->response().headers));
    const bool expired = refused->status() == 401 && dynamic_cast<const api::TokenExpiredError*>(error.get());
    if (!expired) {
      if (refused->status() == 401 && dynamic_cast<const api::UnauthorizedError*>(error.get()) != nullptr) {
        error->set_cause(failure);
        error->raise();
      }
      std::rethrow_exception(failure);
    }
    const api::TokenSnapshot fresh = refresh_credentials(snapshot);
    api::set_header(request_.headers, "Authorization", "Bearer " + fresh.access_token);
    failure = try_connect();
    if (failure) {
      raise_handshake_refusal(failure, *call_);
      std::rethrow_exception(failure);
    }
  }
  if (!socket_) return false;
  if (register_socket()) start_roles();
  return true;
}

bool LiveConnection::register_socket() {
  LiveAttempt& attempt = call_->attempt();
  try {
    call_->live().admit_socket(socket_, call_->boundary(), call_->base_url());
  } catch (...) {
    call_->live().remove_socket(*socket_);
    call_->record(LiveStage::kReceive, std::current_exception(), /*cleanup=*/true);
    return false;
  }
  try {
    attempt.check();
  } catch (...) {
    call_->record(LiveStage::kReceive, std::current_exception(), /*cleanup=*/true);
    try {
      attempt.close(*socket_->connection());
    } catch (...) {
      // The receive failure is already recorded; a failed close adds nothing.
    }
    call_->live().remove_socket(*socket_);
    return false;
  }
  return true;
}

std::shared_ptr<LiveSocketHandle> LiveConnection::connect_live() {
  LiveAttempt& attempt = call_->attempt();
  attempt.check();
  auto handoff = std::make_shared<ConnectHandoff>();
  core::BoundedThread thread(
      "elvarin-live-connect", [call = call_, connector = connector_, request = request_, handoff] {
        try {
          auto connection = connector->connect(request, handoff->stop.get_token());
          auto socket = std::make_shared<LiveSocketHandle>(connection, call->wake_ptr());
          api::LiveCaptionState::Admission admission = api::LiveCaptionState::Admission::kCancelled;
          {
            std::lock_guard lock(handoff->mutex);
            // Checked under the state lock the quit hook collects under, so a
            // quit can never miss this socket.
            admission = call->live().admit_connected_socket(socket, call->boundary(), [&call] {
              try {
                call->attempt().check();
                return true;
              } catch (...) {
                return false;
              }
            });
            if (admission == api::LiveCaptionState::Admission::kAdmitted) handoff->socket = socket;
          }
          if (admission != api::LiveCaptionState::Admission::kAdmitted) {
            try {
              call->attempt().close(*connection);
            } catch (...) {
              // The call was cancelled; nobody waits for how its socket closed.
            }
            if (admission == api::LiveCaptionState::Admission::kStale) throw api::stale_session_refusal();
          }
        } catch (...) {
          handoff->failure = std::current_exception();
        }
      });

  const auto give_up = [&] {
    attempt.abort();
    handoff->stop.request_stop();
    abandon_socket(*call_, *handoff);
  };
  while (!thread.wait_for(kWaitSlice)) {
    try {
      attempt.check();
      call_->fence();
    } catch (...) {
      give_up();
      throw;
    }
  }
  try {
    attempt.check();
  } catch (...) {
    give_up();
    throw;
  }
  if (handoff->failure) std::rethrow_exception(handoff->failure);
  return take_socket(*handoff);
}

api::TokenSnapshot LiveConnection::refresh_credentials(const api::TokenSnapshot& rejected) {
  LiveAttempt& attempt = call_->attempt();
  LiveAttempt::TimePoint at =
      attempt.now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(client_.timeout());
  if (const auto recovery = attempt.recovery_deadline()) at = std::min(at, *recovery);
  // Bounds the refresh clone's wait for another flight and, through its
  // trace hook, the exchange itself on "elvarin-refresh-io".
  auto deadline = std::make_shared<api::RefreshDeadline>(attempt.coordinator(), at, attempt.shared_clock());
  attempt.check();

  const auto left = [&deadline] { return std::chrono::duration_cast<api::Seconds>(deadline->remaining()); };
  auto clone = std::make_shared<api::ElvarinClient>(client_.clone_for_thread(std::max(left(), kShortestClientTimeout)));
  clone->set_refresh_deadline(deadline);
  auto handoff = std::make_shared<RefreshHandoff>();
  core::BoundedThread thread("elvarin-live-refresh", [call = call_, clone, handoff, rejected, deadline] {
    try {
      const std::shared_ptr<LiveAttempt> attempt = call->attempt_ptr();
      const auto check = [attempt, deadline] {
        attempt->check();
        if (deadline->remaining() <= std::chrono::steady_clock::duration::zero()) {
          throw api::LiveRefreshDeadlineElapsed();
        }
      };
      api::CredentialState::PrepareOptions prepare;
      prepare.rejected = rejected;
      prepare.cancellation_check = check;
      prepare.refresh = [clone, check] { clone->refresh(check); };
      prepare.live_deadline = deadline->live_deadline();
      handoff->snapshot =
          call->coordinator().prepare_credentials(*clone->token_store(), call->base_url(), call->boundary(), prepare);
    } catch (...) {
      handoff->failure = std::current_exception();
    }
  });

  while (!thread.wait_for(kWaitSlice)) {
    // A cancellation, quit or expiry leaves the refresh behind: it ends
    // its flight itself within its deadline.
    attempt.check();
    if (deadline->remaining() <= std::chrono::steady_clock::duration::zero()) {
      refresh_failed_ = true;
      throw api::LiveRefreshDeadlineElapsed();
    }
  }
  attempt.check();
  if (handoff->failure) {
    refresh_failed_ = true;
    std::rethrow_exception(handoff->failure);
  }
  return *handoff->snapshot;
}

}  // namespace elvarin::live
