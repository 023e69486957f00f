// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <string>

#include "ui/pairing/pairing_controller.h"

// The blocking halves of start-up resume, run off the GUI thread over the
// controller's shared state only (never the controller itself).
namespace elvarin::ui::resume {

struct ScanResult {
  std::string account;
  PairingResumeEntries candidates;
  std::optional<std::int64_t> boundary;
  std::string outcome;
};

// The start-up scan of one account: under the account's custody operation
// lease, finishes A's pending wipes, ends or lists the new device's
// sessions and lists A's resumable rows. Never raises; marks the scan
// "delivering" before it answers. Reconciliation thread or worker.
ScanResult scan_account(PairingController::Shared& shared, const std::string& account);

// The current boundary equals the entry's, and the controller may still
// reach the relay.
bool cancellation_admitted(PairingController::Shared& shared, const PairingResumeEntry& entry);

// Ends one stale new-device session on the relay and locally, under the
// account's lease. False when the lease could not be taken. Worker.
bool cancel_stale(PairingController::Shared& shared, const PairingResumeEntry& entry);

}  // namespace elvarin::ui::resume
