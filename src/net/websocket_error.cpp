// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "net/websocket_error.h"

#include <utility>

namespace elvarin::net {

// Builds the WebSocket exceptions with fixed texts; the derived ones go through the protected base
// constructor and take over the handshake answer or the close frames, so a catcher can read them
// without the session.
WebSocketError::WebSocketError() : core::Error("The live connection broke the WebSocket protocol.") {}

WebSocketHandshakeError::WebSocketHandshakeError(WebSocketHandshakeResponse response)
    : WebSocketError("The live connection was refused at the handshake."), response_(std::move(response)) {}

WebSocketClosedError::WebSocketClosedError(std::optional<WebSocketCloseFrame> received,
                                           std::optional<WebSocketCloseFrame> sent)
    : WebSocketError("The live connection is closed."), received_(std::move(received)), sent_(std::move(sent)) {}

}  // namespace elvarin::net
