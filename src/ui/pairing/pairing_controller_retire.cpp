// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// How a pairing controller ends: invalidation, sign-out, account switch,
// custody erase, detaching for a recomposition, shutdown and quit.
#include <QCoreApplication>
#include <QPointer>
#include <QTimer>
#include <any>

#include "pairing/controller/markers.h"
#include "ui/pairing/pairing_controller.h"
#include "ui/pairing/pairing_controller_approver_lease.h"
#include "ui_kit/mutation_queue.h"

namespace elvarin::ui {

namespace np = ::elvarin::pairing;

namespace {

// Restores the sign-out flag however the retirement ends.
class SigningOut {
 public:
  explicit SigningOut(bool& flag) : flag_(flag), previous_(flag) { flag_ = true; }
  ~SigningOut() { flag_ = previous_; }
  SigningOut(const SigningOut&) = delete;
  SigningOut& operator=(const SigningOut&) = delete;

 private:
  bool& flag_;
  bool previous_;
};

}  // namespace

void PairingController::revoke_retained() {
  if (revocation_complete_) return;
  for (const std::string& account : accounts()) np::revoke_account(*shared_->ports.secrets, account);
  revocation_complete_ = true;
}

void PairingController::clean_up_ceremony(const RunPtr& run) {
  const auto shared = shared_;
  try {
    worker_->submit(
        [shared, run]() -> std::any {
          // Made by the start step (which ran first) or never.
          const auto session = run->session();
          if (!session) return {};
          if (!shared->local_only) {
            try {
              session->cancel();
            } catch (...) {
              // The durable deletion intent and the next scan finish it.
            }
          }
          session->invalidate();
          return {};
        },
        {}, {});
  } catch (...) {
    // A queue that is shutting down takes no clean-up; the stored intents do.
  }
}

void PairingController::invalidate() {
  shared_->invalidated = true;
  clear_scheduler();
  if (run_ && run_->approver()) {
    invalidate_approver(std::static_pointer_cast<ApproverRun>(run_), false);
    return;
  }
  call_hook(shared_->ports.on_invalidate);
  // The hook may have retired the controller and released the run.
  const RunPtr run = run_;
  if (run) {
    release(run);
    if (const auto session = run->session()) session->request_cancel();
  }
  revoke_retained();
  if (run) clean_up_ceremony(run);
}

void PairingController::retire_for_account() {
  SigningOut signing_out(signing_out_);
  shared_->local_only = true;
  call_hook(shared_->ports.on_revoke);
  shared_->invalidated = true;
  clear_scheduler();
  try {
    revoke_retained();
  } catch (...) {
    stop_timer();
    if (const RunPtr run = run_) {
      // No confirmation may take the lease of a run that is going.
      if (run->approver()) {
        const auto approver = std::static_pointer_cast<ApproverRun>(run);
        approver->lease->invalidate(!approver->confirming);
      }
      release(run);
    }
    throw;
  }
  if (run_ && run_->approver()) {
    invalidate_approver(std::static_pointer_cast<ApproverRun>(run_), true);
  } else {
    invalidate();
  }
}

void PairingController::begin_approver_cleanup(const std::string& account) {
  if (const auto& store = shared_->ports.approver_secrets) store->begin_account_cleanup(account);
}

void PairingController::on_sign_out(const std::string& account) {
  if (signing_out_ || sign_out_complete_) return;
  SigningOut signing_out(signing_out_);
  retire_for_account();
  begin_approver_cleanup(account);
  wipe_approver_account(account);
  sign_out_complete_ = true;
}

void PairingController::on_account_switch(const std::string& old_account, const std::string&) {
  // The new account gets a controller of its own.
  on_sign_out(old_account);
}

void PairingController::erase_custody() {
  retire_for_account();
  std::set<std::string> accounts = approver_accounts_;
  if (account_id()) accounts.insert(*account_id());
  for (const std::string& account : accounts) begin_approver_cleanup(account);
  for (const std::string& account : accounts) wipe_approver_account(account);
  if (const auto erase = shared_->ports.erase_custody) {
    try {
      // After the wipes queued above.
      worker_->submit(
          [erase]() -> std::any {
            erase();
            return {};
          },
          {}, {});
    } catch (...) {
      // A queue that is shutting down runs nothing more.
    }
  }
}

bool PairingController::retire_composition(std::function<void()> on_drained) {
  RunPtr fenced;
  {
    std::lock_guard lock(shared_->scan_lock);
    if (retired()) return true;
    if (invalidated()) return false;
    if (run_ && !retains_receipt_locked(*run_)) return false;
    fenced = run_;
    shared_->retired = true;
  }
  if (fenced) fence_receipt(fenced);
  clear_scheduler();
  call_hook(shared_->ports.on_invalidate);
  QPointer<PairingController> self(this);
  const auto guard = shared_->guard;
  drain_worker([self, fenced, guard, on_drained = std::move(on_drained)] {
    if (fenced) {
      if (fenced->token) {
        try {
          guard.release(fenced->account, *fenced->token);
        } catch (...) {
        }
        fenced->token.reset();
      }
      if (const auto session = fenced->session()) session->release_transient();
      if (self && self->run_ == fenced) {
        self->run_.reset();
        self->busy_ = false;
      }
    }
    // The host's callable, not ours: it runs even if the controller went.
    if (on_drained) QTimer::singleShot(0, QCoreApplication::instance(), on_drained);
  });
  return true;
}

void PairingController::drain_worker(std::function<void()> on_drained) {
  QPointer<MutationQueue> worker(worker_);
  if (worker->thread_handle() == nullptr) {
    worker->shutdown();
    if (on_drained) on_drained();
    return;
  }
  // Jobs run in order, so everything queued before this one runs first.
  auto drained = [worker, on_drained](auto&&...) {
    if (worker) worker->shutdown();
    if (on_drained) on_drained();
  };
  try {
    worker->submit([]() -> std::any { return {}; }, drained, drained);
  } catch (...) {
    worker->shutdown();
  }
}

void PairingController::shutdown() {
  if (retired()) return;
  try {
    invalidate();
  } catch (...) {
    drain_worker({});
    throw;
  }
  drain_worker({});
}

void PairingController::suspend_receipt_for_quit() {
  // Called before the host moves its boundary: from here the run's late
  // settles are dropped without invalidating, so nothing revokes the stored
  // evidence and the next launch reconciles the receipt.
  const RunPtr run = run_;
  if (!run || !retains_receipt(*run)) return;
  receipt_fenced_run_ = run;
  stop_timer();
}

}  // namespace elvarin::ui
