// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>
#include <vector>

#include "api_errors/api_error.h"

namespace elvarin::live {

// Where in a live call a failure was met.
enum class LiveStage { kHandshake, kReceive, kSend, kFrames };

// "handshake", "receive", "send" or "frames".
std::string_view to_token(LiveStage stage) noexcept;

// The reason word of a close code the service uses (1008 "policy", 4401
// "unauthorized", 4403 "platform_unavailable", 4409 "sealing_not_started",
// 4426 "upgrade_required", 4427 "content_sealed", 4429 "rate_limited");
// none for any other code.
std::optional<std::string_view> close_reason_word(std::uint16_t code) noexcept;

// Retry-After as the live worker reads it: min(8 s, value) for a finite,
// non-negative value, else none.
std::optional<api::Seconds> capped_retry_after(std::optional<api::Seconds> value) noexcept;

// One failure met by a thread of a live call. The error is never printed;
// the caller logs only the stage, type class, close code, HTTP status and
// system error numbers. Immutable; any thread.
struct LiveStreamOutcome {
  LiveStage stage = LiveStage::kReceive;
  std::exception_ptr error;
  bool cleanup = false;         // met while closing
  bool refresh_failed = false;  // a failed token refresh or content-mode re-read

  // The close frame received, else the one sent, when the failure carries one.
  std::optional<std::uint16_t> close_code() const;
  // The status of the handshake answer the failure carries, else the
  // backend error's own status.
  std::optional<int> http_status() const;
  std::optional<std::string_view> close_reason() const;
  // The backend error's Retry-After, else the handshake answer's header,
  // capped as capped_retry_after does.
  std::optional<api::Seconds> retry_after() const;
  // Whether reconnecting cannot help: invalid values, unauthorised, a
  // failed live refresh, the seven service close codes, an HTTP status
  // other than 429 or 5xx, and anything that is not a socket, transport,
  // time-out or WebSocket failure.
  bool terminal() const;
};

// The outcomes of a failed live call, in the order met, and whether the
// failure raised was a failed refresh or content-mode re-read.
struct LiveFailureReport {
  std::vector<LiveStreamOutcome> outcomes;
  bool refresh_failed = false;
};

// The index of the outcome whose failure a call raises: the first refusal
// (LiveStreamRefusal or UpgradeRequiredError), else the first terminal
// outcome, else the first non-cleanup "receive" outcome, else the first.
// Empty input gives none.
std::optional<std::size_t> select_live_outcome(const std::vector<LiveStreamOutcome>& outcomes);

// Whether the failure is a refusal that ends live captions for a recording.
bool is_live_refusal(const std::exception_ptr& error);

}  // namespace elvarin::live
