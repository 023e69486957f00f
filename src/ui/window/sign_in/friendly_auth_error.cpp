// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/sign_in/friendly_auth_error.h"

#include <cmath>
#include <string_view>

#include "core/error.h"

namespace elvarin::ui {
namespace {

std::string lower_ascii(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Our transport layer words its failures without "timed out", so the type
// speaks for it beside the text test.
bool transport_failure(const std::exception& error) {
  const auto* typed = dynamic_cast<const core::Error*>(&error);
  if (typed == nullptr) return false;
  const std::string_view token = typed->type_token();
  return token == "TransportError" || token == "TimeoutError";
}

}  // namespace

std::string friendly_auth_error(const std::exception& error) {
  const auto* api_error = dynamic_cast<const api::ElvarinAPIError*>(&error);
  const std::string code = api_error != nullptr ? api_error->code() : std::string();
  if (code == "unauthorized") return "That email, password, or verification code wasn't accepted. Try again.";
  if (code == "forbidden") {
    return "That sign-in method isn't available for this account. Use Work SSO if your organization requires it.";
  }
  if (code == "invalid_request") return "Check the email and password requirements, then try again.";
  if (code == "conflict") return "An account may already exist. Try Sign In or Forgot Password.";
  if (code == "rate_limited") return "There were too many sign-in attempts. Wait a moment, then try again.";
  if (code == "internal" || code == "provider_unavailable") {
    return "The sign-in service is temporarily unavailable. Try again shortly.";
  }
  const std::string text = lower_ascii(error.what());
  if ((code.empty() && transport_failure(error)) || contains(text, "connect") || contains(text, "network") ||
      contains(text, "timed out") || contains(text, "timeout")) {
    return "Elvarin couldn't reach the sign-in service. Check your connection and try again.";
  }
  return "Elvarin couldn't complete sign-in. Try again, or reset your password.";
}

std::string friendly_auth_error(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& failure) {
    return friendly_auth_error(failure);
  } catch (...) {
    // Not an exception type of ours: the generic sentence below.
  }
  return "Elvarin couldn't complete sign-in. Try again, or reset your password.";
}

std::optional<std::string> email_verification_code(std::string_view value) {
  std::string digits;
  for (const char c : value) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  if (digits.size() != 6) return std::nullopt;
  return digits;
}

bool legacy_mfa_challenge_unusable(const api::ElvarinAPIError& error) {
  const std::string detail = lower_ascii(error.detail().value_or(std::string()));
  return contains(detail, "challenge") &&
         (contains(detail, "already used") || contains(detail, "expired") || contains(detail, "invalid"));
}

std::string too_many_attempts_text(std::optional<api::Seconds> retry_after) {
  if (retry_after && std::isfinite(retry_after->count()) && retry_after->count() > 0 && retry_after->count() <= 3600) {
    const auto seconds = static_cast<long long>(std::ceil(retry_after->count()));
    return "Too many attempts. Wait about " + std::to_string(seconds) + " seconds, then enter a new code.";
  }
  return "Too many attempts. Wait a moment, then enter a new code.";
}

}  // namespace elvarin::ui
