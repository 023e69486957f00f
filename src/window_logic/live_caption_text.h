// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/transcript.h"

// The texts and decisions of the live caption preview, pill and dialog.
// Plain functions; any thread.
namespace elvarin::window_logic {

inline constexpr std::string_view kLiveReconnectingText =
    "Live captions reconnecting…  Your audio and full transcript are unaffected.";
inline constexpr std::string_view kLiveSignInText = "Your session expired. Stop transcribing, then sign in again.";
inline constexpr std::string_view kLiveSealedText =
    "Live captions aren't available right now. Your audio is saved on this device. After you stop, Elvarin will "
    "try to transcribe it.";
inline constexpr std::string_view kLiveUpgradeText =
    "Live captions need a newer version of Elvarin. Your audio is safe and will still be transcribed after you stop.";
inline constexpr std::string_view kLiveKeptRecordingText =
    "The authenticated durable prefix was kept for recovery. Recover it from the prompt the next time Elvarin "
    "launches.";
inline constexpr std::string_view kLiveMicrophoneInterruptedText =
    "Microphone access interrupted · choose Resume Transcribing to continue, or Stop to process the audio already "
    "captured.";
inline constexpr std::string_view kLiveUnavailablePreview =
    "Live captions are unavailable. Your full audio will still be transcribed.";
inline constexpr std::string_view kLiveConnectingText = "Connecting secure live captions…";
inline constexpr std::string_view kLiveListeningText = "Listening for speech…";
inline constexpr std::string_view kLiveHiddenText = "Live transcript hidden while account access is changing.";
inline constexpr std::string_view kLiveStoppedText = "Live transcription has stopped.";

// The states in which the activity pill is hidden and its timer stopped.
bool live_state_blocked(std::string_view state) noexcept;

// "listening" when the last caption event is at most 3 s old, "waiting"
// after 30 s or more without one (counted from `interval_start` when there
// was none), else none. None too when not recording or blocked.
std::optional<std::string_view> live_activity_pill_state(bool recording, std::string_view live_state,
                                                         std::optional<double> last_event_at, double interval_start,
                                                         double now);

// What the dialog's texts depend on.
struct LiveDialogFacts {
  std::optional<std::string> stop_outcome;  // "recovery", "processing", "stopping", "empty", "failed", "finished", ...
  bool recording = false;
  bool session_lost = false;
  bool capture_interrupted = false;
  std::string live_state = "idle";
};

// The editor's placeholder, shown while there is no text.
std::string_view live_dialog_placeholder(const LiveDialogFacts& facts);
// The status line above the text.
std::string_view live_dialog_status(const LiveDialogFacts& facts);

// A turn's offset into the recording as the final transcript stamps it:
// whole seconds rounded half to even, at least 0 (NaN counts as 0),
// "M:SS" below an hour and "H:MM:SS" from one hour on.
std::string live_offset_stamp(double seconds);

// When the capture began. A zoned start is a UTC instant shown in the
// local zone; a start without a zone is local wall-clock time, to which
// seconds are added as they are.
struct LiveCaptureStart {
  std::chrono::sys_seconds at;  // the instant, or the local reading taken as if UTC
  bool zoned = true;

  bool operator==(const LiveCaptureStart&) const = default;
};

// Renders a local hour (0-23) and minute in the locale's short time form.
using LiveTimeFormatter = std::function<std::string(int hour, int minute)>;

// "1:05 PM": the hour 1-12 unpadded, two-digit minutes, "AM" or "PM".
std::string twelve_hour_time(int hour, int minute);

// One turn's block of the dialog's text, "[" stamp "] " speaker, a line
// break and the trimmed text; empty when the text is blank.
std::string format_live_turn(const core::Segment& segment, const std::optional<LiveCaptureStart>& capture_start,
                             const LiveTimeFormatter& format_time = nullptr);

// The dialog's text: one block per segment with non-blank text, "[" stamp
// "] " speaker, a line break and the trimmed text; blocks separated by one
// empty line. The speaker is trimmed, "Speaker" when blank. With a capture
// start the stamp is the local time at minute resolution, rendered by
// `format_time` (twelve_hour_time when null); without, the offset stamp.
std::string format_live_transcript(const std::vector<core::Segment>& segments,
                                   const std::optional<LiveCaptureStart>& capture_start = std::nullopt,
                                   const LiveTimeFormatter& format_time = nullptr);

}  // namespace elvarin::window_logic
