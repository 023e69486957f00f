// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "core/error.h"
#include "custody/custody_error.h"
#include "pairing/relay/relay_timing.h"

namespace elvarin::pairing {

// Failures on this side of the relay port. Every message is fixed text:
// none carries a payload, digest, token or identifier value.

// Root of the local relay failures.
ELVARIN_DEFINE_ERROR(PairingRelayError, core::Error, "PairingRelayError");
// The account or credential boundary moved under a relay call (raised by
// the pinned transports) or under a custody install (raised by the
// pairing custody store's active-account check, which custody lets
// through); retained evidence must survive it.
class PairingBoundaryChangedError : public PairingRelayError, public custody::CustodyCallerFence {
 public:
  using PairingRelayError::PairingRelayError;
  std::string_view type_token() const noexcept override { return "PairingBoundaryChangedError"; }
};
// A malformed, mutated or regressing success body, or an identifier
// argument that breaks the wire rules.
ELVARIN_DEFINE_ERROR(PairingRelayProtocolError, core::ValueError, "PairingRelayProtocolError");

// The local deadline passed, or the relay's expiry lies outside the skew window.
class PairingDeadlineExceededError : public core::TimeoutError {
 public:
  explicit PairingDeadlineExceededError(std::string message, std::optional<PairingDeadline> deadline = std::nullopt)
      : core::TimeoutError(std::move(message)), deadline_(deadline) {}
  std::string_view type_token() const noexcept override { return "PairingDeadlineExceededError"; }
  const std::optional<PairingDeadline>& deadline() const noexcept { return deadline_; }
  void set_deadline(const PairingDeadline& deadline) noexcept { deadline_ = deadline; }

 private:
  std::optional<PairingDeadline> deadline_;
};

// A bounded poll ended without the awaited snapshot.
class PairingPollExhaustedError : public core::TimeoutError {
 public:
  PairingPollExhaustedError(std::string message, PairingDeadline deadline)
      : core::TimeoutError(std::move(message)), deadline_(deadline) {}
  std::string_view type_token() const noexcept override { return "PairingPollExhaustedError"; }
  const PairingDeadline& deadline() const noexcept { return deadline_; }

 private:
  PairingDeadline deadline_;
};

// The deadline a failure left a poll batch with, however it is carried:
// the refusal's and the deadline errors' own member, or the marker a poll
// attaches to any other core::Error. Absent when none was attached.
std::optional<PairingDeadline> deadline_of(const std::exception& failure) noexcept;
std::optional<PairingDeadline> deadline_of(const std::exception_ptr& failure) noexcept;

// Attaches the deadline to a failure in flight, replacing one attached
// before; used while rethrowing out of a poll batch.
void attach_deadline(core::Error& failure, const PairingDeadline& deadline);

}  // namespace elvarin::pairing
