// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/client/unresolved_authority.h"

namespace elvarin::api {

sealing::AuthoritySnapshot unresolved_authority(std::uint64_t credential_boundary) {
  return sealing::AuthoritySnapshot{std::nullopt, sealing::FieldAuthority::UNRESOLVED, credential_boundary};
}

}  // namespace elvarin::api
