// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// An approver run's steps on the worker and their settle on the GUI thread.
#include <QPointer>
#include <QString>
#include <QVariant>
#include <any>

#include "ui/pairing/pairing_controller.h"
#include "ui/pairing/pairing_controller_approver_internal.h"
#include "ui/pairing/pairing_controller_approver_lease.h"
#include "ui/pairing/pairing_controller_approver_status.h"
#include "ui_kit/mutation_queue.h"

namespace elvarin::ui {

namespace np = ::elvarin::pairing;
namespace pacing = approver_pacing;
using approver_detail::StepResult;

namespace {

constexpr std::string_view kPosted = "posted";
// A start-up run nobody watches is parked after this long.
constexpr double kBackgroundRunSeconds = 60;

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

}  // namespace

bool PairingController::submit_approver(const std::shared_ptr<ApproverRun>& run,
                                        std::function<std::optional<np::ApproverUpdate>()> step, bool ending) {
  if (busy_) return false;
  busy_ = true;
  const std::shared_ptr<Shared> shared = shared_;
  const QPointer<PairingController> self(this);
  const auto job = [shared, run, step = std::move(step)]() -> std::any {
    StepResult result;
    if (run->stopped || shared->read_boundary() != run->boundary) {
      result.sample = shared->now();
      return result;
    }
    result.update = step();
    // A lease the run kept for this step while it was invalidated goes back now.
    if (run->lease->invalidated()) run->lease->invalidate();
    result.sample = shared->now();
    if (result.update && !run->stopped && result.update->state == np::ApproverState::COMPARE) {
      if (const auto ceremony = run->ceremony()) result.confirmation = ceremony->pending_confirmation();
    }
    return result;
  };
  const auto on_success = [self, run, ending](std::any value) {
    if (!self) return;
    const StepResult* result = std::any_cast<StepResult>(&value);
    if (result == nullptr) {
      self->settle_approver(run, std::nullopt, std::nullopt, self->shared_->now(), ending);
      return;
    }
    self->settle_approver(run, result->update, result->confirmation, result->sample, ending);
  };
  const auto on_failure = [self, run, ending](const QString&) {
    if (self) self->settle_approver(run, std::nullopt, std::nullopt, self->shared_->now(), ending);
  };
  try {
    worker_->submit(job, on_success, on_failure);
  } catch (...) {
    // A queue that refuses the step ends the run as a failed step does.
    busy_ = false;
    settle_approver(run, std::nullopt, std::nullopt, shared_->now(), ending);
    return false;
  }
  return true;
}

void PairingController::emit_approver_event(const std::shared_ptr<ApproverRun>& run, const QString& event,
                                            const QVariant& value) {
  Q_EMIT approver_event(run->run_identity, event, value);
  if (event == QLatin1String("state_changed")) {
    Q_EMIT state_changed(value.toString());
  } else if (event == QLatin1String("fingerprint_ready")) {
    Q_EMIT fingerprint_ready(value.toString());
  } else if (event == QLatin1String("approver_update")) {
    Q_EMIT approver_update(value.value<ApproverStatus>());
  } else if (event == QLatin1String("failed")) {
    Q_EMIT failed(value.toString());
  } else if (event == QLatin1String("receipt_confirmed")) {
    Q_EMIT receipt_confirmed();
  }
}

void PairingController::settle_approver(const std::shared_ptr<ApproverRun>& run,
                                        const std::optional<np::ApproverUpdate>& update,
                                        const std::optional<np::ApproverConfirmation>& confirmation, double sample,
                                        bool ending) {
  if (!current(run)) return;
  busy_ = false;
  run->confirming = false;
  run->confirmation = confirmation;
  const auto emitted = [&](std::string_view event, const QVariant& value) {
    emit_approver_event(run, text(event), value);
    return current(run);
  };

  if (run->mismatch_pending) {
    // The person's mismatch comes before anything this step found.
    run->mismatch_pending = false;
    run->confirmation.reset();
    if (const auto ceremony = run->ceremony()) {
      submit_approver(
          run, [ceremony] { return ceremony->mismatch(); }, true);
      return;
    }
  }
  if (!update) {
    const std::string reason = run->reason.value_or(std::string(pairing_reason::kStopped));
    invalidate_approver(run, false);
    emit_approver_event(run, QStringLiteral("failed"), text(reason));
    return;
  }

  const std::optional<std::int64_t> remaining = pacing::remaining_after(*update, shared_->now() - sample);
  if (update->state) run->state = std::string(np::to_token(*update->state));
  const bool terminal = update->state && np::is_terminal(*update->state);
  if (run->origin == "startup" && !terminal && !ending &&
      (pacing::waits_without_timer(*update, run->retry_attempt + 1) ||
       shared_->now() - run->started_at >= kBackgroundRunSeconds)) {
    park_run(run);
    return;
  }

  if (!emitted("approver_update", QVariant::fromValue(pacing::status_of(*update, remaining)))) return;
  if (update->state) {
    const std::string name(np::to_token(*update->state));
    if (name != last_state_) {
      last_state_ = name;
      reset_interval();
      if (!emitted("state_changed", text(name))) return;
    }
  }
  if (run->confirmation && !fingerprint_emitted_) {
    fingerprint_emitted_ = true;
    if (!emitted("fingerprint_ready", QString::fromStdString(run->confirmation->displayed_fingerprint))) return;
  }
  if (update->event == np::kReceiptConfirmedEvent && !emitted("receipt_confirmed", QVariant())) return;
  if (terminal || ending) {
    release(run);
    if (update->terminal_reason) emit_approver_event(run, QStringLiteral("failed"), text(*update->terminal_reason));
    return;
  }

  stop_timer();
  const pacing::Rearm plan = pacing::rearm_after(*update, run->retry_attempt);
  run->retry_attempt = plan.retry_attempt;
  if (!plan.arm) return;
  if (plan.hint) interval_ms_ = static_cast<int>(plan.hint->count());
  arm_timer();
}

void PairingController::advance_approver(const std::shared_ptr<ApproverRun>& run) {
  const std::shared_ptr<ApproverCeremony> ceremony = run->ceremony();
  if (!ceremony || busy_) return;
  const std::int64_t attempt = run->retry_attempt;
  if (run->state == kPosted) {
    submit_approver(
        run, [ceremony, attempt] { return ceremony->reconcile(attempt); }, false);
  } else {
    submit_approver(
        run, [ceremony, attempt] { return ceremony->advance(attempt); }, false);
  }
}

}  // namespace elvarin::ui
