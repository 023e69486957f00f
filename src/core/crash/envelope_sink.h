// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>

#include "core/crash/envelope.h"

namespace elvarin::core::crash {

// Where the reporting client hands its envelopes. Thread-safe.
class EnvelopeSink {
 public:
  virtual ~EnvelopeSink() = default;
  virtual void capture_envelope(Envelope envelope) = 0;
  // Waits at most `timeout` for what was handed over to be sent; true when
  // nothing is left.
  virtual bool flush(std::chrono::milliseconds timeout) = 0;
  // Ends sending for good; never waits for the network.
  virtual void shutdown() = 0;
};

}  // namespace elvarin::core::crash
