// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/json/secret_value.h"
#include "security/secure_bytes.h"

namespace elvarin::pairing {

// Validators and encodings both pairing stores share. Every refusal is
// PairingSecretsError CORRUPT. Pure; any thread.

// A 36-character canonical lowercase version-7 UUID (variant 8, 9, a or b).
bool is_identifier(std::string_view text) noexcept;
void require_identifier(std::string_view text);
// A finite number that is not a boolean; integers and floats both count.
double require_instant(const core::json::Value& value);
double require_instant(const core::json::SecretValue& value);
// A finite double.
void require_finite(double value);
// At most `limit` bytes, or exactly `limit` with `exact`.
void require_length(std::size_t size, std::size_t limit, bool exact = false);
// Exactly 64 lowercase hex characters.
bool is_digest(std::string_view text) noexcept;
void require_digest(std::string_view text);

// Canonical JSON (sorted members, "," and ":", ASCII escapes), refusing
// non-finite numbers; the text hashed, MACed and used as associated data.
std::string canonical_json(const core::json::Value& value);
// One JSON object, strictly read (duplicate members refused at any depth).
core::json::Value parse_object(std::string_view text, std::size_t max_bytes);
core::json::SecretValue parse_secret_object(std::string_view text, std::size_t max_bytes);

// Standard base64 with "=" padding; decoding is strict (standard alphabet,
// exact padding, zero unused bits) and answers none for anything else.
std::string encode_b64(std::span<const std::byte> bytes);
security::SecureBytes encode_b64_secret(std::span<const std::byte> bytes);
std::optional<security::SecureBytes> decode_b64(std::string_view text);
constexpr std::size_t b64_length(std::size_t bytes) noexcept { return (bytes + 2) / 3 * 4; }

// HMAC-SHA256 of the text under the key, as 64 lowercase hex.
std::string hmac_sha256_hex(std::span<const std::byte> key, std::string_view text);
// Constant-time equality of two texts of the same length (false otherwise).
bool equal_in_constant_time(std::string_view a, std::string_view b) noexcept;

// The canonical JSON form of one scalar, for writers that build a document
// in a wiping buffer of their own.
std::string canonical_scalar(const core::json::Value& scalar);

// The members of one object, written sorted by name into wiping storage:
// the canonical JSON of a document that carries secrets, with no plain copy
// of them left behind. Names are not secret.
class SecretMembers {
 public:
  void scalar(std::string_view name, const core::json::Value& value);
  // A text that may be shown to the person (a pairing code): the
  // temporaries it passes through are wiped too.
  void secret_text(std::string_view name, std::string_view text);
  void null(std::string_view name);
  // The bytes as a standard base64 string.
  void base64(std::string_view name, std::span<const std::byte> bytes);
  template <class Bytes>
  void optional_base64(std::string_view name, const std::optional<Bytes>& bytes) {
    if (!bytes) return null(name);
    base64(name, std::span<const std::byte>(bytes->data(), bytes->size()));
  }
  void object(std::string_view name, SecretMembers&& inner);

  // The object's text; the members are spent.
  core::json::SecretString finish();
  security::SecureBytes finish_bytes();

 private:
  void add(std::string_view name, std::string_view value);
  std::vector<std::pair<std::string, core::json::SecretString>> members_;
};

// Reading such documents back.
// An object with exactly these members.
void require_exact_members(const core::json::Value& object, std::initializer_list<std::string_view> names);
void require_exact_members(const core::json::SecretValue& object, std::initializer_list<std::string_view> names);
// A string's text, copied out of the wiping tree.
std::string require_text(const core::json::SecretValue& value);
// A standard base64 string's bytes.
security::SecureBytes require_base64(const core::json::SecretValue& value);
// A whole number within std::int64_t.
std::int64_t require_integer(const core::json::SecretValue& value);

}  // namespace elvarin::pairing
