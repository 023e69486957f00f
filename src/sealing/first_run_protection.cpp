// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/first_run_protection.h"

#include <chrono>

#include "core/error.h"

namespace elvarin::sealing {

using custody::CustodyState;
using custody::FirstRunState;

// What every copy of one model shares: whether it is still active, and the
// deadline it currently serves (a retry replaces it, voiding running checks).
struct FirstRunProtection::Shared {
  mutable std::mutex mutex;
  bool active = true;
  std::shared_ptr<ProtectionDeadline> deadline;
};

namespace {

bool is_sealed_stage(StageKind stage) { return stage == StageKind::SEALED || stage == StageKind::V2_READY; }

}  // namespace

// --- construction and derived properties ---

FirstRunProtection::FirstRunProtection(std::string account_id, FirstRunCollaborators c,
                                       std::optional<bool> is_new_account)
    : account_id_(std::move(account_id)),
      is_new_account_(is_new_account),
      services_(std::move(c.services)),
      client_provider_(std::move(c.client_provider)),
      store_(std::move(c.store)),
      current_account_(std::move(c.current_account)),
      content_probe_(c.content_probe ? std::move(c.content_probe) : ContentProbe(probe_has_saved_content)),
      load_state_(FirstRunLoadState::ABSENT),
      deadline_(c.deadline ? std::move(c.deadline) : std::make_shared<ProtectionDeadline>(account_id_)),
      shared_(std::make_shared<Shared>()) {
  if (!services_ || !store_ || !current_account_) throw core::ValueError("First-run protection needs its services.");
  shared_->deadline = deadline_;
  load_state_ = store_->load(account_id_);
  if (const auto* loaded = std::get_if<FirstRunRecord>(&load_state_)) record_ = *loaded;
  if (!is_new_account && recovery_copy_flow()) {
    is_new_account_ = true;
    deadline_->resolved = true;
  }
  if (loaded_unreadable()) {
    reason_ = CheckingReason::STORAGE_FAILURE;
    try {
      const auto lock = lock_actions();
      if (current()) {
        services_->bind();
        const LocalCustody local = services_->local();
        unreadable_pending_ = current() && local.state == CustodyState::PENDING;
      }
    } catch (...) {
      // Only the half-made-custody hold depends on this read.
    }
  }
  if (words_intent()) is_new_account_ = true;
  if (words_intent() || unreadable_pending_) deadline_->resolved = true;
}

std::unique_lock<std::recursive_mutex> FirstRunProtection::lock_actions() const {
  std::recursive_mutex* lock = services_->action_lock();
  return lock ? std::unique_lock<std::recursive_mutex>(*lock) : std::unique_lock<std::recursive_mutex>();
}

bool FirstRunProtection::current() const {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->active) return false;
  }
  try {
    return current_account_() == account_id_;
  } catch (...) {
    return false;
  }
}

bool FirstRunProtection::loaded_unreadable() const {
  const auto* state = std::get_if<FirstRunLoadState>(&load_state_);
  return state && *state == FirstRunLoadState::UNREADABLE;
}

bool FirstRunProtection::recovery_copy_flow() const {
  return record_.flow == FirstRunState::CHOICE || record_.flow == FirstRunState::UPLOADING_CAPSULE ||
         record_.flow == FirstRunState::UNKNOWN_OUTCOME || record_.flow == FirstRunState::RECEIPT;
}

bool FirstRunProtection::protect_page() const {
  return gate_ == GateState::PROTECT_FRESH || gate_ == GateState::PROTECT_EXISTING;
}

bool FirstRunProtection::words_intent() const {
  return record_.flow == FirstRunState::SEALING && !record_.words_confirmed;
}

bool FirstRunProtection::settings_completion_available() const {
  return current() && settings_completion_ && !reason_ &&
         (gate_ == GateState::PROTECT_FRESH || gate_ == GateState::PROTECT_EXISTING ||
          gate_ == GateState::READ_ONLY_FALLBACK || gate_ == GateState::PROCEED) &&
         !recovery_copy_flow();
}

bool FirstRunProtection::holds_gate() const {
  if (settings_completion_available()) return false;
  return gate_ == GateState::RESTORE_FROM_WORDS || words_intent() || (loaded_unreadable() && unreadable_pending_);
}

AdmissionResult FirstRunProtection::admission_result() const {
  std::optional<AdmissionResult> verdict;
  if (holds_gate()) {
    verdict = AdmissionResult::PENDING;
  } else if (deadline_->read_fallback == AdmissionResult::WRITABLE) {
    verdict = AdmissionResult::WRITABLE;
  } else if (gate_ == GateState::PROCEED && deadline_->resolved) {
    verdict = AdmissionResult::WRITABLE;
  } else if (gate_ == GateState::READ_ONLY_FALLBACK) {
    verdict =
        reason_ == GateReason{GateFailure::CHECK_FAILED} ? AdmissionResult::CHECK_FAILED : AdmissionResult::READ_ONLY;
  }
  const bool new_or_unknown = is_new_account_ != false && !deadline_->readable_cached_meetings;
  return deadline_->admission(deadline_->clock(), new_or_unknown, deadline_->custody_kind, verdict);
}

bool FirstRunProtection::gate_open() const {
  if (!current()) return false;
  const AdmissionResult admission = admission_result();
  return admission == AdmissionResult::WRITABLE || admission == AdmissionResult::READ_ONLY ||
         admission == AdmissionResult::CHECK_FAILED;
}

bool FirstRunProtection::read_only() const {
  if (!current()) return false;
  const AdmissionResult admission = admission_result();
  return admission == AdmissionResult::READ_ONLY || admission == AdmissionResult::CHECK_FAILED;
}

bool FirstRunProtection::writes_enabled() const { return current() && admission_result() == AdmissionResult::WRITABLE; }

bool FirstRunProtection::protection_eligible() const {
  if (!current()) return false;
  try {
    if (services_->org_blocked()) return false;
  } catch (...) {
    return false;
  }
  return is_new_account_ == true || (is_new_account_ == false && !sealed_);
}

// --- gate operations ---

void FirstRunProtection::close() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->active = false;
  }
  gate_ = GateState::CHECKING;
  pending_page_.reset();
}

std::string FirstRunProtection::route(std::string_view destination) {
  if (destination == "settings" && settings_completion_available()) return "settings";
  if (gate_open()) {
    if (pending_page_) {
      std::string remembered = std::move(*pending_page_);
      pending_page_.reset();
      return remembered;
    }
    return std::string(destination);
  }
  pending_page_ = std::string(destination);
  return gate_ == GateState::RESTORE_FROM_WORDS ? "restore" : "protection";
}

void FirstRunProtection::apply_admission(AdmissionResult admission) {
  switch (admission) {
    case AdmissionResult::CHECK_FAILED:
      gate_ = GateState::READ_ONLY_FALLBACK;
      reason_ = GateFailure::CHECK_FAILED;
      break;
    case AdmissionResult::WRITABLE:
      gate_ = GateState::PROCEED;
      break;
    case AdmissionResult::READ_ONLY:
      gate_ = GateState::READ_ONLY_FALLBACK;
      break;
    case AdmissionResult::PENDING:
      break;
  }
}

AdmissionResult FirstRunProtection::begin_probe() {
  if (gate_ == GateState::PROCEED && deadline_->resolved) return AdmissionResult::PENDING;
  if (holds_gate()) {
    deadline_->resolved = true;
    return AdmissionResult::PENDING;
  }
  if (!recovery_copy_flow()) deadline_->resolved = false;
  const bool new_or_unknown = is_new_account_ != false && !deadline_->readable_cached_meetings;
  return deadline_->admission(deadline_->clock(), new_or_unknown, deadline_->custody_kind);
}

bool FirstRunProtection::save(const std::function<void(FirstRunRecord&)>& change) {
  if (!current()) return false;
  FirstRunRecord next = record_;
  change(next);
  try {
    store_->save(account_id_, next);
  } catch (...) {
    gate_ = GateState::CHECKING;
    reason_ = CheckingReason::STORAGE_FAILURE;
    return false;
  }
  if (!current()) return false;
  record_ = next;
  return true;
}

std::optional<StageKind> FirstRunProtection::read_stage() {
  const StageKind stage = services_->stage();
  if (!current()) return std::nullopt;
  return stage;
}

// Once the budget has decided, the page opens even when the content flag
// cannot be saved; before that, an unsaved flag keeps the check closed.
bool FirstRunProtection::classify_and_open(bool saved_content) {
  if (deadline_->check_failed || deadline_->read_fallback != AdmissionResult::PENDING ||
      admission_result() != AdmissionResult::PENDING ||
      save([&](FirstRunRecord& r) { r.readable_content = saved_content; })) {
    if (record_.read_only) {
      gate_ = GateState::READ_ONLY_FALLBACK;
    } else {
      gate_ = saved_content ? GateState::PROTECT_EXISTING : GateState::PROTECT_FRESH;
    }
    return true;
  }
  return false;
}

void FirstRunProtection::check(bool authoritative_settled) {
  gate_ = GateState::CHECKING;
  sealed_ = false;
  reason_ = CheckingReason::STATUS_UNAVAILABLE;
  if (!current()) return;
  if (loaded_unreadable()) {
    reason_ = CheckingReason::STORAGE_FAILURE;
    return;
  }
  if (is_new_account_ == false && !authoritative_settled) {
    gate_ = GateState::PROCEED;
    reason_.reset();
    return;
  }
  if (!authoritative_settled) return;
  try {
    services_->refresh();
    const StageKind stage = services_->stage();
    sealed_ = is_sealed_stage(stage);
    if (!current()) return;
    reason_.reset();
    if (stage == StageKind::MIGRATING || sealed_) {
      const auto lock = lock_actions();
      if (const std::optional<LocalVerdict> verdict = services_->local_verdict()) {
        settings_completion_ =
            current() && verdict->state == CustodyState::FULL && verdict->key_current && !verdict->words_current;
      }
    }
    if (sealed_) {
      LocalCustody local;
      {
        const auto lock = lock_actions();
        local = services_->local();
      }
      if (!current()) {
        reason_ = CheckingReason::STATUS_UNAVAILABLE;
        return;
      }
      if (!local.key_current) {
        gate_ = GateState::RESTORE_FROM_WORDS;
      } else if (recovery_copy_flow()) {
        gate_ = GateState::PROTECT_FRESH;
      } else if (record_.flow == FirstRunState::SEALING) {
        if (settings_completion_) {
          gate_ = GateState::PROCEED;
        } else if (!record_.words_confirmed) {
          gate_ = GateState::PROTECT_FRESH;
        } else if (save([](FirstRunRecord& r) {
                     r.flow = FirstRunState::CHOICE;
                     r.read_only = false;
                   })) {
          gate_ = GateState::PROTECT_FRESH;
        }
      } else {
        gate_ = GateState::PROCEED;
      }
      return;
    }
    // The service does not offer protection to this account: there is
    // nothing to set up, so it opens as it is. Its content mode, not this
    // check, still decides how anything is read or written.
    if (stage == StageKind::UNAVAILABLE && services_->sealing_unavailable()) {
      gate_ = GateState::PROCEED;
      return;
    }
    if (stage != StageKind::NOT_STARTED && stage != StageKind::MIGRATING && stage != StageKind::CONFIRMATION_PENDING) {
      reason_ = CheckingReason::UNSUPPORTED_STAGE;
      return;
    }
    if (!is_new_account_) {
      const bool answer = content_probe_(client_provider_ ? client_provider_() : nullptr);
      if (!current()) {
        reason_ = CheckingReason::STATUS_UNAVAILABLE;
        return;
      }
      is_new_account_ = !answer;
      classify_and_open(record_.readable_content || answer);
      return;
    }
    if (record_.read_only) {
      gate_ = GateState::READ_ONLY_FALLBACK;
      return;
    }
    const bool answer = content_probe_(client_provider_ ? client_provider_() : nullptr);
    if (!current()) {
      reason_ = CheckingReason::STATUS_UNAVAILABLE;
      return;
    }
    classify_and_open(record_.readable_content || answer);
  } catch (...) {
    gate_ = GateState::CHECKING;
    reason_ = CheckingReason::STATUS_UNAVAILABLE;
    if (protection_eligible() && record_.read_only) gate_ = GateState::READ_ONLY_FALLBACK;
  }
}

GateState FirstRunProtection::refresh(bool authoritative_settled, bool verified_completion) {
  settings_completion_ = false;
  const bool verified = verified_completion && current() && gate_ == GateState::RESTORE_FROM_WORDS;
  if (!verified) {
    if (gate_ == GateState::RESTORE_FROM_WORDS && deadline_->clock() >= deadline_->expires_at) return gate_;
    const AdmissionResult early = begin_probe();
    if (early != AdmissionResult::PENDING) {
      apply_admission(early);
      return gate_;
    }
  }
  const std::shared_ptr<ProtectionDeadline> noted = deadline_;
  FirstRunProtection copy = *this;
  copy.current_account_ = [shared = shared_, noted, reader = current_account_]() -> std::optional<std::string> {
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->active || shared->deadline != noted) return std::nullopt;
    }
    return reader();
  };
  copy.check(authoritative_settled);
  if (copy.settings_completion_available() && !copy.sealed_) copy.gate_ = GateState::READ_ONLY_FALLBACK;
  if (copy.protection_eligible() && !copy.sealed_ &&
      (copy.protect_page() || copy.gate_ == GateState::READ_ONLY_FALLBACK)) {
    if (copy.backup_acknowledged()) {
      if (copy.resume_from_ack_) {
        copy.resume_from_ack_ = false;
        bool resume = true;
        if (copy.gate_ == GateState::READ_ONLY_FALLBACK) {
          resume = copy.save([](FirstRunRecord& r) { r.read_only = false; });
          if (resume) copy.gate_ = GateState::PROTECT_EXISTING;
        }
        if (resume) copy.resume_sealing();
      }
    } else {
      copy.drop_unbound_confirmation();
    }
  }
  bool holds_noted = false;
  {
    std::lock_guard lock(shared_->mutex);
    holds_noted = shared_->active && shared_->deadline == noted && deadline_ == noted;
  }
  if (!holds_noted) return gate_;
  gate_ = copy.gate_;
  reason_ = copy.reason_;
  record_ = copy.record_;
  is_new_account_ = copy.is_new_account_;
  sealed_ = copy.sealed_;
  resume_from_ack_ = copy.resume_from_ack_;
  settings_completion_ = copy.settings_completion_;
  if (verified) {
    if (!sealed_ || gate_ == GateState::CHECKING) gate_ = GateState::RESTORE_FROM_WORDS;
    if (gate_ == GateState::PROCEED) {
      deadline_->check_failed = false;
      deadline_->resolved = true;
      deadline_->read_fallback = AdmissionResult::PENDING;
    }
  }
  const bool held = holds_gate();
  const bool new_or_unknown = is_new_account_ != false && !deadline_->readable_cached_meetings;
  const AdmissionResult admission =
      deadline_->admission(deadline_->clock(), new_or_unknown, deadline_->custody_kind,
                           held ? std::optional<AdmissionResult>(AdmissionResult::PENDING) : std::nullopt);
  if (gate_ != GateState::CHECKING) deadline_->resolve(new_or_unknown);
  if (!verified && !held) apply_admission(admission);
  return gate_;
}

GateState FirstRunProtection::retry(bool authoritative_settled) {
  if (!current()) return gate_;
  auto next = std::make_shared<ProtectionDeadline>(account_id_, deadline_->clock);
  next->generation = deadline_->generation.value_or(0) + 1;
  next->accepted_generation = next->generation;
  next->readable_cached_meetings = deadline_->readable_cached_meetings;
  deadline_ = next;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->deadline = next;
  }
  gate_ = GateState::CHECKING;
  reason_.reset();
  if (!protection_eligible() || loaded_unreadable()) return refresh(authoritative_settled);
  if (words_intent() || sealed_ || recovery_copy_flow()) return refresh(authoritative_settled);
  if (save([](FirstRunRecord& r) {
        r.read_only = false;
        r.flow = FirstRunState::CHECKING;
        r.completed = false;
      })) {
    return refresh(authoritative_settled);
  }
  return gate_;
}

void FirstRunProtection::observe_remaining(std::int64_t remaining_total) {
  if (!protection_eligible() || sealed_ || remaining_total <= 0) return;
  if (save([](FirstRunRecord& r) { r.readable_content = true; }) && gate_ == GateState::PROTECT_FRESH) {
    gate_ = GateState::PROTECT_EXISTING;
  }
}

}  // namespace elvarin::sealing
