// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "custody/custody_vocabulary.h"

namespace elvarin::custody {

// The metadata of one custody record, free of secrets. A record builds it
// after validating every member.
struct CustodyStatus {
  CustodyState state = CustodyState::NONE;
  // The recovery revision whose blob the words were captured against.
  std::optional<std::int64_t> captured_rrev;
  // Lowercase hex SHA-256 of that recovery blob's canonical form.
  std::optional<std::string> captured_blob_digest;
  double captured_at = 0.0;  // Unix seconds
  std::string account_id;    // canonical
  std::int64_t version = 2;

  friend bool operator==(const CustodyStatus&, const CustodyStatus&) = default;
};

}  // namespace elvarin::custody
