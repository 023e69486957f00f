// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sealing_vocabulary/authority_snapshot.h"
#include "sealing_vocabulary/content_mode.h"

namespace elvarin::ui {

inline constexpr std::string_view kNotesProtectedText =
    "Generating or changing the style of encrypted notes isn't supported in this version.";
inline constexpr std::string_view kNotesUnconfirmedText =
    "Elvarin hasn't confirmed this account's protection status yet. Try again shortly.";

// What notes generation is gated on, read in one guarded step. `read_failed`
// when any read threw or the window had no client.
struct NotesEligibilityFacts {
  std::optional<std::string> account_id;   // the cache owner
  std::optional<std::string> reported_id;  // the content-mode provider's account, verbatim
  std::optional<sealing::ContentMode> mode;
  bool read_settled = false;
  std::uint64_t credential_boundary = 0;
  sealing::AuthoritySnapshot snapshot;
  bool read_failed = false;
};

struct NotesEligibility {
  bool eligible = false;
  std::string text;  // empty when eligible
};

// Equal as text, or equal in canonical form.
bool same_account(std::string_view a, std::string_view b);

// Eligible only on a confirmed plaintext account whose plaintext transport
// is affirmed for the credential boundary read in the same step.
NotesEligibility notes_generation_eligibility(const NotesEligibilityFacts& facts);

}  // namespace elvarin::ui
