// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/restoration_copy.h"

#include <ostream>

#include "core/error.h"

namespace elvarin::custody {
namespace {

using Refusal = RestorationRefusal;
using State = RestorationState;

// Named because two functions use it: refusal_class_stem returns it, and copy_keys_for compares
// against it to spot a refusal about the words.
constexpr std::string_view kWordsStem = "restoration.refused.words";
constexpr std::string_view kAttemptsStem = "restoration.refused.attempts";
constexpr std::string_view kFailedStem = "restoration.failed";

}  // namespace

std::string_view to_token(RestorePath path) noexcept {
  switch (path) {
    case RestorePath::OPEN:
      return "open";
    case RestorePath::SUBMIT:
      return "submit";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer;
  // copy_keys_for relies on this empty token to reject such a path.
  return "";
}

// The match is exact and case-sensitive: "open" gives OPEN, while "Open" or an empty token throws.
RestorePath restore_path_from_token(std::string_view token) {
  if (token == "open") return RestorePath::OPEN;
  if (token == "submit") return RestorePath::SUBMIT;
  throw core::ValueError("invalid restore path");
}

std::ostream& operator<<(std::ostream& out, RestorePath path) { return out << to_token(path); }

// Every sentence of a class's body is true for every code in it.
std::string_view refusal_class_stem(RestorationRefusal refusal) {
  // There is no default label, so a value matching no case leaves the switch and reaches the
  // KeyError below. The returned views point at string literals and stay valid for the life of the
  // program.
  switch (refusal) {
    case Refusal::WRONG_PHRASE:
    case Refusal::WRONG_ACCOUNT:
      return kWordsStem;
    case Refusal::ATTEMPTS_EXHAUSTED:
      return kAttemptsStem;
    case Refusal::KEY_NOT_REGISTERED:
    case Refusal::NO_RECOVERY_BLOB:
      return "restoration.refused.no_key";
    case Refusal::UNSUPPORTED_VERSION:
      return "restoration.refused.unsupported";
    case Refusal::STALE_BLOB:
    case Refusal::KEY_MISMATCH:
    case Refusal::BOUNDARY_CHANGED:
    case Refusal::VAULT_LOCKED:
    case Refusal::VAULT_UNAVAILABLE:
    case Refusal::STORAGE_FAILURE:
    case Refusal::OFFLINE:
    case Refusal::SIGN_IN_NEEDED:
    case Refusal::SERVER_UNAVAILABLE:
    case Refusal::RESPONSE_UNREADABLE:
      return "restoration.refused.unavailable";
    case Refusal::LOCAL_CUSTODY_PRESENT:
      return "restoration.refused.already";
  }
  throw core::KeyError("unknown restoration refusal");
}

std::optional<CopyKeys> copy_keys_for(const RestorationOutcome& outcome, RestorePath path) {
  // Checked before the state, so a bad path throws even for states whose copy does not depend on
  // it.
  if (to_token(path).empty()) throw core::ValueError("invalid restore path");
  switch (outcome.state()) {
    case State::ELIGIBLE_WORDS:
      return std::nullopt;
    // On open the status surface shows the record's own confirmation date.
    case State::RESTORED:
      if (path == RestorePath::OPEN) return std::nullopt;
      return CopyKeys::of_stem("restoration.restored");
    case State::REFUSED: {
      // Not constructible, but handled rather than failing on the GUI thread.
      if (!outcome.refusal()) return CopyKeys::of_stem(kFailedStem);
      // The dereference relies on the empty-refusal return just above.
      std::string_view stem = refusal_class_stem(*outcome.refusal());
      // The fifth wrong phrase must not invite another try.
      if (stem == kWordsStem && outcome.attempts_remaining() && *outcome.attempts_remaining() <= 0) {
        // With WRONG_PHRASE and 0 attempts left, the words stem becomes the attempts stem; with 1
        // left, or no count at all, it stays. WRONG_ACCOUNT shares the words stem, so it is
        // switched the same way.
        stem = kAttemptsStem;
      }
      return CopyKeys::of_stem(stem);
    }
    case State::IDLE:
    case State::ERASED_SUBJECT:
    case State::REVOKED:
      return CopyKeys::of_stem(kFailedStem);
    case State::BLOCKED_AMBIGUOUS:
      // Title and body sit under different prefixes here, so both keys are spelled out instead of
      // coming from one stem.
      return CopyKeys{"custody.presentation.unknown.title", "custody.presentation.unknown.not_reconfirmed.body"};
    case State::NOT_AVAILABLE:
      return CopyKeys::of_stem("custody.presentation.not_available_for_this_account");
    case State::ELIGIBLE_PAIRING:
      return CopyKeys::of_stem("restoration.no_custody");
    case State::IN_PROGRESS:
      return CopyKeys::of_stem("restoration.restoring");
    case State::NOT_YET_CONFIRMED:
      return CopyKeys::of_stem("restoration.not_confirmed");
  }
  throw core::KeyError("unknown restoration state");
}

// The token is converted first, so an unknown one throws ValueError before the outcome is looked
// at.
std::optional<CopyKeys> copy_keys_for(const RestorationOutcome& outcome, std::string_view path) {
  return copy_keys_for(outcome, restore_path_from_token(path));
}

}  // namespace elvarin::custody
