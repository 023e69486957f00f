// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The approving device's runs: start, the person's decisions, cancellation,
// and the local ends of A's state.
#include <QString>
#include <QVariant>

#include "pairing/approver/approver_secrets.h"
#include "ui/pairing/pairing_controller.h"
#include "ui/pairing/pairing_controller_approver_internal.h"
#include "ui/pairing/pairing_controller_approver_lease.h"
#include "ui_kit/mutation_queue.h"

namespace elvarin::ui {

namespace np = ::elvarin::pairing;

namespace {

constexpr std::string_view kPosted = "posted";
constexpr std::string_view kCompare = "compare";

// The ceremony's operation guard over the controller's lease port.
np::ApproverOperationGuard lease_guard(const PairingOperationGuard& guard) {
  return np::ApproverOperationGuard{guard.acquire, guard.release};
}

}  // namespace

std::shared_ptr<PairingController::ApproverRun> PairingController::make_approver_run(
    const std::string& account, std::optional<std::int64_t> boundary, RunIdentity run_identity) {
  auto run = std::make_shared<ApproverRun>();
  run->account = account;
  run->boundary = boundary;
  run->approver_relay = shared_->ports.approver_relay_client;
  run->lease = std::make_shared<ApproverLease>(lease_guard(shared_->guard));
  run->run_identity = run_identity ? std::move(run_identity) : make_run_identity();
  run->started_at = shared_->now();
  run_ = run;
  approver_accounts_.insert(account);
  last_state_.reset();
  reset_interval();
  fingerprint_emitted_ = false;
  return run;
}

bool PairingController::start_approver(const std::string& account, const np::RelaySession& discovered,
                                       RunIdentity run_identity) {
  std::optional<np::PairingEligibility> refusal;
  {
    std::lock_guard lock(shared_->state_lock);
    const auto found = shared_->approver_refused_accounts.find(account);
    if (found != shared_->approver_refused_accounts.end()) refusal = found->second;
  }
  if (!approver_can_start(account) || refusal) {
    // The refusal goes out on the plain signal only: no run, no identity.
    if (approver_issuer() && !run_ && !invalidated()) {
      Q_EMIT failed(QString::fromUtf8(refusal ? np::to_token(*refusal) : pairing_reason::kCannotConfirm));
    }
    return false;
  }
  const std::optional<std::int64_t> boundary = shared_->read_boundary();
  if (!boundary) return false;
  const std::shared_ptr<ApproverRun> run = make_approver_run(account, boundary, std::move(run_identity));
  const std::shared_ptr<Shared> shared = shared_;
  const std::shared_ptr<np::ApproverGateIssuer> issuer = approver_issuer();
  submit_approver(
      run,
      [shared, run, issuer, discovered]() -> std::optional<np::ApproverUpdate> {
        const np::PairingEligibility eligibility = approver_detail::approver_readiness(*shared, issuer, run->account);
        if (eligibility != np::PairingEligibility::ELIGIBLE) {
          run->reason = std::string(np::to_token(eligibility));
          return std::nullopt;
        }
        if (run->stopped || shared->read_boundary() != run->boundary) return std::nullopt;
        std::shared_ptr<ApproverCeremony> ceremony = shared->ports.approver_session_factory(
            run->approver_relay,
            ApproverCeremonyPorts{issuer, run->lease->operation_guard(), [shared] { return shared->read_boundary(); }});
        run->set_ceremony(ceremony);
        if (run->stopped) {
          ceremony->invalidate();
          return std::nullopt;
        }
        return ceremony->begin(run->account, discovered);
      },
      false);
  return true;
}

bool PairingController::approver_busy() const { return run_ != nullptr || busy_; }

std::shared_ptr<PairingController::ApproverRun> PairingController::current_approver_run() {
  if (!run_ || !run_->approver()) return nullptr;
  auto run = std::static_pointer_cast<ApproverRun>(run_);
  return current(run) ? run : nullptr;
}

std::optional<np::ApproverConfirmation> PairingController::pending_approver_confirmation() {
  const std::shared_ptr<ApproverRun> run = current_approver_run();
  return run ? run->confirmation : std::nullopt;
}

ConfirmationResult PairingController::confirm_approver(const np::ApproverConfirmation& confirmation,
                                                       const np::GateTokenHandle& token) {
  const std::shared_ptr<ApproverRun> run = current_approver_run();
  if (!run) return ConfirmationResult::refused(ConfirmationRefusal::TERMINAL);
  const std::shared_ptr<ApproverCeremony> ceremony = run->ceremony();
  if (busy_ || run->state != kCompare || !ceremony) {
    return ConfirmationResult::refused(ConfirmationRefusal::NOT_COMPARING);
  }
  run->confirming = true;
  stop_timer();
  submit_approver(
      run, [ceremony, confirmation, token] { return ceremony->confirm(confirmation, token); }, false);
  return ConfirmationResult::accepted();
}

ConfirmationResult PairingController::mismatch_approver() {
  const std::shared_ptr<ApproverRun> run = current_approver_run();
  if (!run) return ConfirmationResult::refused(ConfirmationRefusal::TERMINAL);
  const std::shared_ptr<ApproverCeremony> ceremony = run->ceremony();
  if (!ceremony) return ConfirmationResult::refused(ConfirmationRefusal::NOT_COMPARING);
  // Decided against the transfer claim under the ceremony's dispatch lock.
  if (!ceremony->request_mismatch()) return ConfirmationResult::refused(ConfirmationRefusal::TOO_LATE);
  stop_timer();
  run->confirmation.reset();
  if (busy_) {
    run->mismatch_pending = true;
    return ConfirmationResult::queued();
  }
  submit_approver(
      run, [ceremony] { return ceremony->mismatch(); }, true);
  return ConfirmationResult::accepted();
}

bool PairingController::cancel_approver(const RunIdentity& run_identity) {
  if (!run_identity || !run_ || !run_->approver()) return false;
  const auto run = std::static_pointer_cast<ApproverRun>(run_);
  if (run->run_identity != run_identity) return false;
  cancel_approver_run(run);
  return true;
}

void PairingController::cancel_approver_run(const std::shared_ptr<ApproverRun>& run) {
  // Once the transfer is out only the receipt polling stops; during an
  // in-flight confirmation nothing can be promised.
  std::optional<QString> shown;
  if (run->state == kPosted) {
    shown = QString::fromUtf8(kPosted);
  } else if (!run->confirming) {
    shown = QString::fromUtf8(kCancelledState);
  }
  invalidate();
  if (shown) emit_approver_event(run, QStringLiteral("state_changed"), *shown);
}

void PairingController::invalidate_approver(const std::shared_ptr<ApproverRun>& run, bool local_only) {
  shared_->invalidated = true;
  const std::shared_ptr<ApproverCeremony> ceremony = run->ceremony();
  // A local end asks the ceremony for its local clean-up only; otherwise
  // its flag goes up now, so a step already running posts nothing more, and
  // the queued invalidation below ends it on the worker (doing that here
  // could reach the relay from the GUI thread).
  if (ceremony) {
    if (local_only) {
      ceremony->request_local_cleanup();
    } else {
      ceremony->request_invalidation();
    }
  }
  if (const auto issuer = approver_issuer()) issuer->invalidate(run->account);
  // A confirmation on the worker keeps its lease until the step ends.
  run->lease->invalidate(!run->confirming);
  run->confirmation.reset();
  release(run);
  if (shared_->ports.on_invalidate) shared_->ports.on_invalidate();
  if (local_only || !ceremony) return;
  try {
    worker_->submit(
        [ceremony]() -> std::any {
          ceremony->invalidate();
          return {};
        },
        [](std::any) {}, [](const QString&) {});
  } catch (...) {
    // A queue that is shutting down drops it; the next scan ends the row.
  }
}

void PairingController::wipe_approver_account(const std::string& account) {
  if (const auto issuer = approver_issuer()) issuer->invalidate(account);
  const std::shared_ptr<np::ApproverSecrets> store = shared_->ports.approver_secrets;
  if (!store) return;
  try {
    worker_->submit(
        [store, account]() -> std::any {
          store->wipe_account(account, "no_continuity");
          return {};
        },
        [](std::any) {}, [](const QString&) {});
  } catch (...) {
    // The store's wipe marker lets the next scan or probe finish the wipe.
  }
}

}  // namespace elvarin::ui
