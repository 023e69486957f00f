// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api_errors/from_problem.h"

#include <algorithm>
#include <utility>

#include "api_errors/problem_errors.h"
#include "api_errors/two_factor_errors.h"

namespace elvarin::api {
namespace {

template <class E>
APIErrorPtr make(std::string code, int status, std::optional<std::string> detail, ProblemMembers members) {
  return std::make_unique<E>(std::move(code), status, std::move(detail), std::move(members));
}

struct CodeType {
  std::string_view code;
  ErrorFactory factory;
};

constexpr auto kCodeTypes = std::to_array<CodeType>({
    {"invalid_request", &make<InvalidRequestError>},
    {"unauthorized", &make<UnauthorizedError>},
    {"token_expired", &make<TokenExpiredError>},
    {"forbidden", &make<ForbiddenError>},
    {"step_up_required", &make<StepUpRequiredError>},
    {"mfa_enrollment_required", &make<MFAEnrollmentRequiredError>},
    {"two_factor_unavailable", &make<TwoFactorUnavailableError>},
    {"two_factor_conflict", &make<TwoFactorConflictError>},
    {"two_factor_code_invalid", &make<TwoFactorCodeInvalidError>},
    {"two_factor_enrollment_expired", &make<TwoFactorEnrollmentExpiredError>},
    {"not_found", &make<NotFoundError>},
    {"conflict", &make<ConflictError>},
    {"payload_too_large", &make<PayloadTooLargeError>},
    {"quota_exceeded", &make<QuotaExceededError>},
    {"billing_unavailable", &make<BillingUnavailableError>},
    {"billing_not_purchasable", &make<BillingNotPurchasableError>},
    {"subscription_exists", &make<SubscriptionExistsError>},
    {"subscription_bound_elsewhere", &make<SubscriptionBoundElsewhereError>},
    {"no_stripe_subscription", &make<NoStripeSubscriptionError>},
    {"rate_limited", &make<RateLimitedError>},
    {"provider_unavailable", &make<ProviderUnavailableError>},
    {"internal", &make<InternalError>},
    {"key_not_registered", &make<KeyNotRegisteredError>},
    {"malformed", &make<MalformedKeyError>},
    {"sealed_v2_ready_refused", &make<SealedV2ReadyRefusedError>},
    {"sealing_disabled", &make<SealingDisabledError>},
    {"sealing_ineligible", &make<SealingIneligibleError>},
    {"sealing_incomplete", &make<SealingIncompleteError>},
    {"sealing_not_started", &make<SealingNotStartedError>},
});

std::optional<std::string> non_empty_text(const core::json::Value& document, std::string_view name) {
  const auto it = document.find(name);
  if (it == document.end() || !it->is_string()) return std::nullopt;
  auto text = it->get<std::string>();
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

ErrorFactory exception_for_code(std::string_view code) {
  for (const auto& entry : kCodeTypes) {
    if (entry.code == code) return entry.factory;
  }
  return &make<ElvarinAPIError>;
}

bool is_known_code(std::string_view code) {
  return std::any_of(kCodeTypes.begin(), kCodeTypes.end(), [&](const CodeType& e) { return e.code == code; });
}

std::string_view status_fallback_code(int status) {
  switch (status) {
    case 400:
      return "invalid_request";
    case 401:
      return "unauthorized";
    case 402:
      return "quota_exceeded";
    case 403:
      return "forbidden";
    case 404:
      return "not_found";
    case 409:
      return "conflict";
    case 413:
      return "payload_too_large";
    case 429:
      return "rate_limited";
    case 500:
      return "internal";
    case 503:
      return "provider_unavailable";
    default:
      return "internal";
  }
}

APIErrorPtr from_problem(const core::json::Value& document, int status, std::optional<Seconds> retry_after) {
  static const core::json::Value kEmpty = core::json::Value::object();
  const auto& doc = document.is_object() ? document : kEmpty;
  std::string code = non_empty_text(doc, "code").value_or(std::string(status_fallback_code(status)));
  ProblemMembers members{non_empty_text(doc, "title"), non_empty_text(doc, "type"), non_empty_text(doc, "instance"),
                         retry_after, doc};
  const ErrorFactory factory = exception_for_code(code);
  return factory(std::move(code), status, non_empty_text(doc, "detail"), std::move(members));
}

}  // namespace elvarin::api
