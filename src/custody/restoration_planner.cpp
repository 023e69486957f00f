// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/restoration_planner.h"

#include <cmath>
#include <string>

#include "custody/custody_ids.h"

namespace elvarin::custody {
namespace {

using State = RestorationState;
using Refusal = RestorationRefusal;

bool ambiguous(const LocalCustody& local) {
  return local.ambiguity_marker || local.failure == Reason::NOT_RECONFIRMED ||
         local.failure == Reason::CUSTODY_AMBIGUOUS;
}

std::optional<CustodyState> local_state(const std::optional<LocalCustody>& local) {
  if (!local || !local->status) return std::nullopt;
  return local->status->state;
}

}  // namespace

const PromotionEvidence PlanArguments::kNoPromotionEvidence{};

bool is_fresh(std::optional<double> fetched_at, std::optional<double> now, double max_age) noexcept {
  if (!fetched_at || !now || !std::isfinite(max_age) || max_age < 0) return false;
  const double age = *now - *fetched_at;
  return std::isfinite(age) && age >= 0 && age <= max_age;
}

RestorationOutcome plan_restoration(const PlanArguments& a) {
  const std::string account = normalized_account_id(a.account_id);
  if (auto pending = pending_outcome(a.pending)) return *pending;
  if (a.local && ambiguous(*a.local)) return RestorationOutcome(State::BLOCKED_AMBIGUOUS);
  if (a.key_status.state() == KeyStatusState::CLOSED_GATE || a.blob.state() == BlobFetchState::CLOSED_GATE) {
    return RestorationOutcome(State::NOT_AVAILABLE);
  }
  // A device that could not read its own custody is never offered a
  // restore over it.
  if (a.local && a.local->failure) return RestorationOutcome::refused(local_failure_refusal(*a.local->failure));
  if (auto refusal = key_status_refusal(a.key_status.state())) return RestorationOutcome::refused(*refusal);
  if (auto refusal = blob_refusal(a.blob.state())) return RestorationOutcome::refused(*refusal);
  if (a.key_status.state() == KeyStatusState::NOT_REGISTERED) {
    return RestorationOutcome::refused(Refusal::KEY_NOT_REGISTERED);
  }
  if (a.key_status.state() != KeyStatusState::KEY || !a.key_status.key_version()) {
    return RestorationOutcome::refused(Refusal::RESPONSE_UNREADABLE);
  }
  if (*a.key_status.key_version() != 2) return RestorationOutcome::refused(Refusal::UNSUPPORTED_VERSION);
  // Before any decryption: it reveals nothing about a phrase.
  if (a.key_status.acct() != account) return RestorationOutcome::refused(Refusal::WRONG_ACCOUNT);
  const bool has_blob = a.key_status.blob_digest().has_value();
  if (has_blob != (a.blob.state() == BlobFetchState::BLOB)) {
    return RestorationOutcome::refused(Refusal::RESPONSE_UNREADABLE);
  }
  const std::optional<CustodyState> state = local_state(a.local);
  if (state == CustodyState::PENDING || (state == CustodyState::FULL && !a.rotation_fenced)) {
    return RestorationOutcome::refused(Refusal::LOCAL_CUSTODY_PRESENT);
  }
  if (has_blob) return RestorationOutcome::eligible_words();
  if (state == CustodyState::UK_ONLY || state == CustodyState::FULL) {
    return RestorationOutcome::refused(Refusal::NO_RECOVERY_BLOB);
  }
  return RestorationOutcome(State::ELIGIBLE_PAIRING);
}

WriteDecision authorize_writes(const WriteArguments& a) {
  const std::string account = normalized_account_id(a.account_id);
  if (auto pending = pending_decision(a.pending)) return *pending;
  if (a.local && ambiguous(*a.local)) return WriteDecision(WriteVerdict::REFUSED_AMBIGUOUS);
  if (a.local && a.local->status && a.local->status->account_id != account) {
    return WriteDecision::unknown(Reason::ACCOUNT_UNAVAILABLE);
  }
  if (a.key_status.state() == KeyStatusState::KEY && a.key_status.acct() != account) {
    return WriteDecision::unknown(Reason::ACCOUNT_UNAVAILABLE);
  }
  // A cached reading past the bound never authorises a write.
  if (!is_fresh(a.fetched_at, a.now, a.max_age)) return WriteDecision::unknown(Reason::NOT_RECONFIRMED);
  const std::optional<CustodyKeyFetch> fetch = to_fetch(a.key_status);
  if (!fetch) return WriteDecision(WriteVerdict::REFUSED_NO_CUSTODY);
  const LocalReading local = a.local ? LocalReading(*a.local) : LocalReading();
  const CustodyPresentation presentation = CustodyPresentation::reconcile(local, *fetch, *a.now);
  switch (write_verdict_for(presentation.state()).value_or(WriteVerdict::REFUSED_UNKNOWN)) {
    case WriteVerdict::ALLOWED:
      return WriteDecision(WriteVerdict::ALLOWED);
    case WriteVerdict::REFUSED_STALE:
      return WriteDecision(WriteVerdict::REFUSED_STALE,
                           {.local_rrev = presentation.local_rrev(), .server_rrev = presentation.server_rrev()});
    case WriteVerdict::REFUSED_AMBIGUOUS:
      return WriteDecision(WriteVerdict::REFUSED_AMBIGUOUS);
    case WriteVerdict::REFUSED_NO_CUSTODY:
      return WriteDecision(WriteVerdict::REFUSED_NO_CUSTODY);
    case WriteVerdict::REFUSED_UNKNOWN:
      break;
  }
  return WriteDecision::unknown(presentation.reason().value_or(Reason::NOT_RECONFIRMED));
}

}  // namespace elvarin::custody
