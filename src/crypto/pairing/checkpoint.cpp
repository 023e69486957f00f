// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "crypto/pairing/checkpoint.h"

#include <algorithm>
#include <ostream>

#include "crypto/pairing/canonical_json.h"
#include "crypto/pairing/pairing_error.h"

namespace elvarin::crypto::pairing {
namespace {

// Checks, converts and merges per-organisation policy checkpoints, held as structs, JSON objects
// or 65-byte binary entries. The JSON converters and the labelled form check one entry through
// validate_entry; the binary codec and merge go through validated_list, which adds the size cap
// and the strict order of org ids. That order lets merge walk both lists once and give a sorted
// result. The functions share no mutable state, and a refusal leaves through fail before any
// result is returned.
constexpr std::string_view kCanonicalLabel = "elvarin/policy-checkpoint/v1";

// Both ends are included: 0 and 2147483647 pass, -1 does not.
bool is_counter(std::int64_t value) noexcept { return value >= 0 && value <= MAX_COUNTER; }

// The order of the checks decides which failure is reported: a bad org_id together with a 31-byte
// digest is malformed, not bad_length. uuid7_bytes is called only for its refusal, so its result
// is dropped.
void validate_entry(const Checkpoint& entry) {
  (void)uuid7_bytes(entry.org_id);
  if (!is_counter(entry.authority_version) || !is_counter(entry.policy_epoch)) fail(PairingFailure::MALFORMED);
  // The binary form writes the digest with no length of its own, so another size would shift the
  // fields after it.
  if (entry.policy_digest.size() != 32) fail(PairingFailure::BAD_LENGTH);
  if (!is_counter(entry.ork_floor)) fail(PairingFailure::MALFORMED);
  if (entry.status != 1 && entry.status != 2) fail(PairingFailure::MALFORMED);
}

// Refuses non-integers and unsigned values above MAX_COUNTER. A value stored as signed is returned
// as it is, so a negative one gets through here and is refused later by validate_entry.
std::int64_t counter_of(const core::json::Value& value) {
  if (!value.is_number_integer()) fail(PairingFailure::MALFORMED);
  if (value.is_number_unsigned()) {
    // Compared while still unsigned, so the cast that follows cannot change the value.
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(MAX_COUNTER)) fail(PairingFailure::MALFORMED);
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return value.get<std::int64_t>();
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Checkpoint&) { return out << "Checkpoint(redacted)"; }

int compare_rank(const Checkpoint& a, const Checkpoint& b) noexcept {
  // The authority version decides first and the epoch only breaks ties: (2, 1) outranks (1, 900).
  if (a.authority_version != b.authority_version) return a.authority_version < b.authority_version ? -1 : 1;
  if (a.policy_epoch != b.policy_epoch) return a.policy_epoch < b.policy_epoch ? -1 : 1;
  return 0;
}

core::json::Value to_dict(const Checkpoint& entry) {
  validate_entry(entry);
  core::json::Value dict = core::json::Value::object();
  dict["org_id"] = entry.org_id;
  dict["authority_version"] = entry.authority_version;
  dict["policy_epoch"] = entry.policy_epoch;
  dict["policy_digest"] = encode_base64url(entry.policy_digest);
  dict["ork_floor"] = entry.ork_floor;
  dict["status"] = entry.status;
  return dict;
}

Checkpoint checkpoint_from_dict(const core::json::Value& dict) {
  static constexpr std::array<std::string_view, 6> kKeys = {"org_id",        "authority_version", "policy_epoch",
                                                            "policy_digest", "ork_floor",         "status"};
  // With exactly six members and each of the six names found, there is no room for an unknown key,
  // and the lookups below have a member to find.
  if (!dict.is_object() || dict.size() != kKeys.size()) fail(PairingFailure::MALFORMED);
  for (const auto key : kKeys) {
    if (!dict.contains(key)) fail(PairingFailure::MALFORMED);
  }
  if (!dict["org_id"].is_string() || !dict["policy_digest"].is_string()) fail(PairingFailure::MALFORMED);
  Checkpoint entry;
  entry.org_id = dict["org_id"].get<std::string>();
  entry.authority_version = counter_of(dict["authority_version"]);
  entry.policy_epoch = counter_of(dict["policy_epoch"]);
  entry.policy_digest = decode_base64url(dict["policy_digest"].get<std::string>(), 32);
  entry.ork_floor = counter_of(dict["ork_floor"]);
  // Any counter gets through here; validate_entry narrows it to 1 or 2.
  entry.status = counter_of(dict["status"]);
  validate_entry(entry);
  return entry;
}

std::vector<Checkpoint> validated_list(std::span<const Checkpoint> entries) {
  // Tested on the span itself, so an oversized list is refused before it is copied.
  if (entries.size() > MAX_CHECKPOINTS) fail(PairingFailure::CHECKPOINT_CAPACITY);
  std::vector<Checkpoint> out(entries.begin(), entries.end());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Validated before the comparison below, which relies on both ids being canonical text; the
    // previous one passed in the round before. The comparison refuses equal ids too, so an
    // organisation cannot appear twice.
    validate_entry(out[i]);
    // Canonical lower-case UUID text sorts as its bytes do.
    if (i > 0 && out[i - 1].org_id >= out[i].org_id) fail(PairingFailure::MALFORMED);
  }
  return out;
}

Bytes encode_checkpoint(std::span<const Checkpoint> entries) {
  const std::vector<Checkpoint> list = validated_list(entries);
  Bytes out;
  // Two count bytes plus 65 for each entry: three entries take 197 bytes.
  out.reserve(2 + kCheckpointEntryBytes * list.size());
  append_big_endian(out, list.size(), 2);
  for (const Checkpoint& entry : list) {
    append(out, uuid7_bytes(entry.org_id));
    // Validation has capped the value at 2147483647, so four bytes hold it without loss.
    append_big_endian(out, static_cast<std::uint64_t>(entry.authority_version), 4);
    append_big_endian(out, static_cast<std::uint64_t>(entry.policy_epoch), 8);
    append(out, entry.policy_digest);
    append_big_endian(out, static_cast<std::uint64_t>(entry.ork_floor), 4);
    append_big_endian(out, static_cast<std::uint64_t>(entry.status), 1);
  }
  return out;
}

std::vector<Checkpoint> decode_checkpoint(std::span<const std::byte> bytes) {
  if (bytes.size() < 2) fail(PairingFailure::BAD_LENGTH);
  const std::size_t count = read_big_endian(bytes.first(2));
  if (count > MAX_CHECKPOINTS) fail(PairingFailure::CHECKPOINT_CAPACITY);
  // An exact match refuses trailing bytes and keeps every subspan below inside the buffer: a count
  // of 2 needs 132 bytes.
  if (bytes.size() != 2 + kCheckpointEntryBytes * count) fail(PairingFailure::BAD_LENGTH);
  std::vector<Checkpoint> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Offsets inside an entry: org id 0, authority version 16, epoch 20, digest 28, ork floor 60,
    // status 64.
    const auto entry = bytes.subspan(2 + kCheckpointEntryBytes * i, kCheckpointEntryBytes);
    Checkpoint& out = entries[i];
    out.org_id = uuid7_text(entry.first(16));
    // Fields wider than a counter read as values above MAX_COUNTER.
    const auto epoch = read_big_endian(entry.subspan(20, 8));
    out.authority_version = static_cast<std::int64_t>(read_big_endian(entry.subspan(16, 4)));
    // Eight bytes can exceed what an int64 holds, so an epoch above the cap becomes -1, which
    // validated_list refuses as malformed. The four-byte fields fit an int64 unchanged and are
    // refused there by their real value.
    out.policy_epoch = epoch > static_cast<std::uint64_t>(MAX_COUNTER) ? -1 : static_cast<std::int64_t>(epoch);
    out.policy_digest.assign(entry.begin() + 28, entry.begin() + 60);
    out.ork_floor = static_cast<std::int64_t>(read_big_endian(entry.subspan(60, 4)));
    out.status = std::to_integer<std::int64_t>(entry[64]);
  }
  return validated_list(entries);
}

// The key names differ from those of to_dict, and ork_floor and status are left out: two entries
// that differ only in these two give the same bytes.
Bytes canonical_checkpoint(const Checkpoint& entry) {
  validate_entry(entry);
  core::json::Value object = core::json::Value::object();
  object["org"] = entry.org_id;
  object["authority_version"] = entry.authority_version;
  object["epoch"] = entry.policy_epoch;
  object["policy_digest"] = encode_base64url(entry.policy_digest);
  Bytes out;
  append(out, kCanonicalLabel);
  // The label holds no zero byte, so this one marks where it ends and the JSON begins.
  out.push_back(std::byte{0});
  append(out, canonical_json(object));
  return out;
}

std::vector<Checkpoint> merge(std::span<const Checkpoint> ckpt_a, std::span<const Checkpoint> ckpt_n) {
  const std::vector<Checkpoint> a = validated_list(ckpt_a);
  const std::vector<Checkpoint> n = validated_list(ckpt_n);
  std::vector<Checkpoint> merged;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < n.size()) {
    // Reached only while an entry is still waiting, so exactly 64 organisations pass and a 65th is
    // refused.
    if (merged.size() == MAX_CHECKPOINTS) fail(PairingFailure::CHECKPOINT_CAPACITY);
    // The end-of-list tests come before the comparisons, so neither list is read past its end once
    // the other has entries left over.
    if (j == n.size() || (i < a.size() && a[i].org_id < n[j].org_id)) {
      merged.push_back(a[i++]);
    } else if (i == a.size() || n[j].org_id < a[i].org_id) {
      merged.push_back(n[j++]);
    } else {
      const Checkpoint& left = a[i++];
      const Checkpoint& right = n[j++];
      const int rank = compare_rank(left, right);
      // At equal rank neither side can win, so differing digests are refused rather than one being
      // picked.
      if (rank == 0 && left.policy_digest != right.policy_digest) fail(PairingFailure::POLICY_SUBSTITUTION);
      // On a tie the digests are already known to match, and the two fields set below come from
      // both sides, so swapping the arguments gives the same entry.
      Checkpoint chosen = rank >= 0 ? left : right;
      // The lower-ranked side can still raise these two. Left (3, 5) with status 1 and floor 9
      // against right (3, 4) with status 2 and floor 12 gives (3, 5) with status 2 and floor 12.
      chosen.status = std::max(left.status, right.status);
      chosen.ork_floor = std::max(left.ork_floor, right.ork_floor);
      merged.push_back(std::move(chosen));
    }
  }
  return merged;
}

}  // namespace elvarin::crypto::pairing
