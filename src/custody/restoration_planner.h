// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string_view>

#include "custody/custody_presentation.h"
#include "custody/key_status_reader.h"
#include "custody/restoration_vocabulary.h"

namespace elvarin::custody {

// The pure half of restoration: what this device may offer an account, and
// whether local custody is current enough to authorise a write. Both read
// nothing but their arguments, write nothing, and raise only CustodyError
// "invalid_account_id" for an account id that is not a canonical UUIDv7.
// Unresolved promotion evidence outranks everything; transport failures
// are decided before any account fact, so an offline device is never told
// that no key is registered.

struct PlanArguments {
  std::string_view account_id;
  const std::optional<LocalCustody>& local;
  const KeyStatus& key_status;
  const BlobFetch& blob;
  const PromotionEvidence& pending = kNoPromotionEvidence;
  // A readable raised rotation fence stands for the account.
  bool rotation_fenced = false;

  static const PromotionEvidence kNoPromotionEvidence;
};

// Never idle, in_progress, not_yet_confirmed, restored, erased_subject or
// revoked; eligible_words carries no attempt count.
RestorationOutcome plan_restoration(const PlanArguments& arguments);

struct WriteArguments {
  std::string_view account_id;
  const std::optional<LocalCustody>& local;
  const KeyStatus& key_status;
  std::optional<double> fetched_at;  // Unix seconds
  std::optional<double> now;         // Unix seconds
  double max_age = MAX_KEY_STATUS_AGE_SECONDS;
  const PromotionEvidence& pending = PlanArguments::kNoPromotionEvidence;
};

// Only current custody under a fresh reading gives allowed.
WriteDecision authorize_writes(const WriteArguments& arguments);

// Fresh when both instants are numbers, the bound is finite and at least 0,
// and the age is finite, not negative (stamped ahead of the clock) and at
// most the bound.
bool is_fresh(std::optional<double> fetched_at, std::optional<double> now,
              double max_age = MAX_KEY_STATUS_AGE_SECONDS) noexcept;

}  // namespace elvarin::custody
