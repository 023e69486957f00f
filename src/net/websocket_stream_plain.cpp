// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <utility>

#include "net/websocket_stream.h"

namespace elvarin::net::websocket_detail {

std::unique_ptr<WebSocketStream> make_plain_stream(tcp::socket socket) {
  return std::make_unique<WebSocketStreamOver<PlainStream>>(std::move(socket));
}

}  // namespace elvarin::net::websocket_detail
