// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/relay/relay_errors.h"

#include <memory>

#include "pairing/relay/relay_refusal.h"

namespace elvarin::pairing {
namespace {

// How a poll batch's deadline rides on a failure that has no member for it.
class DeadlineMarker final : public core::ErrorMarker {
 public:
  explicit DeadlineMarker(const PairingDeadline& deadline) : deadline(deadline) {}
  PairingDeadline deadline;
};

}  // namespace

std::optional<PairingDeadline> deadline_of(const std::exception& failure) noexcept {
  if (const auto* refusal = dynamic_cast<const PairingRelayRefusal*>(&failure)) return refusal->deadline();
  if (const auto* passed = dynamic_cast<const PairingDeadlineExceededError*>(&failure)) return passed->deadline();
  if (const auto* exhausted = dynamic_cast<const PairingPollExhaustedError*>(&failure)) return exhausted->deadline();
  if (const auto* error = dynamic_cast<const core::Error*>(&failure))
    if (const auto* marker = dynamic_cast<const DeadlineMarker*>(error->marker())) return marker->deadline;
  return std::nullopt;
}

std::optional<PairingDeadline> deadline_of(const std::exception_ptr& failure) noexcept {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    return deadline_of(error);
  } catch (...) {
  }
  return std::nullopt;
}

void attach_deadline(core::Error& failure, const PairingDeadline& deadline) {
  if (auto* refusal = dynamic_cast<PairingRelayRefusal*>(&failure)) {
    refusal->set_deadline(deadline);
  } else if (auto* passed = dynamic_cast<PairingDeadlineExceededError*>(&failure)) {
    passed->set_deadline(deadline);
  } else if (dynamic_cast<PairingPollExhaustedError*>(&failure) == nullptr) {
    failure.set_marker(std::make_shared<const DeadlineMarker>(deadline));
  }
}

}  // namespace elvarin::pairing
