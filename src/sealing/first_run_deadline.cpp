// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The admission budget of one protection attempt and the saved-content
// probe.
#include <chrono>

#include "core/error.h"
#include "sealing/first_run_protection.h"

namespace elvarin::sealing {
namespace {

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// --- the admission budget ---

ProtectionDeadline::ProtectionDeadline(std::string account, Clock source)
    : account_id(std::move(account)), clock(source ? std::move(source) : Clock(steady_seconds)) {
  const double start = clock();
  expires_at = start + kSoftSeconds;
  hard_expires_at = start + kHardSeconds;
}

AdmissionResult ProtectionDeadline::admission(double now, bool new_or_unknown, WordsCustodyKind kind,
                                              std::optional<AdmissionResult> verdict) {
  if (verdict == AdmissionResult::PENDING && read_fallback != AdmissionResult::READ_ONLY) {
    return AdmissionResult::PENDING;
  }
  if (check_failed) return AdmissionResult::CHECK_FAILED;
  if (resolved || verdict) {
    const AdmissionResult chosen = verdict.value_or(AdmissionResult::PENDING);
    if (read_fallback == AdmissionResult::READ_ONLY && chosen != AdmissionResult::WRITABLE) {
      return AdmissionResult::READ_ONLY;
    }
    return chosen;
  }
  if (read_fallback == AdmissionResult::READ_ONLY) return AdmissionResult::READ_ONLY;
  if (now < expires_at) return AdmissionResult::PENDING;
  if (new_or_unknown) {
    check_failed = true;
    return AdmissionResult::CHECK_FAILED;
  }
  const bool safe = kind == WordsCustodyKind::NONE || kind == WordsCustodyKind::FULL;
  if (accepted_generation == generation && (load_readable || safe)) return AdmissionResult::WRITABLE;
  if (now >= hard_expires_at) {
    // Half-made custody keeps the gate closed.
    if (kind == WordsCustodyKind::PENDING) return AdmissionResult::PENDING;
    read_fallback = safe ? AdmissionResult::WRITABLE : AdmissionResult::READ_ONLY;
    return read_fallback;
  }
  return AdmissionResult::PENDING;
}

void ProtectionDeadline::resolve(bool new_or_unknown) {
  const double now = clock();
  if (admission(now, new_or_unknown, custody_kind) == AdmissionResult::PENDING && now < expires_at) resolved = true;
}

// --- the saved-content probe ---

bool probe_has_saved_content(const std::shared_ptr<api::ElvarinClient>& client) {
  if (!client) throw core::ValueError("No active session.");
  api::RequestOptions options;
  options.params = QueryPairs{{"limit", "1"}};
  const core::json::Value page = api::ElvarinClient::json(client->request("GET", "/v1/sync", options));
  const auto meetings = page.is_object() ? page.find("meetings") : page.end();
  const auto has_more = page.is_object() ? page.find("has_more") : page.end();
  if (!page.is_object() || meetings == page.end() || !meetings->is_array() || has_more == page.end() ||
      !has_more->is_boolean()) {
    throw core::ValueError("content_probe_unreadable");
  }
  // An incomplete page counts as content.
  return !meetings->empty() || has_more->get<bool>();
}

}  // namespace elvarin::sealing
