// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sealing/content_mode_provider.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "api_errors/api_error.h"

namespace elvarin::sealing {
namespace {

bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

bool text_member(const std::optional<std::string>& value) { return value && !value->empty(); }

std::optional<std::string> conflict_reason(const api::ElvarinAPIError& error) {
  const core::json::Value* reason = error.extension("conflict_reason");
  if (reason == nullptr || !reason->is_string()) return std::nullopt;
  return reason->get<std::string>();
}

RefreshOutcome refusal_outcome(IntegrityReason reason) {
  switch (reason) {
    case IntegrityReason::ACCOUNT_MISMATCH:
      return RefreshOutcome::ACCOUNT_MISMATCH;
    case IntegrityReason::INVALID_OBSERVATION:
      return RefreshOutcome::MALFORMED;
    default:
      return RefreshOutcome::STORAGE_FAULT;
  }
}

// First match wins; backend errors are told apart by their attributes only.
RefreshOutcome classify(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const IntegrityRefusal& refusal) {
    return refusal_outcome(refusal.reason());
  } catch (const api::ElvarinAPIError& error) {
    const auto reason = conflict_reason(error);
    if (error.recovery_action() == "upgrade_client" || reason == "client_upgrade_required")
      return RefreshOutcome::UPGRADE_REQUIRED;
    if (error.status() == 404) {
      // A proxy's or portal's bare 404 is not the deployment closing the gate.
      const bool problem = text_member(error.title()) || text_member(error.detail()) || text_member(error.type()) ||
                           !error.extensions().empty();
      return error.code() == "not_found" && problem ? RefreshOutcome::GATE_CLOSED : RefreshOutcome::TRANSIENT;
    }
    if (error.status() == 401 || error.status() == 403) return RefreshOutcome::AUTH_FAULT;
    if (error.status() == 409 && (error.code() == "content_sealed" || reason == "content_sealed"))
      return RefreshOutcome::CONTENT_SEALED;
    return RefreshOutcome::TRANSIENT;
  } catch (const core::ValueError&) {
    return RefreshOutcome::MALFORMED;
  } catch (...) {
    return RefreshOutcome::TRANSIENT;
  }
}

ContentMode higher(std::optional<ContentMode> current, ContentMode other) {
  return std::max(current.value_or(ContentMode::PLAINTEXT), other);
}

}  // namespace

std::string_view to_token(SealedV2Readiness readiness) noexcept {
  switch (readiness) {
    case SealedV2Readiness::READY:
      return "ready";
    case SealedV2Readiness::NOT_READY:
      return "not_ready";
    case SealedV2Readiness::UNKNOWN:
      return "unknown";
  }
  return "invalid";
}

std::string_view to_token(RefreshOutcome outcome) noexcept {
  switch (outcome) {
    case RefreshOutcome::SETTLED:
      return "settled";
    case RefreshOutcome::GATE_CLOSED:
      return "gate_closed";
    case RefreshOutcome::CONTENT_SEALED:
      return "content_sealed";
    case RefreshOutcome::AUTH_FAULT:
      return "auth_fault";
    case RefreshOutcome::UPGRADE_REQUIRED:
      return "upgrade_required";
    case RefreshOutcome::TRANSIENT:
      return "transient";
    case RefreshOutcome::ACCOUNT_MISMATCH:
      return "account_mismatch";
    case RefreshOutcome::MALFORMED:
      return "malformed";
    case RefreshOutcome::STORAGE_FAULT:
      return "storage_fault";
  }
  return "invalid";
}

bool is_gate_open(RefreshOutcome outcome) noexcept {
  return outcome == RefreshOutcome::SETTLED || outcome == RefreshOutcome::GATE_CLOSED ||
         outcome == RefreshOutcome::TRANSIENT || outcome == RefreshOutcome::CONTENT_SEALED;
}

std::optional<std::string> account_key(std::string_view reported) {
  const auto first = reported.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string_view::npos) return std::nullopt;
  const auto last = reported.find_last_not_of(" \t\n\v\f\r");
  try {
    return canonical_account_id(reported.substr(first, last - first + 1));
  } catch (const core::ValueError&) {
    return std::nullopt;
  }
}

ContentModeProvider::ContentModeProvider(ContentModeProviderOptions options)
    : options_(std::move(options)), latch_(options_.latch ? *options_.latch : get_account_mode_latch()) {
  if (!options_.account_provider) throw core::TypeError("account_provider must be callable");
}

double ContentModeProvider::now() const {
  if (options_.clock) return options_.clock();
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ContentModeProvider::notify(const std::optional<std::string>& account_id, bool confirmed) const {
  if (!options_.transport_confirmation_observer) return;
  try {
    options_.transport_confirmation_observer(account_id, confirmed);
  } catch (...) {
    // The observer's failure is its own; the answer stands.
  }
}

void ContentModeProvider::warn_once(std::string_view fault_class) {
  std::lock_guard guard(lock_);
  if (!logged_.insert(std::string(fault_class)).second) return;
  const std::string line = fmt::format("content mode unavailable: {}", fault_class);
  try {
    if (options_.warn) {
      options_.warn(line);
    } else {
      std::fprintf(stderr, "%s\n", line.c_str());
    }
  } catch (...) {
    // A warning that cannot be written changes no answer.
  }
}

void ContentModeProvider::readiness_boundary(const std::optional<std::string>& reported) {
  std::lock_guard guard(lock_);
  if (reported == readiness_account_) return;
  notify(std::nullopt, false);
  readiness_account_ = reported;
  ++readiness_generation_;
  readiness_ = SealedV2Readiness::UNKNOWN;
  readiness_time_.reset();
  observations_.clear();
}

ContentModeProvider::Current ContentModeProvider::current_account() {
  std::optional<std::string> reported;
  bool raised = false;
  try {
    reported = options_.account_provider();
  } catch (...) {
    raised = true;
  }
  if (raised || !reported || is_blank(*reported)) {
    readiness_boundary(std::nullopt);
    if (!raised) notify(std::nullopt, false);
    return {};
  }
  readiness_boundary(reported);
  Current current{reported, account_key(*reported)};
  if (!current.key) notify(std::nullopt, false);
  return current;
}

void ContentModeProvider::seed(const std::string& key) {
  {
    std::lock_guard guard(lock_);
    if (seeded_.count(key)) return;
  }
  std::optional<ContentMode> floor;
  try {
    floor = latch_.durable_floor(key);
  } catch (...) {
    {
      std::lock_guard guard(lock_);
      seeded_.insert(key);
      damaged_.insert(key);
      notify(std::nullopt, false);
    }
    warn_once("uninterpretable_persisted_floor");
    return;
  }
  std::lock_guard guard(lock_);
  seeded_.insert(key);
  if (!floor) return;
  if (*floor > ContentMode::PLAINTEXT) persisted_.insert(key);
  const auto it = snapshot_.find(key);
  snapshot_[key] = higher(it == snapshot_.end() ? std::nullopt : std::optional(it->second), *floor);
}

TransportFacts ContentModeProvider::transport_facts() const {
  std::optional<std::string> reported;
  try {
    reported = options_.account_provider();
  } catch (...) {
    reported.reset();
  }
  if (reported && is_blank(*reported)) reported.reset();
  TransportFacts facts;
  facts.reported_account_id = reported;
  if (!reported) return facts;
  facts.keyable_account = account_key(*reported);
  if (!facts.keyable_account) return facts;
  std::lock_guard guard(lock_);
  facts.damaged = damaged_.count(*facts.keyable_account) > 0;
  if (const auto it = snapshot_.find(*facts.keyable_account); it != snapshot_.end()) facts.floor = it->second;
  return facts;
}

SealedV2Readiness ContentModeProvider::sealed_v2_ready() {
  current_account();
  std::lock_guard guard(lock_);
  if (!readiness_time_ || now() - *readiness_time_ >= options_.readiness_max_age) return SealedV2Readiness::UNKNOWN;
  return readiness_;
}

ContentModeAnswer ContentModeProvider::answer() {
  const Current current = current_account();
  if (!current.reported) return {};
  if (!current.key) {
    warn_once("unkeyable_account_id");
    return {current.reported, ContentMode::PLAINTEXT};
  }
  seed(*current.key);
  std::lock_guard guard(lock_);
  if (damaged_.count(*current.key)) return {current.reported, ContentMode::SEALED};
  const auto it = snapshot_.find(*current.key);
  return {current.reported, it == snapshot_.end() ? ContentMode::PLAINTEXT : it->second};
}

bool ContentModeProvider::authoritative_read_settled(std::string_view account_id) {
  const auto key = account_key(account_id);
  // No authoritative read can exist for it; a gate that never opens would
  // leave the account's search unusable.
  if (!key) return true;
  seed(*key);
  std::lock_guard guard(lock_);
  return settled_.count(*key) > 0 || persisted_.count(*key) > 0;
}

ContentMode ContentModeProvider::session_floor(std::string_view account_id) {
  const auto key = account_key(account_id);
  if (!key) return ContentMode::PLAINTEXT;
  try {
    const LatchState state = latch_.state(*key);
    return state.session_only ? state.mode : ContentMode::PLAINTEXT;
  } catch (...) {
    return ContentMode::PLAINTEXT;
  }
}

void ContentModeProvider::note_content_sealed(std::string_view account_id) {
  const auto key = account_key(account_id);
  if (!key) return;
  std::lock_guard guard(lock_);
  const auto it = snapshot_.find(*key);
  snapshot_[*key] = higher(it == snapshot_.end() ? std::nullopt : std::optional(it->second), ContentMode::SEALING);
  notify(std::string(account_id), false);
}

void ContentModeProvider::observe_content_sealed(std::string_view account_id) {
  const auto key = account_key(account_id);
  if (!key) return;
  note_content_sealed(account_id);
  try {
    latch_.observe_content_sealed(*key);
  } catch (...) {
    // The in-memory raise already holds; the latch fails closed on its own.
  }
}

RefreshOutcome ContentModeProvider::read(const std::string& reported, const std::optional<std::string>& key,
                                         const ContentModeFetch& fetch) {
  // A body that does not declare sealing_enabled is refused by the latch
  // (so it removes its reservation) instead of failing the account closed.
  const ContentModeFetch checked = [&fetch](const std::string& account_id) {
    core::json::Value response = fetch(account_id);
    if (response.is_object()) {
      const auto enabled = response.find("sealing_enabled");
      if (enabled == response.end() || !enabled->is_boolean()) response["content_mode"] = "sealing_enabled_undeclared";
    }
    return response;
  };
  LatchState state;
  try {
    state = latch_.refresh(reported, checked);
  } catch (...) {
    const RefreshOutcome outcome = classify(std::current_exception());
    if (outcome == RefreshOutcome::STORAGE_FAULT && key) {
      std::lock_guard guard(lock_);
      seeded_.erase(*key);
    }
    if (outcome == RefreshOutcome::CONTENT_SEALED) observe_content_sealed(reported);
    return outcome;
  }
  if (!key) return RefreshOutcome::MALFORMED;
  std::lock_guard guard(lock_);
  seeded_.insert(*key);
  damaged_.erase(*key);
  const auto it = snapshot_.find(*key);
  snapshot_[*key] = higher(it == snapshot_.end() ? std::nullopt : std::optional(it->second), state.mode);
  if (state.mode > ContentMode::PLAINTEXT) persisted_.insert(*key);
  return RefreshOutcome::SETTLED;
}

std::pair<RefreshOutcome, std::optional<core::json::Value>> ContentModeProvider::refresh_with_observation(
    const ContentModeFetch& fetch) {
  const Current current = current_account();
  if (!current.reported) return {RefreshOutcome::MALFORMED, std::nullopt};
  const std::string flight_key = current.key.value_or(*current.reported);

  std::shared_ptr<Flight> flight;
  bool leading = false;
  std::uint64_t generation = 0;
  {
    std::lock_guard guard(lock_);
    generation = readiness_generation_;
    if (const auto it = flights_.find(flight_key); it != flights_.end()) {
      flight = it->second;
    } else {
      flight = std::make_shared<Flight>();
      flights_[flight_key] = flight;
      leading = true;
      readiness_ = SealedV2Readiness::UNKNOWN;
      readiness_time_.reset();
    }
  }

  // The observation is handed back only while the same account and
  // generation still hold.
  const auto observation = [&](const Current& now_current) -> std::optional<core::json::Value> {
    if (now_current.reported != current.reported || readiness_generation_ != generation) return std::nullopt;
    const auto it = observations_.find({flight_key, generation});
    if (it == observations_.end()) return std::nullopt;
    return it->second;
  };

  if (!leading) {
    {
      std::unique_lock wait(flight->mutex);
      flight->done_signal.wait(wait, [&] { return flight->done; });
    }
    const Current after = current_account();
    std::lock_guard guard(lock_);
    const auto recorded = last_outcome_.find(flight_key);
    return {recorded == last_outcome_.end() ? RefreshOutcome::TRANSIENT : recorded->second, observation(after)};
  }

  std::optional<core::json::Value> seen;
  SealedV2Readiness seen_readiness = SealedV2Readiness::UNKNOWN;
  const ContentModeFetch observed = [&](const std::string& account_id) {
    core::json::Value response = fetch(account_id);
    if (response.is_object()) {
      seen = response;
      const auto ready = response.find("sealed_v2_ready");
      const auto mode = response.find("content_mode");
      if (ready != response.end() && ready->is_boolean()) {
        if (!ready->get<bool>()) {
          seen_readiness = SealedV2Readiness::NOT_READY;
        } else if (mode != response.end() && *mode == "sealed") {
          seen_readiness = SealedV2Readiness::READY;
        }
      }
    }
    return response;
  };

  RefreshOutcome outcome = RefreshOutcome::TRANSIENT;
  try {
    outcome = read(*current.reported, current.key, observed);
  } catch (...) {
    // read() classifies every failure; this only keeps the flight ending.
  }
  const Current after = current_account();
  std::pair<RefreshOutcome, std::optional<core::json::Value>> result{outcome, std::nullopt};
  {
    std::lock_guard guard(lock_);
    observations_.erase({flight_key, generation});
    const bool still_current = current.key && after.reported == current.reported && readiness_generation_ == generation;
    if (outcome == RefreshOutcome::SETTLED && still_current) {
      readiness_ = seen_readiness;
      readiness_time_ = now();
      if (seen) observations_[{flight_key, generation}] = *seen;
    }
    last_outcome_[flight_key] = outcome;
    flights_.erase(flight_key);
    if (is_gate_open(outcome) && current.key) settled_.insert(*current.key);
    const auto snapshot = current.key ? snapshot_.find(*current.key) : snapshot_.end();
    const bool confirmed = outcome == RefreshOutcome::SETTLED && still_current && !damaged_.count(*current.key) &&
                           snapshot != snapshot_.end() && snapshot->second == ContentMode::PLAINTEXT;
    notify(current.reported, confirmed);
    result.second = observation(after);
  }
  {
    std::lock_guard done(flight->mutex);
    flight->done = true;
  }
  flight->done_signal.notify_all();
  return result;
}

}  // namespace elvarin::sealing
