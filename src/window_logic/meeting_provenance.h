// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "core/meeting.h"

namespace elvarin::window_logic {

// The meeting page's provenance label: the notes' "Generated with" lines,
// then one "Transcript by" line naming only the transcript's provider and
// model, joined by line breaks; empty when neither is known. Pure.
std::string meeting_provenance_text(const core::Meeting& meeting);

}  // namespace elvarin::window_logic
