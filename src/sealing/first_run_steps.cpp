// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The protection steps after the gate: words, their acknowledgement, the
// sealing transitions and the recovery-copy choice.
#include "sealing/first_run_protection.h"

namespace elvarin::sealing {

using custody::CustodyState;
using custody::EnrolmentOutcome;
using custody::FirstRunState;
using custody::SpareKeyState;

namespace {

// Takes an account from its recovery words to a sealed stage and on through the recovery-copy
// choice, storing progress in the record along the way. prepare() may hand out a new enrolment
// handle; confirm_and_seal() and confirm_existing_backup() record the acknowledgement and then
// share resume_sealing(), which ends at the CHOICE flow. spare_key_action() and finish_receipt()
// continue from there and need sealed_. Service calls can be slow, so current() is asked again
// after many of them, in case another copy of the model was closed meanwhile.
bool is_sealed_stage(StageKind stage) { return stage == StageKind::SEALED || stage == StageKind::V2_READY; }

bool ineligible(const SealingActions& actions) { return actions.copy_key == kSealingIneligibleCopyKey; }

// An acknowledgement counts only if account, key id and rrev all equal those of FULL custody. With
// rrev 3 acknowledged and 4 in custody the answer is false, so the user has to confirm again. A
// field missing on either side also gives false, and is tested before it is dereferenced.
bool bound(const std::optional<custody::BackupAck>& ack, const WordsCustody& custody) {
  return ack && custody.kind == WordsCustodyKind::FULL && custody.account_id && custody.key_id && custody.rrev &&
         ack->key_id && ack->rrev && ack->account_id == *custody.account_id && *ack->key_id == *custody.key_id &&
         *ack->rrev == *custody.rrev;
}

// The flow may come from ERROR, where sealing_failed() can have set read_only, so that is cleared
// too. completed must be false for any flow but DONE.
void confirmed_words(FirstRunRecord& r) {
  r.words_confirmed = true;
  r.flow = FirstRunState::SEALING;
  r.completed = false;
  r.read_only = false;
}

}  // namespace

// Both reads happen under one hold of the action lock, so the acknowledgement is compared with
// custody of the same moment. A failure counts as not acknowledged, which keeps sealing from
// starting.
bool FirstRunProtection::backup_acknowledged() {
  try {
    const auto lock = lock_actions();
    const std::optional<custody::BackupAck> ack = services_->backup_ack(account_id_);
    const WordsCustody custody = services_->words_custody(account_id_);
    return current() && bound(ack, custody);
  } catch (...) {
    return false;
  }
}

bool FirstRunProtection::record_acknowledgement(const std::optional<WordsCustody>& given) {
  try {
    const auto lock = lock_actions();
    // A caller that has already checked custody passes it in, so the acknowledgement is stored for
    // exactly that key; otherwise custody is read here.
    const WordsCustody custody = given ? *given : services_->words_custody(account_id_);
    if (!current() || custody.kind != WordsCustodyKind::FULL || custody.account_id != account_id_ || !custody.key_id ||
        !custody.rrev) {
      return false;
    }
    resume_from_ack_ = false;
    const bool stored = services_->record_backup_ack(account_id_, custody);
    // If the model was closed during the write the answer is false, although the acknowledgement
    // stays stored.
    return stored && current();
  } catch (...) {
    return false;
  }
}

void FirstRunProtection::drop_unbound_confirmation() {
  // In memory only: the user confirms again before sealing resumes.
  if (!record_.words_confirmed) return;
  record_.words_confirmed = false;
  record_.flow = FirstRunState::CHECKING;
  record_.completed = false;
}

WordsResume FirstRunProtection::resume_words() {
  if (!current()) return WordsResume::UNAVAILABLE;
  try {
    WordsCustody custody;
    {
      const auto lock = lock_actions();
      custody = services_->words_custody(account_id_);
    }
    if (!current()) return WordsResume::UNAVAILABLE;
    switch (custody.kind) {
      case WordsCustodyKind::NONE:
        return WordsResume::CREATE;
      // Words already exist in both cases, so they are shown again and no second key is created.
      case WordsCustodyKind::PENDING:
      case WordsCustodyKind::FULL:
        return WordsResume::REVEAL;
      case WordsCustodyKind::UK_ONLY:
      case WordsCustodyKind::UNAVAILABLE:
        return WordsResume::UNAVAILABLE;
      case WordsCustodyKind::UNREADABLE:
        return WordsResume::LOCAL_FAILURE;
    }
  } catch (...) {
  }
  return WordsResume::LOCAL_FAILURE;
}

// Returns a handle only for a new enrolment. A WordsResume says why no key was created, and
// monostate means the step could not go on, which includes an enrolment that gave no handle.
FirstRunProtection::PrepareResult FirstRunProtection::prepare() {
  if (!current() || !protection_eligible() || !protect_page()) return std::monostate{};
  const WordsResume resume = resume_words();
  if (resume != WordsResume::CREATE) return resume;
  if (sealed_) return std::monostate{};
  try {
    // SEALING is stored before the key is created; if that fails, enrol() is not called.
    if (!save([](FirstRunRecord& r) { r.flow = FirstRunState::SEALING; })) return std::monostate{};
    EnrolResult enrolled = services_->enrol(account_id_);
    auto* handle = std::get_if<std::shared_ptr<EnrolmentHandle>>(&enrolled);
    if (handle && *handle && current()) return *handle;
    return std::monostate{};
  } catch (...) {
    sealing_failed();
    return std::monostate{};
  }
}

FirstRunProtection::StepResult FirstRunProtection::confirm_and_seal(const std::shared_ptr<EnrolmentHandle>& handle,
                                                                    bool confirmed, bool resume) {
  if (!confirmed || !current() || !protection_eligible() || !protect_page() || sealed_ || !handle ||
      handle->account_id() != account_id_) {
    return false;
  }
  try {
    const EnrolmentOutcome outcome = services_->confirm(*handle);
    if (!current()) return false;
    if (outcome != EnrolmentOutcome::FULL) {
      if (save([](FirstRunRecord& r) {
            r.flow = FirstRunState::SEALING;
            r.completed = false;
          })) {
        reason_ = outcome;
      }
      gate_ = GateState::CHECKING;
      return outcome;
    }
    // The order matters: resume_sealing() first looks for a matching acknowledgement and drops the
    // confirmation in memory without one, so the acknowledgement is stored before words_confirmed.
    if (!record_acknowledgement(std::nullopt)) return AcknowledgeOutcome::STORAGE_FAILURE;
    if (!save(confirmed_words)) return false;
    // With resume false the caller gets FULL once the confirmation is stored and can run
    // resume_sealing() separately.
    if (!resume) return EnrolmentOutcome::FULL;
    const std::variant<bool, SealingActions> sealed = resume_sealing();
    if (const auto* actions = std::get_if<SealingActions>(&sealed)) return *actions;
    return std::get<bool>(sealed);
  } catch (...) {
    sealing_failed();
    return false;
  }
}

std::variant<bool, SealingActions> FirstRunProtection::resume_sealing() {
  // The whole run holds the action lock, so no custody action interleaves
  // with it; the host cancels a long owner run without taking the lock.
  const auto lock = lock_actions();
  try {
    // This takes the action lock a second time on the same thread, which the recursive mutex
    // allows.
    if (!backup_acknowledged()) {
      drop_unbound_confirmation();
      return false;
    }
    if (!current() || !protection_eligible() || !protect_page()) return false;
    const LocalCustody local = services_->local();
    if (local.state != CustodyState::FULL || !local.key_current || !current()) return false;
    std::optional<StageKind> stage = read_stage();
    if (!stage) return false;
    // Stages run from NOT_STARTED through MIGRATING to SEALED or V2_READY. After each service call
    // the stage is read again and decides what follows; the returned actions matter only when they
    // say ineligible. A run that begins at MIGRATING skips this block and goes straight to
    // seal_account().
    if (*stage == StageKind::NOT_STARTED) {
      SealingActions started = services_->start_sealing(true, true, true);
      if (ineligible(started)) {
        sealing_failed();
        return started;
      }
      stage = read_stage();
      if (!stage) return false;
    }
    if (*stage != StageKind::MIGRATING && !is_sealed_stage(*stage)) {
      sealing_failed();
      return false;
    }
    if (!is_sealed_stage(*stage)) {
      SealingActions sealing = services_->seal_account();
      if (ineligible(sealing)) {
        sealing_failed();
        return sealing;
      }
      stage = read_stage();
      if (!stage) return false;
      if (!is_sealed_stage(*stage)) {
        sealing_failed();
        return false;
      }
    }
    if (*stage == StageKind::SEALED) {
      // The returned actions are ignored, and a stage still at SEALED afterwards is accepted, so
      // only an exception, an unreadable stage or a fall back to an unsealed stage stops the run
      // here.
      services_->mark_sealed_v2_ready();
      stage = read_stage();
      if (!stage) return false;
      if (!is_sealed_stage(*stage)) {
        sealing_failed();
        return false;
      }
    }
    return save([](FirstRunRecord& r) { r.flow = FirstRunState::CHOICE; });
  } catch (...) {
    sealing_failed();
    return false;
  }
}

FirstRunProtection::StepResult FirstRunProtection::confirm_existing_backup(bool confirmed,
                                                                           const std::optional<std::string>& key_id) {
  if (!confirmed || !current() || !protection_eligible() || !protect_page()) return false;
  // Held until sealing ends, so the custody checked below is the custody that is acknowledged and
  // sealed.
  const auto lock = lock_actions();
  WordsCustody custody;
  try {
    custody = services_->words_custody(account_id_);
  } catch (...) {
    return AcknowledgeOutcome::STORAGE_FAILURE;
  }
  if (custody.kind == WordsCustodyKind::UNREADABLE) return AcknowledgeOutcome::STORAGE_FAILURE;
  // A missing key id counts as changed custody: the confirmation must name the key it was given
  // for.
  if (!current() || custody.kind != WordsCustodyKind::FULL || !key_id || custody.key_id != key_id) {
    return AcknowledgeOutcome::CUSTODY_CHANGED;
  }
  if (!custody.current) return AcknowledgeOutcome::NOT_CURRENT;
  if (!record_acknowledgement(custody)) return AcknowledgeOutcome::STORAGE_FAILURE;
  if (!save(confirmed_words)) return AcknowledgeOutcome::STORAGE_FAILURE;
  const std::variant<bool, SealingActions> sealed = resume_sealing();
  if (const auto* actions = std::get_if<SealingActions>(&sealed)) return *actions;
  if (std::get<bool>(sealed)) return true;
  // The plain false from resume_sealing() carries no cause, so reason_ is consulted to tell a
  // storage failure from the others.
  return reason_ == GateReason{CheckingReason::STORAGE_FAILURE} ? AcknowledgeOutcome::STORAGE_FAILURE
                                                                : AcknowledgeOutcome::SEALING_FAILED;
}

// Before the words are confirmed, a failure returns the flow to SEALING and the gate to CHECKING,
// so the step can be tried again. After that it is a protection failure with flow ERROR.
void FirstRunProtection::sealing_failed() {
  if (!current() || !protection_eligible()) return;
  if (!record_.words_confirmed) {
    if (save([](FirstRunRecord& r) {
          r.flow = FirstRunState::SEALING;
          r.read_only = false;
          r.completed = false;
        })) {
      reason_ = CheckingReason::WORKER_FAILED;
      gate_ = GateState::CHECKING;
    }
    return;
  }
  if (save([](FirstRunRecord& r) {
        r.flow = FirstRunState::ERROR;
        // Copying readable_content keeps the rule that read_only requires it. With content the
        // gate becomes READ_ONLY_FALLBACK; without it, read_only is false and the gate stays
        // CHECKING.
        r.read_only = r.readable_content;
        r.completed = false;
      })) {
    reason_ = GateFailure::PROTECTION_FAILED;
    gate_ = record_.readable_content ? GateState::READ_ONLY_FALLBACK : GateState::CHECKING;
  }
}

void FirstRunProtection::choice_unavailable() {
  if (!sealed_ || !current() || record_.flow != FirstRunState::CHOICE) return;
  // No consent is ever invented.
  if (save([](FirstRunRecord& r) {
        r.flow = FirstRunState::ERROR;
        r.consent.reset();
        r.read_only = false;
        r.completed = false;
      })) {
    // The account is already sealed here, so the gate opens although the flow is ERROR.
    gate_ = GateState::PROCEED;
  }
}

std::optional<custody::SpareKeyOutcome> FirstRunProtection::spare_key_action(RecoveryCopyService* service,
                                                                             std::optional<bool> consent) {
  if (!sealed_ || !current()) return std::nullopt;
  if (service == nullptr) {
    choice_unavailable();
    return std::nullopt;
  }
  // A refusal is stored only at CHOICE. In another flow, consent false falls through to a status
  // query and leaves the stored consent as it was.
  if (consent == false && record_.flow == FirstRunState::CHOICE) {
    if (save([](FirstRunRecord& r) {
          r.consent = false;
          r.flow = FirstRunState::DONE;
          r.completed = true;
        })) {
      gate_ = GateState::PROCEED;
    }
    return std::nullopt;
  }
  // Consent is stored before turn_on(), so no copy is requested without a recorded choice, and a
  // later status call can find that choice and try again.
  if (consent == true && !save([](FirstRunRecord& r) {
        r.consent = true;
        r.flow = FirstRunState::UPLOADING_CAPSULE;
        r.completed = false;
      })) {
    return std::nullopt;
  }
  const auto flow_to = [](FirstRunState flow) {
    return [flow](FirstRunRecord& r) {
      r.flow = flow;
      r.completed = false;
    };
  };
  try {
    custody::SpareKeyOutcome outcome = consent == true ? service->turn_on(account_id_) : service->status(account_id_);
    // With no new choice but a stored consent, a STALE status leads to one turn_on() call, whose
    // outcome replaces the first. Without stored consent the status is only reported.
    if (consent != true && record_.consent == true &&
        (outcome.state == SpareKeyState::ABSENT || outcome.state == SpareKeyState::STALE ||
         outcome.state == SpareKeyState::UNCONFIRMED)) {
      outcome = service->turn_on(account_id_);
    }
    if (!current()) return std::nullopt;
    if (outcome.state == SpareKeyState::ACTIVE) {
      save(flow_to(FirstRunState::RECEIPT));
    } else if (outcome.state == SpareKeyState::UNCONFIRMED) {
      save(flow_to(FirstRunState::UNKNOWN_OUTCOME));
    } else {
      save(flow_to(FirstRunState::ERROR));
    }
    gate_ = GateState::PROCEED;
    return outcome;
  } catch (...) {
    // An exception does not tell whether the service acted, so the flow becomes UNKNOWN_OUTCOME
    // and not ERROR.
    if (current()) {
      save(flow_to(FirstRunState::UNKNOWN_OUTCOME));
      gate_ = GateState::PROCEED;
    }
    return std::nullopt;
  }
}

// Works only from RECEIPT, so a repeated call finds DONE and changes nothing.
void FirstRunProtection::finish_receipt() {
  if (!sealed_ || !current() || record_.flow != FirstRunState::RECEIPT) return;
  if (save([](FirstRunRecord& r) {
        r.flow = FirstRunState::DONE;
        r.completed = true;
      })) {
    gate_ = GateState::PROCEED;
  }
}

}  // namespace elvarin::sealing
