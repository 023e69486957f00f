// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/sealing_transition.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "api_errors/problem_errors.h"
#include "core/error.h"
#include "net_port/transport_error.h"
#include "sealing/sealing_repair_transport.h"

namespace elvarin::sealing {
namespace {

using core::json::Value;
using Operation = SealingTransition::Operation;

constexpr std::string_view kAccountChangedDuringConfirmation = "Account changed during confirmation.";
constexpr std::string_view kUnreadableConfirmation = "Unreadable content-mode confirmation.";

TransitionStage faulted(TransitionFault fault) { return {StageKind::UNKNOWN, std::nullopt, fault, std::nullopt}; }
TransitionStage account_unavailable() { return faulted(TransitionFault::ACCOUNT_UNAVAILABLE); }
TransitionStage of_kind(StageKind kind) { return {kind, std::nullopt, std::nullopt, std::nullopt}; }

StageKind progress_kind(Operation operation) noexcept {
  switch (operation) {
    case Operation::START_SEALING:
      return StageKind::STARTING_IN_PROGRESS;
    case Operation::SEAL_ACCOUNT:
      return StageKind::SEALING_IN_PROGRESS;
    case Operation::MARK_SEALED_V2_READY:
      return StageKind::READY_IN_PROGRESS;
    case Operation::REFRESH:
      break;
  }
  return StageKind::UNKNOWN;
}

std::optional<std::string> text_member(const Value& object, std::string_view name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The stage a content-mode body shows; none when it cannot be read.
std::optional<StageKind> classify_body(const Value& body) {
  if (!body.is_object()) return std::nullopt;
  const auto enabled = body.find("sealing_enabled");
  const auto ready = body.find("sealed_v2_ready");
  if (enabled == body.end() || !enabled->is_boolean() || ready == body.end() || !ready->is_boolean()) {
    return std::nullopt;
  }
  const std::optional<std::string> mode = text_member(body, "content_mode");
  if (ready->get<bool>() && mode != "sealed") return std::nullopt;
  if (!enabled->get<bool>()) return StageKind::UNAVAILABLE;
  if (ready->get<bool>()) return StageKind::V2_READY;
  if (mode == "sealed") return StageKind::SEALED;
  const std::optional<std::string> started = text_member(body, "sealing_started_at");
  if (mode == "sealing" || (mode == "plaintext" && started && !started->empty())) return StageKind::MIGRATING;
  if (mode == "plaintext") return StageKind::NOT_STARTED;
  return std::nullopt;
}

bool is_offline(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const net::TransportError&) {
    return true;
  } catch (const core::OSError&) {
    return true;
  } catch (...) {
    return false;  // anything else is classified as unreadable
  }
}

std::optional<std::string> conflict_reason(const api::ElvarinAPIError& error) {
  if (const auto* conflict = dynamic_cast<const api::ConflictError*>(&error)) {
    if (auto reason = conflict->conflict_reason()) return reason;
  }
  return api::detail::text_extension(error, "conflict_reason", false);
}

}  // namespace

std::string_view to_token(TransitionFault fault) noexcept {
  switch (fault) {
    case TransitionFault::OFFLINE:
      return "offline";
    case TransitionFault::SIGN_IN_NEEDED:
      return "signInNeeded";
    case TransitionFault::SERVER_UNAVAILABLE:
      return "serverUnavailable";
    case TransitionFault::RESPONSE_UNREADABLE:
      return "responseUnreadable";
    case TransitionFault::NOT_STARTED_REFUSED:
      return "notStartedRefused";
    case TransitionFault::NOT_READY_YET:
      return "notReadyYet";
    case TransitionFault::ACCOUNT_UNAVAILABLE:
      return "accountUnavailable";
    case TransitionFault::SEALING_INELIGIBLE:
      return "sealingIneligible";
  }
  return "responseUnreadable";
}

std::string_view to_token(StageKind kind) noexcept {
  switch (kind) {
    case StageKind::UNAVAILABLE:
      return "unavailable";
    case StageKind::NOT_STARTED:
      return "notStarted";
    case StageKind::STARTING_IN_PROGRESS:
      return "startingInProgress";
    case StageKind::MIGRATING:
      return "migrating";
    case StageKind::SEALING_IN_PROGRESS:
      return "sealingInProgress";
    case StageKind::SEALED:
      return "sealed";
    case StageKind::READY_IN_PROGRESS:
      return "readyInProgress";
    case StageKind::V2_READY:
      return "v2Ready";
    case StageKind::UPGRADE_REQUIRED:
      return "upgradeRequired";
    case StageKind::UNKNOWN:
      return "unknown";
    case StageKind::CONFIRMATION_PENDING:
      return "confirmationPending";
  }
  return "unknown";
}

std::optional<int> stage_rank(StageKind kind) noexcept {
  switch (kind) {
    case StageKind::UNAVAILABLE:
      return 0;
    case StageKind::NOT_STARTED:
      return 1;
    case StageKind::MIGRATING:
      return 2;
    case StageKind::SEALED:
      return 3;
    case StageKind::V2_READY:
      return 4;
    default:
      return std::nullopt;
  }
}

StageKind target_kind(Operation operation) noexcept {
  switch (operation) {
    case Operation::START_SEALING:
      return StageKind::MIGRATING;
    case Operation::SEAL_ACCOUNT:
      return StageKind::SEALED;
    case Operation::MARK_SEALED_V2_READY:
      return StageKind::V2_READY;
    case Operation::REFRESH:
      break;
  }
  return StageKind::UNAVAILABLE;
}

std::ostream& operator<<(std::ostream& out, const TransitionStage& stage) {
  out << to_token(stage.kind);
  if (stage.fault) out << '/' << to_token(*stage.fault);
  if (stage.remaining_total) out << " (remaining " << *stage.remaining_total << ')';
  if (stage.retry_after) out << " (retry after " << *stage.retry_after << ')';
  return out;
}

// --- budget ---

const std::shared_ptr<SealingPostBudget> SHARED_SEALING_POST_BUDGET = std::make_shared<SealingPostBudget>();

double SealingPostBudget::now() const { return std::chrono::duration<double>(clock_.now().time_since_epoch()).count(); }

double SealingPostBudget::claim(const std::string& key) {
  std::lock_guard guard(mutex_);
  const double at = now();
  Bucket& bucket = buckets_[key];
  while (!bucket.granted.empty() && bucket.granted.front() <= at - kSealingPostWindowSeconds) {
    bucket.granted.pop_front();
  }
  double delay = std::max(0.0, bucket.blocked_until - at);
  if (bucket.granted.size() >= kSealingPostLimit) {
    delay = std::max(delay, bucket.granted.front() + kSealingPostWindowSeconds - at);
  }
  if (delay == 0.0) bucket.granted.push_back(at);
  return delay;
}

void SealingPostBudget::defer(const std::string& key, std::optional<double> seconds) {
  const double by = seconds && std::isfinite(*seconds) && *seconds >= 0.0 ? *seconds : kSealingDefaultDeferSeconds;
  std::lock_guard guard(mutex_);
  Bucket& bucket = buckets_[key];
  bucket.blocked_until = std::max(bucket.blocked_until, now() + by);
}

ObservedRefresh observed_refresh(ContentModeProvider& provider) {
  return [&provider](const ContentModeFetch& fetch) { return provider.refresh_with_observation(fetch); };
}

// --- transition ---

SealingTransition::SealingTransition(std::shared_ptr<SealingTransitionClient> client, SealingTransitionOptions options)
    : client_(std::move(client)), options_(std::move(options)) {
  if (!client_ || !options_.account_provider || !options_.mode_provider) {
    throw core::TypeError("A sealing transition needs a client and providers.");
  }
  if (!options_.post_budget) options_.post_budget = SHARED_SEALING_POST_BUDGET;
}

TransitionSnapshot SealingTransition::read_snapshot() {
  TransitionSnapshot fresh;
  try {
    std::optional<std::string> account = options_.account_provider();
    const std::uint64_t boundary = client_->credential_boundary();
    const bool blank = account && std::all_of(account->begin(), account->end(),
                                              [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
    if (blank) account.reset();
    fresh.account_id = std::move(account);
    fresh.boundary = static_cast<std::int64_t>(boundary);
  } catch (...) {
    return {};  // an unreadable provider or boundary: no account
  }
  return fresh;
}

TransitionSnapshot SealingTransition::snapshot() {
  const TransitionSnapshot fresh = read_snapshot();
  std::lock_guard guard(lock_);
  if (!bound_ || *bound_ != fresh) {
    bound_ = fresh;
    floor_ = of_kind(StageKind::UNAVAILABLE);
    display_ = floor_;
    pending_.reset();
    flight_.reset();
  }
  return fresh;
}

bool SealingTransition::changed(const TransitionSnapshot& taken) { return snapshot() != taken; }

TransitionStage SealingTransition::floor() {
  snapshot();
  std::lock_guard guard(lock_);
  return floor_;
}

TransitionStage SealingTransition::display_stage() {
  snapshot();
  std::lock_guard guard(lock_);
  return display_;
}

bool SealingTransition::post_succeeded() {
  snapshot();
  std::lock_guard guard(lock_);
  return pending_.has_value();
}

TransitionStage SealingTransition::refresh() { return run(Operation::REFRESH, {}, false); }

TransitionStage SealingTransition::start_sealing(bool confirmed, bool recovery_backup_acknowledged) {
  return run(Operation::START_SEALING, {confirmed, recovery_backup_acknowledged}, false);
}

TransitionStage SealingTransition::seal_account() { return run(Operation::SEAL_ACCOUNT, {}, false); }

TransitionStage SealingTransition::mark_sealed_v2_ready() { return run(Operation::MARK_SEALED_V2_READY, {}, false); }

TransitionStage SealingTransition::run_raising(Operation operation) { return run(operation, {}, true); }

std::unique_ptr<SealingRepairTransport> SealingTransition::repair_client() {
  return std::make_unique<SealingRepairTransport>(shared_from_this(), snapshot());
}

custody::CustodyState SealingTransition::custody_state() {
  if (!options_.custody_state_provider) return custody::CustodyState::NONE;
  try {
    return options_.custody_state_provider();
  } catch (...) {
    return custody::CustodyState::NONE;  // an unreadable custody never authorises a POST
  }
}

TransitionStage SealingTransition::publish(const TransitionSnapshot& taken, TransitionStage stage, bool advance) {
  if (changed(taken)) return account_unavailable();
  std::lock_guard guard(lock_);
  if (advance) {
    const std::optional<int> rank = stage_rank(stage.kind);
    const std::optional<int> floor_rank = stage_rank(floor_.kind);
    if (rank && floor_rank && *rank >= *floor_rank) {
      floor_ = stage;
    } else if (rank) {
      stage = floor_;  // a lower confirmed reading never lowers the floor
    }
  }
  display_ = stage;
  return stage;
}

TransitionStage SealingTransition::run(Operation operation, Arguments arguments, bool raise_errors) {
  const TransitionSnapshot taken = snapshot();
  if (!taken.account_id) return publish(taken, account_unavailable(), false);

  std::shared_ptr<Flight> flight;
  bool leading = false;
  {
    std::lock_guard guard(lock_);
    if (bound_ != taken) return account_unavailable();
    if (flight_) {
      flight = flight_;
    } else {
      flight = flight_ = std::make_shared<Flight>();
      leading = true;
    }
  }

  if (!leading) {
    if (options_.on_join) options_.on_join();
    {
      std::unique_lock wait(flight->mutex);
      flight->done_signal.wait(wait, [&] { return flight->done; });
    }
    if (changed(taken)) return account_unavailable();
    if (raise_errors && flight->error) std::rethrow_exception(flight->error);
    return flight->result;
  }

  // Every exit of the leader, a throw included, releases the joiners.
  struct Release {
    SealingTransition& self;
    Flight& flight;
    ~Release() {
      {
        std::lock_guard guard(self.lock_);
        if (self.flight_.get() == &flight) self.flight_.reset();
      }
      std::lock_guard guard(flight.mutex);
      flight.done = true;
      flight.done_signal.notify_all();
    }
  } release{*this, *flight};

  TransitionStage result;
  try {
    result = lead(*flight, operation, arguments, taken);
  } catch (...) {
    // Unexpected collaborator failures are a stage, never an escape.
    result = classify_failure(std::current_exception(), operation, taken);
  }
  {
    std::lock_guard guard(flight->mutex);
    flight->result = result;
  }
  if (raise_errors && flight->error) std::rethrow_exception(flight->error);
  return result;
}

TransitionStage SealingTransition::lead(Flight& flight, Operation operation, Arguments arguments,
                                        const TransitionSnapshot& taken) {
  std::optional<Operation> pending;
  StageKind floor_kind = StageKind::UNAVAILABLE;
  StageKind display_kind = StageKind::UNAVAILABLE;
  TransitionStage display;
  {
    std::lock_guard guard(lock_);
    pending = pending_;
    floor_kind = floor_.kind;
    display_kind = display_.kind;
    display = display_;
  }
  if (operation == Operation::REFRESH || pending) return confirm(taken);

  switch (operation) {
    case Operation::START_SEALING: {
      if (!arguments.confirmed || !arguments.acknowledged || floor_kind != StageKind::NOT_STARTED) return display;
      const custody::CustodyState custody = custody_state();
      if (custody == custody::CustodyState::PENDING) {
        return publish(taken, of_kind(StageKind::CONFIRMATION_PENDING), false);
      }
      if (custody != custody::CustodyState::FULL) return display;
      break;
    }
    case Operation::SEAL_ACCOUNT:
      if (floor_kind != StageKind::MIGRATING || display_kind != StageKind::MIGRATING) return display;
      break;
    case Operation::MARK_SEALED_V2_READY:
      if (floor_kind != StageKind::SEALED) return display;
      break;
    case Operation::REFRESH:
      break;
  }
  if (changed(taken)) return account_unavailable();

  const double delay = options_.post_budget->claim(*taken.account_id);
  if (delay > 0.0) {
    TransitionStage refused = faulted(TransitionFault::SERVER_UNAVAILABLE);
    refused.retry_after = delay;
    return publish(taken, refused, false);
  }

  publish(taken, of_kind(progress_kind(operation)), false);
  const auto boundary = static_cast<std::uint64_t>(taken.boundary);
  try {
    switch (operation) {
      case Operation::START_SEALING:
        client_->start_sealing(boundary);
        break;
      case Operation::SEAL_ACCOUNT:
        client_->seal_account(boundary);
        break;
      case Operation::MARK_SEALED_V2_READY:
        client_->mark_sealed_v2_ready(boundary);
        break;
      case Operation::REFRESH:
        break;
    }
  } catch (...) {
    flight.error = std::current_exception();
    return classify_failure(flight.error, operation, taken);
  }

  if (changed(taken)) return account_unavailable();
  {
    std::lock_guard guard(lock_);
    if (bound_ != taken) return account_unavailable();
    pending_ = operation;
  }
  return confirm(taken);
}

TransitionStage SealingTransition::confirm(const TransitionSnapshot& taken) {
  std::optional<Value> read;
  std::exception_ptr read_error;
  const auto boundary = static_cast<std::uint64_t>(taken.boundary);
  const ContentModeFetch fetch = [&](const std::string&) -> Value {
    if (changed(taken)) throw core::RuntimeError(std::string(kAccountChangedDuringConfirmation));
    try {
      Value body = client_->fetch_content_mode(boundary);
      read = body;
      return body;
    } catch (...) {
      read_error = std::current_exception();
      throw;
    }
  };
  std::pair<RefreshOutcome, std::optional<Value>> observed{RefreshOutcome::MALFORMED, std::nullopt};
  try {
    observed = options_.mode_provider(fetch);
  } catch (...) {
    if (!read_error) read_error = std::current_exception();
  }
  if (changed(taken)) return account_unavailable();
  const auto unreadable = [&] {
    return classify_failure(std::make_exception_ptr(core::ValueError(std::string(kUnreadableConfirmation))),
                            std::nullopt, taken);
  };
  if (observed.first != RefreshOutcome::SETTLED) {
    if (read_error) return classify_failure(read_error, std::nullopt, taken);
    return unreadable();
  }
  const std::optional<Value>& body = read ? read : observed.second;
  const std::optional<StageKind> kind = body ? classify_body(*body) : std::nullopt;
  if (!kind) return unreadable();

  {
    std::lock_guard guard(lock_);
    if (bound_ != taken) return account_unavailable();
    if (pending_) {
      const std::optional<int> rank = stage_rank(*kind);
      const std::optional<int> target = stage_rank(target_kind(*pending_));
      if (rank && target && *rank < *target) {
        return publish(taken, of_kind(StageKind::CONFIRMATION_PENDING), false);
      }
    }
    pending_.reset();
  }
  return publish(taken, of_kind(*kind), true);
}

TransitionStage SealingTransition::classify_failure(std::exception_ptr error, std::optional<Operation> operation,
                                                    const TransitionSnapshot& taken) {
  TransitionStage stage = faulted(TransitionFault::RESPONSE_UNREADABLE);
  try {
    std::rethrow_exception(error);
  } catch (const api::ElvarinAPIError& failure) {
    const int status = failure.status();
    const std::string& code = failure.code();
    const std::optional<std::string> reason = conflict_reason(failure);
    const std::optional<std::string> refusal = code == "conflict" ? reason : std::optional<std::string>(code);
    // Each row sets the kind only: the default fault stays for a pending
    // confirmation to carry.
    if (status == 404 && code == "not_found") {
      stage.kind = StageKind::UNAVAILABLE;
    } else if (reason == "client_upgrade_required") {
      stage.kind = StageKind::UPGRADE_REQUIRED;
    } else if (status == 409 && code == "sealing_ineligible") {
      stage.fault = TransitionFault::SEALING_INELIGIBLE;
    } else if (status == 409 && refusal == "sealing_not_started") {
      stage.fault = TransitionFault::NOT_STARTED_REFUSED;
    } else if (status == 409 && refusal == "sealing_incomplete") {
      const Value* total = failure.extension("remaining_total");
      if (total != nullptr && total->is_number_integer() && total->get<std::int64_t>() >= 0) {
        stage.kind = StageKind::MIGRATING;
        stage.remaining_total = total->get<std::int64_t>();
      }
    } else if (status == 403 && code == "sealing_disabled") {
      stage.kind = StageKind::UNAVAILABLE;
    } else if (status == 403 && code == "forbidden") {
      stage.fault = TransitionFault::NOT_READY_YET;
    } else if (status == 401 || status == 403) {
      stage.fault = TransitionFault::SIGN_IN_NEEDED;
    } else if (status == 429) {
      const std::optional<double> wait =
          failure.retry_after() ? std::optional<double>(failure.retry_after()->count()) : std::nullopt;
      if (taken.account_id) options_.post_budget->defer(*taken.account_id, wait);
      stage.fault = TransitionFault::SERVER_UNAVAILABLE;
      stage.retry_after = wait.value_or(kSealingDefaultDeferSeconds);
    } else if (status >= 500) {
      stage.fault = TransitionFault::SERVER_UNAVAILABLE;
    }
  } catch (...) {
    if (is_offline(std::current_exception())) stage.fault = TransitionFault::OFFLINE;
  }

  bool pending = false;
  {
    std::lock_guard guard(lock_);
    pending = pending_.has_value() && bound_ == taken;
  }
  if (pending) stage.kind = StageKind::CONFIRMATION_PENDING;
  if (stage.kind != StageKind::UNKNOWN && stage.kind != StageKind::CONFIRMATION_PENDING) stage.fault.reset();
  const TransitionStage published = publish(taken, stage, stage.kind == StageKind::MIGRATING);
  if (stage.fault == TransitionFault::NOT_STARTED_REFUSED && operation == Operation::SEAL_ACCOUNT) {
    publish(taken, of_kind(StageKind::NOT_STARTED), false);
  }
  return published;
}

}  // namespace elvarin::sealing
