// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "live/live_outcome.h"

#include <array>
#include <cmath>
#include <utility>

#include "api/request_helpers.h"
#include "api/session/credential_state.h"
#include "api_errors/client_refusals.h"
#include "api_errors/problem_errors.h"
#include "audio/journal/journal_errors.h"
#include "core/error.h"
#include "net/websocket_error.h"
#include "net_port/transport_error.h"

namespace elvarin::live {
namespace {

constexpr std::array<std::pair<std::uint16_t, std::string_view>, 7> kCloseReasons = {{
    {1008, "policy"},
    {4401, "unauthorized"},
    {4403, "platform_unavailable"},
    {4409, "sealing_not_started"},
    {4426, "upgrade_required"},
    {4427, "content_sealed"},
    {4429, "rate_limited"},
}};

constexpr api::Seconds kRetryAfterCap{8.0};

// The failure as type T, or null; never throws.
template <class T>
const T* as(const std::exception_ptr& error) {
  if (!error) return nullptr;
  try {
    std::rethrow_exception(error);
  } catch (const T& typed) {
    // The object behind an exception_ptr lives as long as the pointer.
    return &typed;
  } catch (...) {
    return nullptr;
  }
}

bool is_socket_failure(const std::exception_ptr& error) {
  return as<core::OSError>(error) != nullptr || as<core::TimeoutError>(error) != nullptr ||
         as<net::TransportError>(error) != nullptr || as<net::WebSocketError>(error) != nullptr;
}

}  // namespace

std::string_view to_token(LiveStage stage) noexcept {
  switch (stage) {
    case LiveStage::kHandshake:
      return "handshake";
    case LiveStage::kReceive:
      return "receive";
    case LiveStage::kSend:
      return "send";
    case LiveStage::kFrames:
      return "frames";
  }
  return "receive";
}

std::optional<std::string_view> close_reason_word(std::uint16_t code) noexcept {
  for (const auto& [known, word] : kCloseReasons) {
    if (known == code) return word;
  }
  return std::nullopt;
}

std::optional<api::Seconds> capped_retry_after(std::optional<api::Seconds> value) noexcept {
  if (!value || !std::isfinite(value->count()) || value->count() < 0.0) return std::nullopt;
  return std::min(*value, kRetryAfterCap);
}

std::optional<std::uint16_t> LiveStreamOutcome::close_code() const {
  const auto* closed = as<net::WebSocketClosedError>(error);
  if (closed == nullptr) return std::nullopt;
  if (closed->close_received()) return closed->close_received()->code;
  if (closed->close_sent()) return closed->close_sent()->code;
  return std::nullopt;
}

std::optional<int> LiveStreamOutcome::http_status() const {
  if (const auto* handshake = as<net::WebSocketHandshakeError>(error)) return handshake->status();
  if (const auto* backend = as<api::ElvarinAPIError>(error)) return backend->status();
  return std::nullopt;
}

std::optional<std::string_view> LiveStreamOutcome::close_reason() const {
  const std::optional<std::uint16_t> code = close_code();
  if (!code) return std::nullopt;
  return close_reason_word(*code);
}

std::optional<api::Seconds> LiveStreamOutcome::retry_after() const {
  if (const auto* backend = as<api::ElvarinAPIError>(error); backend != nullptr && backend->retry_after()) {
    return capped_retry_after(backend->retry_after());
  }
  if (const auto* handshake = as<net::WebSocketHandshakeError>(error)) {
    return capped_retry_after(api::retry_after_seconds(&handshake->response().headers));
  }
  return std::nullopt;
}

bool LiveStreamOutcome::terminal() const {
  if (refresh_failed || as<core::ValueError>(error) != nullptr || as<api::UnauthorizedError>(error) != nullptr ||
      as<api::LiveRefreshDeadlineElapsed>(error) != nullptr) {
    return true;
  }
  // A damaged recording reads the same bytes again on every retry.
  if (audio::is_recording_corrupt(error)) return true;
  if (close_reason()) return true;
  if (const std::optional<int> status = http_status()) return *status != 429 && (*status < 500 || *status > 599);
  return !is_socket_failure(error);
}

std::optional<std::size_t> select_live_outcome(const std::vector<LiveStreamOutcome>& outcomes) {
  if (outcomes.empty()) return std::nullopt;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (is_live_refusal(outcomes[i].error)) return i;
  }
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].terminal()) return i;
  }
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].stage == LiveStage::kReceive && !outcomes[i].cleanup) return i;
  }
  return 0;
}

bool is_live_refusal(const std::exception_ptr& error) {
  return as<api::LiveStreamRefusal>(error) != nullptr || as<api::UpgradeRequiredError>(error) != nullptr;
}

}  // namespace elvarin::live
