// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/restoration_host.h"

#include <chrono>
#include <limits>

#include "api/client/elvarin_client.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "api_errors/client_refusals.h"
#include "crypto/recovery_secret_codec.h"
#include "custody/custody_operation_guard.h"
#include "pairing/store/pairing_guard_source.h"
#include "pairing/store/pairing_session_secrets.h"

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
  // Two outcomes claim custody: the RESTORED state and the LOCAL_CUSTODY_PRESENT refusal. Every
  // other outcome goes back as it came, with no probe and no emitted line.
  const bool claims_custody = outcome.state() == RestorationState::RESTORED ||
                              outcome.refusal() == std::optional(RestorationRefusal::LOCAL_CUSTODY_PRESENT);
  if (!claims_custody) return outcome;
  bool current = false;
  // Three answers reach the log: confirmed, not_confirmed when the probe says no, and probe_failed
  // when it throws. The last two have the same effect on the caller.
  std::string_view probe = "not_confirmed";
  try {
    current = builder.local_custody_current();
    if (current) probe = "confirmed";
  } catch (...) {
    current = false;
    probe = "probe_failed";
  }
  // Emitted before the decision and whatever the probe said. The emitter swallows its own
  // failures, so logging cannot turn a confirmed restore into a refusal.
  builder.emit_restore_result({.stage = "current_probe", .outcome = probe, .reason = std::nullopt, .current = current});
  if (current) return outcome;
  return RestorationOutcome(RestorationState::NOT_YET_CONFIRMED);
}

// Keeps the fraction: 1500 ms after the clock's epoch gives 1.5. This clock can jump when the
// system time is set, so elapsed time is measured with monotonic_seconds instead.
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Never runs backwards, but its starting point is arbitrary: only the difference between two
// readings means anything.
double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The dispatch gives this for a missing account, a moved fence and any exception, so its caller
// cannot tell the three apart.
RestorationOutcome restore_dispatch_refusal() {
  return RestorationOutcome::refused(RestorationRefusal::STORAGE_FAILURE);
}

// Returns the kept service when account and boundary both match, else builds a new one. In either
// case this dispatch's fence and session are put in the holder, which is how a service outliving
// one dispatch follows the next.
std::shared_ptr<custody::RestorationService> RestorationServiceBuilder::build(
    const std::string& account_id, RestoreFence fence, std::shared_ptr<api::ElvarinClient> session) {
  std::lock_guard lock(mutex_);
  // The fence runs with mutex_ held, and the mutex is not recursive: a fence that called back into
  // build or blocks_restoration would deadlock.
  const std::optional<std::uint64_t> boundary = fence ? fence() : std::nullopt;
  // An empty fence counts as a moved one. The kept service and its key stay as they were.
  if (!boundary) return nullptr;
  const std::pair<std::string, std::uint64_t> key{account_id, *boundary};
  // With a service built for boundary 7, a second dispatch of the same account at 7 reuses it; at
  // 8, or for another account at 7, it is replaced.
  if (!built_ || key_ != key) {
    // Only one service is kept: a new account or sign-in starts its budget
    // again.
    built_.reset();
    // Cleared together with built_ before anything below can throw. A failed build then leaves
    // nothing kept, and the next call starts from the beginning.
    key_.reset();
    Built next;
    // The callbacks below capture this holder, not the fence itself. Capturing the fence would tie
    // a reused service to the dispatch that first built it.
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
    // A plain pointer into the host: the host's reader has to outlive the service that calls these
    // lambdas.
    custody::KeyStatusReader* reader = &host_.key_status();
    service.key_status = [reader] { return reader->key_status(); };
    service.recovery_blob = [reader] { return reader->recovery_blob(); };
    service.boundary = [holder = next.holder] {
      // The service wants a plain number, so a missing boundary is mapped to kMovedBoundary: a
      // fence answering 7 gives 7, a moved one gives the largest 64-bit value.
      const std::optional<std::uint64_t> now = holder->fence ? holder->fence() : std::nullopt;
      return now.value_or(kMovedBoundary);
    };
    // Sub-second wall time: the reader stamps its readings the same way, and
    // a whole-second clock would see a fresh reading as stamped ahead.
    service.clock = [] {
      return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    };
    service.rotation_fence = host_.rotation_fence_store();
    service.key_epoch_archive = [this, holder = next.holder](std::uint64_t credential_boundary) {
      return key_epoch_archive(holder, credential_boundary);
    };
    // Pairing evidence is read from the pairing sessions over the same
    // vault; the leases stay the process's, so pairing and restoration
    // still exclude each other.
    std::shared_ptr<security::KeyVault> vault = next.store->vault();
    std::optional<std::filesystem::path> pairing_root = host_.pairing_root();
    // The factory captures the vault and folder by value, so reading pairing evidence later does
    // not go back to the host for them.
    next.guard = custody::default_operation_guard().with_secrets(pairing::pairing_guard_factory([vault, pairing_root] {
      pairing::PairingSessionSecrets::Options options;
      options.pairing_root = pairing_root;
      options.wall_clock = wall_seconds;
      options.monotonic_clock = monotonic_seconds;
      return std::make_shared<pairing::PairingSessionSecrets>(vault, std::move(options));
    }));
    // The same guard goes to the service and stays in Built, so blocks_restoration consults the
    // pairing evidence that the service itself sees.
    service.operation_guard = next.guard;
    if (custody::RestoreResultEmitter emitter = host_.restore_result_emitter())
      service.emit_result = std::move(emitter);
    next.service = std::make_shared<custody::RestorationService>(std::move(service));
    // Stored only now that every step has succeeded, with the key right after it, so a half-built
    // set is never kept.
    built_ = std::move(next);
    key_ = key;
  }
  built_->holder->fence = std::move(fence);
  built_->holder->session = std::move(session);
  return built_->service;
}

// Checks the boundary and takes the session under the lock, then reads the archive without it. The
// lock is also why this must not be reached from inside build.
crypto::KeyEpochArchivePage RestorationServiceBuilder::key_epoch_archive(const std::shared_ptr<Holder>& holder,
                                                                         std::uint64_t boundary) {
  std::shared_ptr<api::ElvarinClient> session;
  {
    std::lock_guard lock(mutex_);
    const std::optional<std::uint64_t> current = holder->fence ? holder->fence() : std::nullopt;
    // For a requested boundary of 7, a fence answering 8 or nothing fails the comparison. A
    // dispatch started without a session is refused the same way.
    if (current != std::optional<std::uint64_t>(boundary) || !holder->session) throw api::stale_session_refusal();
    // This copy keeps the session alive after the lock is released, even if a later build replaces
    // the one in the holder.
    session = holder->session;
  }
  // Outside the lock: the read may take a while and must not hold up a
  // build for the next dispatch.
  auto clone = std::make_shared<api::ElvarinClient>(session->clone_for_thread());
  // Closes the clone on return and on throw alike. The catch is needed because an exception
  // leaving a destructor ends the process. The pipeline is declared after the closer, so it is
  // destroyed before the close.
  struct Closer {
    api::ElvarinClient& client;
    ~Closer() {
      try {
        client.close();
      } catch (...) {
      }
    }
  } closer{*clone};
  api::KeyClientPipeline pipeline(clone);
  api::KeyEpochArchiveQuery query;
  query.boundary = boundary;
  return api::KeyRoutes(pipeline).fetch_key_epoch_archive(query);
}

// Copies the holder and lets the lock go first, because key_epoch_archive takes the same mutex.
// Before the first build there is no holder, and the call is refused as a stale session.
crypto::KeyEpochArchivePage RestorationServiceBuilder::read_key_epoch_archive(std::uint64_t boundary) {
  std::shared_ptr<Holder> holder;
  {
    std::lock_guard lock(mutex_);
    if (built_) holder = built_->holder;
  }
  if (!holder) throw api::stale_session_refusal();
  return key_epoch_archive(holder, boundary);
}

// Copies the guard out under the lock and asks it afterwards, so a slow evidence read does not
// hold up build.
bool RestorationServiceBuilder::blocks_restoration(const std::string& account_id) {
  std::optional<custody::CustodyOperationGuard> guard;
  {
    std::lock_guard lock(mutex_);
    if (built_) guard = built_->guard;
  }
  if (!guard) return custody::default_operation_guard().blocks_restoration(account_id);
  return guard->blocks_restoration(account_id);
}

void RestorationServiceBuilder::emit_restore_result(const custody::RestoreResult& result) noexcept {
  try {
    if (custody::RestoreResultEmitter emitter = host_.restore_result_emitter()) {
      emitter(result);
    } else {
      custody::emit_restore_result(result);
    }
  } catch (...) {
    // a diagnostics line never changes a restore's answer
  }
}

// With no session the holder's session becomes null, so any key-epoch archive read in this
// dispatch is refused.
RestorationOutcome run_custody_restore_dispatch(custody::KeyStatusReader& reader, RestorationServiceBuilder& builder,
                                                const std::string& account_id, const RestoreFence& fence,
                                                std::optional<security::SecureBytes> words) {
  return run_custody_restore_dispatch(reader, builder, account_id, fence, std::move(words), nullptr);
}

// Key status is refreshed before the service is built, and every exception on the way ends as the
// one dispatch refusal.
RestorationOutcome run_custody_restore_dispatch(custody::KeyStatusReader& reader, RestorationServiceBuilder& builder,
                                                const std::string& account_id, const RestoreFence& fence,
                                                std::optional<security::SecureBytes> words,
                                                std::shared_ptr<api::ElvarinClient> session) {
  try {
    if (reader.refresh(account_id) == custody::RefreshDispatch::NO_ACCOUNT) return restore_dispatch_refusal();
    const std::shared_ptr<custody::RestorationService> service = builder.build(account_id, fence, std::move(session));
    if (!service) return restore_dispatch_refusal();
    // The submit path goes straight to the words: the pairing check, resume and plan below belong
    // to the open dispatch alone.
    if (words) return confirmed(builder, service->restore_from_words(account_id, words->text()));
    // Asked after build, so the answer comes from the guard that reads pairing evidence rather
    // than the process's plain one.
    if (builder.blocks_restoration(account_id)) {
      return RestorationOutcome(RestorationState::IN_PROGRESS);
    }
    // Resume first: only it clears an interrupted install's staging, which
    // the plan would refuse on.
    RestorationOutcome resumed = service->resume(account_id);
    // Any other answer from resume is dropped, and the plan's outcome is the one reported.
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

// The delegated constructor leaves the session null; it is filled in here, before run can use it.
CustodyRestoreWorker::CustodyRestoreWorker(std::shared_ptr<custody::KeyStatusReader> reader,
                                           std::shared_ptr<RestorationServiceBuilder> builder, std::string account_id,
                                           RestoreFence fence, std::optional<security::SecureBytes> words,
                                           std::shared_ptr<api::ElvarinClient> session)
    : CustodyRestoreWorker(std::move(reader), std::move(builder), std::move(account_id), std::move(fence),
                           std::move(words)) {
  session_ = std::move(session);
}

void CustodyRestoreWorker::run() {
  // Empties the member before the dispatch starts. The session is moved out below as well, so a
  // second run would carry neither and act as an open dispatch.
  std::optional<security::SecureBytes> words = std::exchange(words_, std::nullopt);
  Q_EMIT finished(std::any(
      run_custody_restore_dispatch(*reader_, *builder_, account_id_, fence_, std::move(words), std::move(session_))));
}

}  // namespace elvarin::ui
