// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The protection actions: one dispatcher with every action's gates, the
// jobs on the first-run page's worker, and one receiver of their results.
#include <QPushButton>
#include <QStackedWidget>
#include <utility>

#include "sealing/first_run_copy.h"
#include "ui/window/main_window.h"
#include "ui/window/protection/custody_sealing_services.h"
#include "ui/window/protection/key_status_refresh.h"
#include "ui/window/protection/protection_gate.h"
#include "ui/window/shell/sidebar.h"

namespace elvarin::ui {

using sealing::AdmissionResult;
using sealing::FirstRunProtection;
using sealing::GateState;

namespace {

// Turns a named action into an immediate answer or a job on the page's worker, then adopts the
// job's result. The dispatcher runs the gates and gathers what the worker needs into JobInputs,
// and run_job hands back a shared ProtectionJobResult. The receiver drops a result whose account
// or generation has moved; otherwise its model becomes the gate's model. Loading is a step of its
// own: a job without a fitting model returns a "load:" tag, and the receiver normally sends the
// named action again. An action that needs a key status is parked and sent again by
// key_status_settled.
bool protect_gate(GateState gate) { return gate == GateState::PROTECT_FRESH || gate == GateState::PROTECT_EXISTING; }

// Told by the copy key alone. run_job reports a sealing answer as its outcome only when this
// holds; after other answers the outcome stays unset and the page is painted from the model.
bool ineligible(const sealing::SealingActions& actions) {
  return actions.copy_key == sealing::kSealingIneligibleCopyKey;
}

// Asks for the four texts as one surface; its action_enabled decides whether "accept" and
// "decline" do anything in run_job.
bool recovery_copy_enabled() {
  return sealing::copy_surface({"od3.doorman.title", "od3.doorman.body", "od3.doorman.accept", "od3.doorman.decline"})
      .action_enabled;
}

ProtectionOutcome step_outcome(const FirstRunProtection::StepResult& step) {
  return std::visit([](const auto& value) -> ProtectionOutcome { return value; }, step);
}

// Outcomes of other kinds, such as a bool, a WordsResume or an AcknowledgeOutcome, become
// monostate. paint_result tests for the ones that need their own painting before it falls back to
// this.
FirstRunOutcome page_outcome(const ProtectionOutcome& outcome) {
  if (const auto* value = std::get_if<sealing::CheckingReason>(&outcome)) return *value;
  if (const auto* value = std::get_if<custody::EnrolmentOutcome>(&outcome)) return *value;
  if (const auto* value = std::get_if<sealing::SealingActions>(&outcome)) return *value;
  if (const auto* value = std::get_if<custody::SpareKeyOutcome>(&outcome)) return *value;
  return std::monostate{};
}

// Filled by dispatch_protection and moved into the worker's closure, so the job reads no member of
// the gate. The model, deadline and enrolment are shared, not copied: an action such as "confirm"
// works on the adopted model itself.
struct JobInputs {
  std::string action;
  std::string account;
  std::uint64_t generation = 0;
  std::shared_ptr<FirstRunProtection> model;
  std::shared_ptr<sealing::ProtectionDeadline> deadline;
  sealing::FirstRunCollaborators collaborators;
  std::shared_ptr<api::ElvarinClient> client;
  bool settled = false;
  bool verified = false;
  bool recheck = false;
  // Used by "confirm", which looks at revealed first and at enrolment only when revealed is null.
  std::shared_ptr<WordsEnrolment> enrolment;
  std::shared_ptr<custody::RevealedFull> revealed;
  // The value of words_exposure_ at dispatch. If the member has changed by the time the result is
  // accepted, the words in that result are not shown.
  std::uint64_t exposure = 0;
  bool advisory = false;
};

// One step on the page's worker. Touches only its inputs, the model it
// works on and the services; "refresh" and rechecks never touch the
// adopted model, so a stale result leaves the window's state as it was.
std::any run_job(const JobInputs& in) {
  // Closes the client on every way out of the job, early returns and exceptions included. A
  // failing close is swallowed because an exception that leaves a destructor ends the program.
  struct CloseClient {
    std::shared_ptr<api::ElvarinClient> client;
    ~CloseClient() {
      try {
        if (client) client->close();
      } catch (...) {
      }
    }
  } close_client{in.client};
  // Asked on entry and again before the result is handed over, since the account can change while
  // a step runs. Both times the answer is an empty std::any, which the receiver treats as a failed
  // job, or ignores when the owner has moved.
  const auto still_current = [&in] { return in.collaborators.current_account() == in.account; };
  if (!still_current()) return {};
  auto result = std::make_shared<ProtectionJobResult>();
  result->generation = in.generation;
  result->account = in.account;
  // With no model, or one of another account, the job only loads. For "refresh" the tag becomes
  // "load:refresh"; the receiver cuts the five-character prefix and can send "refresh" again on
  // the adopted model.
  if (!in.model || in.model->account_id() != in.account) {
    auto model = std::make_shared<FirstRunProtection>(in.account, in.collaborators, in.deadline->is_new_account);
    if (model->words_intent()) result->outcome = model->resume_words();
    result->model = std::move(model);
    result->tag = "load:" + in.action;
    return result;
  }
  std::shared_ptr<FirstRunProtection> model;
  if (in.recheck) {
    model = std::make_shared<FirstRunProtection>(in.account, in.collaborators, in.deadline->is_new_account);
  } else if (in.action == "refresh") {
    model = std::make_shared<FirstRunProtection>(*in.model);
  } else {
    model = in.model;
  }
  // A job closes its client when it ends, so a model carried over from an earlier job needs this
  // job's client before any step runs.
  model->set_client_provider([client = in.client] { return client; });
  result->tag = in.recheck ? "discovery_after_expiry" : in.action;

  if (in.recheck) {
    (void)model->check_once(in.settled);
  } else if (in.action == "refresh") {
    (void)model->refresh(in.settled, in.verified);
  } else if (in.action == "protect") {
    // With the words confirmed, only sealing is left. Otherwise resume_words is asked first, and
    // prepare runs only on CREATE; an answer such as REVEAL is returned as the outcome and nothing
    // new is prepared.
    if (model->record().words_confirmed) {
      const std::variant<bool, sealing::SealingActions> sealed = model->resume_sealing();
      if (const auto* actions = std::get_if<sealing::SealingActions>(&sealed); actions && ineligible(*actions)) {
        result->outcome = *actions;
      }
    } else {
      const sealing::WordsResume resume = model->resume_words();
      if (resume != sealing::WordsResume::CREATE) {
        result->outcome = resume;
      } else {
        FirstRunProtection::PrepareResult prepared = model->prepare();
        if (auto* handle = std::get_if<std::shared_ptr<sealing::EnrolmentHandle>>(&prepared)) {
          // "confirm" sets typed words on the concrete WordsEnrolment, so a handle of another type
          // is reported as a failure here, before any words are shown.
          result->enrolment = std::dynamic_pointer_cast<WordsEnrolment>(*handle);
          if (!result->enrolment) result->outcome = sealing::CheckingReason::WORKER_FAILED;
        } else if (auto* words = std::get_if<sealing::WordsResume>(&prepared)) {
          result->outcome = *words;
        } else {
          result->outcome = sealing::CheckingReason::WORKER_FAILED;
        }
      }
    }
  } else if (in.action == "resume") {
    const std::variant<bool, sealing::SealingActions> sealed = model->resume_sealing();
    if (const auto* actions = std::get_if<sealing::SealingActions>(&sealed); actions && ineligible(*actions)) {
      result->outcome = *actions;
    }
  } else if (in.action == "confirm") {
    // Words shown again are confirmed as an existing backup by their key id; newly prepared ones
    // go through confirm_and_seal. With neither there is nothing to confirm, and the step reports
    // a failure.
    if (in.revealed) {
      result->outcome = step_outcome(model->confirm_existing_backup(true, in.revealed->key_id));
    } else if (in.enrolment) {
      // The page's confirmation is the owner's word that the words shown
      // are the words kept.
      in.enrolment->set_typed_words(in.enrolment->pending().words().text());
      result->outcome = step_outcome(model->confirm_and_seal(in.enrolment, true, false));
      in.enrolment->set_typed_words(std::nullopt);
    } else {
      result->outcome = sealing::CheckingReason::WORKER_FAILED;
    }
  } else if (in.action == "accept" || in.action == "decline") {
    // No recovery-copy service on this desktop: the choice is unavailable.
    if (recovery_copy_enabled()) {
      if (std::optional<custody::SpareKeyOutcome> spare = model->spare_key_action(nullptr, in.action == "accept")) {
        result->outcome = std::move(*spare);
      }
    }
  } else if (in.action == "done") {
    model->finish_receipt();
  }
  // Refresh and recheck set no outcome of their own, so an open words intent is what they report
  // besides the model.
  if ((in.recheck || in.action == "refresh") && model->words_intent()) result->outcome = model->resume_words();
  // Sealing finished in this step: the stage is read again so the model
  // knows the account is sealed before the recovery-copy choice.
  if (model->record().flow == custody::FirstRunState::CHOICE && !model->sealed() && !in.recheck &&
      in.action != "refresh") {
    (void)model->refresh(in.settled);
  }
  // No recovery-copy service on this desktop.
  if (model->record().flow == custody::FirstRunState::CHOICE) model->choice_unavailable();
  if (!still_current()) {
    model->close();
    return {};
  }
  result->model = std::move(model);
  // Only these two tags carry the exposure back. For the others the optional stays empty, and the
  // receiver and paint_result skip the comparison.
  if (in.action == "protect" || in.action == "reveal_authorized") {
    result->exposure = in.exposure;
    result->advisory = in.advisory;
  }
  return result;
}

}  // namespace

// False means the action was refused or could not start; key_status_settled answers that by
// clearing checked_ and scheduling a gate refresh. True can also mean that the action is only
// parked. Order matters: "update", "continue_reading" and "retry" are answered before the shutdown
// and hard-block checks. key_status_ready keeps an action that has already waited for the key
// status from being parked again.
bool ProtectionGate::dispatch_protection(std::string_view action_name, bool key_status_ready) {
  if (!window_) return false;
  const std::string action(action_name);
  publish_currency();
  const std::optional<sealing::ProtectionRequirement> requirement = sealing_requirement();
  hide_sealing_notice();
  if (action == "update") {
    window_->check_for_updates_now();
    return true;
  }
  // An update requirement stops every action but "update", answered above, and "continue_reading",
  // answered below.
  if (requirement == sealing::ProtectionRequirement::UPDATE_REQUIRED && action != "continue_reading") {
    present_sealing_requirement();
    return false;
  }
  // The model is absent or at another gate, so the owner is noted and the load retried. When a
  // "refresh" result then lands on a protect gate for that owner, the receiver sends "protect" by
  // itself.
  if (action == "protect" && requirement == sealing::ProtectionRequirement::PROTECTION_REQUIRED &&
      (!model_ || !protect_gate(model_->gate()))) {
    sealing_enrollment_key_ = owner();
    return retry_protection_load();
  }
  if (action == "continue_reading") {
    if (requirement) show_sealing_banner();
    window_->show_page(MainWindow::kPageHistory);
    return true;
  }
  if (action == "retry") return retry_protection_load();
  if (shutting_down()) return false;
  if (action == "reveal" || action == "reveal_authorized") {
    // The page comes first because the refusals below are painted on view_.
    ensure_page(*window_);
    if (hard_blocked() || account().empty()) {
      if (window_->device_locked()) {
        view_->paint_hidden(HiddenReason::LOCKED_APP);
      } else {
        view_->paint_reveal_failed(RevealFailure::AUTH_RETRY);
      }
      return false;
    }
    // An authorised reveal comes only from the owner verification, whose
    // token was consumed for this page just before.
    const bool verified = action == "reveal_authorized" && std::exchange(reveal_verified_, false);
    if (view_->busy() || (action == "reveal_authorized" && !verified)) {
      view_->paint_reveal_failed(RevealFailure::AUTH_RETRY);
      return false;
    }
    // A plain "reveal" ends here by starting the owner verification. The words are asked for only
    // in a second dispatch, made by reveal_authorized once its token is accepted.
    if (!verified) {
      parts_->status.resume_words_verification();
      return true;
    }
  }
  if (hard_blocked() || account().empty()) return false;

  const std::shared_ptr<sealing::ProtectionDeadline> deadline = ensure_protection_deadline();
  const std::string current = account();
  const ProtectionOwner attempt = owner();
  // A model of this account that holds the gate is exempt from expiry: its actions are neither
  // refused for a passed deadline nor turned into a recheck.
  const bool restoring = model_ && model_->account_id() == current && model_->holds_gate();
  const AdmissionResult verdict = admission();
  // PENDING is not among the verdicts, so a passed deadline does not count while admission is
  // still pending. The limit itself counts as passed: with expires_at at 100, a clock reading of
  // 100 is expired.
  const bool expired = !deadline->resolved && deadline->clock() >= deadline->expires_at &&
                       (verdict == AdmissionResult::WRITABLE || verdict == AdmissionResult::READ_ONLY ||
                        verdict == AdmissionResult::CHECK_FAILED);
  const bool recheck = expired && !restoring && action == "refresh";
  if (expired && !restoring && !recheck) return false;
  ensure_page(*window_);
  if (view_->busy()) return false;
  if (recheck) {
    // The count belongs to one owner, so another account or generation starts at zero. It grows
    // only when the worker takes the job: after three such rechecks the fourth is refused.
    if (discovery_owner_ != attempt) {
      discovery_owner_ = attempt;
      discovery_attempts_ = 0;
    }
    if (discovery_attempts_ >= 3) {
      discovery_pending_.reset();
      return false;
    }
  }
  // Needs no worker. The gate moves before the screen opens because restore_gate_for answers true
  // only at RESTORE_FROM_WORDS.
  if (action == "restore") {
    if (!model_ || model_->account_id() != current) return false;
    model_->set_gate(GateState::RESTORE_FROM_WORDS);
    parts_->restore.open_custody_restore();
    return true;
  }
  // True only for a refresh after a restore completed for this same owner while the model still
  // holds the gate.
  const bool verified = restoring && action == "refresh" && parts_->restore.restore_completed_for(attempt);
  // An answer other than PENDING expires the deadline and no job starts. begin_probe stands last
  // in the condition, so a verified refresh or a recheck does not call it.
  if (action == "refresh" && model_ && !verified && !recheck && model_->begin_probe() != AdmissionResult::PENDING) {
    expire_protection_deadline(deadline, attempt.generation, false);
    return false;
  }
  // A recheck reads everything afresh on a model of its own.
  if ((action == "refresh" || action == "protect" || action == "resume") && model_ && !key_status_ready && !recheck) {
    // One action waits at a time; a later one replaces it. It is parked before the request, so
    // that an answer arriving during the call would find it.
    key_waiting_ = KeyWait{attempt, action};
    window_->key_status_refresh().request_key_status_refresh(current);
    return true;
  }
  std::shared_ptr<api::ElvarinClient> client = window_->client_for_worker();
  if (!client) return false;
  JobInputs inputs;
  inputs.action = action;
  inputs.account = current;
  inputs.generation = attempt.generation;
  inputs.model = model_;
  inputs.deadline = deadline;
  inputs.collaborators = collaborators(current, deadline, client);
  inputs.client = std::move(client);
  inputs.settled = authoritative_settled();
  inputs.verified = verified;
  inputs.recheck = recheck;
  inputs.exposure = words_exposure_;
  if (action == "confirm") {
    if (!view_->confirmed()) return false;
    // The prepared words move out of the gate and the page is cleared before the job starts. From
    // here pending_words answers null and the job holds them.
    inputs.enrolment = std::move(prepared_enrolment_);
    inputs.revealed = std::move(prepared_revealed_);
    forget_prepared();
    view_->clear_words();
  }
  // Copied out because the lambda moves inputs away, and checked_ below still needs the value.
  const bool settled = inputs.settled;
  // A job that returns nothing has no generation to compare, so the receiver checks this owner
  // instead.
  result_owner_ = attempt;
  const bool handed = view_->dispatch([inputs = std::move(inputs)]() -> std::any { return run_job(inputs); });
  if (handed && recheck) {
    ++discovery_attempts_;
    discovery_pending_.reset();
    checked_ = Checked{current, settled, verdict, restore_completed()};
  }
  return handed;
}

// A locked device outranks a stored reason.
HiddenReason ProtectionGate::hidden_reason() const {
  if (window_ && window_->device_locked()) return HiddenReason::LOCKED_APP;
  return words_hidden_reason_.value_or(HiddenReason::GENERIC);
}

// The pointer leads to the words but shares ownership of the whole enrolment or revealed object,
// so the words stay valid while the page holds it.
PendingWords ProtectionGate::pending_words() const {
  if (prepared_enrolment_) return PendingWords(prepared_enrolment_, &prepared_enrolment_->pending().words());
  if (prepared_revealed_) return PendingWords(prepared_revealed_, &prepared_revealed_->words);
  return nullptr;
}

// Drops only the gate's hold; a job that shares the objects keeps them alive.
void ProtectionGate::forget_prepared() {
  prepared_enrolment_.reset();
  prepared_revealed_.reset();
}

// The first branch that fits wins. A changed exposure comes first: with words_exposure_ at 5 and a
// result carrying 4, the page is painted hidden whatever the outcome. Failures come before words,
// so words are not stored beside a reported failure. model_ must already be the accepted model,
// since the page is built from it.
void ProtectionGate::paint_result(const ProtectionJobResult& result, const PendingWords& words) {
  const FirstRunPageModel page = page_model(*model_);
  const ProtectionOutcome& outcome = result.outcome;
  const auto* resume = std::get_if<sealing::WordsResume>(&outcome);
  const auto* reveal = std::get_if<custody::RevealOutcome>(&outcome);
  const auto* acknowledge = std::get_if<sealing::AcknowledgeOutcome>(&outcome);
  const auto* flag = std::get_if<bool>(&outcome);
  const bool exposure_changed = result.exposure && *result.exposure != words_exposure_;
  if (exposure_changed) {
    view_->paint_hidden(hidden_reason());
  } else if (reveal) {
    view_->paint_reveal_failed(reveal_failure_of(*reveal));
  } else if (resume &&
             (*resume == sealing::WordsResume::UNAVAILABLE || *resume == sealing::WordsResume::LOCAL_FAILURE)) {
    view_->paint_reveal_failed(*resume == sealing::WordsResume::UNAVAILABLE ? RevealFailure::UNAVAILABLE
                                                                            : RevealFailure::LOCAL);
  } else if (acknowledge && (*acknowledge == sealing::AcknowledgeOutcome::CUSTODY_CHANGED ||
                             *acknowledge == sealing::AcknowledgeOutcome::NOT_CURRENT)) {
    view_->paint_hidden(HiddenReason::GENERIC);
  } else if (acknowledge && *acknowledge == sealing::AcknowledgeOutcome::STORAGE_FAILURE) {
    view_->paint(page, nullptr, {}, false, sealing::CheckingReason::STORAGE_FAILURE);
  } else if ((acknowledge && *acknowledge == sealing::AcknowledgeOutcome::SEALING_FAILED) || (flag && !*flag)) {
    view_->paint(page, nullptr, {}, false, sealing::CheckingReason::WORKER_FAILED);
  } else if (words) {
    // Stored before painting because pending_words builds its answer from these two members.
    prepared_enrolment_ = result.enrolment;
    prepared_revealed_ = result.revealed;
    view_->paint(page, pending_words(), {}, result.advisory);
    show_protection_page();
  } else if ((resume && *resume == sealing::WordsResume::REVEAL) ||
             (model_->words_intent() && std::get_if<sealing::CheckingReason>(&outcome) &&
              std::get<sealing::CheckingReason>(outcome) == sealing::CheckingReason::WORKER_FAILED)) {
    // A worker failure on a model with a words intent lands here too, and shows as hidden words
    // instead of a failed step. The receiver does the same for a job that returned nothing.
    view_->paint_hidden(hidden_reason());
  } else {
    view_->paint(page, nullptr, page_outcome(outcome));
  }
  if (reads_admitted()) {
    if (QPushButton* keep_reading = view_->action("continue_reading")) {
      keep_reading->show();
      keep_reading->setEnabled(true);
    }
  }
  // "protect" met words from an earlier attempt, so the verification starts at once, unless the
  // exposure moved while the job ran.
  if (result.tag == "protect" && resume && *resume == sealing::WordsResume::REVEAL && !exposure_changed) {
    parts_->status.resume_words_verification();
  }
}

void ProtectionGate::accept_protection_result(const FirstRunJobResult& job) {
  if (shutting_down() || !view_) return;
  publish_currency();
  const auto* held = std::any_cast<std::shared_ptr<ProtectionJobResult>>(&job.value);
  if (!held || !*held) {
    if (result_owner_ != owner()) return;
    if (model_ && model_->words_intent()) {
      view_->paint_hidden(hidden_reason());
    } else {
      view_->paint(model_ ? std::optional<FirstRunPageModel>(page_model(*model_)) : std::nullopt, nullptr, {}, false,
                   sealing::CheckingReason::WORKER_FAILED);
    }
    return;
  }
  ProtectionJobResult result = **held;
  const ProtectionOwner attempt = owner();
  if (result.generation != attempt.generation || result.account != attempt.account || !result.model) {
    if (result.model) result.model->close();
    return;
  }
  const std::optional<sealing::ProtectionRequirement> requirement = sealing_requirement();
  if (requirement == sealing::ProtectionRequirement::UPDATE_REQUIRED) {
    model_ = result.model;
    view_->paint_required(*requirement);
    show_sealing_banner();
    window_->sync_auth_state();
    return;
  }
  // Words from an outdated exposure are dropped before any branch below can hand them to the page.
  if (result.exposure && *result.exposure != words_exposure_) {
    result.enrolment.reset();
    result.revealed.reset();
  }
  // Read before model_ is replaced, since the answers may depend on it. The end of the method
  // compares them with the new state.
  const bool was_open = gate_open();
  const AdmissionResult before = admission();
  const bool was_read_only =
      readonly_ || before == AdmissionResult::READ_ONLY || before == AdmissionResult::CHECK_FAILED;
  // Never close the model replaced here: a refresh result is its copy and
  // shares whether it is active.
  model_ = result.model;
  // A model that carries another deadline must not write its facts into the present one.
  if (deadline_ && model_->deadline() == deadline_) {
    deadline_->accepted_generation = static_cast<std::int64_t>(result.generation);
    deadline_->is_new_account = model_->is_new_account();
    const auto* load = std::get_if<sealing::FirstRunLoadState>(&model_->load_state());
    deadline_->load_readable = !(load && *load == sealing::FirstRunLoadState::UNREADABLE);
  }
  const bool load = result.tag.starts_with("load:");
  const std::string underlying = load ? result.tag.substr(5) : result.tag;
  // The deadline had fallen back to read-only, but the model is past CHECKING and does not hold
  // the gate, so the fallback is lifted. A load alone does not count.
  if (deadline_ && deadline_->read_fallback == AdmissionResult::READ_ONLY && model_->gate() != GateState::CHECKING &&
      !model_->holds_gate() && !load) {
    deadline_->resolved = true;
    deadline_->read_fallback = AdmissionResult::WRITABLE;
  }
  if (requirement && sealing_enrollment_key_ == ProtectionOwner{result.account, result.generation} &&
      protect_gate(model_->gate()) && result.tag == "refresh") {
    // Cleared before the dispatch, so one noted request sends "protect" once.
    sealing_enrollment_key_.reset();
    (void)dispatch_protection("protect");
    return;
  }
  const AdmissionResult verdict = requirement ? model_->admission_result() : admission();
  if (result.tag == "discovery_after_expiry") {
    key_waiting_.reset();
    discovery_pending_.reset();
    // Still undecided after a recheck: another is queued, within the limit of three that
    // dispatch_protection keeps.
    if (model_->gate() == GateState::CHECKING) queue_protection_discovery();
  }
  const auto* unreadable = std::get_if<sealing::FirstRunLoadState>(&model_->load_state());
  const bool setup_unreadable = unreadable && *unreadable == sealing::FirstRunLoadState::UNREADABLE;
  if (verdict == AdmissionResult::CHECK_FAILED) {
    // A load that does not hold the gate has not run its action yet, so the action goes out now.
    // Otherwise the failed check turns the gate read-only.
    if (load && !model_->holds_gate()) {
      (void)dispatch_protection(underlying);
      return;
    }
    model_->set_gate(GateState::READ_ONLY_FALLBACK);
    model_->set_reason(sealing::GateFailure::CHECK_FAILED);
    if (deadline_) expire_protection_deadline(deadline_, attempt.generation, false);
    return;
  }
  if (verdict == AdmissionResult::PENDING && setup_unreadable && model_->holds_gate()) {
    paint_result(result, nullptr);
    protection_status_banner(QStringLiteral("Elvarin couldn't read its saved setup on this PC. Retry, or sign out."));
    return;
  }
  if (verdict == AdmissionResult::READ_ONLY) {
    if (load && !model_->holds_gate()) {
      (void)dispatch_protection(underlying);
      return;
    }
    readonly_ = true;
    paint_result(result, nullptr);
    protection_status_banner(model_->holds_gate()
                                 ? QStringLiteral("Confirm your recovery words to resume editing")
                                 : QString::fromUtf8(CHECKING_BANNER.data(), static_cast<int>(CHECKING_BANNER.size())),
                             model_->words_intent());
    window_->sync_auth_state();
    return;
  }
  // A writable answer that arrives after the limit, with the deadline unresolved, is not adopted
  // as it stands; the expiry path takes over.
  if (verdict == AdmissionResult::WRITABLE && deadline_ && !deadline_->resolved &&
      deadline_->clock() >= deadline_->expires_at) {
    expire_protection_deadline(deadline_, attempt.generation, false);
    return;
  }
  if (load) {
    if (const auto* resume = std::get_if<sealing::WordsResume>(&result.outcome);
        resume && *resume != sealing::WordsResume::CREATE) {
      paint_result(result, nullptr);
    }
    // If the action is refused, nothing would follow the load, so the gate forgets its last check
    // and schedules another refresh.
    if (!dispatch_protection(underlying)) {
      checked_.reset();
      schedule_gate_refresh();
    }
    return;
  }
  if (result.tag == "confirm" && std::get_if<custody::EnrolmentOutcome>(&result.outcome) &&
      std::get<custody::EnrolmentOutcome>(result.outcome) == custody::EnrolmentOutcome::FULL) {
    // The reading from before the key was registered is void: sealing
    // resumes on a fresh one.
    window_->key_status_refresh().reader().clear_account(result.account);
    // The "resume" below is sent without key_status_ready, so it waits in key_waiting_ until the
    // fresh reading settles, and key_status_settled then clears this mark.
    key_cleared_ = attempt;
    window_->key_status_refresh().rearm_key_status_flight();
    (void)dispatch_protection("resume");
    return;
  }
  readonly_ = reads_admitted() ? verdict != AdmissionResult::WRITABLE : model_->read_only();
  PendingWords words;
  if (result.enrolment) words = PendingWords(result.enrolment, &result.enrolment->pending().words());
  if (result.revealed) words = PendingWords(result.revealed, &result.revealed->words);
  paint_result(result, words);
  // A requirement keeps the gate read-only whatever the verdict, and returns before any routing or
  // opened work.
  if (requirement) {
    readonly_ = true;
    show_sealing_banner();
    enable_sidebar();
    window_->sync_auth_state();
    return;
  }
  if (reads_admitted()) {
    show_sealing_banner();
  } else if (QPushButton* banner = window_->protection_banner()) {
    banner->setVisible(model_->read_only());
  }
  enable_sidebar();
  route_after(result);
  window_->sync_auth_state();
  schedule_gate_refresh();
  const bool now_open = gate_open();
  const bool now_writable = now_open && !read_only();
  // Work starts on a change only: closed to open, or read-only to writable. A result that finds
  // the gate open and writable, and leaves it so, starts nothing.
  if ((now_open && !was_open) || (was_read_only && now_writable)) schedule_opened_work(true);
}

// The first match picks the page: restore, then a completed restore whose baseline is pending,
// then the pending page for a closed gate. With the gate open, only someone on the protection page
// is moved, so a late result does not pull a reader off another page.
void ProtectionGate::route_after(const ProtectionJobResult& result) {
  const ProtectionOwner attempt = owner();
  if (model_->gate() == GateState::RESTORE_FROM_WORDS && !model_->words_intent() && !hard_blocked()) {
    if (!parts_->restore.restore_page_owned_by(attempt)) (void)dispatch_protection("restore");
    return;
  }
  if (parts_->restore.restore_completed_for(attempt) && parts_->restore.restore_baseline_pending(attempt)) {
    const int restore = parts_->restore.restore_page();
    if (restore >= 0) window_->show_page(restore);
    return;
  }
  if (!gate_open()) {
    show_pending_page();
    return;
  }
  if (window_->current_page() != page_index_) return;
  const custody::FirstRunState flow = model_->record().flow;
  // The page stays for a receipt, an error, an unknown outcome or a decline just recorded. "done"
  // or a read-only model leaves it even then.
  const bool stays = !model_->read_only() && result.tag != "done" &&
                     (flow == custody::FirstRunState::RECEIPT || flow == custody::FirstRunState::ERROR ||
                      flow == custody::FirstRunState::UNKNOWN_OUTCOME ||
                      (result.tag == "decline" && model_->record().consent == false));
  if (!stays) show_pending_page();
}

void ProtectionGate::enable_sidebar() {
  if (window_ && window_->sidebar())
    window_->sidebar()->set_entries_enabled(gate_open() && !window_->content_blocked());
}

void ProtectionGate::key_status_settled(const std::string& account_or_empty, std::uint64_t flight) {
  (void)flight;
  // An answer for another account or generation returns without clearing key_waiting_, so the
  // parked action goes on waiting.
  if (!key_waiting_ || shutting_down()) return;
  const ProtectionOwner attempt = owner();
  if (account_or_empty != key_waiting_->owner.account || account_or_empty != attempt.account ||
      key_waiting_->owner.generation != attempt.generation) {
    return;
  }
  // Copied first because the reset below destroys the stored action.
  const std::string action = key_waiting_->action;
  key_waiting_.reset();
  key_cleared_.reset();
  if (!dispatch_protection(action, true)) {
    checked_.reset();
    schedule_gate_refresh();
  }
}

// The parameter hides the method of the same name, hence this->owner(). An owner of an earlier
// generation gets false even for the same account.
bool ProtectionGate::restore_gate_for(const ProtectionOwner& owner) {
  return model_ && owner == this->owner() && model_->account_id() == owner.account &&
         model_->gate() == GateState::RESTORE_FROM_WORDS;
}

// A busy page is not ready because dispatch_protection would refuse the authorised reveal.
bool ProtectionGate::words_reveal_ready() { return view_ && !view_->busy() && !shutting_down(); }

void ProtectionGate::paint_words_reveal_failed(bool managed_gate) {
  if (view_) view_->paint_reveal_failed(managed_gate ? RevealFailure::MANAGED : RevealFailure::AUTH_RETRY);
}

void ProtectionGate::paint_words_hidden() {
  if (view_) view_->paint_hidden(hidden_reason());
}

void ProtectionGate::reveal_authorized(std::shared_ptr<const RevealToken> token) {
  if (!window_ || !parts_ || !parts_->status.accept_first_run_token(token, account())) {
    paint_words_reveal_failed(false);
    return;
  }
  // True only for the length of this dispatch, which takes it with an exchange. The reset
  // afterwards covers paths that return before the exchange, such as a hard block.
  reveal_verified_ = true;
  (void)dispatch_protection("reveal_authorized");
  reveal_verified_ = false;
}

}  // namespace elvarin::ui
