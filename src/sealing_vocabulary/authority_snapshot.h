// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sealing_vocabulary/field_kind.h"

namespace elvarin::sealing {

// One answer of the transport authority: who the account is (as reported,
// never normalised), whether plaintext fields may leave, and the credential
// boundary the answer was computed for. A snapshot for another boundary
// than the one a request runs under counts as UNRESOLVED.
struct AuthoritySnapshot {
  std::optional<std::string> account_id;
  FieldAuthority authority = FieldAuthority::UNRESOLVED;
  std::uint64_t credential_boundary = 0;

  friend bool operator==(const AuthoritySnapshot&, const AuthoritySnapshot&) = default;
};

}  // namespace elvarin::sealing
