// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/production/pairing_fence.h"

#include <utility>

#include "pairing/relay/relay_errors.h"

namespace elvarin::pairing {

void raise_boundary_changed() { throw PairingBoundaryChangedError("The account boundary changed."); }

PairingFence::PairingFence(Probe probe) : probe_(std::move(probe)), bound_(probe_()) {}

bool PairingFence::host_unchanged() const noexcept {
  try {
    return probe_() == bound_;
  } catch (...) {
    return false;
  }
}

bool PairingFence::current() const noexcept { return !cancelled_.load() && !revoked_.load() && host_unchanged(); }

void PairingFence::require_current() const {
  if (!current()) raise_boundary_changed();
}

void PairingFence::require_stop_allowed() const {
  if (revoked_.load() || !host_unchanged()) raise_boundary_changed();
}

}  // namespace elvarin::pairing
