// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace elvarin::ui {

inline constexpr std::string_view kGenericProcessingFailure = "We couldn't finish processing this meeting.";
inline constexpr std::string_view kNoSpeechFailure =
    "Elvarin couldn't hear speech in this audio. Check the selected microphone and its input level, then retry the "
    "encrypted audio.";
inline constexpr std::string_view kSessionFailure =
    "Your session needs attention. Sign in again, then retry the meeting.";
inline constexpr std::string_view kConnectionFailure =
    "Elvarin couldn't reach the service. Check your connection and try again.";

// Two failures with equal signatures count as the same failure for
// recovery offers: the error's type and its HTTP status, when it has one.
struct FailureSignature {
  std::string type;
  std::optional<int> status;

  friend bool operator==(const FailureSignature&, const FailureSignature&) = default;
  friend auto operator<=>(const FailureSignature&, const FailureSignature&) = default;
};

// The one sentence a person sees for a failed pipeline run. May be called
// on any thread, without the toolkit.
std::string friendly_error(const std::exception& failure);
FailureSignature failure_signature_of(const std::exception& failure);
// "Type: text" for the error card's details disclosure (never a log).
std::string failure_details(const std::exception& failure);

}  // namespace elvarin::ui
