// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/pairing/pairing_controller.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ostream>

#include "core/error.h"
#include "ui_kit/mutation_queue.h"

namespace elvarin::ui {

namespace np = ::elvarin::pairing;

namespace {

constexpr int kMaxIntervalMs = 5000;

double steady_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

bool PairingController::Shared::cleanup_pending() const noexcept {
  try {
    return ports.cleanup_pending && ports.cleanup_pending();
  } catch (...) {
    // A host that cannot say counts as busy cleaning up.
    return true;
  }
}

std::optional<std::int64_t> PairingController::Shared::read_boundary() const noexcept {
  try {
    return ports.boundary();
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<HostCredential> PairingController::Shared::read_credential() const noexcept {
  try {
    return ports.credential_boundary ? ports.credential_boundary() : std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

double PairingController::Shared::now() const { return ports.monotonic_clock(); }

void PairingController::Shared::add_account(const std::string& account) {
  std::lock_guard lock(state_lock);
  accounts.insert(account);
}

PairingController::PairingController(PairingControllerPorts ports, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>()) {
  if (!ports.relay_client || !ports.session_factory || !ports.key_lookup || !ports.secrets || !ports.boundary) {
    throw core::ValueError("Pairing controller ports are incomplete.");
  }
  if (!ports.monotonic_clock) ports.monotonic_clock = steady_seconds;
  if (!ports.timers) ports.timers = qt_pairing_timer_factory();
  shared_->guard = ports.guard ? *ports.guard : operation_guard_port(custody::default_operation_guard());
  worker_ = ports.worker != nullptr ? ports.worker : new MutationQueue(this);
  timer_ = ports.timers([this] { advance(); }, this);
  shared_->ports = std::move(ports);
  // The scan runs off the GUI thread; its result comes back queued.
  connect(
      this, &PairingController::scan_delivered, this,
      [this](const QString& account, const PairingResumeEntries& candidates, std::optional<std::int64_t> boundary,
             const QString& outcome) { take_scan_result(account, candidates, boundary, outcome); },
      Qt::QueuedConnection);
}

PairingController::~PairingController() {
  timer_.reset();
  // A controller dropped with a live run must not keep the account's
  // custody lease for the rest of the process.
  if (run_) {
    run_->stopped = true;
    if (run_->token) {
      try {
        shared_->guard.release(run_->account, *run_->token);
      } catch (...) {
      }
      run_->token.reset();
    }
  }
}

bool PairingController::invalidated() const noexcept { return shared_->invalidated.load(); }
bool PairingController::local_only() const noexcept { return shared_->local_only.load(); }
bool PairingController::retired() const noexcept { return shared_->retired.load(); }
const std::optional<std::string>& PairingController::account_id() const noexcept { return shared_->ports.account_id; }

std::set<std::string> PairingController::accounts() const {
  std::lock_guard lock(shared_->state_lock);
  return shared_->accounts;
}

std::optional<std::string> PairingController::presentation_state() const {
  if (invalidated()) return std::string(kCancelledState);
  if (run_ && run_->approver()) return std::nullopt;
  if (run_ && !run_->stopped && run_->relay && run_->relay->receipt_unconfirmed()) {
    return std::string(kReceiptReconciliationState);
  }
  if (terminal_presentation_) return std::string(kFailedState);
  return last_state_;
}

std::optional<std::string> PairingController::presentation_failure() const { return presentation_reason_; }

bool PairingController::retains_receipt(const Run& run) const {
  std::lock_guard lock(shared_->scan_lock);
  return retains_receipt_locked(run);
}

bool PairingController::retains_receipt_locked(const Run& run) const {
  if (run.approver() || run.installed) return false;
  return (run.relay && run.relay->ack_attempted()) || run.receipt_evidence || run.receipt_pending;
}

void PairingController::call_hook(const std::function<void()>& hook) noexcept {
  if (!hook) return;
  try {
    hook();
  } catch (...) {
    // A host hook that fails must not leave the ending half done.
  }
}

bool PairingController::current(const RunPtr& run) {
  if (invalidated() || !run || run != run_ || run->stopped || run == receipt_fenced_run_) return false;
  const auto boundary = shared_->read_boundary();
  if (boundary && boundary == run->boundary) return true;
  const auto credential = shared_->read_credential();
  if (retains_receipt(*run) && credential && credential == run->boundary_credential) {
    fence_receipt(run);
    return false;
  }
  try {
    invalidate();
  } catch (...) {
    // The revocation is tried again by the next invalidation; the run is
    // already released.
  }
  return false;
}

void PairingController::fence_receipt(const RunPtr& run) {
  receipt_fenced_run_ = run;
  stop_timer();
  Q_EMIT receipt_fenced();
}

void PairingController::arm_timer() {
  timer_->start(std::chrono::milliseconds(interval_ms_));
  interval_ms_ = std::min(interval_ms_ * 2, kMaxIntervalMs);
}

void PairingController::stop_timer() { timer_->stop(); }

void PairingController::set_decision_pending(bool pending) {
  if (decision_pending_ == pending) return;
  decision_pending_ = pending;
  Q_EMIT decision_pending_changed(pending);
}

void PairingController::release(const RunPtr& run) {
  if (!run) return;
  if (receipt_fenced_run_ == run) receipt_fenced_run_.reset();
  stop_timer();
  run->stopped = true;
  run->pending_decision.reset();
  run->confirming = false;
  if (run->token) {
    try {
      shared_->guard.release(run->account, *run->token);
    } catch (...) {
      // A lease that cannot be given back stays with its account until
      // the guard forgets it; nothing of this run is used any more.
    }
    run->token.reset();
  }
  if (run == run_) {
    run_.reset();
    busy_ = false;
    set_decision_pending(false);
  }
  if (run->installed) return;
  if (run->origin == "startup") {
    complete_resume_key(take_active_resume_key(), false);
  } else {
    schedule_resume_drain();
  }
}

void PairingController::finish(const RunPtr& run, const std::string& reason) {
  terminal_presentation_ = true;
  presentation_reason_ = last_state_ == kFailedState ? std::string(pairing_reason::kKidRetired) : reason;
  release(run);
  Q_EMIT failed(QString::fromStdString(reason));
}

void PairingController::schedule_resume_drain() {
  QTimer::singleShot(0, this, [this] { drain_resume_queue(); });
}

void PairingController::advance() {
  const RunPtr run = run_;
  if (!run || busy_ || !current(run)) return;
  if (run->approver()) {
    advance_approver(std::static_pointer_cast<ApproverRun>(run));
    return;
  }
  const auto session = run->session();
  if (!session) return;
  if (run->relay->receipt_unconfirmed()) {
    submit_new_device(
        run, [session]() -> ViewResult { return session->reconcile_receipt(); }, true, false);
  } else {
    submit_new_device(
        run, [session]() -> ViewResult { return session->advance(); }, true, false);
  }
}

std::ostream& operator<<(std::ostream& out, const PairingController::Run&) { return out << "<PairingRun redacted>"; }

}  // namespace elvarin::ui
