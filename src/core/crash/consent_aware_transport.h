// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "core/crash/crash_transport.h"
#include "core/crash/envelope_sink.h"
#include "core/crash/report_flags.h"

namespace elvarin::core::crash {

// The report queue: envelopes wait here and a worker thread of its own
// sends them one at a time over the network leg. Nothing is queued or sent
// once its own cancel flag, the client's cancel flag or the stopped flag is
// set. The worker's state is shared, so a send still blocked on the network
// after shutdown touches nothing freed. Thread-safe.
class ConsentAwareTransport final : public EnvelopeSink {
 public:
  ConsentAwareTransport(std::unique_ptr<CrashTransport> network, ReportFlags flags);
  ~ConsentAwareTransport() override;

  void capture_envelope(Envelope envelope) override;
  bool flush(std::chrono::milliseconds timeout) override;
  // Sets its own flag, empties the queue without sending any of it and lets
  // the worker end; returns at once.
  void shutdown() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace elvarin::core::crash
