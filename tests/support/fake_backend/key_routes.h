// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "support/fake_backend/route_table.h"

namespace elvarin::test_support::fake_backend {

// The protected-account routes over the key store: GET
// /v1/me/content-mode; POST /v1/me/start-sealing, /v1/me/seal,
// /v1/me/seal/objects and /v1/me/sealed-v2-ready; GET and POST
// /v1/keys/user; GET /v1/me/key-epochs/archive; GET
// /v1/recovery-copy/authority; GET, POST and DELETE /v1/me/recovery-copy.
void add_key_routes(RouteTable& routes);

}  // namespace elvarin::test_support::fake_backend
