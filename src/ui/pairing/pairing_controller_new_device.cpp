// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The new-device runs of the pairing controller: start, steps, settle,
// decisions and cancellation.
#include <QString>
#include <algorithm>
#include <any>
#include <cmath>
#include <exception>

#include "pairing/controller/markers.h"
#include "ui/pairing/pairing_controller.h"
#include "ui_kit/mutation_queue.h"

namespace elvarin::ui {

namespace np = ::elvarin::pairing;
namespace nd = ::elvarin::pairing::new_device;
using nd::PairingPhase;
using nd::PairingTerminal;
using nd::PairingView;

namespace {

constexpr double kParkAfterSeconds = 60;

struct StepResult {
  std::optional<PairingView> view;
  double sample = 0;
};

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The bundle's key id: "key_id", else "kid"; none unless non-empty text.
std::optional<std::string> bundle_kid(const core::json::Value& bundle) {
  if (!bundle.is_object()) return std::nullopt;
  for (const char* name : {"key_id", "kid"}) {
    const auto found = bundle.find(name);
    if (found == bundle.end()) continue;
    if (found->is_string() && !found->get<std::string>().empty()) return found->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

bool has_uak(const core::json::Value& bundle) {
  if (!bundle.is_object()) return false;
  const auto found = bundle.find("uak_public_key");
  return found != bundle.end() && found->is_string() && !found->get<std::string>().empty();
}

bool ended(PairingPhase phase) { return phase == PairingPhase::TERMINAL || phase == PairingPhase::INSTALLED; }

// The one-time probe of why a run ended: "key_changed_elsewhere" when the
// account's key moved on since the run bound its session, else "stopped".
void probe_reason(PairingController::Shared& shared, PairingController::Run& run) {
  if (run.compared) return;
  run.compared = true;
  run.reason = std::string(pairing_reason::kStopped);
  if (!run.kid) return;
  try {
    const auto kid = bundle_kid(shared.ports.key_lookup(run.account));
    if (kid && *kid != *run.kid) run.reason = std::string(pairing_reason::kKeyChangedElsewhere);
  } catch (...) {
    // Unknown: the plain reason stays.
  }
}

// The start step, on the worker: makes the ceremony and creates or resumes
// its session. None ends the run with its recorded reason.
std::optional<PairingView> start_step(const std::shared_ptr<PairingController::Shared>& shared,
                                      const std::shared_ptr<PairingController::Run>& run,
                                      const std::optional<std::string>& session_id) {
  if (run->stopped) return std::nullopt;
  const std::string account = run->account;
  const std::shared_ptr<np::PairingSessionSecrets> store = shared->ports.secrets;
  if (!session_id && shared->guard.persisted_pairing_activity(account) != custody::PairingActivity::CLEAR) {
    run->reason = std::string(pairing_reason::kOperationInProgress);
    return std::nullopt;
  }
  const std::string generation = np::account_generation(*store, account);
  const auto ceremony = shared->ports.session_factory(run->relay, np::PollBackoff(1, 1.0, 2.0, 5.0));
  if (!ceremony) throw core::RuntimeError("The session factory made no ceremony.");
  run->set_session(ceremony);
  std::weak_ptr<PairingController::Run> weak_run = run;
  ceremony->set_installation_allowed([shared, weak_run, store, account, generation] {
    const auto held = weak_run.lock();
    if (!held || held->stopped || shared->invalidated || shared->cleanup_pending()) return false;
    try {
      return np::account_generation(*store, account) == generation;
    } catch (...) {
      return false;
    }
  });

  if (session_id) {
    const std::string& sid = *session_id;
    const auto owned = np::owned_generation(*store, account, sid);
    // Revoked by an earlier controller: the resume then finds it deleted.
    if (owned && *owned != generation) store->begin_secret_deletion(account, sid);
    const auto row = store->read_row(account, sid);
    // Before any step that could post an acknowledgement.
    np::mark_controller_owned(*store, account, sid);
    run->baseline_notified = np::baseline_queued(*store, account, sid);
    bool retired = false;
    {
      std::lock_guard lock(shared->scan_lock);
      run->receipt_evidence = row && (row->ack_attempt_count > 0 || row->ack_delivered);
      run->receipt_pending = false;
      retired = shared->retired;
    }
    if (retired && row && !run->receipt_evidence && !row->committed_at && row->phase == np::RowPhase::VERIFYING) {
      ceremony->resume(account, sid);
      ceremony->invalidate();
      return std::nullopt;
    }
    // Attempted and never confirmed: never posted again, only reconciled.
    if (row && row->ack_attempt_count > 0 && !row->ack_delivered) run->relay->mark_attempted_unconfirmed();
    if (row && !row->secrets_deleted && row->phase != np::RowPhase::INSTALLED) {
      try {
        auto record = store->read(account, sid);
        run->kid = record.fields().kid;
        record.close();
      } catch (...) {
        // The key id only sharpens a failure reason; the resume says
        // what became of the session.
      }
    }
    return ceremony->resume(account, sid);
  }

  const core::json::Value bundle = shared->ports.key_lookup(account);
  if (!has_uak(bundle)) {
    run->reason = std::string(pairing_reason::kKeyUpdateNeeded);
    return std::nullopt;
  }
  const auto kid = bundle_kid(bundle);
  if (!kid) {
    run->reason = std::string(pairing_reason::kStopped);
    return std::nullopt;
  }
  run->kid = kid;
  PairingView view = ceremony->create(account, *kid);
  if (const auto sid = ceremony->session_id()) {
    if (run->stopped || np::account_generation(*store, account) != generation) {
      ceremony->invalidate();
    } else {
      np::mark_controller_owned(*store, account, *sid);
    }
  }
  return view;
}

}  // namespace

bool PairingController::start_new(const std::string& account) { return start_run(account, std::nullopt, "ui"); }

bool PairingController::resume(const std::string& account, const std::string& session_id) {
  return start_run(account, session_id, "ui");
}

bool PairingController::start_run(const std::string& account, const std::optional<std::string>& session_id,
                                  const std::string& origin) {
  const bool from_page = origin == "ui";
  if (retired() || run_) return false;
  if (shared_->cleanup_pending()) {
    if (from_page) Q_EMIT failed(qt(pairing_reason::kOperationInProgress));
    return false;
  }
  if (invalidated() || (account_id() && *account_id() != account)) return false;
  shared_->add_account(account);
  std::optional<std::uint64_t> token;
  try {
    token = shared_->guard.acquire(account, "pairing");
  } catch (...) {
    token.reset();
  }
  if (!token) {
    if (from_page) Q_EMIT failed(qt(pairing_reason::kOperationInProgress));
    return false;
  }
  const auto boundary = shared_->read_boundary();
  if (!boundary) {
    shared_->guard.release(account, *token);
    if (from_page) Q_EMIT failed(qt(pairing_reason::kStopped));
    return false;
  }
  auto run = std::make_shared<Run>();
  run->account = account;
  run->boundary = boundary;
  run->token = token;
  run->relay = std::make_shared<SingleAttemptRelay>(shared_->ports.relay_client);
  run->origin = origin;
  run->boundary_credential = shared_->read_credential();
  run->receipt_pending = session_id.has_value();
  run->started_at = shared_->now();
  run_ = run;
  receipt_fenced_run_.reset();
  reset_interval();
  last_state_.reset();
  terminal_presentation_ = false;
  presentation_reason_.reset();
  code_emitted_ = false;
  fingerprint_emitted_ = false;
  const auto shared = shared_;
  if (!submit_new_device(
          run, [shared, run, session_id] { return start_step(shared, run, session_id); }, false, false)) {
    finish(run, std::string(pairing_reason::kStopped));
  }
  return true;
}

bool PairingController::submit_new_device(const RunPtr& run, std::function<ViewResult()> step, bool polling,
                                          bool confirming) {
  if (busy_) return false;
  busy_ = true;
  const auto shared = shared_;
  QPointer<PairingController> self(this);
  MutationWork work = [shared, run, step = std::move(step)]() -> std::any {
    if (run->stopped) return StepResult{std::nullopt, shared->now()};
    StepResult result{step(), 0};
    result.sample = shared->now();
    const auto& view = result.view;
    if (view && view->phase == PairingPhase::TERMINAL && view->terminal_reason != PairingTerminal::EXPIRED &&
        !(view->terminal_reason == PairingTerminal::CANCELLED && !view->relay_cancelled)) {
      probe_reason(*shared, *run);
    }
    return result;
  };
  try {
    worker_->submit(
        std::move(work),
        [self, run, polling, confirming](std::any value) {
          if (!self) return;
          try {
            const auto result = std::any_cast<StepResult>(std::move(value));
            self->settle_new_device(run, result.view, result.sample, confirming);
            if (self && polling && self->current(run) && self->last_state_ == "compare") Q_EMIT self->poll_completed();
          } catch (...) {
            // A raising host hook ends here: the event loop takes no errors.
          }
        },
        [self, run, confirming, shared](const QString&) {
          if (!self) return;
          try {
            self->settle_new_device(run, std::nullopt, shared->now(), confirming);
          } catch (...) {
          }
        });
  } catch (...) {
    busy_ = false;
    return false;
  }
  return true;
}

bool PairingController::acknowledgement_out(const Run& run) const {
  // This run's own attempt, or one the stored row shows from an earlier
  // process (attempted or delivered).
  if (run.relay && run.relay->ack_attempted()) return true;
  std::lock_guard lock(shared_->scan_lock);
  return run.receipt_evidence;
}

bool PairingController::receipt_reconciling(const Run& run, const ViewResult& view) const {
  if (!view || !run.relay || !run.relay->receipt_unconfirmed()) return false;
  const auto session = run.session();
  if (session && session->blocked()) return false;
  return !view->terminal_reason && !ended(view->phase);
}

void PairingController::emit_countdown(const RunPtr& run, const PairingView& view, double sample, bool hidden) {
  std::optional<double> value;
  if (!hidden) {
    const double expiry = sample + std::max(0.0, view.remaining_seconds);
    if (!run->display_monotonic_expires_at || expiry < *run->display_monotonic_expires_at) {
      run->display_monotonic_expires_at = expiry;
    }
    value = std::floor(std::max(0.0, *run->display_monotonic_expires_at - shared_->now()));
  }
  const auto* last = std::get_if<std::optional<double>>(&run->emitted_remaining_seconds);
  if (last != nullptr && *last == value) return;
  run->emitted_remaining_seconds = value;
  Q_EMIT remaining_changed(value);
}

void PairingController::settle_new_device(const RunPtr& run, const ViewResult& view, double sample, bool confirming) {
  if (!current(run)) return;
  busy_ = false;
  if (confirming) run->confirming = false;
  // A queued rejection wins unless an acknowledgement is already out.
  if (run->pending_decision == false && (!acknowledgement_out(*run) || run->installed)) {
    cancel_new_device(run);
    return;
  }
  const auto session = run->session();
  const bool reconciling = receipt_reconciling(*run, view);
  if (view) {
    const bool hidden =
        reconciling || ended(view->phase) || (post_gate(view->phase) && view->posted_at_source.has_value());
    emit_countdown(run, *view, sample, hidden);
    if (!current(run)) return;
  }
  if (run->origin == "startup" && view && !ended(view->phase) &&
      ((session && session->blocked()) || shared_->now() - run->started_at >= kParkAfterSeconds)) {
    park_run(run);
    return;
  }
  if (reconciling) {
    const std::pair<std::string, std::string> key{run->account, session ? session->session_id().value_or("") : ""};
    if (reconciliation_announced_.insert(key).second) {
      Q_EMIT state_changed(qt(kReceiptReconciliationState));
      if (!current(run)) return;
      Q_EMIT failed(qt(pairing_reason::kReceiptUnconfirmed));
      if (!current(run)) return;
    }
    arm_timer();
    return;
  }
  if (!view) {
    finish(run, run->reason.value_or(std::string(pairing_reason::kStopped)));
    return;
  }
  if ((view->terminal_reason && view->phase != PairingPhase::TERMINAL) || (session && session->blocked())) {
    if (session) session->release_transient();
    finish(run, std::string(pairing_reason::kStopped));
    return;
  }
  const std::string name(view->phase == PairingPhase::TERMINAL ? terminal_state_name(view->terminal_reason)
                                                               : state_name(view->phase));
  if (view->phase == PairingPhase::TERMINAL && view->terminal_reason == PairingTerminal::CANCELLED &&
      run->reason == pairing_reason::kKeyChangedElsewhere) {
    finish(run, std::string(pairing_reason::kKeyChangedElsewhere));
    return;
  }
  if (name != last_state_) {
    last_state_ = name;
    reset_interval();
    Q_EMIT state_changed(QString::fromStdString(name));
    if (!current(run)) return;
  }
  if (view->phase == PairingPhase::TERMINAL) {
    std::string reason = run->reason.value_or(std::string(pairing_reason::kStopped));
    if (view->terminal_reason == PairingTerminal::CANCELLED) reason = pairing_reason::kCancelled;
    if (view->terminal_reason == PairingTerminal::EXPIRED) reason = pairing_reason::kExpired;
    finish(run, reason);
    return;
  }
  if (view->phase == PairingPhase::INSTALLED) {
    if (!run->installed) hand_over_install(run);
    return;
  }
  if (view->code_to_show && !code_emitted_) {
    code_emitted_ = true;
    Q_EMIT code_ready(QString::fromStdString(*view->code_to_show));
    if (!current(run)) return;
  }
  if (view->fingerprint && !fingerprint_emitted_) {
    fingerprint_emitted_ = true;
    Q_EMIT fingerprint_ready(QString::fromStdString(*view->fingerprint));
    if (!current(run)) return;
  }
  if (busy_) return;
  if (run->pending_decision == true && view->phase == PairingPhase::COMPARE) {
    apply_match(run);
    return;
  }
  if (view->phase != PairingPhase::COMPARE) run->pending_decision.reset();
  set_decision_pending(false);
  if (current(run) && !busy_) arm_timer();
}

void PairingController::hand_over_install(const RunPtr& run) {
  run->installed = true;
  const auto key = run->origin == "startup" ? take_active_resume_key() : std::nullopt;
  release(run);
  const auto session = run->session();
  const auto session_id = session ? session->session_id() : std::nullopt;
  const auto& on_installed = shared_->ports.on_installed;
  if (on_installed && !run->baseline_notified) {
    bool accepted = false;
    try {
      accepted = on_installed();
    } catch (...) {
      complete_resume_key(key, false);
      throw;
    }
    if (accepted && session_id) {
      const auto store = shared_->ports.secrets;
      const std::string account = run->account;
      const std::string sid = *session_id;
      QPointer<PairingController> self(this);
      auto done = [self, key](auto&&...) {
        if (self) self->complete_resume_key(key, false);
      };
      try {
        worker_->submit(
            [store, account, sid]() -> std::any {
              np::mark_baseline_queued(*store, account, sid);
              return {};
            },
            done, done);
      } catch (...) {
        complete_resume_key(key, false);
      }
    } else {
      complete_resume_key(key, false);
    }
  } else {
    complete_resume_key(key, false);
  }
  if (!invalidated() && shared_->read_boundary() == run->boundary) Q_EMIT installed();
}

ConfirmationResult PairingController::confirm(bool matches) {
  const RunPtr run = run_;
  if (!run || !current(run)) return ConfirmationResult::refused(ConfirmationRefusal::TERMINAL);
  if (run->approver()) {
    return matches ? ConfirmationResult::refused(ConfirmationRefusal::GATE_REQUIRED) : mismatch_approver();
  }
  if (last_state_ != "compare") return ConfirmationResult::refused(ConfirmationRefusal::NOT_COMPARING);
  if (matches && run->pending_decision == false) {
    return ConfirmationResult::refused(ConfirmationRefusal::REJECTION_PENDING);
  }
  if (busy_) {
    if (!(matches && run->confirming)) run->pending_decision = matches;
    stop_timer();
    set_decision_pending(true);
    return ConfirmationResult::queued();
  }
  if (!matches) {
    cancel_new_device(run);
  } else {
    apply_match(run);
  }
  return ConfirmationResult::accepted();
}

void PairingController::apply_match(const RunPtr& run) {
  run->pending_decision.reset();
  run->confirming = true;
  stop_timer();
  const auto session = run->session();
  if (!session) return;
  submit_new_device(
      run, [session]() -> ViewResult { return session->confirm(true); }, false, true);
  if (current(run) && run->confirming) set_decision_pending(true);
}

void PairingController::cancel() {
  const RunPtr run = run_;
  if (!run) return;
  if (run->approver()) {
    cancel_approver_run(std::static_pointer_cast<ApproverRun>(run));
    return;
  }
  cancel_new_device(run);
}

void PairingController::cancel_new_device(const RunPtr& run) {
  // An acknowledgement that may be out keeps its run reconciling.
  if (acknowledgement_out(*run) && !run->installed) return;
  try {
    invalidate();
  } catch (...) {
    Q_EMIT state_changed(qt(kCancelledState));
    throw;
  }
  Q_EMIT state_changed(qt(kCancelledState));
}

}  // namespace elvarin::ui
