// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/diagnostics/log_value.h"
#include "pairing/readiness.h"
#include "pairing/relay/relay_timing.h"
#include "pairing/relay/relay_transport.h"

namespace elvarin::pairing {

// The credential fence discovery works under: the client's identity and
// its integer boundary, compared as a pair.
struct CredentialFence {
  std::uint64_t client = 0;
  std::int64_t boundary = 0;
  bool operator==(const CredentialFence&) const = default;
};

// The backend client as discovery sees it.
class DiscoveryClientPort {
 public:
  virtual ~DiscoveryClientPort() = default;
  // The present fence. Any thread; never raises.
  virtual CredentialFence credential_boundary() = 0;
  // A client for the calling thread (the worker's); lives for one request.
  virtual std::unique_ptr<AuthenticatedTransport> clone_for_thread() = 0;
};

// One armed timer; cancel is idempotent.
class WakeHandle {
 public:
  virtual ~WakeHandle() = default;
  virtual void cancel() = 0;
};

// What the coordinator needs of its surroundings; every member is required.
// The owner (the window's composition) fills them with the pairing
// controller's serial worker, a single-shot timer and a queued call back to
// the GUI thread.
struct DiscoveryPorts {
  using Job = std::function<void()>;
  std::shared_ptr<DiscoveryClientPort> client;
  // Called on the worker with the account id; an exception is "not admitted".
  std::function<PairingReadiness(const std::string& account_id)> readiness;
  // Queues a job on the serial worker; may raise. A job destroyed without
  // running reports itself through `deliver`.
  std::function<void(Job job)> submit;
  // Calls back once after the delay (seconds) on the coordinator's thread.
  std::function<std::shared_ptr<WakeHandle>(double delay_seconds, std::function<void()> fire)> schedule;
  // Runs the callback on the coordinator's thread; called from any thread,
  // also after the coordinator is gone (the callback then does nothing).
  std::function<void(std::function<void()>)> deliver;
  std::function<double()> clock;         // monotonic seconds
  std::function<WallTime()> wall_clock;  // UTC
  std::function<double()> jitter;        // uniform in [0, 1)
  std::function<void(std::string_view event, std::span<const core::diagnostics::LogField> fields)> logger;
};

}  // namespace elvarin::pairing
