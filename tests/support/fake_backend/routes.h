// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "support/fake_backend/route_table.h"

namespace elvarin::test_support::fake_backend {

// One installer per route group; each group lives in its own file.
void add_account_routes(RouteTable& routes);  // GET /v1/me, POST /v1/auth/refresh
void add_meeting_routes(RouteTable& routes);  // POST /v1/meetings, PATCH /v1/meetings/{id}
// The pairing relay: POST and GET /v1/pairing/sessions; GET and DELETE
// /v1/pairing/sessions/{id}; POST .../approver-params, .../open, .../transfer, .../ack.
void add_pairing_routes(RouteTable& routes);
// GET and DELETE /v1/meetings; GET and DELETE /v1/meetings/{id}; POST
// /v1/meetings/{id}/restore; DELETE /v1/meetings/{id}/permanent.
void add_meeting_library_routes(RouteTable& routes);
// POST /v1/meetings/{id}/audio, PUT .../audio/{upload_id}/{index}, POST .../complete.
void add_audio_upload_routes(RouteTable& routes);
// POST /v1/meetings/{id}/transcribe; GET and PATCH .../transcript; POST and GET .../notes.
void add_transcription_routes(RouteTable& routes);
// Note styles, folders, GET /v1/sync, GET /v1/search, POST /v1/ask, GET .../export.
void add_content_routes(RouteTable& routes);
// Sign-in, logout, two-factor, billing, preferences, policy, devices, deletion.
void add_auth_routes(RouteTable& routes);

// The current time as the service writes it ("2025-01-02T03:04:05+00:00").
std::string service_now();

}  // namespace elvarin::test_support::fake_backend
