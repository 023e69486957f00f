// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api_errors/api_error.h"
#include "api_errors/problem_errors.h"

namespace elvarin::api {

// The refusals the client itself declares. Each is recognised by its type;
// those with a recovery_action() are also routed by callers that read it.

// The server requires a newer client. A typed copy of a conflict: the code
// stays what the server sent and every extension is kept.
class UpgradeRequiredError : public ConflictError {
  ELVARIN_API_ERROR_MEMBERS(UpgradeRequiredError, ConflictError)
 public:
  static constexpr std::string_view kGuidance = "Update Elvarin to continue using this account.";
  std::optional<std::string_view> recovery_action() const noexcept override { return "upgrade_client"; }
  std::string_view guidance() const noexcept { return kGuidance; }
};

// The content is stored with zero-access encryption; only local means read it.
class ContentSealedError : public ElvarinAPIError {
  ELVARIN_API_ERROR_MEMBERS(ContentSealedError, ElvarinAPIError)
 public:
  static constexpr std::string_view kGuidance = "Use this device's local search, export or Ask for sealed content.";
  std::optional<std::string_view> recovery_action() const noexcept override { return "local_capability"; }
  std::string_view guidance() const noexcept { return kGuidance; }
};

// The live socket was refused for good; never retried.
class LiveStreamRefusal : public ElvarinAPIError {
  ELVARIN_API_ERROR_MEMBERS(LiveStreamRefusal, ElvarinAPIError)
 public:
  bool retryable() const noexcept override { return false; }
  std::optional<std::string_view> recovery_action() const noexcept override { return "stop_live_stream"; }
};

// The account session changed while a request was in flight. A fresh one is
// made at every fence that finds its captured credential boundary stale;
// callers drop the result.
class StaleSessionRefusal : public UnauthorizedError {
  ELVARIN_API_ERROR_MEMBERS(StaleSessionRefusal, UnauthorizedError)
 public:
  static constexpr std::string_view kDetail = "The account session changed while this request was in progress.";
};

// Code "unauthorized", status 401 and the fixed detail.
StaleSessionRefusal stale_session_refusal();

// A connection could not be made or broke off. Not a backend answer.
class ConnectionError : public core::OSError {
 public:
  explicit ConnectionError(std::string message, int errno_value = 0) : core::OSError(std::move(message), errno_value) {}
  std::string_view type_token() const noexcept override { return "ConnectionError"; }
};

// The live socket must be restarted once with fresh frames.
ELVARIN_DEFINE_ERROR(LiveStreamRestartRequired, ConnectionError, "LiveStreamRestartRequired");

// The key-epoch archive answered something that cannot be read.
class KeyEpochArchiveUnreadableError : public core::ValueError {
 public:
  using core::ValueError::ValueError;
  std::string_view type_token() const noexcept override { return "KeyEpochArchiveUnreadableError"; }
};
// No connection to the key-epoch archive could be made.
ELVARIN_DEFINE_ERROR(KeyEpochArchiveOfflineError, ConnectionError, "KeyEpochArchiveOfflineError");
// The key-epoch archive read failed in transport or on the server.
ELVARIN_DEFINE_ERROR(KeyEpochArchiveUnavailableError, ConnectionError, "KeyEpochArchiveUnavailableError");

}  // namespace elvarin::api
