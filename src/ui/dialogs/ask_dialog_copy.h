// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <string_view>

#include "core/copy/copy.h"
#include "ui_kit/widgets/text.h"

// Texts the Ask dialog's files share.
namespace elvarin::ui {

inline QString ask_text(std::string_view text) { return qt_text(text); }
inline QString ask_copy(std::string_view key) { return ask_text(core::copy_for(key)); }

inline constexpr const char* kAskReadFailure = "Ask couldn't read your meetings on this device. Try again.";

}  // namespace elvarin::ui
