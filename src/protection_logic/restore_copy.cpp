// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "protection_logic/restore_copy.h"

#include <array>
#include <chrono>
#include <cmath>

#include "core/copy/copy.h"
#include "sealing/custody_journal.h"

namespace elvarin::protection {
namespace {

using custody::RestorationRefusal;
using custody::RestorationState;

// Decides which wording a restore outcome gets and turns it into finished text.
// restore_copy_choice() picks a pair of keys, and resolve_status() looks up both, first in this
// table and then in the shared copy, filling in the restored date where the text is a template.
// is_terminal_outcome() answers separately whether more words can still help. The functions keep
// no state between calls.
constexpr std::array<core::CopyEntry, 8> kBlockingCopy{{
    {"restoration.blocking.title", "Restore access on this PC"},
    {"restoration.blocking.body",
     "This account's notes are sealed with a key this PC does not have. Enter your recovery words to restore "
     "access."},
    {"restoration.blocking.retry", "Try again"},
    {"restoration.blocking.sign_out", "Sign out and erase this PC's local copy"},
    {"restoration.finishing.title", "Key restored \u2014 finishing secure sync"},
    {"restoration.finishing.body", "Your notes are being brought back. This finishes on its own."},
    {"restoration.blocking.reconciling.title", "Confirming the restored key"},
    {"restoration.blocking.reconciling.body",
     "Elvarin is checking this PC's key against your account. No action is needed."},
}};

constexpr std::string_view kRestoredBody = "restoration.restored.body";

// Returns nothing on a miss instead of throwing, so resolve() can go on to the shared copy while
// restore_blocking_text() turns the same miss into a KeyError.
std::optional<std::string_view> blocking_text(std::string_view key) {
  for (const core::CopyEntry& entry : kBlockingCopy) {
    if (entry.key == key) return entry.text;
  }
  return std::nullopt;
}

std::string resolve(std::string_view key, std::string_view restored_on) {
  // The screen's own texts leave here before the template check, so a placeholder put into that
  // table would be shown as written.
  if (const auto own = blocking_text(key)) return std::string(*own);
  const std::string_view text = core::copy_for(key);
  if (!core::TEMPLATED_KEYS.contains(key)) return std::string(text);
  if (key != kRestoredBody) {
    throw core::MissingCopyFieldError::with_message(std::string(key),
                                                    std::string(key) + " is not a field this screen can fill");
  }
  return core::format_copy(key, {{"restored_on", std::string(restored_on)}});
}

}  // namespace

std::span<const core::CopyEntry> restore_blocking_copy() noexcept { return kBlockingCopy; }

std::string_view restore_blocking_text(std::string_view key) {
  if (const auto text = blocking_text(key)) return *text;
  throw core::KeyError(std::string(key));
}

bool is_terminal_outcome(const custody::RestorationOutcome& outcome) noexcept {
  switch (outcome.state()) {
    case RestorationState::NOT_AVAILABLE:
    case RestorationState::BLOCKED_AMBIGUOUS:
    case RestorationState::ELIGIBLE_PAIRING:
    case RestorationState::ERASED_SUBJECT:
    case RestorationState::REVOKED:
      return true;
    // Leaving the switch is not yet a no: a state not listed above can still be terminal through
    // its refusal or the number of tries left.
    default:
      break;
  }
  if (const auto refusal = outcome.refusal()) {
    switch (*refusal) {
      case RestorationRefusal::ATTEMPTS_EXHAUSTED:
      case RestorationRefusal::KEY_NOT_REGISTERED:
      case RestorationRefusal::NO_RECOVERY_BLOB:
      case RestorationRefusal::UNSUPPORTED_VERSION:
      case RestorationRefusal::WRONG_ACCOUNT:
        return true;
      default:
        break;
    }
  }
  return outcome.attempts_remaining() == 0;
}

std::optional<custody::CopyKeys> restore_copy_choice(const custody::RestorationOutcome& outcome,
                                                     custody::RestorePath path, bool blocking, bool reconciling) {
  // On a blocking screen a restored key is painted as still finishing, whatever the path or the
  // reconciling flag says.
  if (blocking && outcome.state() == RestorationState::RESTORED) {
    return custody::CopyKeys{"restoration.finishing.title", "restoration.finishing.body"};
  }
  // Needs all three conditions. An unconfirmed outcome without a running blocking retry gets the
  // ordinary pair from copy_keys_for().
  if (blocking && reconciling && outcome.state() == RestorationState::NOT_YET_CONFIRMED) {
    return custody::CopyKeys{"restoration.blocking.reconciling.title", "restoration.blocking.reconciling.body"};
  }
  return custody::copy_keys_for(outcome, path);
}

StatusTexts resolve_status(const custody::CopyKeys& keys, std::string_view restored_on) {
  std::string title = resolve(keys.title, restored_on);
  std::string body = resolve(keys.body, restored_on);
  return {std::move(title), std::move(body)};
}

std::string format_restored_on(double seconds_since_epoch) {
  // NaN and the infinities become 0, the epoch, because they cannot be cast to an integer. floor()
  // rounds towards the past before 1970 too: -0.5 becomes -1, where a plain cast would give 0.
  const double whole = std::isfinite(seconds_since_epoch) ? std::floor(seconds_since_epoch) : 0.0;
  return sealing::format_occurred_at(sealing::UtcInstant(std::chrono::seconds(static_cast<std::int64_t>(whole))));
}

}  // namespace elvarin::protection
