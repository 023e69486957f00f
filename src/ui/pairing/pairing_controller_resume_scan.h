// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pairing/store/pairing_session_secrets.h"

namespace elvarin::ui {

// What the start-up scan found in the new device's store for one account.
struct NewDeviceScan {
  // Live sessions before any acknowledgement, to be cancelled on the relay.
  std::vector<std::string> cancellations;
  // Sessions to resume: committed ones first, then oldest first.
  std::vector<std::string> candidates;
};

// Reads every stored session of the account (row files in folder order)
// and sorts it: a committed session that is revoked or already handed to
// the baseline sync is skipped; a live, unrevoked session still counted
// active is cancelled; a revoked one, one with a deletion intent, or one
// before any acknowledgement is ended at once through `end_locally`
// (store only, no relay); an owned session with acknowledgement evidence,
// a commit or phase verifying is resumed. A session without a marker is
// left alone.
//
// Thread: the reconciliation thread or the controller's worker, while the
// account's custody operation lease is held. Store errors raise.
NewDeviceScan scan_new_device_sessions(const std::shared_ptr<pairing::PairingSessionSecrets>& store,
                                       const std::string& account_id,
                                       const std::function<void(const std::string& session_id)>& end_locally);

// The custody guard's view: the stored row still counts as a live session.
bool guard_counts_active(const std::shared_ptr<pairing::PairingSessionSecrets>& store, const std::string& account_id,
                         const std::string& session_id);

}  // namespace elvarin::ui
