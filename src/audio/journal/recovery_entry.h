// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "audio/samples.h"
#include "core/clock.h"
#include "core/json/json.h"

namespace elvarin::audio {

// One interrupted recording as the recovery list shows it. A listed entry
// carries the manifest's progress hints; one taken from an open journal
// carries the channels' real lengths. Immutable value; any thread.
struct RecoveryEntry {
  std::string recording_id;
  std::string meeting_id;
  std::string account_id;
  std::string service_url;
  std::string started_at;
  std::string source_kind;
  bool participant_notification_confirmed = false;
  std::int64_t mic_samples = 0;
  std::int64_t loopback_samples = 0;
  double created_epoch = 0.0;  // Unix seconds
  std::string state;           // "active" or "sealed"

  // The longer channel's samples over 16000.
  Seconds duration_seconds() const;

  friend bool operator==(const RecoveryEntry&, const RecoveryEntry&) = default;
};

// Seconds a journal may live under an organisation's transcript retention:
// for an integer (not a boolean, not a fraction) from 1 to 3650 days the
// smaller of 604800 and days * 86400; anything else 604800.
double recording_retention_seconds(const core::json::Value& transcript_retention_days);

// "Mar 05 at 14:07" for an ISO-8601 start time: a zoned time (a trailing
// "Z" is UTC) in the given zone, one without a zone as it reads; text that
// does not parse gives "an earlier session".
std::string recovery_started_at_label(std::string_view started_at,
                                      const core::TimeZone& zone = core::local_time_zone());

}  // namespace elvarin::audio
