// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "net/websocket_connector.h"
#include "support/fake_websocket_server.h"

namespace elvarin::net {

// A fixed environment for the proxy variables, so no test depends on (or
// changes) the process's own.
inline EnvironmentLookup environment_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto found = values.find(std::string(name));
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

inline WebSocketRequest request_for(std::string url) {
  WebSocketRequest request;
  request.url = std::move(url);
  request.open_timeout = std::chrono::seconds{5};
  request.close_timeout = std::chrono::seconds{2};
  return request;
}

inline std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace elvarin::net
