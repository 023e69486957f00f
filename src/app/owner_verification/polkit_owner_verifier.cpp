// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "app/owner_verification/polkit_owner_verifier.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/owner_verification/polkit_answer_status.h"
#include "security/device_auth_cancel_mirror.h"

namespace elvarin::app {
namespace {

using security::DeviceAuthResult;
using security::DeviceAuthStatus;

// Unique per process, as polkit requires of one caller's cancellation ids.
std::string next_cancellation_id(std::uint32_t pid) {
  // Atomic because verify may run on several threads at once. For pid 4242 the first id ends in
  // "-4242-1" and the next in "-4242-2".
  static std::atomic<std::uint64_t> counter{0};
  return "elvarin-verify-owner-" + std::to_string(pid) + "-" + std::to_string(++counter);
}

// Withdraws one pending check. A cancel can overtake the check on its way
// to the authority, which then does not know the id yet, so it is retried
// every step until accepted or the check has returned.
class WithdrawCheck final : public security::CancelTarget {
 public:
  WithdrawCheck(std::shared_ptr<PolkitAuthority> authority, std::string cancellation_id)
      : authority_(std::move(authority)), cancellation_id_(std::move(cancellation_id)) {}

  // Runs until the authority accepts the cancel or finish() is called. If finish() came first, the
  // loop is never entered and no cancel is sent.
  void signal() override {
    std::unique_lock lock(mutex_);
    while (!finished_) {
      // The call to the authority may block, so it is made without the lock; otherwise finish()
      // would have to wait for it.
      lock.unlock();
      if (authority_->cancel_check_authorization(cancellation_id_)) return;
      lock.lock();
      // The predicate also catches a finish() that ran while the lock was released, so its
      // notification cannot be missed.
      finished_changed_.wait_for(lock, security::CancelMirror::kStep, [this] { return finished_; });
    }
  }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    finished_changed_.notify_all();
  }

 private:
  std::shared_ptr<PolkitAuthority> authority_;
  std::string cancellation_id_;
  std::mutex mutex_;
  std::condition_variable finished_changed_;
  bool finished_ = false;
};

// Scope guard that calls finish() on every way out of verify, so a signal() still retrying stops
// once the check has returned or thrown.
class FinishWithdrawal {
 public:
  explicit FinishWithdrawal(std::shared_ptr<WithdrawCheck> withdraw) : withdraw_(std::move(withdraw)) {}
  FinishWithdrawal(const FinishWithdrawal&) = delete;
  FinishWithdrawal& operator=(const FinishWithdrawal&) = delete;
  ~FinishWithdrawal() { withdraw_->finish(); }

 private:
  std::shared_ptr<WithdrawCheck> withdraw_;
};

bool known_purpose(security::DeviceAuthPurpose purpose) {
  return purpose == security::DeviceAuthPurpose::APP_LOCK || purpose == security::DeviceAuthPurpose::RECOVERY_WORDS;
}

}  // namespace

PolkitOwnerVerifier::PolkitOwnerVerifier(std::shared_ptr<PolkitAuthority> authority, PolkitSubject subject,
                                         std::string action_id)
    : authority_(std::move(authority)), subject_(subject), action_id_(std::move(action_id)) {}

// The window handle is ignored. Exceptions from the authority calls end as HELPER_ERROR instead of
// reaching the worker thread.
DeviceAuthResult PolkitOwnerVerifier::verify(std::int64_t, const security::CancelFlag* cancel,
                                             security::DeviceAuthPurpose purpose) {
  const auto cancelled = [cancel] { return cancel != nullptr && cancel->is_set(); };
  if (cancelled()) return DeviceAuthResult::refused(DeviceAuthStatus::CANCELLED);
  try {
    // Asked before the check, so that an unusable authority or an unregistered action is reported
    // without a prompt.
    const std::optional<DeviceAuthStatus> unavailable = status_for_actions(authority_->enumerate_actions(), action_id_);
    // Enumeration can take time, so the flag is read again; a cancel takes precedence over an
    // unavailable action.
    if (cancelled()) return DeviceAuthResult::refused(DeviceAuthStatus::CANCELLED);
    if (unavailable) return DeviceAuthResult::refused(*unavailable);
    // A purpose value outside the two known ones is refused before the user is asked.
    if (!known_purpose(purpose)) return DeviceAuthResult::refused(DeviceAuthStatus::HELPER_ERROR);

    const std::string cancellation_id = next_cancellation_id(subject_.pid);
    auto withdraw = std::make_shared<WithdrawCheck>(authority_, cancellation_id);
    // In place before the check is sent, so a cancel during the blocking call is passed on. This
    // is also why a cancel can reach the authority first.
    security::CancelMirror mirror(withdraw, cancel);
    // Declared after the mirror: ends a pending withdrawal before the mirror joins its watcher, also on a throw.
    const FinishWithdrawal finish_withdrawal(withdraw);
    const auto outcome = authority_->check_authorization(subject_, action_id_, kAllowUserInteraction, cancellation_id);

    const DeviceAuthStatus status = status_for_check(outcome);
    if (status == DeviceAuthStatus::VERIFIED) return DeviceAuthResult(true);
    return DeviceAuthResult::refused(status);
  } catch (...) {
    return DeviceAuthResult::refused(DeviceAuthStatus::HELPER_ERROR);
  }
}

}  // namespace elvarin::app
