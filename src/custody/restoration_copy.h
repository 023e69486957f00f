// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <iosfwd>
#include <optional>
#include <string_view>

#include "custody/custody_presentation.h"
#include "custody/restoration_vocabulary.h"

namespace elvarin::custody {

// The copy keys the restore screen paints for one terminal outcome. Keys
// only: no account, device, count or error text, and a wrong phrase reads
// exactly like a phrase of another account, so an answer never confirms a
// guess. Pure; any thread.

// The entry point that produced the outcome: the screen-open dispatch or a
// words submission. They differ only for restored.
enum class RestorePath {
  OPEN,    // "open"
  SUBMIT,  // "submit"
};

std::string_view to_token(RestorePath path) noexcept;
// core::ValueError "invalid restore path" for anything but the two tokens.
RestorePath restore_path_from_token(std::string_view token);
std::ostream& operator<<(std::ostream& out, RestorePath path);

// The class stem of a refusal ("restoration.refused.<class>").
std::string_view refusal_class_stem(RestorationRefusal refusal);

// None for the words screen's resting state and for restored on open. A
// words-class refusal with no attempts left paints the attempts class; an
// absent count is not exhaustion. A value outside the enumerations is
// core::KeyError.
std::optional<CopyKeys> copy_keys_for(const RestorationOutcome& outcome, RestorePath path);
std::optional<CopyKeys> copy_keys_for(const RestorationOutcome& outcome, std::string_view path);

}  // namespace elvarin::custody
