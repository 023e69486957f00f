// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api_errors/api_error.h"

namespace elvarin::api {

// One type per stable backend code; the comment names the code and the
// status the server uses for it. Every type is built like ElvarinAPIError.

class InvalidRequestError : public ElvarinAPIError {  // "invalid_request", 400
  ELVARIN_API_ERROR_MEMBERS(InvalidRequestError, ElvarinAPIError)
};
class UnauthorizedError : public ElvarinAPIError {  // "unauthorized", 401: signs the session out
  ELVARIN_API_ERROR_MEMBERS(UnauthorizedError, ElvarinAPIError)
};
class TokenExpiredError : public ElvarinAPIError {  // "token_expired", 401: refresh once, replay once
  ELVARIN_API_ERROR_MEMBERS(TokenExpiredError, ElvarinAPIError)
};
class ForbiddenError : public ElvarinAPIError {  // "forbidden", 403
  ELVARIN_API_ERROR_MEMBERS(ForbiddenError, ElvarinAPIError)
};
class StepUpRequiredError : public ElvarinAPIError {  // "step_up_required", 403
  ELVARIN_API_ERROR_MEMBERS(StepUpRequiredError, ElvarinAPIError)
};
class MFAEnrollmentRequiredError : public ElvarinAPIError {  // "mfa_enrollment_required"
  ELVARIN_API_ERROR_MEMBERS(MFAEnrollmentRequiredError, ElvarinAPIError)
};
class NotFoundError : public ElvarinAPIError {  // "not_found", 404
  ELVARIN_API_ERROR_MEMBERS(NotFoundError, ElvarinAPIError)
};

class ConflictError : public ElvarinAPIError {  // "conflict", 409
  ELVARIN_API_ERROR_MEMBERS(ConflictError, ElvarinAPIError)
 public:
  // "conflict_reason" when it is text.
  std::optional<std::string> conflict_reason() const;
};

// Built by the key routes for a conflict whose reason is "key_exists".
class KeyExistsError : public ConflictError {  // 409
  ELVARIN_API_ERROR_MEMBERS(KeyExistsError, ConflictError)
 public:
  // The key record the server kept ("key" when it is an object), as a copy.
  std::optional<core::json::Value> key() const;
};

class PayloadTooLargeError : public ElvarinAPIError {  // "payload_too_large", 413
  ELVARIN_API_ERROR_MEMBERS(PayloadTooLargeError, ElvarinAPIError)
};

class QuotaExceededError : public ElvarinAPIError {  // "quota_exceeded", 402
  ELVARIN_API_ERROR_MEMBERS(QuotaExceededError, ElvarinAPIError)
 public:
  std::optional<std::string> reason() const;              // non-empty text
  std::optional<std::int64_t> allowance_minutes() const;  // non-negative integer
  std::optional<std::int64_t> used_minutes() const;       // non-negative integer
  // The received text, when it is a date-time carrying an offset.
  std::optional<std::string> period_end() const;
  bool upgrade_available() const;     // exactly true
  bool is_billing_allowance() const;  // reason "transcription_allowance"
};

class BillingUnavailableError : public ElvarinAPIError {  // "billing_unavailable", 503
  ELVARIN_API_ERROR_MEMBERS(BillingUnavailableError, ElvarinAPIError)
};
class BillingNotPurchasableError : public ElvarinAPIError {  // "billing_not_purchasable", 403
  ELVARIN_API_ERROR_MEMBERS(BillingNotPurchasableError, ElvarinAPIError)
};
class SubscriptionExistsError : public ConflictError {  // "subscription_exists", 409
  ELVARIN_API_ERROR_MEMBERS(SubscriptionExistsError, ConflictError)
};
class SubscriptionBoundElsewhereError : public ConflictError {  // "subscription_bound_elsewhere", 409
  ELVARIN_API_ERROR_MEMBERS(SubscriptionBoundElsewhereError, ConflictError)
};
class NoStripeSubscriptionError : public ConflictError {  // "no_stripe_subscription", 409
  ELVARIN_API_ERROR_MEMBERS(NoStripeSubscriptionError, ConflictError)
};
class RateLimitedError : public ElvarinAPIError {  // "rate_limited", 429: honour Retry-After
  ELVARIN_API_ERROR_MEMBERS(RateLimitedError, ElvarinAPIError)
};
class ProviderUnavailableError : public ElvarinAPIError {  // "provider_unavailable", 503
  ELVARIN_API_ERROR_MEMBERS(ProviderUnavailableError, ElvarinAPIError)
};
class InternalError : public ElvarinAPIError {  // "internal", 500
  ELVARIN_API_ERROR_MEMBERS(InternalError, ElvarinAPIError)
};
class KeyNotRegisteredError : public ElvarinAPIError {  // "key_not_registered"
  ELVARIN_API_ERROR_MEMBERS(KeyNotRegisteredError, ElvarinAPIError)
};
class MalformedKeyError : public ElvarinAPIError {  // "malformed"
  ELVARIN_API_ERROR_MEMBERS(MalformedKeyError, ElvarinAPIError)
};
class SealedV2ReadyRefusedError : public ElvarinAPIError {  // "sealed_v2_ready_refused"
  ELVARIN_API_ERROR_MEMBERS(SealedV2ReadyRefusedError, ElvarinAPIError)
};
class SealingDisabledError : public ElvarinAPIError {  // "sealing_disabled"
  ELVARIN_API_ERROR_MEMBERS(SealingDisabledError, ElvarinAPIError)
};
class SealingIneligibleError : public ElvarinAPIError {  // "sealing_ineligible"
  ELVARIN_API_ERROR_MEMBERS(SealingIneligibleError, ElvarinAPIError)
};

// One plaintext object the server still holds.
struct SealingObjectReference {
  std::string obj;
  std::string id;
  friend bool operator==(const SealingObjectReference&, const SealingObjectReference&) = default;
};

class SealingIncompleteError : public ElvarinAPIError {  // "sealing_incomplete"
  ELVARIN_API_ERROR_MEMBERS(SealingIncompleteError, ElvarinAPIError)
 public:
  // Absent when "remaining" is not an array of {obj, id} objects with
  // non-empty text, even if only one element is malformed.
  std::optional<std::vector<SealingObjectReference>> remaining() const;
  std::optional<std::int64_t> remaining_total() const;  // non-negative integer
};

class SealingNotStartedError : public ElvarinAPIError {  // "sealing_not_started"
  ELVARIN_API_ERROR_MEMBERS(SealingNotStartedError, ElvarinAPIError)
 public:
  std::optional<std::string> reason() const;  // text
};

}  // namespace elvarin::api
