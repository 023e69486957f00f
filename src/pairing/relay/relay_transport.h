// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string_view>

#include "api/client/client_types.h"

namespace elvarin::api {
class ElvarinClient;
}

namespace elvarin::pairing {

// The narrow part of the backend client the relay client drives: the
// authenticated request path, one token refresh, and the credential fence.
// Met by the backend client (ClientRelayTransport) and by pinned adapters
// that refuse a moved account or boundary. Used from one thread at a time.
class AuthenticatedTransport {
 public:
  virtual ~AuthenticatedTransport() = default;
  // A 2xx answer, or the typed backend error of a refused one; other
  // failures (network, time-out) arrive unchanged.
  virtual api::Response request(std::string_view method, std::string_view path, const api::RequestOptions& options) = 0;
  // One token refresh; `pairing_refresh` lets it pass the content-upgrade lock.
  virtual void refresh(bool pairing_refresh) = 0;
  // The current credential fence; a negative value is a broken transport.
  virtual std::int64_t credential_boundary() = 0;
};

// The transport over one backend client (a clone of the caller's thread).
// Borrows the client, which must outlive it.
class ClientRelayTransport final : public AuthenticatedTransport {
 public:
  explicit ClientRelayTransport(api::ElvarinClient& client) noexcept : client_(client) {}
  api::Response request(std::string_view method, std::string_view path, const api::RequestOptions& options) override;
  void refresh(bool pairing_refresh) override;
  std::int64_t credential_boundary() override;

 private:
  api::ElvarinClient& client_;
};

}  // namespace elvarin::pairing
