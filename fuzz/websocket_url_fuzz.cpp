// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/error.h"
#include "fuzz_input.h"
#include "net/websocket_url.h"

using namespace elvarin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const net::WebSocketUrl url = net::parse_websocket_url(fuzz::text_of(data, size));
    if (url.host.empty() || url.port == 0 || url.target.empty() || url.target.front() != '/') __builtin_trap();
    (void)url.host_header();
  } catch (const core::ValueError&) {
    // "Invalid WebSocket URL."
  }
  return 0;
}
