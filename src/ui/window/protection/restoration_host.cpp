// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/restoration_host.h"

#include <chrono>
#include <limits>

#include "crypto/recovery_secret_codec.h"
#include "custody/custody_operation_guard.h"

namespace elvarin::ui {

using custody::RestorationOutcome;
using custody::RestorationRefusal;
using custody::RestorationState;

namespace {

// A boundary no session ever has: the service's fence never matches it.
constexpr std::uint64_t kMovedBoundary = std::numeric_limits<std::uint64_t>::max();

// A restored outcome, or the refusal that custody is already here, stands
// only once this device is seen to hold current custody.
RestorationOutcome confirmed(RestorationServiceBuilder& builder, RestorationOutcome outcome) {
  const bool claims_custody = outcome.state() == RestorationState::RESTORED ||
                              outcome.refusal() == std::optional(RestorationRefusal::LOCAL_CUSTODY_PRESENT);
  if (!claims_custody) return outcome;
  bool current = false;
  try {
    current = builder.local_custody_current();
  } catch (...) {
    current = false;
  }
  if (current) return outcome;
  return RestorationOutcome(RestorationState::NOT_YET_CONFIRMED);
}

}  // namespace

RestorationOutcome restore_dispatch_refusal() {
  return RestorationOutcome::refused(RestorationRefusal::STORAGE_FAILURE);
}

std::shared_ptr<custody::RestorationService> RestorationServiceBuilder::build(
    const std::string& account_id, RestoreFence fence, std::shared_ptr<api::ElvarinClient> session) {
  std::lock_guard lock(mutex_);
  const std::optional<std::uint64_t> boundary = fence ? fence() : std::nullopt;
  if (!boundary) return nullptr;
  const std::pair<std::string, std::uint64_t> key{account_id, *boundary};
  if (!built_ || key_ != key) {
    // Only one service is kept: a new account or sign-in starts its budget
    // again.
    built_.reset();
    key_.reset();
    Built next;
    next.holder = std::make_shared<Holder>();
    custody::CustodyStore::Options options;
    options.active_account = [this, holder = next.holder]() -> std::optional<std::string> {
      // Every install refuses once the dispatch's boundary has moved.
      if (!holder->fence || !holder->fence()) return std::nullopt;
      return host_.account_of_record();
    };
    options.checkpoints_folder = host_.checkpoints_folder();
    options.crash_point = host_.crash_point();
    next.store = std::make_unique<custody::ActiveAccountCustodyStore>(host_.custody_vault(), std::move(options));
    custody::RestorationService::Options service;
    service.store = next.store.get();
    service.codec = &crypto::default_recovery_codec();
    custody::KeyStatusReader* reader = &host_.key_status();
    service.key_status = [reader] { return reader->key_status(); };
    service.recovery_blob = [reader] { return reader->recovery_blob(); };
    service.boundary = [holder = next.holder] {
      const std::optional<std::uint64_t> now = holder->fence ? holder->fence() : std::nullopt;
      return now.value_or(kMovedBoundary);
    };
    // Sub-second wall time: the reader stamps its readings the same way, and
    // a whole-second clock would see a fresh reading as stamped ahead.
    service.clock = [] {
      return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    service.rotation_fence = host_.rotation_fence_store();
    next.service = std::make_shared<custody::RestorationService>(std::move(service));
    built_ = std::move(next);
    key_ = key;
  }
  built_->holder->fence = std::move(fence);
  built_->holder->session = std::move(session);
  return built_->service;
}

RestorationOutcome run_custody_restore_dispatch(custody::KeyStatusReader& reader, RestorationServiceBuilder& builder,
                                                const std::string& account_id, const RestoreFence& fence,
                                                std::optional<security::SecureBytes> words) {
  try {
    if (reader.refresh(account_id) == custody::RefreshDispatch::NO_ACCOUNT) return restore_dispatch_refusal();
    const std::shared_ptr<custody::RestorationService> service = builder.build(account_id, fence);
    if (!service) return restore_dispatch_refusal();
    if (words) return confirmed(builder, service->restore_from_words(account_id, words->text()));
    if (custody::default_operation_guard().blocks_restoration(account_id)) {
      return RestorationOutcome(RestorationState::IN_PROGRESS);
    }
    // Resume first: only it clears an interrupted install's staging, which
    // the plan would refuse on.
    RestorationOutcome resumed = service->resume(account_id);
    if (resumed.state() == RestorationState::RESTORED) return confirmed(builder, std::move(resumed));
    return confirmed(builder, service->plan(account_id));
  } catch (...) {
    return restore_dispatch_refusal();
  }
}

CustodyRestoreWorker::CustodyRestoreWorker(std::shared_ptr<custody::KeyStatusReader> reader,
                                           std::shared_ptr<RestorationServiceBuilder> builder, std::string account_id,
                                           RestoreFence fence, std::optional<security::SecureBytes> words)
    : reader_(std::move(reader)),
      builder_(std::move(builder)),
      account_id_(std::move(account_id)),
      fence_(std::move(fence)),
      words_(std::move(words)) {}

void CustodyRestoreWorker::run() {
  std::optional<security::SecureBytes> words = std::exchange(words_, std::nullopt);
  Q_EMIT finished(std::any(run_custody_restore_dispatch(*reader_, *builder_, account_id_, fence_, std::move(words))));
}

}  // namespace elvarin::ui
