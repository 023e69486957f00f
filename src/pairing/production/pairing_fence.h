// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace elvarin::pairing {

// The host's account boundary as the window sees it: its account of
// record, which client object it holds, that client's credential
// boundary, its protection generation and whether shutdown began. Any
// change of any member is a new boundary.
struct HostBoundary {
  std::optional<std::string> cache_owner;
  std::uintptr_t client = 0;
  std::uint64_t credential_boundary = 0;
  std::int64_t protection_generation = 0;
  bool shutting_down = false;

  bool operator==(const HostBoundary&) const = default;
};

// The fences of one pairing composition: two one-way flags and the host
// boundary captured at construction. Shared by everything the composition
// hands out (relay transport, custody store, session providers), so each
// of them may outlive the composition object and still refuse.
//
// Thread: any; the flags are atomics and the probe is the host's
// thread-safe read.
class PairingFence {
 public:
  using Probe = std::function<HostBoundary()>;

  // Reads the probe once (its failure passes on).
  explicit PairingFence(Probe probe);

  // Not cancelled, not revoked, and the host boundary as captured.
  bool current() const noexcept;
  // Only the host boundary as captured (a probe that fails has moved).
  bool host_unchanged() const noexcept;
  bool revoked() const noexcept { return revoked_.load(); }

  void invalidate() noexcept { cancelled_.store(true); }
  void revoke() noexcept { revoked_.store(true); }

  // PairingBoundaryChangedError "The account boundary changed." unless current.
  void require_current() const;
  // The fence of a stop of relay participation: it still goes out after
  // invalidate, not after revoke or a moved host boundary.
  void require_stop_allowed() const;

 private:
  Probe probe_;
  HostBoundary bound_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> revoked_{false};
};

// Raises PairingBoundaryChangedError with the fixed text.
[[noreturn]] void raise_boundary_changed();

}  // namespace elvarin::pairing
