// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/crash/event_only_transport.h"

#include "core/diagnostics/iso_time.h"

namespace elvarin::core::crash {
namespace {

// Sits between the client and the queue and repacks what it lets through, one new envelope per
// event. The flags are checked on capture and flush but not on shutdown, so the queue can still be
// closed after a cancel.
constexpr long long kMaxEventBytes = 1024 * 1024;

}  // namespace

EventOnlyTransport::EventOnlyTransport(std::shared_ptr<EnvelopeSink> inner, ReportFlags flags, const WallClock& wall)
    : inner_(std::move(inner)), flags_(std::move(flags)), wall_(wall) {}

void EventOnlyTransport::capture_envelope(Envelope envelope) {
  if (flags_.halted()) return;
  for (EnvelopeItem& item : envelope.items) {
    const auto type = item.header.find("type");
    if (type == item.header.end() || *type != "event") continue;
    json::Value event;
    try {
      // Parsed only to check the payload and read its id. A payload that fails to parse or exceeds
      // the limit skips this item alone; the loop goes on with the next.
      event = json::parse_strict(item.payload, kMaxEventBytes);
    } catch (...) {
      continue;
    }
    const auto id = event.find("event_id");
    if (!event.is_object() || id == event.end() || !id->is_string()) continue;
    Envelope alone;
    alone.header["event_id"] = *id;
    alone.header["sent_at"] = diagnostics::format_iso_utc(wall_.now());
    json::Value item_header = json::Value::object();
    item_header["type"] = "event";
    // Moves the original text on instead of dumping the parsed value, so the bytes sent are the
    // bytes checked.
    alone.items.push_back(EnvelopeItem{std::move(item_header), std::move(item.payload)});
    inner_->capture_envelope(std::move(alone));
  }
}

bool EventOnlyTransport::flush(std::chrono::milliseconds timeout) {
  if (flags_.halted()) return false;
  return inner_->flush(timeout);
}

void EventOnlyTransport::shutdown() { inner_->shutdown(); }

}  // namespace elvarin::core::crash
