// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "custody/custody_operation_guard.h"
#include "pairing/new_device/pairing_session.h"
#include "pairing/readiness.h"
#include "pairing/relay/relay_client.h"
#include "pairing/store/pairing_session_secrets.h"
#include "ui/pairing/pairing_controller_approver_ports.h"

class QObject;

namespace elvarin::ui {

class MutationQueue;

// The new device's ceremony as the controller drives it: one bounded step
// per call, on the controller's worker. PairingSession is the real one
// (ceremony_over); tests script their own.
class NewDeviceCeremony {
 public:
  virtual ~NewDeviceCeremony() = default;
  virtual elvarin::pairing::new_device::PairingView create(const std::string& account_id, const std::string& kid) = 0;
  virtual elvarin::pairing::new_device::PairingView resume(const std::string& account_id,
                                                           const std::string& session_id) = 0;
  virtual elvarin::pairing::new_device::PairingView advance() = 0;
  virtual elvarin::pairing::new_device::PairingView reconcile_receipt() = 0;
  virtual elvarin::pairing::new_device::PairingView confirm(bool matches) = 0;
  virtual elvarin::pairing::new_device::PairingView cancel() = 0;
  // Any thread: the next step cancels instead.
  virtual void request_cancel() noexcept = 0;
  virtual void invalidate() = 0;
  virtual void release_transient() noexcept = 0;
  virtual std::optional<std::string> session_id() const = 0;
  virtual bool blocked() const = 0;
  // Asked before staging and before promoting custody.
  virtual void set_installation_allowed(std::function<bool()> allowed) = 0;
};

// The real ceremony behind the interface.
std::shared_ptr<NewDeviceCeremony> ceremony_over(std::unique_ptr<elvarin::pairing::new_device::PairingSession> session);

// Makes a ceremony over a relay port and a poll back-off.
using SessionFactory = std::function<std::shared_ptr<NewDeviceCeremony>(
    std::shared_ptr<elvarin::pairing::PairingRelayClient> relay, const elvarin::pairing::PollBackoff& backoff)>;

// The custody operation guard as the controller uses it (lease serials).
struct PairingOperationGuard {
  std::function<std::optional<std::uint64_t>(const std::string& account_id, std::string_view operation)> acquire;
  std::function<void(const std::string& account_id, std::uint64_t lease)> release;
  std::function<custody::PairingActivity(const std::string& account_id)> persisted_pairing_activity;
};
// The port over a guard (a guard is a handle on shared leases; it is copied).
PairingOperationGuard operation_guard_port(const custody::CustodyOperationGuard& guard);

// The host's credential value: opaque to the controller, compared only.
struct HostCredential {
  std::uint64_t client_identity = 0;
  std::int64_t boundary = 0;
  friend bool operator==(const HostCredential&, const HostCredential&) = default;
};

// The controller's one single-shot pacing timer. GUI thread only.
class PairingTimer {
 public:
  virtual ~PairingTimer() = default;
  virtual void start(std::chrono::milliseconds interval) = 0;
  virtual void stop() = 0;
  virtual bool active() const = 0;
};
// Makes the timer, its timeout calling `on_timeout`; tests fire it by hand.
using PairingTimerFactory =
    std::function<std::unique_ptr<PairingTimer>(std::function<void()> on_timeout, QObject* owner)>;
// A single-shot QTimer owned by `owner`.
PairingTimerFactory qt_pairing_timer_factory();

// What a controller is built over. The first five are required; every
// other member has the default its comment names.
struct PairingControllerPorts {
  // N's relay port over the account's transport.
  std::shared_ptr<elvarin::pairing::PairingRelayClient> relay_client;
  SessionFactory session_factory;
  // Account id -> the user-key bundle ("key_id" or "kid", "uak_public_key").
  // Blocking; worker only.
  elvarin::pairing::UserKeyLookup key_lookup;
  // N's pairing store.
  std::shared_ptr<elvarin::pairing::PairingSessionSecrets> secrets;
  // The transport boundary while the composition is current, else none.
  // A raise counts as a changed boundary.
  std::function<std::optional<std::int64_t>()> boundary;

  // Default: the process-wide guard.
  std::optional<PairingOperationGuard> guard;
  // GUI thread, after an N install; false: the host could not take over the
  // baseline sync. Default: none.
  std::function<bool()> on_installed;
  // Default: a new serial queue parented to the controller.
  MutationQueue* worker = nullptr;
  // Erases the account's custody; on the worker. Default: none.
  std::function<void()> erase_custody;
  // Called whenever the controller invalidates. Default: none.
  std::function<void()> on_invalidate;
  // The bound account; none means any account.
  std::optional<std::string> account_id;
  // True while the host has an account clean-up pending. Default: false.
  std::function<bool()> cleanup_pending;
  // Called first when the controller retires. Default: nothing.
  std::function<void()> on_revoke;
  // The host's current credentials, or none when it cannot keep a receipt.
  // Default: always none.
  std::function<std::optional<HostCredential>()> credential_boundary;

  // The approver role (all four and a registered issuer, or no role).
  ApproverSessionFactory approver_session_factory;
  std::shared_ptr<elvarin::pairing::ApproverSecrets> approver_secrets;
  elvarin::pairing::CustodyRecordReader approver_custody;
  std::shared_ptr<elvarin::pairing::ApproverRelayClient> approver_relay_client;

  // Seams. Default: QTimer, steady_clock seconds.
  PairingTimerFactory timers;
  std::function<double()> monotonic_clock;
};

}  // namespace elvarin::ui
