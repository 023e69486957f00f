// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/staged_install.h"

#include <algorithm>
#include <array>
#include <map>
#include <utility>

#include "custody/checkpoint_list.h"
#include "custody/custody_error.h"

namespace elvarin::custody {
namespace {

using core::Field;
using security::SecureBytes;

// Internal reads of the store's own merge: the material never leaves it.
constexpr CustodyPurpose kMerge = CustodyPurpose::RECOVERY;
constexpr std::int64_t kMaxEpoch = 2147483647;
constexpr std::byte kReplacedStatus{2};

[[noreturn]] void changed() { throw CustodyError(CustodyFailure::RECORD_CHANGED); }

bool holds_rk(const CustodyRecord& record) { return record.recovery_secret(kMerge).has_value(); }
bool holds_uk(const CustodyRecord& record) { return record.custody_material(kMerge).has_value(); }

// Both present and equal under a constant-time comparison.
bool same_keys(const CustodyRecord& a, const CustodyRecord& b) {
  // Material missing from either record counts as different keys, which makes the callers refuse
  // the merge.
  const std::optional<crypto::CustodyMaterial> first = a.custody_material(kMerge);
  const std::optional<crypto::CustodyMaterial> second = b.custody_material(kMerge);
  if (!first || !second) return false;
  // The bitwise & evaluates both comparisons whatever the first one gives; && would stop early and
  // let the timing show which key differed.
  return static_cast<int>(first->uk == second->uk) & static_cast<int>(first->uak == second->uak);
}

// Two absent secrets are not the same secret: the result is false unless both are present, so an
// enrolment lacking one cannot be confirmed.
bool same_secret(const std::optional<SecureBytes>& a, const std::optional<SecureBytes>& b) {
  return a && b && *a == *b;
}

// ---- checkpoint lists ----

struct Entry {
  std::array<std::byte, 16> org_id{};
  std::uint32_t authority_version = 0;
  std::uint64_t policy_epoch = 0;
  std::array<std::byte, 32> policy_digest{};
  std::uint32_t ork_floor = 0;
  std::byte status{};
};

template <class T>
T read_big_endian(std::span<const std::byte> bytes) {
  // Each byte shifts the earlier ones up: 01 02 gives 1 * 256 + 2 = 258. T must be at least as
  // wide as the span, or the leading bytes are lost.
  T value = 0;
  for (const std::byte byte : bytes) value = static_cast<T>((value << 8) | std::to_integer<T>(byte));
  return value;
}

template <class T>
void write_big_endian(std::vector<std::byte>& out, T value, std::size_t size) {
  // Emits the highest byte first: 258 in two bytes gives 01, then 02. The test runs before the
  // decrement takes effect, so the unsigned index ends the loop at zero without a wrapped value
  // being used.
  for (std::size_t i = size; i-- > 0;) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

// Decodes a list into a map keyed by org id, which lets merge_checkpoint look up entries and write
// them back sorted. An absent list gives an empty map.
std::map<std::array<std::byte, 16>, Entry> entries_of(const std::optional<std::vector<std::byte>>& list) {
  std::map<std::array<std::byte, 16>, Entry> entries;
  if (!list) return entries;
  // Has to run before the offsets below are used, because std::span::subspan does not check its
  // bounds.
  check_checkpoint_list(*list);
  const std::span<const std::byte> bytes(*list);
  const std::size_t count = read_big_endian<std::size_t>(bytes.subspan(0, 2));
  for (std::size_t i = 0; i < count; ++i) {
    const std::span<const std::byte> raw = bytes.subspan(2 + i * kCheckpointEntryBytes, kCheckpointEntryBytes);
    Entry entry;
    std::copy_n(raw.begin(), 16, entry.org_id.begin());
    entry.authority_version = read_big_endian<std::uint32_t>(raw.subspan(16, 4));
    entry.policy_epoch = read_big_endian<std::uint64_t>(raw.subspan(20, 8));
    std::copy_n(raw.begin() + 28, 32, entry.policy_digest.begin());
    entry.ork_floor = read_big_endian<std::uint32_t>(raw.subspan(60, 4));
    entry.status = raw[64];
    entries.emplace(entry.org_id, entry);
  }
  return entries;
}

}  // namespace

// Damage is judged before conflict: a record with a wrong state and a tombstone is reported as
// corrupt. The key material is required here for a full record, not for the other two states.
void require_install_shape(const CustodyRecord& record) {
  const CustodyState state = record.metadata().state;
  if (state != CustodyState::UK_ONLY && state != CustodyState::FULL && state != CustodyState::PENDING) {
    throw CustodyError(CustodyFailure::CORRUPT);
  }
  if (state == CustodyState::FULL && !holds_uk(record)) throw CustodyError(CustodyFailure::CORRUPT);
  if (record.tombstone() || record.ambiguity_marker()) changed();
}

std::optional<std::vector<std::byte>> merge_checkpoint(const std::optional<std::vector<std::byte>>& staged,
                                                       const std::optional<std::vector<std::byte>>& live) {
  if (!staged && !live) return std::nullopt;
  // Starting from the live entries keeps every org id that the staged list does not mention.
  std::map<std::array<std::byte, 16>, Entry> merged = entries_of(live);
  for (const auto& [org_id, offered] : entries_of(staged)) {
    const auto found = merged.find(org_id);
    if (found == merged.end()) {
      // An org id new to the live list is taken over whole, with its own status and floor.
      merged.emplace(org_id, offered);
      continue;
    }
    Entry& current = found->second;
    // Pairs compare by authority version first, and by policy epoch when the versions are equal:
    // (3, 1) is greater than (2, 9).
    const auto live_pair = std::pair(current.authority_version, current.policy_epoch);
    const auto staged_pair = std::pair(offered.authority_version, offered.policy_epoch);
    if (live_pair == staged_pair && current.policy_digest != offered.policy_digest) changed();
    // Taken before the assignment below overwrites the live floor. Live (2, 5) with floor 7 and
    // staged (3, 1) with floor 4 give the staged entry with floor 7, so a newer policy cannot
    // lower the floor.
    const std::uint32_t floor = std::max(current.ork_floor, offered.ork_floor);
    if (live_pair < staged_pair) {
      current = offered;
      current.status = kReplacedStatus;
    }
    current.ork_floor = floor;
  }
  // The union can exceed the limit though each list is within it: 40 and 40 entries with 10 org
  // ids in common make 70.
  if (merged.size() > kMaxCheckpointEntries) throw CustodyError(CustodyFailure::CORRUPT);
  std::vector<std::byte> out;
  out.reserve(2 + merged.size() * kCheckpointEntryBytes);
  write_big_endian(out, merged.size(), 2);
  // The map's order is the bytes' order: ascending org id.
  for (const auto& [org_id, entry] : merged) {
    out.insert(out.end(), org_id.begin(), org_id.end());
    write_big_endian(out, entry.authority_version, 4);
    write_big_endian(out, entry.policy_epoch, 8);
    out.insert(out.end(), entry.policy_digest.begin(), entry.policy_digest.end());
    write_big_endian(out, entry.ork_floor, 4);
    out.push_back(entry.status);
  }
  return out;
}

// Applies the numbered rules in order, and the first that refuses or returns settles the result.
// The inputs are not changed; the result is a record built from them.
CustodyRecord merge_for_promotion(const CustodyRecord& staged, const std::optional<CustodyRecord>& live,
                                  std::optional<std::int64_t> replacing_epoch) {
  const CustodyState staged_state = staged.metadata().state;
  // 1 and 2: an enrolment lands only where nothing is held.
  if (staged_state == CustodyState::PENDING && live && live->metadata().state != CustodyState::NONE) changed();
  // With no live record there is nothing to compare or merge, so the staged record is returned as
  // it is.
  if (!live) return staged;
  const CustodyRecord& current = *live;
  // Keeps the fields of `base` and replaces its checkpoint list, so every path that merges with a
  // live record carries the live floors forward.
  const auto with_merged_checkpoint = [&](const CustodyRecord& base) {
    CustodyRecordChanges changes;
    changes.checkpoint =
        Field<std::vector<std::byte>>::from_optional(merge_checkpoint(staged.checkpoint(), current.checkpoint()));
    return base.with_changes(std::move(changes));
  };
  // 3.
  if (current.tombstone() || current.ambiguity_marker()) changed();
  // 4: confirming an enrolment installs exactly the enrolled custody.
  if (current.metadata().state == CustodyState::PENDING) {
    // The staged record must be full and name the same key and registration as the pending one.
    // This branch returns before `replacing_epoch` is looked at.
    const bool same_identity = staged_state == CustodyState::FULL && staged.key_id() == current.key_id() &&
                               staged.canonical_registration_blob() == current.canonical_registration_blob();
    const std::optional<SecureBytes> staged_unit = staged.custody_unit(kMerge);
    const std::optional<SecureBytes> live_unit = current.custody_unit(kMerge);
    // Both secrets are compared before the verdict, again with & so that the first result does not
    // skip the second.
    const bool same_secrets =
        static_cast<int>(same_secret(staged_unit, live_unit)) &
        static_cast<int>(same_secret(staged.recovery_secret(kMerge), current.recovery_secret(kMerge)));
    if (!same_identity || !same_secrets) changed();
    return with_merged_checkpoint(staged);
  }
  // Once rule 5 has passed, a live recovery secret implies live key material; the tests below
  // build on that.
  const bool live_rk = holds_rk(current);
  const bool live_uk = holds_uk(current);
  // 5.
  if (live_rk && !live_uk) changed();
  // 6: a replacement after a key rotation, within the bounds the store can
  // check; the succession itself is verified by the caller.
  if (replacing_epoch) {
    const std::int64_t epoch = *replacing_epoch;
    const bool both_full = staged_state == CustodyState::FULL && current.metadata().state == CustodyState::FULL;
    // The presence tests stand before the dereferences they protect. The staged revision must be
    // strictly greater, so a replacement captured at the live revision is refused.
    bool accepted = epoch >= 2 && epoch <= kMaxEpoch && both_full && staged.key_epoch() == epoch &&
                    staged.metadata().captured_rrev && current.metadata().captured_rrev &&
                    *staged.metadata().captured_rrev > *current.metadata().captured_rrev;
    if (accepted) {
      // Both sides must hold the words, since the comparison means nothing when one is missing.
      const std::optional<SecureBytes> staged_rk = staged.recovery_secret(kMerge);
      const std::optional<SecureBytes> live_words = current.recovery_secret(kMerge);
      // A rotation always issues new words: the same words with other keys
      // are refused.
      accepted = staged_rk && live_words && (!(*staged_rk == *live_words) || same_keys(staged, current));
    }
    if (accepted && current.key_epoch()) {
      // With a live epoch of 5, epochs 6 to 21 are accepted; 5 is no advance and 22 exceeds 5 +
      // 16. A live record without an epoch skips this test and leaves the bounds above.
      accepted = *current.key_epoch() < epoch && epoch <= *current.key_epoch() + MAX_KEY_EPOCH_ADVANCE;
    }
    if (!accepted) changed();
    return with_merged_checkpoint(staged);
  }
  // 7 and 8: keys never change under held custody.
  const bool staged_rk = holds_rk(staged);
  if (live_rk && live_uk && !same_keys(staged, current)) changed();
  // The live record has keys but no words, and the staged one brings them. They must belong to the
  // same keys.
  if (staged_rk && live_uk && !live_rk) {
    if (!same_keys(staged, current)) changed();
    const std::optional<std::int64_t> live_rrev = current.metadata().captured_rrev;
    // Words older than the live revision are refused: with live 4, a staged 3 or a missing
    // revision fails, while 4 or more passes.
    if (live_rrev && (!staged.metadata().captured_rrev || *live_rrev > *staged.metadata().captured_rrev)) changed();
  }
  // 9: the words come from the record that holds them, live first.
  if (!live_rk) return with_merged_checkpoint(staged);
  // The live words win, and the revision, digest and capture time that describe them move with
  // them, as do the state, key identity, unit and registration. Taking some of these from the
  // staged record would pair the words with details of another capture.
  const CustodyStatus& words = current.metadata();
  CustodyRecordChanges changes;
  changes.state = words.state;
  changes.recovery_secret = Field<SecureBytes>::from_optional(current.recovery_secret(kMerge));
  changes.captured_rrev = Field<std::int64_t>::from_optional(words.captured_rrev);
  changes.captured_blob_digest = Field<std::string>::from_optional(words.captured_blob_digest);
  changes.captured_at = words.captured_at;
  changes.key_id = Field<std::string>::from_optional(current.key_id());
  changes.key_epoch = Field<std::int64_t>::from_optional(current.key_epoch());
  changes.custody_unit = Field<SecureBytes>::from_optional(current.custody_unit(kMerge));
  changes.registration_blob = Field<core::json::Value>::from_optional(current.registration_blob());
  changes.checkpoint =
      Field<std::vector<std::byte>>::from_optional(merge_checkpoint(staged.checkpoint(), current.checkpoint()));
  // Fields not set above come from the staged record.
  return staged.with_changes(std::move(changes));
}

}  // namespace elvarin::custody
