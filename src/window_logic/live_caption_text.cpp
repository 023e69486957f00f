// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "window_logic/live_caption_text.h"

#include <fmt/format.h>
#include <time.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "core/unicode.h"

namespace elvarin::window_logic {
namespace {

// A speaker name is outside text: one that is not valid UTF-8 is kept as
// it came rather than failing the whole render.
std::string trimmed(std::string_view text) {
  try {
    return core::unicode::trim(text);
  } catch (...) {
    return std::string(text);
  }
}

double non_negative(double seconds) { return std::isfinite(seconds) && seconds > 0 ? seconds : 0.0; }

std::string wall_clock_stamp(const LiveCaptureStart& start, double offset, const LiveTimeFormatter& format_time) {
  const auto whole = static_cast<std::int64_t>(std::floor(non_negative(offset)));
  const std::time_t when = static_cast<std::time_t>(start.at.time_since_epoch().count() + whole);
  std::tm parts{};
  if (start.zoned) {
    localtime_r(&when, &parts);
  } else {
    gmtime_r(&when, &parts);
  }
  return format_time ? format_time(parts.tm_hour, parts.tm_min) : twelve_hour_time(parts.tm_hour, parts.tm_min);
}

}  // namespace

bool live_state_blocked(std::string_view state) noexcept {
  static constexpr std::array<std::string_view, 6> kBlocked = {"sealed",       "connecting",   "unavailable",
                                                               "reconnecting", "session_lost", "upgrade_required"};
  for (const std::string_view blocked : kBlocked) {
    if (state == blocked) return true;
  }
  return false;
}

std::optional<std::string_view> live_activity_pill_state(bool recording, std::string_view live_state,
                                                         std::optional<double> last_event_at, double interval_start,
                                                         double now) {
  if (!recording || live_state_blocked(live_state)) return std::nullopt;
  if (last_event_at && now - *last_event_at <= 3.0) return "listening";
  if (now - last_event_at.value_or(interval_start) >= 30.0) return "waiting";
  return std::nullopt;
}

std::string_view live_dialog_placeholder(const LiveDialogFacts& facts) {
  if (facts.stop_outcome && !facts.recording) return kLiveStoppedText;
  if (facts.session_lost) return kLiveSignInText;
  if (facts.live_state == "sealed") return kLiveSealedText;
  if (facts.live_state == "upgrade_required") return kLiveUpgradeText;
  if (facts.live_state == "unavailable") {
    return "Live captions are unavailable. Your full audio will still be transcribed after you stop.";
  }
  if (facts.capture_interrupted) return kLiveMicrophoneInterruptedText;
  if (facts.live_state == "reconnecting") return kLiveReconnectingText;
  if (facts.live_state == "connecting") return kLiveConnectingText;
  return kLiveListeningText;
}

std::string_view live_dialog_status(const LiveDialogFacts& facts) {
  if (facts.session_lost) return kLiveSignInText;
  if (facts.stop_outcome) {
    const std::string& outcome = *facts.stop_outcome;
    if (outcome == "recovery") return kLiveKeptRecordingText;
    if (outcome == "processing") {
      return "Transcribing the captured audio · Elvarin is creating the higher-accuracy final transcript and notes.";
    }
    if (outcome == "stopping") return "Finalizing the captured audio…";
    if (outcome == "empty") return "Nothing was captured.";
    if (outcome == "failed") return "Transcription could not be completed.";
    if (outcome == "finished") return "Transcript and notes are ready.";
    return kLiveStoppedText;
  }
  if (facts.live_state == "sealed") return kLiveSealedText;
  if (facts.live_state == "upgrade_required") return kLiveUpgradeText;
  if (facts.live_state == "unavailable") {
    return "Live captions unavailable · the audio is safe and the higher-accuracy post-stop transcript will still run.";
  }
  if (facts.capture_interrupted) return kLiveMicrophoneInterruptedText;
  if (facts.live_state == "reconnecting") return kLiveReconnectingText;
  if (facts.recording) {
    return "LIVE · provisional — updates as people speak. After Stop, Elvarin replaces this with the "
           "higher-accuracy final transcript.";
  }
  return kLiveStoppedText;
}

std::string live_offset_stamp(double seconds) {
  // nearbyint under the default rounding mode takes halves to the even neighbour.
  const auto whole = static_cast<std::int64_t>(std::nearbyint(non_negative(seconds)));
  const std::int64_t hours = whole / 3600;
  const std::int64_t minutes = (whole / 60) % 60;
  const std::int64_t secs = whole % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, secs);
  return fmt::format("{}:{:02}", minutes, secs);
}

std::string twelve_hour_time(int hour, int minute) {
  const int shown = hour % 12 == 0 ? 12 : hour % 12;
  return fmt::format("{}:{:02} {}", shown, minute, hour < 12 ? "AM" : "PM");
}

std::string format_live_turn(const core::Segment& segment, const std::optional<LiveCaptureStart>& capture_start,
                             const LiveTimeFormatter& format_time) {
  const std::string text = trimmed(segment.text);
  if (text.empty()) return {};
  std::string speaker = trimmed(segment.speaker);
  if (speaker.empty()) speaker = "Speaker";
  const std::string stamp =
      capture_start ? wall_clock_stamp(*capture_start, segment.start, format_time) : live_offset_stamp(segment.start);
  return "[" + stamp + "] " + speaker + "\n" + text;
}

std::string format_live_transcript(const std::vector<core::Segment>& segments,
                                   const std::optional<LiveCaptureStart>& capture_start,
                                   const LiveTimeFormatter& format_time) {
  std::string out;
  for (const core::Segment& segment : segments) {
    const std::string block = format_live_turn(segment, capture_start, format_time);
    if (block.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += block;
  }
  return out;
}

}  // namespace elvarin::window_logic
