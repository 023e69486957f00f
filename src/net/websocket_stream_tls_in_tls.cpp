// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <utility>

#include "net/websocket_stream.h"

namespace elvarin::net::websocket_detail {

std::unique_ptr<WebSocketStream> make_tls_in_tls_stream(asio::ssl::stream<tcp::socket> proxy_leg,
                                                        asio::ssl::context& context) {
  return std::make_unique<WebSocketStreamOver<TlsInTlsStream>>(std::move(proxy_leg), context);
}

}  // namespace elvarin::net::websocket_detail
