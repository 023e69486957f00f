// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync_vocabulary/sync_diag_tag.h"

#include <memory>

#include "core/diagnostics/vocabulary.h"

namespace elvarin::sync {
namespace {

namespace diagnostics = core::diagnostics;

std::string coerced(std::string_view value, const diagnostics::Vocabulary& vocabulary, std::string_view fallback) {
  return std::string(vocabulary.contains(value) ? value : fallback);
}

}  // namespace

std::exception& tag(std::exception& failure, const TagFields& fields) noexcept {
  auto* ours = dynamic_cast<core::Error*>(&failure);
  if (ours == nullptr) return failure;
  try {
    auto marker = std::make_shared<SyncDiagTag>();
    if (fields.reason) marker->reason = coerced(*fields.reason, diagnostics::kSyncFailedReasons, diagnostics::kOther);
    marker->stage = fields.stage;
    marker->http_status = fields.http_status;
    if (fields.api_code) marker->api_code = coerced(*fields.api_code, diagnostics::kApiCodes, diagnostics::kOther);
    marker->cause = coerced(fields.cause, diagnostics::kSyncFailedCauses, "none");
    ours->set_marker(std::move(marker));
  } catch (...) {
    // Out of memory: the failure goes on without its marker.
  }
  return failure;
}

const SyncDiagTag* sync_diag_tag(const std::exception& failure) noexcept {
  const auto* ours = dynamic_cast<const core::Error*>(&failure);
  return ours == nullptr ? nullptr : dynamic_cast<const SyncDiagTag*>(ours->marker());
}

}  // namespace elvarin::sync
