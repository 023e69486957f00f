// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/copy/copy_table.h"
#include "custody/custody_presentation.h"
#include "custody/restoration_copy.h"
#include "custody/restoration_vocabulary.h"

namespace elvarin::protection {

// The restore screen's rules that need no widget: its own wording (looked up
// before the shared copy table), which outcomes end the words road, which
// pair an outcome paints and how a pair becomes two texts. Pure; any thread.

std::span<const core::CopyEntry> restore_blocking_copy() noexcept;
// One text of that wording; core::KeyError (message: the key) otherwise.
std::string_view restore_blocking_text(std::string_view key);

// The outcome leaves nothing for more words to do: a closed state, a closed
// refusal or no tries left.
bool is_terminal_outcome(const custody::RestorationOutcome& outcome) noexcept;

// The pair painted for a settled outcome. `reconciling` is a blocking Retry
// that is re-checking an unconfirmed install. None clears the status.
std::optional<custody::CopyKeys> restore_copy_choice(const custody::RestorationOutcome& outcome,
                                                     custody::RestorePath path, bool blocking, bool reconciling);

struct StatusTexts {
  std::string title;
  std::string body;
  friend bool operator==(const StatusTexts&, const StatusTexts&) = default;
};

// Both texts of a pair, the screen's own wording first. The one templated
// body it can fill is the restored body, with `restored_on`; any other
// templated key is core::MissingCopyFieldError ("<key> is not a field this
// screen can fill"); an unknown key is core::UnknownCopyKeyError. Nothing is
// returned unless both texts were found.
StatusTexts resolve_status(const custody::CopyKeys& keys, std::string_view restored_on);

// "YYYY-MM-DD HH:MM UTC" for seconds since the Unix epoch.
std::string format_restored_on(double seconds_since_epoch);

}  // namespace elvarin::protection
