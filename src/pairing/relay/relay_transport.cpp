// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pairing/relay/relay_transport.h"

#include <limits>

#include "api/client/elvarin_client.h"

namespace elvarin::pairing {

api::Response ClientRelayTransport::request(std::string_view method, std::string_view path,
                                            const api::RequestOptions& options) {
  return client_.request(method, path, options);
}

void ClientRelayTransport::refresh(bool pairing_refresh) { client_.refresh({}, pairing_refresh); }

std::int64_t ClientRelayTransport::credential_boundary() {
  const auto boundary = client_.credential_boundary();
  if (boundary > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return -1;
  return static_cast<std::int64_t>(boundary);
}

}  // namespace elvarin::pairing
