// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>

#include "sealing_vocabulary/authority_snapshot.h"

namespace elvarin::api {

// The authority reader of a client built without one: no account and
// UNRESOLVED for every boundary, so such a client never sends a plaintext
// field. Pure; any thread.
sealing::AuthoritySnapshot unresolved_authority(std::uint64_t credential_boundary);

}  // namespace elvarin::api
