// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/crash/crash_transport.h"
#include "core/crash/dsn.h"

namespace elvarin::net {

// Posts crash-report envelopes to the DSN's envelope endpoint over libcurl,
// authenticated by the DSN's public key only. Never follows redirects,
// speaks only http (loopback DSNs) and https with certificate checks, and
// bounds every send. Used from the report queue's thread; one call at a time.
class CrashEnvelopeSender final : public core::crash::CrashTransport {
 public:
  static constexpr std::chrono::seconds kConnectTimeout{5};
  static constexpr std::chrono::seconds kTotalTimeout{15};

  CrashEnvelopeSender(const core::crash::Dsn& dsn, std::string client_name, std::string client_version);
  ~CrashEnvelopeSender() override;

  // True when the service answered 2xx.
  bool send(const std::string& envelope) override;

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  std::string url_;
  std::string auth_header_;
};

// The factory start-up hands to the crash gate.
core::crash::CrashTransportFactory crash_envelope_sender_factory(std::string client_name, std::string client_version);

}  // namespace elvarin::net
