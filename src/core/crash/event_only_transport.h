// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "core/clock.h"
#include "core/crash/envelope_sink.h"
#include "core/crash/report_flags.h"

namespace elvarin::core::crash {

// Lets only events leave: each "event" item goes on alone in a new envelope
// whose header holds just "event_id" and "sent_at"; every other item is
// dropped. Nothing passes once reporting is cancelled or stopped. Thread-safe.
class EventOnlyTransport final : public EnvelopeSink {
 public:
  // `wall` is not owned and must outlive the transport.
  EventOnlyTransport(std::shared_ptr<EnvelopeSink> inner, ReportFlags flags, const WallClock& wall);

  void capture_envelope(Envelope envelope) override;
  bool flush(std::chrono::milliseconds timeout) override;  // passed on only while reporting runs
  void shutdown() override;                                // always passed on

 private:
  std::shared_ptr<EnvelopeSink> inner_;
  ReportFlags flags_;
  const WallClock& wall_;
};

}  // namespace elvarin::core::crash
