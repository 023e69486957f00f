// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/local_adoption.h"

#include <algorithm>
#include <ostream>

#include "crypto/pairing/pairing_error.h"

namespace elvarin::crypto::pairing {
namespace {

constexpr std::string_view kNotAdopted = "checkpoint_not_adopted";
constexpr std::string_view kSuperseded = "checkpoint_superseded";

void check_counter(std::int64_t value) {
  if (value < 0 || value > MAX_COUNTER) fail(PairingFailure::MALFORMED);
}

template <class Map>
Map checked_cut_offs(Map cut_offs) {
  for (const auto& [key, epoch] : cut_offs) {
    (void)uuid7_bytes(key.first);
    check_counter(key.second);
    check_counter(epoch);
  }
  return cut_offs;
}

CheckpointEvent event_for(std::string_view kind, const Checkpoint& entry, std::string_view reason) {
  CheckpointEvent event;
  event.kind = kind;
  event.org_id = entry.org_id;
  event.authority_version = entry.authority_version;
  event.policy_epoch = entry.policy_epoch;
  event.reason = reason;
  return event;
}

bool at_or_above_cut_off(const std::map<LocalAuthority::AuthorityKey, std::int64_t>& cut_offs,
                         const Checkpoint& entry) {
  const auto found = cut_offs.find({entry.org_id, entry.authority_version});
  return found != cut_offs.end() && entry.policy_epoch >= found->second;
}

bool chain_verified(const LocalAuthority& authority, const Checkpoint& live, const Checkpoint& candidate) {
  const auto pin = authority.pins().find(candidate.org_id);
  if (pin == authority.pins().end() || !authority.verify_chain()) return false;
  try {
    return authority.verify_chain()(live, candidate, pin->second);
  } catch (...) {
    // A verifier that cannot decide has not verified.
    return false;
  }
}

// Step 5: a floor the locally authenticated policy does not reach is not
// taken over.
void apply_policy_floor(const LocalAuthority& authority, Checkpoint& selected, const Checkpoint* live,
                        std::vector<CheckpointEvent>& events) {
  if (!authority.policy_ork_version()) return;
  std::optional<std::int64_t> version;
  try {
    version = authority.policy_ork_version()(selected);
  } catch (...) {
    fail(PairingFailure::IDENTITY_MISMATCH);
  }
  if (!version) return;
  check_counter(*version);
  if (selected.ork_floor <= *version) return;
  CheckpointEvent event = event_for(kNotAdopted, selected, "floor_above_policy");
  event.unadopted_floor = selected.ork_floor;
  events.push_back(std::move(event));
  selected.ork_floor = live != nullptr ? live->ork_floor : 0;
}

}  // namespace

LocalAuthority::LocalAuthority(std::map<std::string, std::int64_t> pins, std::map<AuthorityKey, std::int64_t> revoked,
                               std::map<AuthorityKey, std::int64_t> retired, ChainVerifier verify_chain,
                               PolicyOrkVersion policy_ork_version)
    : pins_(std::move(pins)),
      revoked_(checked_cut_offs(std::move(revoked))),
      retired_(checked_cut_offs(std::move(retired))),
      verify_chain_(std::move(verify_chain)),
      policy_ork_version_(std::move(policy_ork_version)) {
  for (const auto& [org, pin] : pins_) {
    (void)uuid7_bytes(org);
    check_counter(pin);
  }
}

LocalAuthority LocalAuthority::pinning(std::span<const Checkpoint> live) {
  std::map<std::string, std::int64_t> pins;
  for (const Checkpoint& entry : validated_list(live)) pins[entry.org_id] = entry.authority_version;
  return LocalAuthority(std::move(pins));
}

std::ostream& operator<<(std::ostream& out, const LocalAuthority&) { return out << "LocalAuthority(redacted)"; }
std::ostream& operator<<(std::ostream& out, const LocalResult&) { return out << "LocalResult(redacted)"; }

void append_new_events(std::vector<CheckpointEvent>& events, const std::vector<CheckpointEvent>& more) {
  for (const CheckpointEvent& event : more) {
    if (std::find(events.begin(), events.end(), event) == events.end()) events.push_back(event);
  }
}

LocalResult candidacy_filter(std::span<const Checkpoint> entries, const LocalAuthority& authority) {
  LocalResult result;
  for (const Checkpoint& entry : validated_list(entries)) {
    std::string_view reason;
    if (at_or_above_cut_off(authority.revoked(), entry)) {
      reason = "revoked";
    } else if (at_or_above_cut_off(authority.retired(), entry)) {
      reason = "retired";
    } else if (const auto pin = authority.pins().find(entry.org_id); pin != authority.pins().end()) {
      if (entry.authority_version > pin->second) fail(PairingFailure::IDENTITY_MISMATCH);
      if (entry.authority_version < pin->second) reason = "below_pin";
    }
    if (reason.empty()) {
      result.checkpoints.push_back(entry);
    } else {
      result.events.push_back(event_for(kNotAdopted, entry, reason));
    }
  }
  return result;
}

LocalResult validate_endpoint_local(std::span<const Checkpoint> candidates, std::span<const Checkpoint> live,
                                    const LocalAuthority& authority) {
  LocalResult from_candidates = candidacy_filter(candidates, authority);
  LocalResult from_live = candidacy_filter(live, authority);
  LocalResult result;
  result.events = std::move(from_candidates.events);
  result.events.insert(result.events.end(), from_live.events.begin(), from_live.events.end());
  const std::vector<Checkpoint>& wanted = from_candidates.checkpoints;
  const std::vector<Checkpoint>& held = from_live.checkpoints;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < wanted.size() || j < held.size()) {
    if (result.checkpoints.size() == MAX_CHECKPOINTS) fail(PairingFailure::CHECKPOINT_CAPACITY);
    const Checkpoint* live_entry = nullptr;
    Checkpoint selected;
    if (i == wanted.size() || (j < held.size() && held[j].org_id < wanted[i].org_id)) {
      live_entry = &held[j++];
      selected = *live_entry;
    } else if (j == held.size() || wanted[i].org_id < held[j].org_id) {
      selected = wanted[i++];
    } else {
      const Checkpoint& candidate = wanted[i++];
      live_entry = &held[j++];
      const int rank = compare_rank(*live_entry, candidate);
      if (rank == 0 && live_entry->policy_digest != candidate.policy_digest) {
        fail(PairingFailure::POLICY_SUBSTITUTION);
      }
      if (rank >= 0) {
        selected = *live_entry;
        selected.ork_floor = std::max(live_entry->ork_floor, candidate.ork_floor);
        CheckpointEvent event = event_for(kSuperseded, candidate, "live_supersedes");
        event.live_epoch = live_entry->policy_epoch;
        result.events.push_back(std::move(event));
      } else {
        if (!chain_verified(authority, *live_entry, candidate)) fail(PairingFailure::IDENTITY_MISMATCH);
        selected = candidate;
        selected.status = live_entry->status;
        selected.ork_floor = std::max(live_entry->ork_floor, candidate.ork_floor);
      }
    }
    apply_policy_floor(authority, selected, live_entry, result.events);
    result.checkpoints.push_back(std::move(selected));
  }
  return result;
}

LocalResult local_remerge(std::span<const Checkpoint> transferred, std::span<const Checkpoint> live,
                          const LocalAuthority& authority, std::optional<std::span<const Checkpoint>> wire_candidates) {
  if (!wire_candidates) return validate_endpoint_local(transferred, live, authority);
  const LocalResult wire = candidacy_filter(*wire_candidates, authority);
  LocalResult local = validate_endpoint_local(transferred, live, authority);
  LocalResult result;
  result.checkpoints = std::move(local.checkpoints);
  append_new_events(result.events, wire.events);
  append_new_events(result.events, local.events);
  return result;
}

}  // namespace elvarin::crypto::pairing
