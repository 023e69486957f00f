// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

namespace elvarin::custody {

struct PendingRecoveryOperationFields {
  std::string kind;             // "post" or "delete"
  std::string idempotency_key;  // canonical lowercase version-7 UUID
  std::int64_t expected_generation = 0;
  std::string body_digest;     // unpadded base64url of the SHA-256 of the stored body
  std::string created_at;      // YYYY-MM-DDTHH:MM:SSZ
  std::string account_key_id;  // the registry key id the request was made for
};

// The persisted intent of one recovery-copy request, stored before the
// request is sent so that it can be replayed byte for byte. Immutable;
// every refusal is RecoveryCopyStateError. It prints as
// "PendingRecoveryOperation(redacted)".
class PendingRecoveryOperation {
 public:
  explicit PendingRecoveryOperation(PendingRecoveryOperationFields fields);

  const std::string& kind() const noexcept { return fields_.kind; }
  const std::string& idempotency_key() const noexcept { return fields_.idempotency_key; }
  std::int64_t expected_generation() const noexcept { return fields_.expected_generation; }
  const std::string& body_digest() const noexcept { return fields_.body_digest; }
  const std::string& created_at() const noexcept { return fields_.created_at; }
  const std::string& account_key_id() const noexcept { return fields_.account_key_id; }

  // Canonical JSON of the six fields; refused when it does not fit one vault
  // value.
  std::string encode() const;
  // The text must fit one vault value and be a JSON object with exactly the
  // six members, none repeated.
  static PendingRecoveryOperation decode(std::string_view text);

  // Passes only for ASCII text equal to account_key_id (constant time), so a
  // replay across a key replacement is refused without reading any custody.
  void require_account_key(std::string_view key_id) const;

  friend bool operator==(const PendingRecoveryOperation& a, const PendingRecoveryOperation& b);

 private:
  PendingRecoveryOperationFields fields_;
};

inline constexpr std::string_view kRedactedPendingRecoveryOperation = "PendingRecoveryOperation(redacted)";

std::ostream& operator<<(std::ostream& out, const PendingRecoveryOperation& operation);
// GoogleTest's printer, so a failed assertion shows only the placeholder.
void PrintTo(const PendingRecoveryOperation& operation, std::ostream* out);

}  // namespace elvarin::custody

template <>
struct fmt::formatter<elvarin::custody::PendingRecoveryOperation> : fmt::formatter<std::string_view> {
  template <class FormatContext>
  auto format(const elvarin::custody::PendingRecoveryOperation& /*operation*/, FormatContext& context) const {
    return fmt::formatter<std::string_view>::format(elvarin::custody::kRedactedPendingRecoveryOperation, context);
  }
};
