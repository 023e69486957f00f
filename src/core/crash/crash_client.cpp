// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/crash_client.h"

#include "core/crash/source_event.h"

namespace elvarin::core::crash {

// Takes a caught failure through one straight path: flag check, repeat check, source_event,
// before_send, then one envelope to the sink. The flags are reached through pointers, so a cancel
// set here is also seen by whoever shares them. Each noexcept method that calls out wraps its work
// in a catch-all, because an escaping exception would end the program.
CrashClient::CrashClient(CrashClientOptions options, ReportFlags flags, std::shared_ptr<EnvelopeSink> transport)
    : options_(std::move(options)), flags_(std::move(flags)), transport_(std::move(transport)) {
  if (options_.wall == nullptr) options_.wall = &system_wall_clock();
}

void CrashClient::capture_exception(const std::exception_ptr& failure) noexcept {
  try {
    if (!failure || flags_.halted()) return;
    {
      std::lock_guard lock(mutex_);
      // Pointers compare equal when they refer to the same exception object, so two throws with
      // equal text both pass. Only the latest failure is remembered: A, A, B, A gives three
      // reports. It is recorded before the event is built, so a failure that before_send drops is
      // not tried again straight away.
      if (last_reported_ == failure) return;  // the same failure reported twice
      last_reported_ = failure;
    }
    CrashHint hint;
    RebuildContext context;
    context.stopped = flags_.stopped->load();
    context.library = &options_.library;
    context.release = options_.release;
    context.paths = &options_.paths;
    context.wall = options_.wall;
    auto event = before_send(source_event(failure, *options_.wall), hint, context);
    if (!event) return;
    Envelope envelope;
    envelope.header["event_id"] = (*event)["event_id"];
    json::Value item_header = json::Value::object();
    item_header["type"] = "event";
    envelope.items.push_back(EnvelopeItem{std::move(item_header), json::dump(*event, json::compact_utf8())});
    transport_->capture_envelope(std::move(envelope));
  } catch (...) {
    // Reporting a failure never adds one.
  }
}

bool CrashClient::flush(std::chrono::milliseconds timeout) noexcept {
  try {
    if (flags_.halted()) return false;
    return transport_->flush(timeout);
  } catch (...) {
    return false;
  }
}

void CrashClient::cancel() noexcept { flags_.cancelled->store(true); }

void CrashClient::close(std::chrono::milliseconds) noexcept {
  try {
    transport_->shutdown();
  } catch (...) {
    // Closing never throws; a transport that fails to shut down is abandoned.
  }
}

}  // namespace elvarin::core::crash
