// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/json/json.h"

namespace elvarin::crypto {

// The key-epoch transition archive: the server's record of every rotation of
// the account key, each one a descriptor signed by the retiring key that
// names its successor. This file holds the strict parser of the archive
// pages and the chain check that authenticates a run of transitions from a
// key this device trusts. Pure functions, no I/O, no clock; any thread.
// Nothing here logs or formats a value it read: refusals carry only a
// closed kind and reason.

// Callers keep the two refusals apart: malformed input is an unreadable
// answer, a cryptographic refusal is evidence the chain is not the account's.
enum class ChainVerdictKind { verified, cryptographically_refused, malformed_input };

enum class ChainReason {
  verified,
  // malformed_input
  malformed_page,
  malformed_entry,
  malformed_descriptor,
  malformed_argument,
  // cryptographically_refused
  descriptor_version,
  bad_signature,
  account_mismatch,
  epoch_mismatch,
  key_mismatch,
  key_id_mismatch,
  digest_mismatch,
  window_mismatch,
  anchor_mismatch,
  anchor_ambiguous,
  gap,
  duplicate_epoch,
  advance_limit,
  page_inconsistent,
};

std::string_view to_token(ChainVerdictKind kind) noexcept;
std::string_view to_token(ChainReason reason) noexcept;
// The kind every reason is raised under.
ChainVerdictKind kind_of(ChainReason reason) noexcept;

// Most epochs one verification authenticates (the custody store bounds a
// replacement after rotation the same way).
inline constexpr std::int64_t MAX_KEY_EPOCH_ADVANCE = 16;
inline constexpr std::int64_t kMaxKeyEpoch = 2147483647;
inline constexpr std::size_t kMaxDescriptorBytes = 4096;
inline constexpr std::size_t kMaxDescriptorCharacters = 5462;
inline constexpr std::size_t kMaxCursorCharacters = 1024;
inline constexpr std::int64_t kDescriptorVersion = 2;
// What the descriptor's bytes start with: the label and one zero byte.
inline constexpr std::string_view kTransitionLabel = "elvarin/key-epoch-transition/v2";
// Domain of the descriptor's new_key_digest.
inline constexpr std::string_view kNewKeyDigestLabel = "elvarin/key-epoch-new-key/v1";

using UakPublicKey = std::array<std::byte, 32>;
using TransitionSignature = std::array<std::byte, 64>;
// A UTC instant to the microsecond.
using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// One decoded transition: entry e moves the account from the key of epoch e
// to the key of epoch e+1. It carries no account id of its own; the account
// binding lives in the signed descriptor. Public bytes only; never printed
// (operator<< writes a placeholder).
struct KeyEpochArchiveEntry {
  std::int64_t epoch = 0;
  std::string retired_key_id;
  std::vector<std::byte> retired_uk_ciphertext;
  UakPublicKey retired_uak_public_key{};
  UakPublicKey successor_uak_public_key{};
  TransitionSignature transition_signature{};
  Instant admission_window_start{};
  Instant admission_window_end{};
  std::int64_t recovery_revision = 0;
  std::string manifest_digest;
  std::string chain_head_digest;
  // The raw signed bytes: label, zero byte, canonical JSON payload.
  std::vector<std::byte> descriptor;
  std::int64_t descriptor_version = 0;
  std::map<std::string, std::int64_t, std::less<>> custody_generations;

  // Same as parse_key_epoch_archive_entry.
  static KeyEpochArchiveEntry from_wire(const core::json::Value& value);

  friend bool operator==(const KeyEpochArchiveEntry&, const KeyEpochArchiveEntry&) = default;
};

// One page of the archive, or (with no next cursor) the whole assembled
// archive. Pinning the digest and current epoch across pages is the
// caller's job.
struct KeyEpochArchivePage {
  std::vector<KeyEpochArchiveEntry> entries;
  std::optional<std::string> next_cursor;
  std::string archive_digest;
  std::int64_t current_epoch = 0;

  // Same as parse_key_epoch_archive_page.
  static KeyEpochArchivePage from_wire(const core::json::Value& value);

  friend bool operator==(const KeyEpochArchivePage&, const KeyEpochArchivePage&) = default;
};

// The outcome of a chain check. verified_entries (in epoch order) and
// final_uak_public_key are set only for the verified kind.
struct ChainVerdict {
  ChainVerdictKind kind = ChainVerdictKind::malformed_input;
  ChainReason reason = ChainReason::malformed_argument;
  std::vector<KeyEpochArchiveEntry> verified_entries;
  std::optional<UakPublicKey> final_uak_public_key;

  bool verified() const noexcept { return kind == ChainVerdictKind::verified; }
};

// A parse refusal. It carries only its reason and that reason's kind; its
// message is the reason's token and never holds any part of the payload.
class KeyEpochChainError : public core::ValueError {
 public:
  explicit KeyEpochChainError(ChainReason reason);

  ChainVerdictKind kind() const noexcept { return kind_of(reason_); }
  ChainReason reason() const noexcept { return reason_; }
  // The verdict of this kind and reason, with no entries.
  ChainVerdict verdict() const;
  std::string_view type_token() const noexcept override { return "KeyEpochChainError"; }

 private:
  ChainReason reason_;
};

// Decodes one archive entry (a JSON object with exactly its 14 members) and
// validates it and its descriptor; raises KeyEpochChainError.
KeyEpochArchiveEntry parse_key_epoch_archive_entry(const core::json::Value& value);

// Decodes one archive page (exactly entries, next_cursor, archive_digest and
// current_epoch) and every entry on it; entry refusals pass through. Raises
// KeyEpochChainError.
KeyEpochArchivePage parse_key_epoch_archive_page(const core::json::Value& value);

// The arguments of verify_succession, by name. Views: they must outlive the
// call only.
struct SuccessionArguments {
  std::string_view account_id;
  std::span<const std::byte> anchor_uak_public_key;
  // Nothing: the anchor epoch is the one entry whose retired key is the anchor.
  std::optional<std::int64_t> anchor_epoch;
  std::span<const std::byte> target_uak_public_key;
  // X25519.
  std::span<const std::byte> target_uk_public_key;
  std::string_view target_key_id;
  // Checked by the caller against the archive's current epoch and the key status.
  std::int64_t target_epoch = 0;
  std::span<const KeyEpochArchiveEntry> entries;
};

// Authenticates the transitions from the anchor key to the target key
// against the anchor alone. Every refusal comes back as a verdict; only an
// allocation failure raises.
ChainVerdict verify_succession(const SuccessionArguments& arguments);

// Lowercase hex SHA-256 of the new-key label, a zero byte, the UK public key,
// a zero byte and the UAK public key: what a transition into that key pair
// names as its new_key_digest.
std::string key_epoch_new_key_digest(std::span<const std::byte> uk_public_key,
                                     std::span<const std::byte> uak_public_key);

// Placeholders: entries, pages and keys are never printed.
std::ostream& operator<<(std::ostream& out, const KeyEpochArchiveEntry& entry);
std::ostream& operator<<(std::ostream& out, const KeyEpochArchivePage& page);
// Kind and reason only.
std::ostream& operator<<(std::ostream& out, const ChainVerdict& verdict);
std::ostream& operator<<(std::ostream& out, ChainReason reason);
std::ostream& operator<<(std::ostream& out, ChainVerdictKind kind);

}  // namespace elvarin::crypto
