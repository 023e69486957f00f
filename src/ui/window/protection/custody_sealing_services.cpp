// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/protection/custody_sealing_services.h"

#include <atomic>
#include <chrono>
#include <utility>

#include "api/client/elvarin_client.h"
#include "api/routes/key_routes.h"
#include "api/routes/key_routes_client.h"
#include "api_errors/api_error.h"
#include "core/diagnostics/runtime_logging.h"
#include "crypto/hpke.h"
#include "crypto/recovery_secret_codec.h"
#include "custody/active_account_custody_store.h"
#include "custody/custody_error.h"
#include "custody/enrolment_transport.h"
#include "sealing/content_mode_provider.h"
#include "sealing/sealing_repair_transport.h"
#include "sealing/sealing_transition_client.h"
#include "security/key_vault_error.h"
#include "sync_vocabulary/sealing_failure_fields.h"
#include "ui/window/protection/content_mode_refresh.h"

namespace elvarin::ui {

using custody::CustodyPurpose;
using custody::CustodyState;
using custody::EnrolmentOutcome;
using custody::RevealOutcome;
using sealing::SealingActions;
using sealing::StageKind;
using sealing::TransitionFault;
using sealing::WordsCustody;
using sealing::WordsCustodyKind;

namespace {

constexpr std::string_view kSealedV2ReadyRefused = "sealed_v2_ready_refused";

SealingActions answer(std::vector<std::string> actions, std::string copy_key) {
  return SealingActions{std::move(actions), std::move(copy_key)};
}

// Seconds since the system clock's epoch with the fraction kept, so 1500 ms past it gives 1.5. It
// is wall time and can jump when the clock is set, so it suits comparison with timestamps, not
// measuring durations.
double wall_now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// The refusal can arrive in two shapes: as the error's own code, or under another code with the
// same token in the "conflict_reason" extension. An extension that is absent or not a string
// counts as some other error.
bool org_refusal(const api::ElvarinAPIError& error) {
  if (error.code() == kSealedV2ReadyRefused) return true;
  const core::json::Value* reason = error.extension("conflict_reason");
  return reason != nullptr && reason->is_string() && *reason == std::string(kSealedV2ReadyRefused);
}

// Differences are gathered with OR over the whole length instead of stopping at the first
// mismatch, so the loop's work does not depend on where two keys differ. Spans of different length
// are unequal straight away.
bool keys_equal(std::span<const std::byte> left, std::span<const std::byte> right) {
  if (left.size() != right.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < left.size(); ++i) {
    difference |= static_cast<unsigned char>(left[i] ^ right[i]);
  }
  return difference == 0;
}

// Only notes the refusal and rethrows the same exception, so the transition still handles the
// failure in its usual way. The flag is set before the rethrow, which lets org_blocked() see it as
// soon as the call has unwound.
template <class Call>
auto watch_org_refusal(std::atomic<bool>& flag, Call&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const api::ElvarinAPIError& error) {
    if (org_refusal(error)) flag.store(true);
    throw;
  }
}

// The bound client's sealing routes; a refusal to turn on protected
// writing for organisation content marks the services before the
// transition sees it.
class TransitionClient final : public sealing::SealingTransitionClient {
 public:
  // The flag is shared rather than owned because several clients feed one flag: the bound
  // transition's client and each clone that the repair owner's client_factory makes. A refusal met
  // on a worker thread therefore shows up in the services' org_blocked().
  TransitionClient(std::shared_ptr<api::ElvarinClient> client, std::shared_ptr<std::atomic<bool>> org_blocked)
      : inner_(std::move(client)), org_blocked_(std::move(org_blocked)) {}

  std::uint64_t credential_boundary() override { return inner_.credential_boundary(); }
  core::json::Value fetch_content_mode(std::uint64_t boundary) override { return inner_.fetch_content_mode(boundary); }
  core::json::Value start_sealing(std::uint64_t boundary) override {
    return watched([&] { return inner_.start_sealing(boundary); });
  }
  core::json::Value seal_account(std::uint64_t boundary) override {
    return watched([&] { return inner_.seal_account(boundary); });
  }
  void mark_sealed_v2_ready(std::uint64_t boundary) override {
    watched([&] {
      inner_.mark_sealed_v2_ready(boundary);
      return 0;
    });
  }
  api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> objects, std::uint64_t boundary) override {
    return watched([&] { return inner_.seal_objects(objects, boundary); });
  }

 private:
  template <class Call>
  auto watched(Call&& call) -> decltype(call()) {
    return watch_org_refusal(*org_blocked_, std::forward<Call>(call));
  }

  sealing::KeyRoutesSealingClient inner_;
  std::shared_ptr<std::atomic<bool>> org_blocked_;
};

// The local verdict of `bound` over its store; the binding check is the
// caller's.
sealing::LocalVerdict verdict_of(CustodyServicesHost& host, custody::CustodyStore& store, const std::string& bound) {
  // Taken before the record is read, so a protection change during the read is noticed below and
  // the key just read is not reported to the host under the new generation.
  const std::uint64_t generation = host.protection_generation();
  const std::optional<custody::CustodyRecord> record = store.read_record(bound, CustodyPurpose::RECOVERY);
  try {
    // Tells the host which key this device holds, as a side effect of the verdict. The old
    // observation is dropped first, so a record without a key id leaves none behind instead of an
    // outdated one. A failure in here is swallowed because the verdict below does not depend on
    // it.
    if (host.protection_generation() == generation && content_mode::same_account(bound, host.account_of_record())) {
      host.forget_local_key();
      if (record && record->key_id()) host.observe_local_key(bound, *record->key_id(), generation);
    }
  } catch (...) {
  }
  const custody::LocalCustody snapshot = custody::LocalCustody::from_record(record);
  // Without a fetched key status there is nothing to reconcile against, so the record is presented
  // as an unregistered key.
  const std::optional<custody::CustodyKeyFetch> fetch = host.key_status_fetch();
  const custody::CustodyPresentation presentation =
      fetch ? custody::CustodyPresentation::reconcile(snapshot, *fetch, wall_now(), host.rotation_raised())
            : custody::CustodyPresentation::for_unregistered_key(snapshot);
  sealing::LocalVerdict verdict;
  verdict.state = record ? record->metadata().state : CustodyState::NONE;
  const custody::PresentationState shown = presentation.state();
  // A paired device holds the key without its words: its key is current on
  // the same registry check, while its words never are.
  const bool full = verdict.state == CustodyState::FULL &&
                    (shown == custody::PresentationState::CURRENT || shown == custody::PresentationState::STALE);
  // UK_ONLY with PAIRED_DEVICE_ONLY can make key_current true, but words_current below also asks
  // for CURRENT, so it stays false for a paired device. A FULL record shown as STALE ends the same
  // way: the key may be current, the words are not.
  const bool paired = verdict.state == CustodyState::UK_ONLY && shown == custody::PresentationState::PAIRED_DEVICE_ONLY;
  verdict.key_current = full || paired;
  if (verdict.key_current) {
    // The registry must hold this device's key, byte for byte.
    const custody::KeyStatus registry = host.key_status().key_status();
    // Two sources for the private key. A custody unit of exactly 65 bytes supplies bytes 1 to 32,
    // skipping byte 0; with no unit, or one of another size, the key is cloned from the custody
    // material. If neither is there, the optional stays empty and the match below fails.
    std::optional<security::SecureBytes> private_key;
    if (const std::optional<security::SecureBytes> unit = record->custody_unit(CustodyPurpose::RECOVERY);
        unit && unit->size() == 65) {
      private_key = security::SecureBytes::copy_of(unit->bytes().subspan(1, 32));
    } else if (const std::optional<crypto::CustodyMaterial> material =
                   record->custody_material(CustodyPurpose::RECOVERY)) {
      private_key = material->uk.clone();
    }
    // The record's key id must be present in its own right, so two absent ids cannot pass as
    // equal. Epochs are compared only when both sides have one: local 3 against an absent registry
    // epoch passes, 3 against 4 fails. The checks that the optionals hold values also guard the
    // dereferences in the next block.
    bool matches = private_key.has_value() && registry.acct() == bound && record->key_id() &&
                   registry.kid() == record->key_id() && registry.public_key().has_value() &&
                   (!record->key_epoch() || !registry.key_epoch() || record->key_epoch() == registry.key_epoch());
    if (matches) {
      // Equal ids are not enough. The public key is derived from the private key held here and
      // compared with the registered one, so a record carrying the right id but another key is not
      // current.
      const crypto::X25519PublicKey derived = crypto::x25519_public_key(private_key->bytes());
      matches = keys_equal(derived, *registry.public_key());
    }
    verdict.key_current = matches;
  }
  // Must come after key_current has been lowered by the registry match; a CURRENT presentation
  // whose key bytes differ gives false for both.
  verdict.words_current = verdict.key_current && shown == custody::PresentationState::CURRENT;
  return verdict;
}

// A repair worker's clone as its private transition sees it. The
// transition turns every I/O failure of the content-mode read into an
// offline stage; one that is not the offline failure is kept here so the
// repair owner sees what really broke.
class ObservedClient final : public sealing::SealingTransitionClient {
 public:
  explicit ObservedClient(std::shared_ptr<sealing::SealingTransitionClient> inner) : inner_(std::move(inner)) {}

  std::uint64_t credential_boundary() override { return inner_->credential_boundary(); }
  core::json::Value fetch_content_mode(std::uint64_t boundary) override {
    try {
      return inner_->fetch_content_mode(boundary);
    } catch (const core::OSError& failure) {
      // The plain offline failure is not kept, since the stage already reports it as a fault and
      // WorkerTransport handles it from there. Any other OSError is stored, and both kinds are
      // rethrown so the transition behaves as it would without this wrapper. Exceptions of other
      // types pass through unrecorded.
      if (failure.message() != kRepairOffline) {
        std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
      }
      throw;
    }
  }
  core::json::Value start_sealing(std::uint64_t boundary) override { return inner_->start_sealing(boundary); }
  core::json::Value seal_account(std::uint64_t boundary) override { return inner_->seal_account(boundary); }
  void mark_sealed_v2_ready(std::uint64_t boundary) override { inner_->mark_sealed_v2_ready(boundary); }
  api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> objects, std::uint64_t boundary) override {
    return inner_->seal_objects(objects, boundary);
  }

  std::exception_ptr take_failure() {
    std::lock_guard lock(mutex_);
    // Empties the slot as it reads it, so one failure is reported once and cannot be taken for the
    // result of a later refresh.
    return std::exchange(failure_, nullptr);
  }

  static constexpr std::string_view kRepairOffline = "offline";

 private:
  std::shared_ptr<sealing::SealingTransitionClient> inner_;
  std::mutex mutex_;
  std::exception_ptr failure_;
};

// A repair run's transport through its worker's private transition: the
// stage is confirmed once before the first seal request, so an offline
// server makes the owner wait for the network, a stage that allows no
// sealing raises its refusal, and an account already sealed sends nothing.
class WorkerTransport final : public sealing::SealingRepairClient {
 public:
  WorkerTransport(std::shared_ptr<sealing::SealingTransition> transition, std::shared_ptr<ObservedClient> observed)
      : transition_(std::move(transition)), observed_(std::move(observed)), inner_(transition_->repair_client()) {}

  void seal_account(std::optional<std::uint64_t> credential_boundary) override {
    // Until one confirmation got through: a slice after a failed read must
    // confirm again, or it would meet an unconfirmed stage and stop the run.
    if (!confirmed_) {
      (void)observed_->take_failure();
      // The slot was emptied just before, so whatever take_failure returns next belongs to this
      // refresh.
      const sealing::TransitionStage stage = transition_->refresh();
      // Checked ahead of the stage, because the transition shows this failure as an offline stage
      // too. In the other order a real I/O error would be thrown as "offline" and the owner would
      // wait for a network that is not the problem.
      if (std::exception_ptr failure = observed_->take_failure()) std::rethrow_exception(failure);
      if (stage.fault == TransitionFault::OFFLINE) throw core::OSError(std::string(ObservedClient::kRepairOffline), 0);
      // Only these three stages go on to confirmed_. The flag is set after all the checks, so a
      // slice that threw on the way leaves it false and the next slice refreshes again.
      if (stage.kind != StageKind::MIGRATING && stage.kind != StageKind::SEALED && stage.kind != StageKind::V2_READY) {
        sealing::SealingRepairTransport::refuse(stage);
      }
      confirmed_ = true;
    }
    // Read on each call, not just after the confirmation, so later slices also stop sending once
    // the transition shows the account as sealed.
    const StageKind shown = transition_->display_stage().kind;
    if (shown == StageKind::SEALED || shown == StageKind::V2_READY) return;
    inner_->seal_account(credential_boundary);
  }
  api::SealObjectsResponse seal_objects(std::span<const api::SealingObject> objects,
                                        std::optional<std::uint64_t> credential_boundary) override {
    return inner_->seal_objects(objects, credential_boundary);
  }

 private:
  // Has to stay declared before inner_: members are initialised in declaration order, and inner_
  // is made by calling repair_client() on this member after the constructor parameter has been
  // moved from.
  std::shared_ptr<sealing::SealingTransition> transition_;
  std::shared_ptr<ObservedClient> observed_;
  std::unique_ptr<sealing::SealingRepairTransport> inner_;
  bool confirmed_ = false;
};

// The array is indexed by the numeric value of Operation, which run() casts to int, so its order
// must follow that enum. A value outside 0 to 3 is logged as "other" instead of reading past the
// end.
std::string_view operation_token(int operation) {
  static constexpr std::string_view kTokens[] = {"refresh", "start_sealing", "seal_account", "mark_sealed_v2_ready"};
  return operation >= 0 && operation < 4 ? kTokens[operation] : std::string_view("other");
}

}  // namespace

// --- the pure projection ---

SealingActions sealing_actions(const sealing::TransitionStage& stage, CustodyState state, bool key_current) {
  // The copy key starts as the stage's own token and is replaced only when custody is what holds
  // things up. MIGRATING with FULL and a current key gives refresh and seal under the stage's key;
  // MIGRATING with FULL and a key that is not current gives refresh alone under custody_blocked.
  // NOT_STARTED with NONE gives refresh and setup, still under the stage's key.
  std::string copy_key = "custody.sealing." + std::string(sealing::to_token(stage.kind));
  if (stage.kind == StageKind::UNKNOWN) {
    copy_key = stage.fault ? "custody.sealing." + std::string(sealing::to_token(*stage.fault))
                           : std::string("custody.sealing.unknown");
  }
  std::vector<std::string> actions{"refresh"};
  // V2_READY is normally an end state that offers just refresh. It counts as actionable while
  // custody is PENDING so that an unfinished setup can still be resumed from there.
  const bool actionable = stage.kind == StageKind::NOT_STARTED || stage.kind == StageKind::MIGRATING ||
                          stage.kind == StageKind::SEALED ||
                          (stage.kind == StageKind::V2_READY && state == CustodyState::PENDING);
  if (!actionable) return answer(std::move(actions), std::move(copy_key));
  if (state == CustodyState::NONE || state == CustodyState::PENDING) actions.emplace_back("setup");
  if (state == CustodyState::PENDING) {
    copy_key = "custody.sealing.custody_pending";
  } else if (state == CustodyState::FULL && key_current) {
    // At most one sealing step is offered, the one that follows from the stage. run_locked looks
    // for these same strings before it carries out an operation, so a renamed action must change
    // in both places.
    if (stage.kind == StageKind::NOT_STARTED) actions.emplace_back("prepare");
    if (stage.kind == StageKind::MIGRATING) actions.emplace_back("seal");
    if (stage.kind == StageKind::SEALED) actions.emplace_back("ready");
  } else if (state != CustodyState::NONE) {
    copy_key = "custody.sealing.custody_blocked";
  }
  return answer(std::move(actions), std::move(copy_key));
}

// --- the typed words ---

void WordsEnrolment::set_typed_words(std::optional<std::string_view> words) {
  // The previous words are dropped before the new ones are copied, and passing nullopt simply
  // clears them. An empty string is not the same as nullopt: it is stored as typed words of length
  // zero.
  typed_.reset();
  if (words) typed_ = security::SecureBytes::copy_of(*words);
}

std::optional<std::string_view> WordsEnrolment::typed_words() const {
  if (!typed_) return std::nullopt;
  // The view refers to the bytes held in typed_, so it must not be kept across the next
  // set_typed_words or beyond this object.
  return typed_->text();
}

// --- the binding ---

struct CustodySealingServices::Binding {
  std::string account;
  std::shared_ptr<api::ElvarinClient> client;
  std::uint64_t boundary = 0;
  std::shared_ptr<security::KeyVault> vault;
  std::shared_ptr<custody::ActiveAccountCustodyStore> store;
  // From here to enrolment each object is built on the one before it, and enrolment also uses the
  // store. Members are destroyed in reverse order, so this declaration order makes the users go
  // before what they use; keep it when adding fields.
  std::unique_ptr<api::KeyClientPipeline> pipeline;
  std::unique_ptr<api::KeyRoutes> routes;
  std::unique_ptr<custody::KeyRoutesEnrolmentTransport> transport;
  std::unique_ptr<custody::EnrolmentService> enrolment;
  // Belongs to one binding. Workers started under an earlier binding keep that binding's flag
  // alive and go on setting it, without marking the new binding as blocked.
  std::shared_ptr<std::atomic<bool>> org_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<sealing::SealingTransition> transition;
};

CustodySealingServices::CustodySealingServices(CustodyServicesHost& host) : host_(host) {}
CustodySealingServices::~CustodySealingServices() = default;

// An empty account id from the host is treated as no account, so the rest of this class has a
// single "nobody signed in" case to check.
std::optional<std::string> CustodySealingServices::account() {
  std::optional<std::string> current = host_.account_of_record();
  if (!current || current->empty()) return std::nullopt;
  return current;
}

// An empty id is never current, not even when no account is set. The methods here ask this again
// after calls during which the session may have changed.
bool CustodySealingServices::is_current(std::string_view account_id) {
  const std::optional<std::string> current = account();
  return current && !account_id.empty() && *current == account_id;
}

void CustodySealingServices::bind() { (void)bind_client(); }

// Returns with binding_ matching the live session, or throws NoActiveSession when there is no
// client or no account. It may replace binding_, so pointers or references taken from the old
// binding must not be used after a call.
std::shared_ptr<api::ElvarinClient> CustodySealingServices::bind_client() {
  std::shared_ptr<api::ElvarinClient> client = host_.session_client();
  const std::optional<std::string> current = account();
  if (!client || !current) throw NoActiveSession();
  const std::uint64_t boundary = client->credential_boundary();
  host_.bound_account(*current);
  // All three must match for the binding to be reused. The same account and client with the
  // credential boundary moved from 4 to 5 still rebuilds everything, since the services were made
  // for the old credentials.
  if (binding_ && binding_->account == *current && binding_->client == client && binding_->boundary == boundary) {
    return client;
  }
  auto built = std::make_unique<Binding>();
  built->account = *current;
  built->client = client;
  built->boundary = boundary;
  built->vault = host_.custody_vault();
  custody::CustodyStore::Options options;
  // Every store write reads the live account of record again.
  // Through the host, not these services: a repair owner may keep the
  // store after they are gone.
  options.active_account = [host = &host_]() -> std::optional<std::string> {
    std::optional<std::string> current = host->account_of_record();
    if (!current || current->empty()) return std::nullopt;
    return current;
  };
  options.checkpoints_folder = host_.checkpoints_folder();
  options.crash_point = host_.crash_point();
  built->store = std::make_shared<custody::ActiveAccountCustodyStore>(built->vault, std::move(options));
  built->pipeline = std::make_unique<api::KeyClientPipeline>(client);
  built->routes = std::make_unique<api::KeyRoutes>(*built->pipeline);
  built->transport = std::make_unique<custody::KeyRoutesEnrolmentTransport>(*built->routes, *current);
  built->enrolment = std::make_unique<custody::EnrolmentService>(
      *built->store, crypto::default_recovery_codec(), *built->transport,
      [weak = std::weak_ptr<api::ElvarinClient>(client)]() -> std::optional<std::uint64_t> {
        const std::shared_ptr<api::ElvarinClient> held = weak.lock();
        if (!held) return std::nullopt;
        return held->credential_boundary();
      });
  sealing::SealingTransitionOptions transition;
  // Answers with the bound account while it is still the live one and with nothing after a switch,
  // even before the next bind_client replaces the binding. It captures these services, which is
  // why worker_transports builds separate providers for transitions that may outlive them.
  transition.account_provider = [this, bound = *current]() -> std::optional<std::string> {
    if (account() == bound) return bound;
    return std::nullopt;
  };
  transition.custody_state_provider = [this] {
    // A key that does not match the registry is reported as NONE, so the transition does not act
    // on a FULL record whose key is not current. If the account has changed, verdict() throws
    // AccountChanged out of this provider.
    const sealing::LocalVerdict local = verdict();
    return local.key_current ? local.state : CustodyState::NONE;
  };
  std::shared_ptr<sealing::ContentModeProvider> mode = host_.content_mode();
  transition.mode_provider = [mode](const sealing::ContentModeFetch& fetch) {
    return sealing::observed_refresh(*mode)(fetch);
  };
  built->transition = std::make_shared<sealing::SealingTransition>(
      std::make_shared<TransitionClient>(client, built->org_flag), std::move(transition));
  // Installed only once everything has been built, so a throw in any step above leaves the
  // previous binding in place. The two flags are cleared with it because they describe answers
  // heard under the old binding.
  binding_ = std::move(built);
  org_blocked_ = false;
  heard_unavailable_ = false;
  return client;
}

// There are two sources: org_blocked_ is set from a repair owner's last result, the binding's flag
// by a client that met the refusal, possibly on another thread. A refresh has to clear both.
bool CustodySealingServices::org_blocked() { return org_blocked_ || (binding_ && binding_->org_flag->load()); }

// --- the local verdict ---

sealing::LocalCustody CustodySealingServices::local() {
  const sealing::LocalVerdict local = verdict();
  // Passes on the true state along with the key flag, unlike the transition's provider, which
  // turns a key that is not current into NONE.
  return sealing::LocalCustody{local.state, local.key_current};
}

std::optional<sealing::LocalVerdict> CustodySealingServices::local_verdict() { return verdict(); }

sealing::LocalVerdict CustodySealingServices::verdict() {
  // The account check also covers being signed out, as an empty optional differs from any bound
  // account. With no binding at all it throws the same AccountChanged, so callers bind first.
  if (!binding_ || account() != binding_->account) throw AccountChanged();
  return verdict_of(host_, *binding_->store, binding_->account);
}

// --- sealing ---

bool CustodySealingServices::sealing_unavailable() {
  std::lock_guard lock(host_.custody_action_lock());
  // Reflects the latest refresh only. Sealing operations leave it alone, a new binding clears it,
  // and a refresh that throws leaves it false because run() resets it beforehand.
  return heard_unavailable_;
}

sealing::StageKind CustodySealingServices::stage() {
  if (!binding_) return StageKind::UNKNOWN;
  return binding_->transition->display_stage().kind;
}

SealingActions CustodySealingServices::refresh_actions() { return run(Operation::REFRESH); }

SealingActions CustodySealingServices::start_sealing(bool confirmed, bool key_is_current,
                                                     bool recovery_backup_acknowledged) {
  // This lock is taken again on the same thread by words_custody, record_backup_ack and run, so
  // the host must supply a recursive mutex; with a plain one this call would deadlock. Holding it
  // across all of them keeps the acknowledgement and the start together.
  std::lock_guard lock(host_.custody_action_lock());
  if (recovery_backup_acknowledged) {
    const std::optional<std::string> current = account();
    if (current) {
      const WordsCustody custody = words_custody(*current);
      // The acknowledgement is stored before sealing starts, and a failed save stops here, so
      // sealing does not begin on an acknowledgement that was lost. If the words are not current
      // nothing is recorded and run() goes on to judge the request itself.
      if (custody.current && !record_backup_ack(*current, custody)) {
        return answer({}, "custody.sealing.storage_failure");
      }
    }
  }
  return run(Operation::START_SEALING, confirmed, key_is_current, recovery_backup_acknowledged);
}

SealingActions CustodySealingServices::seal_account() { return run(Operation::SEAL_ACCOUNT); }
SealingActions CustodySealingServices::mark_sealed_v2_ready() { return run(Operation::MARK_SEALED_V2_READY); }

SealingActions CustodySealingServices::run(Operation operation, bool confirmed, bool key_is_current,
                                           bool acknowledged) {
  std::lock_guard lock(host_.custody_action_lock());
  if (operation == Operation::REFRESH) heard_unavailable_ = false;
  try {
    return run_locked(operation, confirmed, key_is_current, acknowledged);
  } catch (const AccountChanged&) {
    // The one failure that leaves as an exception, so the caller can tell a switched account from
    // an operation that failed. All others become an answer with no actions at all, not even
    // refresh.
    throw;
  } catch (const security::KeyVaultInteractionRequired&) {
    return answer({}, "custody.sealing.vault_locked");
  } catch (const custody::CustodyError& error) {
    if (error.code() == custody::CustodyFailure::LOCKED) return answer({}, "custody.sealing.vault_locked");
    return answer({}, "custody.sealing.storage_failure");
  } catch (...) {
    // The class and operation only: a failure's text may carry server prose.
    core::diagnostics::log_event(
        "custody.sealing.failed",
        {{"error_class", sync::coerce_sealing_error_class(std::current_exception())},
         {"operation", sync::coerce_sealing_operation(operation_token(static_cast<int>(operation)))}});
    return answer({}, "custody.sealing.storage_failure");
  }
}

SealingActions CustodySealingServices::run_locked(Operation operation, bool confirmed, bool key_is_current,
                                                  bool acknowledged) {
  if (!account() || !host_.session_client()) return answer({}, "custody.sealing.signInNeeded");
  bind_client();
  // Read once, before the operation, and used both to decide what is offered and to build the
  // final answer. Custody changes made while the operation runs show up in the next call.
  const sealing::LocalVerdict local = verdict();
  sealing::TransitionStage stage = binding_->transition->display_stage();
  if (operation == Operation::REFRESH) {
    // Cleared before asking the server again, so a block that has since been lifted does not
    // stick. If this refresh meets the refusal once more, the flag is set again and the check at
    // the end reports it.
    org_blocked_ = false;
    binding_->org_flag->store(false);
    stage = binding_->transition->refresh();
    heard_unavailable_ = stage.kind == StageKind::UNAVAILABLE;
  } else {
    const char* action = operation == Operation::START_SEALING  ? "prepare"
                         : operation == Operation::SEAL_ACCOUNT ? "seal"
                                                                : "ready";
    const SealingActions offered = sealing_actions(stage, local.state, local.key_current);
    // A button can be out of date by the time it is pressed. Asking to seal while the stage is
    // NOT_STARTED with a current FULL key finds refresh and prepare on offer, so that answer is
    // returned and no request is sent.
    if (std::find(offered.actions.begin(), offered.actions.end(), action) == offered.actions.end()) return offered;
    if (operation == Operation::START_SEALING) {
      // "prepare" is offered only for a current local key, so what this adds is the caller's own
      // key_is_current: the screen must agree with the local verdict before sealing starts.
      if (!key_is_current || !local.key_current) return answer({"refresh"}, "custody.sealing.custody_blocked");
      stage = binding_->transition->start_sealing(confirmed, acknowledged);
    } else if (operation == Operation::SEAL_ACCOUNT) {
      const SealingActions owner = seal_with_owner(offered);
      // An empty copy key means there is nothing to report yet: the stage is refreshed and the
      // common ending below chooses the text. Any other answer is final.
      if (!owner.copy_key.empty()) return owner;
      stage = binding_->transition->refresh();
    } else {
      stage = binding_->transition->mark_sealed_v2_ready();
    }
  }
  // Tested after the operation and ahead of the stage, because the refusal may have been recorded
  // during the call and would otherwise be hidden behind ordinary stage text.
  if (org_blocked()) return answer({"refresh"}, "custody.sealing.organisation_content_blocked");
  return sealing_actions(stage, local.state, local.key_current);
}

// Each repair worker's clone gets a private transition of its own, so the
// owner's threads never share the bound transition's state. Nothing here
// refers to these services: the owner may outlive them.
std::function<std::unique_ptr<sealing::SealingRepairClient>(std::shared_ptr<sealing::SealingTransitionClient>)>
CustodySealingServices::worker_transports(const std::string& bound, std::uint64_t generation,
                                          std::function<std::optional<sealing::RepairSession>()> session) {
  // The raw host pointer, unlike the shared store, mode and budget, is not kept alive by the
  // returned function, so the host must outlive each worker that uses it.
  CustodyServicesHost* host = &host_;
  std::shared_ptr<custody::ActiveAccountCustodyStore> store = binding_->store;
  std::shared_ptr<sealing::ContentModeProvider> mode = host_.content_mode();
  // One budget object for the bound transition and all worker transitions, so what any of them
  // spends counts for the rest. Left unset, each worker transition would not draw on this shared
  // one.
  std::shared_ptr<sealing::SealingPostBudget> budget = binding_->transition->post_budget();
  return
      [host, store, mode, budget, bound, generation, session](
          std::shared_ptr<sealing::SealingTransitionClient> fenced) -> std::unique_ptr<sealing::SealingRepairClient> {
        const auto still_current = [session, bound, generation] {
          // Account and generation must both still match; signing back in to the same account
          // under a new generation does not revive an old worker. An empty session function counts
          // as no session.
          const std::optional<sealing::RepairSession> now = session ? session() : std::nullopt;
          return now && now->first == bound && now->second == generation;
        };
        sealing::SealingTransitionOptions options;
        options.account_provider = [still_current, bound]() -> std::optional<std::string> {
          if (still_current()) return bound;
          return std::nullopt;
        };
        options.custody_state_provider = [still_current, host, store, bound] {
          // Asked before verdict_of, which reads the store and updates the host's observed key, so
          // a worker left over from an earlier session does neither.
          if (!still_current()) return CustodyState::NONE;
          const sealing::LocalVerdict local = verdict_of(*host, *store, bound);
          return local.key_current ? local.state : CustodyState::NONE;
        };
        options.mode_provider = [mode](const sealing::ContentModeFetch& fetch) {
          return sealing::observed_refresh(*mode)(fetch);
        };
        options.post_budget = budget;
        auto observed = std::make_shared<ObservedClient>(std::move(fenced));
        auto transition = std::make_shared<sealing::SealingTransition>(observed, std::move(options));
        // The transition and the transport share one ObservedClient. That is how WorkerTransport
        // can pick up the failure that its own transition has already turned into a stage.
        return std::make_unique<WorkerTransport>(std::move(transition), std::move(observed));
      };
}

// Runs the session's repair owner on this thread; an empty copy key means
// it ended sealed (or blocked by organisation content) and the stage is
// read again.
SealingActions CustodySealingServices::seal_with_owner(const SealingActions&) {
  // Copied out of the binding because the repair owner's callbacks keep these values, and the
  // binding may be replaced while the owner still exists.
  const std::string bound = binding_->account;
  const std::shared_ptr<api::ElvarinClient> client = binding_->client;
  const std::uint64_t generation = host_.protection_generation();
  const std::shared_ptr<std::atomic<bool>> org_flag = binding_->org_flag;
  std::shared_ptr<sealing::SealingRepairOwner> owner = host_.sealing_repair_owners().get(bound, generation, [&]() {
    sealing::SealingRepairServices services;
    services.current_session = host_.repair_session(client);
    services.credential_boundary = [client] { return client->credential_boundary(); };
    // Each call clones the client for the worker's thread but hands over the same org_flag, so the
    // connections are separate while a refusal is seen by all.
    services.client_factory = [client, org_flag]() -> std::shared_ptr<sealing::SealingTransitionClient> {
      auto clone = std::make_shared<api::ElvarinClient>(client->clone_for_thread());
      return std::make_shared<TransitionClient>(std::move(clone), org_flag);
    };
    // Has to follow the current_session assignment, since the function is copied here. Copied
    // while empty, it would make each worker transport see no account and no custody.
    services.transport_factory = worker_transports(bound, generation, services.current_session);
    services.on_state = host_.repair_listener(bound, generation, client);
    services.wait = host_.repair_wait();
    return sealing::SealingRepairOwner::create(bound, generation, std::move(services));
  });
  const sealing::RepairOwnerState state = owner->run();
  if (state == sealing::RepairOwnerState::RUNNING || state == sealing::RepairOwnerState::WAITING_FOR_NETWORK) {
    return answer({"refresh"}, "custody.sealing.sealingInProgress");
  }
  const std::optional<sealing::SealingRepairResult> last = owner->last_result();
  if (last && last->status == sealing::RepairStatus::ORGANISATION_CONTENT_BLOCKED) org_blocked_ = true;
  // Organisation content also ends with the empty answer. run_locked then refreshes the stage,
  // finds org_blocked() true and returns the text for it.
  if (state == sealing::RepairOwnerState::SEALED || org_blocked_) return answer({}, "");
  // The endings are tested from the most specific to the least. A cancelled owner is reported as
  // an account change whatever its last result says, and a GATE_CLOSED result is repair_blocked
  // even if the state is TERMINAL_UNSUPPORTED. What matches nothing falls through to
  // repair_stopped_limit.
  if (owner->cancelled()) return answer({"refresh"}, "custody.sealing.repair_account_changed");
  if (last && last->error_code == std::optional<std::string>("sealing_ineligible")) {
    return answer({"refresh"}, "custody.sealing.sealingIneligible");
  }
  if (last &&
      (last->status == sealing::RepairStatus::NOT_STARTED || last->status == sealing::RepairStatus::GATE_CLOSED ||
       last->reason == sealing::RepairReason::MALFORMED_REMAINING)) {
    return answer({"refresh"}, "custody.sealing.repair_blocked");
  }
  if (state == sealing::RepairOwnerState::TERMINAL_UNSUPPORTED) {
    return answer({"refresh"}, "custody.sealing.repair_stopped_terminal");
  }
  return answer({"refresh"}, "custody.sealing.repair_stopped_limit");
}

// --- words custody and the backup acknowledgement ---

WordsCustody CustodySealingServices::words_custody(std::string_view account_id) {
  // UNAVAILABLE means the account is not current or the record moved during the read; UNREADABLE
  // means something threw. Kinds other than FULL carry no key id, revision or account.
  std::lock_guard lock(host_.custody_action_lock());
  WordsCustody unavailable{WordsCustodyKind::UNAVAILABLE};
  try {
    if (!is_current(account_id)) return unavailable;
    bind_client();
    if (!is_current(account_id)) return unavailable;
    const std::string account_text(account_id);
    const std::optional<custody::CustodyRecord> first =
        binding_->store->read_record(account_text, CustodyPurpose::RECOVERY);
    WordsCustody custody;
    if (!first) {
      custody.kind = WordsCustodyKind::NONE;
    } else {
      switch (first->metadata().state) {
        case CustodyState::NONE:
          custody.kind = WordsCustodyKind::NONE;
          break;
        case CustodyState::PENDING:
          custody.kind = WordsCustodyKind::PENDING;
          break;
        case CustodyState::UK_ONLY:
          custody.kind = WordsCustodyKind::UK_ONLY;
          break;
        case CustodyState::FULL: {
          const sealing::LocalVerdict local = verdict();
          // The record is read again after the verdict, which does its own read in between. Unless
          // both copies are equal, the key id and revision from the first could be paired with a
          // verdict on a different record, so the result is UNAVAILABLE.
          const std::optional<custody::CustodyRecord> second =
              binding_->store->read_record(account_text, CustodyPurpose::RECOVERY);
          if (local.state != CustodyState::FULL || !second || !(*second == *first)) return unavailable;
          custody.kind = WordsCustodyKind::FULL;
          custody.key_id = first->key_id();
          custody.current = local.words_current;
          custody.account_id = first->metadata().account_id;
          custody.rrev = first->metadata().captured_rrev;
          break;
        }
      }
    }
    if (!is_current(account_id)) return unavailable;
    return custody;
  } catch (...) {
    return WordsCustody{WordsCustodyKind::UNREADABLE};
  }
}

// No stored acknowledgement, a changed account and a failed read all give nullopt, so callers
// cannot tell a failure from an acknowledgement that was not made.
std::optional<custody::BackupAck> CustodySealingServices::backup_ack(std::string_view account_id) {
  std::lock_guard lock(host_.custody_action_lock());
  try {
    if (!is_current(account_id)) return std::nullopt;
    bind_client();
    std::optional<custody::BackupAck> stored = binding_->store->load_backup_ack(account_id);
    if (!is_current(account_id)) return std::nullopt;
    return stored;
  } catch (...) {
    return std::nullopt;
  }
}

bool CustodySealingServices::record_backup_ack(std::string_view account_id, const std::optional<WordsCustody>& given) {
  std::lock_guard lock(host_.custody_action_lock());
  try {
    if (!is_current(account_id)) return false;
    // Kept from the start so that a protection change at any later point, even with the same
    // account, stops the save or turns the result into false.
    const std::uint64_t generation = host_.protection_generation();
    bind_client();
    const std::string account_text(account_id);
    const WordsCustody custody = given ? *given : words_custody(account_id);
    if (custody.kind != WordsCustodyKind::FULL || custody.account_id != account_text || !custody.key_id ||
        !custody.rrev || !is_current(account_id)) {
      return false;
    }
    const sealing::LocalVerdict local = verdict();
    // Rejects a key that is current while its words are not, as for a record presented as STALE or
    // a paired device: there the user cannot have confirmed the words now in force.
    if (local.key_current && !local.words_current) return false;
    const std::optional<custody::CustodyRecord> record =
        binding_->store->read_record(account_text, CustodyPurpose::RECOVERY);
    // The custody passed in may be older than the store. If it says revision 4 and the record now
    // holds 5, the acknowledgement would be for words that have been replaced, so nothing is
    // saved.
    if (!record || record->metadata().state != CustodyState::FULL || record->metadata().account_id != account_text ||
        record->key_id() != custody.key_id || record->metadata().captured_rrev != custody.rrev) {
      return false;
    }
    const std::optional<custody::BackupAck> previous = binding_->store->load_backup_ack(account_id);
    if (!is_current(account_id) || host_.protection_generation() != generation) return false;
    custody::BackupAck ack;
    ack.account_id = account_text;
    ack.key_id = custody.key_id;
    ack.rrev = custody.rrev;
    // The save writes a whole new acknowledgement, so an earlier dismissal date has to be carried
    // over or it would be lost.
    if (previous) ack.dismissed_until = previous->dismissed_until;
    binding_->store->save_backup_ack(ack);
    host_.backup_ack_recorded(account_text);
    // False here does not mean nothing was stored. The acknowledgement has been saved and the host
    // told, but the session moved meanwhile, so the caller must not carry on for this account.
    return is_current(account_id) && host_.protection_generation() == generation;
  } catch (...) {
    return false;
  }
}

// --- enrolment and reveal ---

sealing::EnrolResult CustodySealingServices::enrol(std::string_view account_id) {
  std::lock_guard lock(host_.custody_action_lock());
  // A stale account is answered with an outcome, but bind_client and the enrolment service may
  // still throw from here; nothing is caught in this method or in confirm().
  if (!is_current(account_id)) return EnrolmentOutcome::BOUNDARY_CHANGED;
  bind_client();
  custody::PrepareResult prepared = binding_->enrolment->enrol(account_id);
  if (auto* outcome = std::get_if<EnrolmentOutcome>(&prepared)) return *outcome;
  return std::make_shared<WordsEnrolment>(std::move(std::get<custody::PendingEnrolment>(prepared)));
}

custody::EnrolmentOutcome CustodySealingServices::confirm(const sealing::EnrolmentHandle& handle) {
  std::lock_guard lock(host_.custody_action_lock());
  // A handle of another type is treated like one for another account. A valid one may predate a
  // rebind: it is confirmed by the current binding's enrolment service, with nullopt passed on
  // when no words were typed.
  const auto* words = dynamic_cast<const WordsEnrolment*>(&handle);
  if (words == nullptr || !is_current(words->account_id())) return EnrolmentOutcome::BOUNDARY_CHANGED;
  bind_client();
  return binding_->enrolment->confirm(words->pending(), words->typed_words());
}

SetupWordsResult CustodySealingServices::setup_words(std::string_view account_id) {
  std::lock_guard lock(host_.custody_action_lock());
  if (!is_current(account_id)) return RevealOutcome::UNAVAILABLE;
  try {
    bind_client();
    const std::optional<custody::CustodyRecord> record =
        binding_->store->read_record(std::string(account_id), CustodyPurpose::RECOVERY);
    // A tombstone or ambiguity marker has to be looked for here, because words_custody goes by the
    // record's state alone, and a NONE result would lead straight to creating new words.
    if (record && (record->tombstone() || record->ambiguity_marker())) return RevealOutcome::UNAVAILABLE;
  } catch (const NoActiveSession&) {
    return RevealOutcome::UNAVAILABLE;
  } catch (...) {
    return RevealOutcome::LOCAL_FAILURE;
  }
  if (!is_current(account_id)) return RevealOutcome::UNAVAILABLE;
  switch (words_custody(account_id).kind) {
    case WordsCustodyKind::UNREADABLE:
      return RevealOutcome::LOCAL_FAILURE;
    case WordsCustodyKind::NONE: {
      bind_client();
      // Uses create_only rather than enrol, as this branch is meant for an account found to have
      // no words. A refusal comes back as an EnrolmentOutcome, so callers must handle that type
      // beside RevealOutcome.
      custody::PrepareResult prepared = binding_->enrolment->create_only(account_id);
      if (auto* outcome = std::get_if<EnrolmentOutcome>(&prepared)) return *outcome;
      return std::make_shared<WordsEnrolment>(std::move(std::get<custody::PendingEnrolment>(prepared)));
    }
    case WordsCustodyKind::PENDING:
    case WordsCustodyKind::FULL:
      // Words already exist in both states, so none are created; the caller is told to continue
      // with reveal(), which returns a pending enrolment or the full words.
      return sealing::WordsResume::REVEAL;
    case WordsCustodyKind::UK_ONLY:
    case WordsCustodyKind::UNAVAILABLE:
      return RevealOutcome::UNAVAILABLE;
  }
  return RevealOutcome::UNAVAILABLE;
}

RevealWordsResult CustodySealingServices::reveal(std::string_view account_id, bool reauthenticated) {
  std::lock_guard lock(host_.custody_action_lock());
  try {
    if (!is_current(account_id)) return RevealOutcome::UNAVAILABLE;
    bind_client();
    if (!is_current(account_id)) return RevealOutcome::UNAVAILABLE;
    custody::RevealResult revealed = binding_->enrolment->reveal_existing(account_id, reauthenticated);
    // Asked again once the words are in hand: if the account changed during the reveal, they are
    // dropped here instead of being shown under another account.
    if (!is_current(account_id)) return RevealOutcome::UNAVAILABLE;
    if (auto* pending = std::get_if<custody::PendingEnrolment>(&revealed)) {
      return std::make_shared<WordsEnrolment>(std::move(*pending));
    }
    if (auto* full = std::get_if<custody::RevealedFull>(&revealed)) return std::move(*full);
    return std::get<RevealOutcome>(revealed);
  } catch (...) {
    return RevealOutcome::LOCAL_FAILURE;
  }
}

}  // namespace elvarin::ui
