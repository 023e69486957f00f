// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "support/fake_backend/response_writer.h"

#include <fmt/format.h>

#include <boost/beast/http/status.hpp>

namespace elvarin::test_support::fake_backend {

// Turns a RouteResponse into HTTP/1.1 bytes. serialize_response() works out the length line and
// hands it to response_head() as extra, then appends the body.
std::string response_head(const RouteResponse& response, std::string_view extra) {
  namespace http = boost::beast::http;
  const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(response.status)));
  std::string head = fmt::format("HTTP/1.1 {} {}\r\n", response.status, std::string_view(reason.data(), reason.size()));
  for (const auto& [name, value] : response.headers) head += fmt::format("{}: {}\r\n", name, value);
  head += extra;
  head += "\r\n";
  return head;
}

std::string serialize_response(const RouteResponse& response) {
  const bool bodiless = response.status == 204 || response.status == 304;
  // The length counts bytes, not characters. For 204 and 304 a body the route set is dropped along
  // with this line.
  const std::string length = bodiless ? std::string() : fmt::format("Content-Length: {}\r\n", response.body.size());
  return response_head(response, length) + (bodiless ? std::string() : response.body);
}

}  // namespace elvarin::test_support::fake_backend
