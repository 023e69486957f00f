// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <vector>

#include "core/json/json.h"
#include "crypto/pairing/encoding.h"

namespace elvarin::crypto::pairing {

// One organisation's policy as a device holds it. Ranked by
// (authority_version, policy_epoch). Validated wherever a list is taken:
// org_id a version-7 UUID, counters 0 to MAX_COUNTER, status 1 or 2 (all
// malformed otherwise), the digest exactly 32 bytes (bad_length).
struct Checkpoint {
  std::string org_id;
  std::int64_t authority_version = 0;
  std::int64_t policy_epoch = 0;
  Bytes policy_digest;
  std::int64_t ork_floor = 0;
  std::int64_t status = 1;

  bool operator==(const Checkpoint&) const = default;
};

// "Checkpoint(redacted)".
std::ostream& operator<<(std::ostream& out, const Checkpoint& value);

inline constexpr std::size_t kCheckpointEntryBytes = 65;

// The six keys, the digest as 43-character base64url.
core::json::Value to_dict(const Checkpoint& entry);
// The reverse; any other key set, or a counter that is no integer (a
// boolean or fraction included), is malformed.
Checkpoint checkpoint_from_dict(const core::json::Value& dict);

// List validation: at most 64 entries (checkpoint_capacity), each valid,
// org ids strictly ascending (malformed). Answers a copy.
std::vector<Checkpoint> validated_list(std::span<const Checkpoint> entries);

// A 2-byte big-endian count, then one 65-byte entry each (org id 16,
// authority version 4, policy epoch 8, digest 32, ork floor 4, status 1),
// in the given order: an unsorted list is refused, never sorted.
Bytes encode_checkpoint(std::span<const Checkpoint> entries);
// Under 2 bytes or a length other than 2 + 65 × count is bad_length; a
// count over 64 checkpoint_capacity (before the length); then the entries
// go through list validation.
std::vector<Checkpoint> decode_checkpoint(std::span<const std::byte> bytes);

// "elvarin/policy-checkpoint/v1", a zero byte, then the canonical JSON of
// org, authority_version, epoch and policy_digest.
Bytes canonical_checkpoint(const Checkpoint& entry);

// The symmetric transcript merge CKPT_M: per organisation the entry of
// higher rank, with status and ork floor the larger of both sides. Equal
// rank with different digests is policy_substitution; more than 64
// organisations checkpoint_capacity.
std::vector<Checkpoint> merge(std::span<const Checkpoint> ckpt_a, std::span<const Checkpoint> ckpt_n);

// Rank comparison: negative, zero or positive.
int compare_rank(const Checkpoint& a, const Checkpoint& b) noexcept;

}  // namespace elvarin::crypto::pairing
