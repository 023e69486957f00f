// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

namespace elvarin::app {

inline constexpr std::string_view kBusyQuitTitle = "Quit Elvarin?";
inline constexpr std::string_view kBusyQuitRecordingTail =
    "Next time Elvarin opens, choose \"Recover interrupted transcription\" to recover the saved part. The tail after "
    "the last authenticated block is lost.";
inline constexpr std::string_view kTrayHintTitle = "Elvarin is still running";
inline constexpr std::string_view kTrayHintText =
    "Elvarin keeps running here to detect your calls. If Windows hid the icon, open Show hidden icons (^) and drag "
    "the Elvarin icon onto the taskbar to keep it visible.";
inline constexpr int kTrayHintMilliseconds = 8000;

// "Elvarin is busy because <reasons>." and, while recording, an empty line
// and the recovery sentence.
std::string busy_quit_text(std::string_view busy_reasons, bool recording);

// "Can't quit while <reasons>."
std::string busy_quit_toast(std::string_view busy_reasons);

}  // namespace elvarin::app
