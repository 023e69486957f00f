// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "api/browser_sign_in/callback_listener.h"

namespace elvarin::api {

inline constexpr std::string_view kCallbackPath = "/auth/callback";
inline constexpr std::size_t kMaxCallbackTargetLength = 4096;
inline constexpr std::size_t kMaxCallbackQueryFields = 8;

// What the one accepted callback brought: exactly one of code and error,
// and the state it carried.
struct CallbackResult {
  std::optional<std::string> code;  // one-time secret: never logged
  std::optional<std::string> error;
  std::string state;
};

// Judges each request the browser brings back and records the first valid
// one. Shared between the listener's request handling and the waiting flow
// (hold it by shared_ptr: the listener may outlive the flow). The check for
// an already used callback and the recording happen under one lock, so two
// racing callbacks cannot both complete the flow; the completion flag is set
// once and never cleared. Thread-safe.
class CallbackHandler {
 public:
  // The state the start answer gave; an empty one verifies nothing.
  explicit CallbackHandler(std::string expected_state);
  // Wipes the recorded code.
  ~CallbackHandler();
  CallbackHandler(const CallbackHandler&) = delete;
  CallbackHandler& operator=(const CallbackHandler&) = delete;

  // The answer to one GET with this request target.
  CallbackAnswer handle(std::string_view target);

  bool completed() const;
  // Blocks at most `timeout`, returning early when a callback completes or
  // a stop is requested; true once completed.
  bool wait_for(std::chrono::steady_clock::duration timeout, std::stop_token stop);
  // The recorded result, once completed.
  std::optional<CallbackResult> result() const;

 private:
  const std::string expected_state_;
  mutable std::mutex mutex_;
  std::condition_variable_any completed_changed_;
  bool completed_ = false;  // guarded by mutex_
  CallbackResult result_;   // guarded by mutex_
};

// Equality of two texts' bytes in time that depends only on their lengths.
bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

}  // namespace elvarin::api
