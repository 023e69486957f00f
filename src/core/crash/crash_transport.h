// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/crash/dsn.h"

namespace elvarin::core::crash {

// The network leg of crash reporting: delivers one serialized envelope to
// the DSN's service. Called from the report queue's own thread, one call at
// a time. Implementations bound the time a send may take and never follow
// redirects; a failure is reported as false (or thrown) and the envelope is
// dropped.
class CrashTransport {
 public:
  virtual ~CrashTransport() = default;
  virtual bool send(const std::string& envelope) = 0;
};

// Builds the network leg for a DSN; returns null when it cannot.
using CrashTransportFactory = std::function<std::unique_ptr<CrashTransport>(const Dsn& dsn)>;

}  // namespace elvarin::core::crash
