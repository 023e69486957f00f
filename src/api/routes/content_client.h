// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include "api/client/elvarin_client.h"
#include "api/routes/content_routes.h"

namespace elvarin::api {

// The content routes of one client: its pipeline, its retry sleep and its
// upgrade latch. Borrows the client, which must outlive the routes; same
// thread as the client.
RouteContext client_route_context(ElvarinClient& client);
inline ContentRoutes content_routes(ElvarinClient& client) { return ContentRoutes(client_route_context(client)); }

}  // namespace elvarin::api
