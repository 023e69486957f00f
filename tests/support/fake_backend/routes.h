// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "support/fake_backend/route_table.h"

namespace elvarin::fake_backend {

// One installer per route group; each group lives in its own file.
void add_account_routes(RouteTable& routes);  // GET /v1/me, POST /v1/auth/refresh
void add_meeting_routes(RouteTable& routes);  // POST /v1/meetings, PATCH /v1/meetings/{id}
void add_pairing_routes(RouteTable& routes);  // GET /v1/pairing/sessions/{id}

// The current time as the service writes it ("2025-01-02T03:04:05+00:00").
std::string service_now();

}  // namespace elvarin::fake_backend
