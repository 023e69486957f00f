// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Refusal routing: the pipeline's typing of backend refusals, and the
// sealing-refusal notification that accompanies one.
#include "api/client/elvarin_client.h"
#include "api/request_helpers.h"
#include "api_errors/problem_errors.h"
#include "api_errors/sealed_refusals.h"
#include "api_errors/typed_refusal.h"

namespace elvarin::api {
namespace {

constexpr std::string_view kSealedObjectsPath = "/v1/me/seal/objects";
constexpr std::string_view kSealedV2ReadyRefused = "sealed_v2_ready_refused";

std::string_view route_of(std::string_view path) { return path.substr(0, path.find_first_of("?#")); }

bool names_sealed_v2_ready_refused(const ElvarinAPIError& error) {
  if (error.code() == kSealedV2ReadyRefused) return true;
  for (const auto& [name, value] : error.extensions().items()) {
    if (value.is_string() && value.get_ref<const std::string&>() == kSealedV2ReadyRefused) return true;
  }
  return false;
}

}  // namespace

APIErrorPtr ElvarinClient::route_refusal(const ElvarinAPIError& error, std::string_view path, std::uint64_t boundary,
                                         const SealingRefusalCallback* callback) {
  if (error.status() == 409 && error.code() == "sealing_not_started") {
    std::optional<std::string> reason;
    if (const core::json::Value* value = error.extension("reason"); value != nullptr && value->is_string()) {
      reason = value->get<std::string>();
    }
    notify_sealing_refusal(boundary, reason, callback);
  }
  if (is_pairing_path(path)) return error.clone();
  if (error.status() != 409) return error.clone();
  if (route_of(path) == kSealedObjectsPath && dynamic_cast<const SealedV2ReadyRefusedError*>(&error) != nullptr) {
    return error.clone();
  }
  if (names_sealed_v2_ready_refused(error)) {
    // Transient: the account becomes ready in time, so nothing latches.
    return std::make_unique<SealedV2NotReadyError>(typed_refusal<SealedV2NotReadyError>(error));
  }
  if (const auto* conflict = dynamic_cast<const ConflictError*>(&error);
      conflict != nullptr && conflict->conflict_reason() == "client_upgrade_required") {
    return std::make_unique<UpgradeRequiredError>(coordinator_->latch_upgrade_refusal(base_url_, boundary, error));
  }
  if (error.code() == "content_sealed") {
    return std::make_unique<ContentSealedError>(typed_refusal<ContentSealedError>(error));
  }
  return error.clone();
}

void ElvarinClient::notify_sealing_refusal(std::uint64_t boundary, const std::optional<std::string>& reason,
                                           const SealingRefusalCallback* callback) {
  try {
    const SealingRefusalCallback chosen = callback != nullptr && *callback ? *callback : on_sealing_refusal();
    if (!chosen) return;
    require_credential_boundary(boundary);
    std::optional<std::string> account;
    if (const AccountBinding binding = account_binding(); binding.credential_boundary == boundary) {
      account = binding.account_id;
    } else if (const sealing::AuthoritySnapshot snapshot = authority_(boundary);
               snapshot.credential_boundary == boundary) {
      account = snapshot.account_id;
    }
    chosen(account, reason);
  } catch (...) {
    // A notification never masks the refusal it accompanies.
  }
}

}  // namespace elvarin::api
