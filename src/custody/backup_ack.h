// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::custody {

// The user confirmed having saved the words of the current full custody
// (key_id and rrev of that custody), and how long the backup reminder stays
// dismissed. Non-secret; never holds words.
struct BackupAck {
  std::string account_id;                 // non-empty: the account of the entry
  std::optional<std::string> key_id;      // non-empty when present
  std::optional<std::int64_t> rrev;       // 1..2147483647, present exactly with key_id
  std::optional<double> dismissed_until;  // finite Unix seconds
  std::int64_t version = 1;

  // Canonical JSON with exactly "account_id", "dismissed_until", "key_id",
  // "rrev" and "version". The text is decoded again for the record's own
  // account before it is returned, so an invalid acknowledgement is never
  // written: RecoveryCopyStateError.
  std::string encode() const;

  // Reads a stored text for the given account. A repeated member is not
  // refused; its last occurrence counts. Every failure (size, syntax,
  // members, values, another account) is RecoveryCopyStateError.
  static BackupAck decode(std::string_view text, std::string_view account_id);

  friend bool operator==(const BackupAck&, const BackupAck&) = default;
};

}  // namespace elvarin::custody
