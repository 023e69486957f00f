// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/instance/instance_recovery.h"

#include <unistd.h>

#include <algorithm>

#include "core/unicode.h"

namespace elvarin::app {
namespace {

using std::chrono::milliseconds;

std::u32string folded(const std::string& text) { return core::unicode::casefold(core::unicode::decode_lenient(text)); }

// Closes the handle on every way out.
class HeldProcess {
 public:
  explicit HeldProcess(std::unique_ptr<RecoveryProcess> process) : process_(std::move(process)) {}
  ~HeldProcess() {
    try {
      process_->close();
    } catch (...) {
      // A destructor must not throw; the handle is released either way.
    }
  }
  RecoveryProcess* operator->() const { return process_.get(); }

 private:
  std::unique_ptr<RecoveryProcess> process_;
};

RecoveryOutcome take_over(RecoverableInstance& guard, const core::MonotonicClock& clock) {
  const auto start = clock.now();
  for (int attempt = 0; attempt < kTakeOverTries; ++attempt) {
    const auto left = std::chrono::duration_cast<milliseconds>(kTakeOverDeadline - (clock.now() - start));
    if (left <= milliseconds{0}) break;
    if (guard.try_take_lock(std::min(kTakeOverTryWait, left))) {
      guard.become_primary();
      return RecoveryOutcome::kPrimary;
    }
  }
  return RecoveryOutcome::kFailed;
}

}  // namespace

RecoveryProcess::~RecoveryProcess() = default;

std::string_view to_token(RecoveryOutcome outcome) noexcept {
  switch (outcome) {
    case RecoveryOutcome::kPrimary:
      return "primary";
    case RecoveryOutcome::kNotified:
      return "notified";
    case RecoveryOutcome::kCancelled:
      return "cancelled";
    case RecoveryOutcome::kRejected:
      return "rejected";
    case RecoveryOutcome::kTimeout:
      return "timeout";
    case RecoveryOutcome::kFailed:
      return "failed";
  }
  return "failed";
}

bool recovery_identity_matches(const ProcessIdentity& candidate, const ProcessIdentity& expected) {
  if (candidate.image.empty() || expected.image.empty() || candidate.sid.empty() || expected.sid.empty()) {
    return false;
  }
  return folded(candidate.image) == folded(expected.image) && candidate.sid == expected.sid &&
         candidate.session == expected.session;
}

RecoveryOutcome recover_instance(RecoverableInstance& guard, const RecoveryPorts& ports) {
  const auto event = [&ports](std::string_view token) {
    if (ports.events) ports.events(token);
  };
  const core::MonotonicClock& clock = ports.clock ? *ports.clock : core::system_monotonic_clock();
  const long long own_pid = ports.own_pid != 0 ? ports.own_pid : static_cast<long long>(::getpid());

  const std::optional<long long> owner = guard.lock_owner_pid();
  if (!owner || *owner <= 0 || *owner == own_pid || !ports.open_process) {
    event("identity_rejected");
    return RecoveryOutcome::kRejected;
  }
  std::unique_ptr<RecoveryProcess> opened;
  try {
    opened = ports.open_process(*owner);
  } catch (...) {
    opened.reset();
  }
  if (!opened) {
    event("identity_rejected");
    return RecoveryOutcome::kRejected;
  }
  HeldProcess process(std::move(opened));

  while (true) {
    event("recovery_offered");
    const RecoveryChoice choice = ports.choice ? ports.choice() : RecoveryChoice::kCancel;
    if (choice == RecoveryChoice::kCancel) {
      event("cancelled");
      return RecoveryOutcome::kCancelled;
    }
    if (choice == RecoveryChoice::kRetry) {
      if (guard.notify_existing(true, false)) {
        guard.set_notified_existing(true);
        return RecoveryOutcome::kNotified;
      }
      const ProcessWait poll = process->wait(milliseconds{0});
      if (poll == ProcessWait::kExited) return take_over(guard, clock);
      if (poll == ProcessWait::kFailed) return RecoveryOutcome::kFailed;
      continue;
    }
    event("confirmed");
    ProcessWait poll = process->wait(milliseconds{0});
    if (poll == ProcessWait::kFailed) return RecoveryOutcome::kFailed;
    if (guard.notify_existing(true, true)) {
      guard.set_notified_existing(true);
      return RecoveryOutcome::kNotified;
    }
    if (poll != ProcessWait::kExited) {
      if (!process->terminate() && process->wait(milliseconds{0}) != ProcessWait::kExited) {
        return RecoveryOutcome::kFailed;
      }
      const ProcessWait waited = process->wait(kTerminateWait);
      if (waited == ProcessWait::kTimeout) {
        event("terminate_timeout");
        return RecoveryOutcome::kTimeout;
      }
      if (waited != ProcessWait::kExited) return RecoveryOutcome::kFailed;
    }
    return take_over(guard, clock);
  }
}

}  // namespace elvarin::app
