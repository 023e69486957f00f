// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/meeting_edits/meeting_edits_eligibility.h"

#include "sealing/account_mode_latch.h"

namespace elvarin::ui {
namespace {

std::string_view trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

NotesEligibility not_eligible(std::string_view text) { return {false, std::string(text)}; }

}  // namespace

bool same_account(std::string_view a, std::string_view b) {
  if (a == b) return true;
  try {
    return sealing::canonical_account_id(trim(a)) == sealing::canonical_account_id(trim(b));
  } catch (...) {
    return false;
  }
}

NotesEligibility notes_generation_eligibility(const NotesEligibilityFacts& facts) {
  if (facts.read_failed) return not_eligible(kNotesUnconfirmedText);
  const bool account_known = facts.account_id && !trim(*facts.account_id).empty();
  if (!account_known || !facts.reported_id || !same_account(*facts.reported_id, *facts.account_id) ||
      !facts.read_settled) {
    return not_eligible(kNotesUnconfirmedText);
  }
  if (facts.mode != sealing::ContentMode::PLAINTEXT) return not_eligible(kNotesProtectedText);
  const sealing::AuthoritySnapshot& snapshot = facts.snapshot;
  if (snapshot.authority != sealing::FieldAuthority::PLAINTEXT_AFFIRMED ||
      snapshot.credential_boundary != facts.credential_boundary || !snapshot.account_id ||
      !same_account(*snapshot.account_id, *facts.account_id)) {
    return not_eligible(kNotesUnconfirmedText);
  }
  return {true, {}};
}

}  // namespace elvarin::ui
