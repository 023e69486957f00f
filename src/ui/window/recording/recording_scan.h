// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "audio/capture/audio_capturer.h"
#include "ui_kit/capture_check.h"

namespace elvarin::ui {

inline constexpr std::string_view kTooShortToTranscribe =
    "This meeting was too short to transcribe. Try again and speak for at least a few seconds.";
inline constexpr std::string_view kNoSpeechDetected =
    "No speech was detected in this meeting. Check that your microphone isn't muted, then try again.";

// The stop-time scan: a text only for audio proven too short (< 1.5 s) or
// silent (every sample below 0.0005); none whenever anything is in doubt
// (inconsistent lengths, unreadable or non-finite samples, a read that
// fails), so doubt processes and never erases. Reads 1 s blocks, holds one
// copy at a time and zeroes it, and stops at the first block proving audio.
// Runs on the check's thread.
std::optional<std::string> empty_capture_reason(const CaptureViews& views) noexcept;

// The taken buffers of a Stop as the check reads them.
class CapturedCheckAudio final : public CaptureCheckAudio {
 public:
  explicit CapturedCheckAudio(audio::CapturedAudio audio) : audio_(std::move(audio)) {}
  std::shared_ptr<const CaptureChannel> mic() const override;
  std::shared_ptr<const CaptureChannel> loopback() const override;
  const audio::CapturedAudio& audio() const noexcept { return audio_; }

 private:
  audio::CapturedAudio audio_;
};

// The error's type and text, then each cause's, one per line: the details
// behind an error card's disclosure.
std::string failure_trace(const std::exception_ptr& failure);

// A failed seal's diagnostics: one line per storage failure (channel · step
// · class · errno/winerror · detail), a blank line, then the trace; the
// trace alone when the error carries no failure that can be written.
std::string seal_failure_details(const std::exception_ptr& failure);

}  // namespace elvarin::ui
