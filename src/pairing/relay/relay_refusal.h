// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "api_errors/api_error.h"
#include "pairing/relay/relay_timing.h"

namespace elvarin::pairing {

using api::ElvarinAPIError;

// A refused relay call. Keeps every problem member of the backend error it
// was translated from, plus the poll deadline (attached when a poll batch
// ends on it). Copies are independent values; any thread.
class PairingRelayRefusal : public ElvarinAPIError {
  ELVARIN_API_ERROR_MEMBERS(PairingRelayRefusal, ElvarinAPIError)
 public:
  // The two relay codes, and the backend's own retryable codes.
  bool retryable() const noexcept override;
  const std::optional<PairingDeadline>& deadline() const noexcept { return deadline_; }
  void set_deadline(const PairingDeadline& deadline) noexcept { deadline_ = deadline; }

 private:
  std::optional<PairingDeadline> deadline_;
};

#define ELVARIN_RELAY_REFUSAL(Name, Base) \
  class Name : public Base {              \
    ELVARIN_API_ERROR_MEMBERS(Name, Base) \
  }

class PairingKidRetiredError : public PairingRelayRefusal {
  ELVARIN_API_ERROR_MEMBERS(PairingKidRetiredError, PairingRelayRefusal)
 public:
  bool retryable() const noexcept override { return false; }
};
ELVARIN_RELAY_REFUSAL(PairingOutOfOrderError, PairingRelayRefusal);
ELVARIN_RELAY_REFUSAL(PairingCapacityError, PairingRelayRefusal);
ELVARIN_RELAY_REFUSAL(PairingRetentionExhaustedError, PairingRelayRefusal);
ELVARIN_RELAY_REFUSAL(PairingExpiredError, PairingRelayRefusal);
ELVARIN_RELAY_REFUSAL(PairingDuplicateMessageError, PairingRelayRefusal);
ELVARIN_RELAY_REFUSAL(PairingDeadlineInvalidError, PairingRelayRefusal);
ELVARIN_RELAY_REFUSAL(PairingGenerationConflictError, PairingRelayRefusal);
ELVARIN_RELAY_REFUSAL(PairingRateLimitedError, PairingRelayRefusal);
ELVARIN_RELAY_REFUSAL(PairingPayloadTooLargeError, PairingRelayRefusal);
ELVARIN_RELAY_REFUSAL(PairingAuthRequiredError, PairingRelayRefusal);
ELVARIN_RELAY_REFUSAL(PairingSessionTombstonedError, PairingRelayRefusal);
ELVARIN_RELAY_REFUSAL(PairingRelayUnavailableError, PairingRelayRefusal);
ELVARIN_RELAY_REFUSAL(PairingInvalidRequestError, PairingRelayRefusal);
ELVARIN_RELAY_REFUSAL(PairingSessionNotFoundError, PairingRelayRefusal);
// Approving device only: the relay already holds a transfer, so the send is
// reconciled as sent and never replayed.
ELVARIN_RELAY_REFUSAL(TransferSentError, PairingDuplicateMessageError);
// Approving device only: the send intent conflicts with an earlier claim of
// its idempotency key.
ELVARIN_RELAY_REFUSAL(IdempotencyConflictError, PairingRelayRefusal);

#undef ELVARIN_RELAY_REFUSAL

enum class CodeLookupLimitScope { ACCOUNT, SOURCE, UNKNOWN };
std::string_view to_token(CodeLookupLimitScope scope) noexcept;

// A code lookup exhausted one of the relay's anti-enumeration budgets.
class PairingCodeLookupBudgetError : public PairingRelayRefusal {
  ELVARIN_API_ERROR_MEMBERS(PairingCodeLookupBudgetError, PairingRelayRefusal)
 public:
  static constexpr int ACCOUNT_FAILURES_PER_HOUR = 5;
  static constexpr int SOURCE_FAILURES_PER_HOUR = 20;
  bool retryable() const noexcept override { return false; }
  CodeLookupLimitScope scope() const noexcept { return scope_; }
  void set_scope(CodeLookupLimitScope scope) noexcept { scope_ = scope; }

 private:
  CodeLookupLimitScope scope_ = CodeLookupLimitScope::UNKNOWN;
};

using RelayRefusalPtr = std::unique_ptr<PairingRelayRefusal>;

// The typed refusal of a relay call refused by the backend, for the
// operation label the call reports under ("discover" changes the
// translation): problem codes first, words of the reason only as a
// fallback; an upgrade demand never survives. Pure; never fails.
RelayRefusalPtr pairing_refusal(const api::ElvarinAPIError& error, std::string_view operation);

// The scope a budget refusal names in its extensions.
CodeLookupLimitScope lookup_limit_scope(const api::ElvarinAPIError& error);

}  // namespace elvarin::pairing
