// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/processing/pipeline_failure.h"

#include "api/billing/refusal_copy.h"
#include "api_errors/api_error.h"
#include "api_errors/problem_errors.h"
#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::ui {
namespace {

constexpr std::size_t kMaxLegacyDetail = 300;

// What the matching rows read: a backend error's server text, else the
// error's own message.
std::string failure_text(const std::exception& failure) {
  if (const auto* api_error = dynamic_cast<const api::ElvarinAPIError*>(&failure)) return api_error->server_message();
  if (const auto* error = dynamic_cast<const core::Error*>(&failure)) return error->message();
  return failure.what();
}

bool contains_any(const std::string& folded, std::initializer_list<std::string_view> needles) {
  for (std::string_view needle : needles) {
    if (folded.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string friendly_error(const std::exception& failure) {
  const std::string_view kind = api::classify_refusal(failure);
  if (const auto* quota = dynamic_cast<const api::QuotaExceededError*>(&failure)) {
    if (kind == "allowance") return api::allowance_message(*quota);
    if (kind == "legacy_quota") {
      const std::optional<std::string>& detail = quota->detail();
      if (detail && !detail->empty() && core::unicode::decode_lenient(*detail).size() <= kMaxLegacyDetail)
        return *detail;
      return std::string(kGenericProcessingFailure);
    }
  }
  const std::string folded =
      core::unicode::encode(core::unicode::casefold(core::unicode::decode_lenient(failure_text(failure))));
  if (contains_any(folded, {"no speech was detected"})) return std::string(kNoSpeechFailure);
  if (contains_any(folded, {"sign in", "session", "unauthorized"})) return std::string(kSessionFailure);
  if (contains_any(folded, {"connect", "network", "timed out"})) return std::string(kConnectionFailure);
  return std::string(kGenericProcessingFailure);
}

FailureSignature failure_signature_of(const std::exception& failure) {
  FailureSignature signature;
  if (const auto* error = dynamic_cast<const core::Error*>(&failure)) {
    signature.type = std::string(error->type_token());
  } else {
    signature.type = "Exception";
  }
  if (const auto* api_error = dynamic_cast<const api::ElvarinAPIError*>(&failure))
    signature.status = api_error->status();
  return signature;
}

std::string failure_details(const std::exception& failure) {
  return failure_signature_of(failure).type + ": " + failure_text(failure);
}

}  // namespace elvarin::ui
