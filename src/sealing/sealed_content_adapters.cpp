// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/sealed_content_adapters.h"

#include <array>
#include <utility>

#include "sealing/sealed_metadata_custody.h"

namespace elvarin::sealing {

std::optional<ContentProjection> content_projection_from_token(std::string_view token) noexcept {
  constexpr std::array kProjections = {ContentProjection::TRANSCRIPT, ContentProjection::NOTES,
                                       ContentProjection::MEETING_TITLE, ContentProjection::FOLDER_NAME,
                                       ContentProjection::SPEAKER_RENAME};
  for (const ContentProjection projection : kProjections) {
    if (to_token(projection) == token) return projection;
  }
  return std::nullopt;
}

void SealedContentLatchAdapter::check_content(std::string_view account_id, std::string_view projection,
                                              std::string_view representation, std::string_view operation) {
  const std::optional<ContentProjection> known = content_projection_from_token(projection);
  if (!known) throw IntegrityRefusal(IntegrityReason::INVALID_OBSERVATION);
  latch_.check_content(account_id, *known, representation, operation);
}

void SealedContentLatchAdapter::observe_content_sealed(std::string_view account_id) {
  if (provider_ != nullptr) provider_->note_content_sealed(account_id);
  latch_.observe_content_sealed(account_id);
}

api::SealedCustody sealed_custody(const custody::CustodyRecord& record, custody::CustodyPurpose purpose) {
  return api::SealedCustody{record.metadata().state == custody::CustodyState::FULL, envelope_custody(record, purpose)};
}

api::SealedV2Ready sealed_v2_ready_check(SealedV2ReadinessSource readiness) {
  if (!readiness) return false;
  return std::function<bool()>([readiness = std::move(readiness)] { return is_ready(readiness()); });
}

}  // namespace elvarin::sealing
