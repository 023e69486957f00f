// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "protection_logic/recovery_ui_copy.h"

#include <array>
#include <string>

#include "core/error.h"

namespace elvarin::protection {
namespace {

// Holds the recovery screens' wording in one compile-time table and finds a text by a linear scan
// over its keys. recovery_ui_copy() gives out the whole table, while recovery_ui_text() returns a
// view of a single entry; both point at static storage, so callers may keep the results. The
// stated array size has to change along with the entries: with too many the code does not compile,
// and with too few the table ends in value-initialized entries.
constexpr std::array<core::CopyEntry, 24> kRecoveryUiCopy{{
    {"paste.heading", "Paste your 12 words"},
    {"paste.action", "Paste words"},
    {"paste.enter_below", "Or type them below"},
    {"paste.filled", "Recovery words pasted. Check them, then restore."},
    {"paste.filled_announcement", "Recovery words pasted"},
    {"paste.empty", "There's no text to paste. Copy your 12 recovery words, then try again."},
    {"paste.too_long", "That paste is too long to be recovery words."},
    {"paste.clear", "Clear copied words"},
    {"paste.cleared", "Cleared from the clipboard on this PC."},
    {"paste.clipboard_changed", "The clipboard changed, so nothing was cleared."},
    {"paste.clear_not_confirmed",
     "Elvarin couldn't confirm the clipboard was cleared. Copy something else to replace your recovery words."},
    {"summary.checking", "Checking recovery key\u2026"},
    {"summary.current", "Recovery key is current"},
    {"summary.another_device_holds_key", "Key held on another device"},
    {"summary.paired_device_only", "Notes available on this device"},
    {"summary.no_custody_on_this_device", "No recovery key on this device"},
    {"summary.pending", "Recovery setup unfinished"},
    {"summary.setup_in_progress", "Recovery setup unfinished"},
    {"summary.stale", "Saved words need updating"},
    {"summary.unknown", "Recovery key not confirmed"},
    {"summary.not_available_for_this_account", "Recovery key not available yet"},
    {"section.words", "Your recovery words"},
    {"section.key", "Key"},
    {"section.devices", "Devices"},
}};

}  // namespace

std::span<const core::CopyEntry> recovery_ui_copy() noexcept { return kRecoveryUiCopy; }

std::string_view recovery_ui_text(std::string_view key) {
  for (const core::CopyEntry& entry : kRecoveryUiCopy) {
    // The match is exact, including letter case, and the first hit wins, so a repeated key would
    // hide the later entry.
    if (entry.key == key) return entry.text;
  }
  throw core::KeyError(std::string(key));
}

}  // namespace elvarin::protection
