// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <utility>

#include "net/websocket_stream.h"

namespace elvarin::net::websocket_detail {

std::unique_ptr<WebSocketStream> make_tls_stream(tcp::socket socket, asio::ssl::context& context) {
  return std::make_unique<WebSocketStreamOver<TlsStream>>(std::move(socket), context);
}

}  // namespace elvarin::net::websocket_detail
