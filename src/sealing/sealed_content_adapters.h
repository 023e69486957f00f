// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "api/sealed_content/sealed_content_ports.h"
#include "custody/custody_record.h"
#include "custody/custody_vocabulary.h"
#include "sealing/account_mode_latch.h"
#include "sealing/content_mode_provider.h"

namespace elvarin::sealing {

// The latch's projection of a token content_projection() gives; none for
// any other text.
std::optional<ContentProjection> content_projection_from_token(std::string_view token) noexcept;

// The sealed content client's view of the content-mode latch: each call
// goes to the latch as it is, and whatever the latch raises (its
// IntegrityRefusal, an invalid account id) passes through unchanged. A
// projection token the latch does not know is the latch's own
// INVALID_OBSERVATION refusal. A sealed refusal also reaches the provider,
// when one is given, before the latch: its snapshot rises and the
// account's plaintext confirmation is revoked. Borrows the latch and the
// provider, which must outlive the adapter. Thread: as the latch (any
// worker).
class SealedContentLatchAdapter final : public api::SealedContentLatch {
 public:
  explicit SealedContentLatchAdapter(AccountModeLatch& latch, ContentModeProvider* provider = nullptr) noexcept
      : latch_(latch), provider_(provider) {}

  void check_content(std::string_view account_id, std::string_view projection, std::string_view representation,
                     std::string_view operation) override;
  void observe_content_sealed(std::string_view account_id) override;

 private:
  AccountModeLatch& latch_;
  ContentModeProvider* provider_;
};

// What a sealed write or read needs of a custody record for `purpose`: full
// only in state FULL, and the record's envelope custody. The material is
// read from the record when the codec asks, never before.
api::SealedCustody sealed_custody(const custody::CustodyRecord& record, custody::CustodyPurpose purpose);

// The sealed-v2 readiness source of the content-mode provider.
using SealedV2ReadinessSource = std::function<SealedV2Readiness()>;

// The client's readiness check over a readiness source: evaluated once per
// write, ready only on READY (whatever the source raises counts as not
// ready in the client). Without a source every write is not ready, as an
// UNKNOWN answer is.
api::SealedV2Ready sealed_v2_ready_check(SealedV2ReadinessSource readiness);

}  // namespace elvarin::sealing
