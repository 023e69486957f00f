// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/recorded_request.h"

namespace elvarin::test_support::fake_backend {

// Whether a request asks to upgrade to the live route
// "/v1/meetings/{id}/stream".
bool is_live_upgrade(const RecordedRequest& request);

// Serves the live route on a connection whose handshake request has been
// read. The handshake is refused as the HTTP routes refuse (401 for a
// missing, expired or unknown token; 404 for a meeting the account does
// not have); otherwise the socket upgrades and the audio it receives is
// captioned (LiveCaptionFeed) until the client's stop, which is answered
// with the last final and "complete". Returns when the client or the
// server's stop ends the connection; the caller then closes it.
void run_live_caption_session(const RecordedRequest& handshake, boost::asio::ip::tcp::socket& socket,
                              BackendState& state);

}  // namespace elvarin::test_support::fake_backend
