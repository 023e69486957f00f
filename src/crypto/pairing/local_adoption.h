// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "crypto/pairing/checkpoint.h"

namespace elvarin::crypto::pairing {

// Metadata about an entry a device declined or kept its own over; never a
// digest or a key. Equal in all seven fields is the same event.
struct CheckpointEvent {
  std::string kind;  // "checkpoint_not_adopted" or "checkpoint_superseded"
  std::string org_id;
  std::int64_t authority_version = 0;
  std::int64_t policy_epoch = 0;
  std::string reason;                      // "revoked", "retired", "below_pin", "floor_above_policy", "live_supersedes"
  std::optional<std::int64_t> live_epoch;  // "live_supersedes" only
  std::optional<std::int64_t> unadopted_floor;  // "floor_above_policy" only

  bool operator==(const CheckpointEvent&) const = default;
};

// The device's own authority state, built from its own live list only and
// never from anything the relay or the other device claims. Immutable: the
// maps are validated and copied at construction.
class LocalAuthority {
 public:
  using AuthorityKey = std::pair<std::string, std::int64_t>;  // (org id, authority version)
  // Authenticates the whole predecessor chain from the live entry to the
  // candidate under the pin; any exception counts as failure.
  using ChainVerifier = std::function<bool(const Checkpoint& live, const Checkpoint& candidate, std::int64_t pin)>;
  // The ORK version of a locally authenticated policy, or none when it
  // cannot be told yet.
  using PolicyOrkVersion = std::function<std::optional<std::int64_t>(const Checkpoint& entry)>;

  // Identifiers and counters are checked (malformed).
  explicit LocalAuthority(std::map<std::string, std::int64_t> pins = {},
                          std::map<AuthorityKey, std::int64_t> revoked = {},
                          std::map<AuthorityKey, std::int64_t> retired = {}, ChainVerifier verify_chain = {},
                          PolicyOrkVersion policy_ork_version = {});

  const std::map<std::string, std::int64_t>& pins() const noexcept { return pins_; }
  const std::map<AuthorityKey, std::int64_t>& revoked() const noexcept { return revoked_; }
  const std::map<AuthorityKey, std::int64_t>& retired() const noexcept { return retired_; }
  const ChainVerifier& verify_chain() const noexcept { return verify_chain_; }
  const PolicyOrkVersion& policy_ork_version() const noexcept { return policy_ork_version_; }

  // Pins every organisation of a live list at its authority version, the
  // only thing a production device supplies.
  static LocalAuthority pinning(std::span<const Checkpoint> live);

 private:
  std::map<std::string, std::int64_t> pins_;
  std::map<AuthorityKey, std::int64_t> revoked_;
  std::map<AuthorityKey, std::int64_t> retired_;
  ChainVerifier verify_chain_;
  PolicyOrkVersion policy_ork_version_;
};

// An adoption proposal: nothing is written.
struct LocalResult {
  std::vector<Checkpoint> checkpoints;  // ascending
  std::vector<CheckpointEvent> events;
};

std::ostream& operator<<(std::ostream& out, const LocalAuthority& value);  // "LocalAuthority(redacted)"
std::ostream& operator<<(std::ostream& out, const LocalResult& value);     // "LocalResult(redacted)"

// Revoked and retired cut-offs first, then the pin: an authority version
// above the pin fails the whole call (identity_mismatch), one below it is
// declined "below_pin".
LocalResult candidacy_filter(std::span<const Checkpoint> entries, const LocalAuthority& authority);

// The new device's adoption of a candidate list (normally CKPT_M) over its
// live list. On any failure nothing is answered.
LocalResult validate_endpoint_local(std::span<const Checkpoint> candidates, std::span<const Checkpoint> live,
                                    const LocalAuthority& authority);

// validate_endpoint_local, with the declines of the pre-merge wire
// candidates first when given; repeated events keep their first place.
LocalResult local_remerge(std::span<const Checkpoint> transferred, std::span<const Checkpoint> live,
                          const LocalAuthority& authority,
                          std::optional<std::span<const Checkpoint>> wire_candidates = std::nullopt);

// Appends the events not already present, in order.
void append_new_events(std::vector<CheckpointEvent>& events, const std::vector<CheckpointEvent>& more);

}  // namespace elvarin::crypto::pairing
