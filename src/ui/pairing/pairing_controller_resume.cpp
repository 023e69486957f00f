// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Start-up resume of the pairing controller. Until it is built nothing is
// scanned and the resume queue stays empty.
#include "ui/pairing/pairing_controller.h"

namespace elvarin::ui {

bool PairingController::resume_after_reconcile(const std::string&) { return false; }

bool PairingController::request_scan(const std::string&, bool) { return false; }

void PairingController::take_scan_result(const QString&, const PairingResumeEntries&, std::optional<std::int64_t>,
                                         const QString&) {}

void PairingController::drain_resume_queue() {}

bool PairingController::resume_entry(const PairingResumeEntry&) { return false; }

void PairingController::complete_resume_key(const std::optional<PairingResumeEntry>&, bool) {}

std::optional<PairingResumeEntry> PairingController::take_active_resume_key() { return std::nullopt; }

void PairingController::park_run(const RunPtr& run) { release(run); }

void PairingController::clear_scheduler() {
  std::lock_guard lock(shared_->scan_lock);
  auto& scheduler = shared_->scheduler;
  scheduler.pending.clear();
  scheduler.parked.clear();
  scheduler.backoff.clear();
  scheduler.in_flight.clear();
  scheduler.active_resume_key.reset();
  scheduler.rescan = false;
  scheduler.deferred_scan.reset();
}

}  // namespace elvarin::ui
