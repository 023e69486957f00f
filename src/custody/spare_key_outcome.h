// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>
#include <vector>

namespace elvarin::custody {

enum class SpareKeyState {
  ABSENT,           // "absent": no operator copy
  ACTIVE,           // "active": a copy of this device's recovery revision and blob
  STALE,            // "stale": a copy for an older revision or key, or a rotation obligation
  UNCONFIRMED,      // "unconfirmed": a request may be in flight or could not be confirmed
  UNCHECKABLE,      // "uncheckable": the state could not be read
  ORG_MANAGED,      // "org_managed": an organisation holds or governs the copy
  STEP_UP,          // "step_up": the server wants a fresh sign-in
  UPDATE_REQUIRED,  // "update_required": this build cannot trust the authority
};

enum class SpareKeyAction {
  ON,       // "spare_key_on": turn_on
  OFF,      // "spare_key_off": turn_off
  REFRESH,  // "spare_key_refresh": refresh
  RETRY,    // "spare_key_retry": retry
};

std::string_view to_token(SpareKeyState state) noexcept;
std::string_view to_token(SpareKeyAction action) noexcept;
std::ostream& operator<<(std::ostream& out, SpareKeyState state);
std::ostream& operator<<(std::ostream& out, SpareKeyAction action);

// The closed answer of every spare-key operation: only fixed copy keys,
// never a body, key, identifier or server text.
struct SpareKeyOutcome {
  SpareKeyState state = SpareKeyState::UNCHECKABLE;
  std::vector<SpareKeyAction> actions;  // in the order offered
  std::string_view copy_key;
  std::optional<std::string_view> detail_copy_key;
  // The slot generation the next request must expect.
  std::optional<std::int64_t> generation;
  // True only for a fresh confirmation of turn-on.
  bool receipt = false;

  friend bool operator==(const SpareKeyOutcome&, const SpareKeyOutcome&) = default;
};

std::ostream& operator<<(std::ostream& out, const SpareKeyOutcome& outcome);

// The fixed outcomes.
SpareKeyOutcome absent_outcome(std::optional<std::int64_t> generation, bool offer_on);
SpareKeyOutcome uncheckable_outcome();
SpareKeyOutcome unconfirmed_outcome();
// Unconfirmed with spare_key_refresh as its only action.
SpareKeyOutcome unconfirmed_refresh_outcome();
SpareKeyOutcome org_managed_outcome();
SpareKeyOutcome step_up_outcome();
SpareKeyOutcome update_required_outcome();

// The copy key of the button that runs `action` from `outcome`.
std::string_view action_copy_key(const SpareKeyOutcome& outcome, SpareKeyAction action) noexcept;

}  // namespace elvarin::custody
