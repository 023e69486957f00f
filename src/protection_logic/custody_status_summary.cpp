// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "protection_logic/custody_status_summary.h"

#include <string>
#include <string_view>

#include "core/copy/copy.h"
#include "core/error.h"
#include "protection_logic/recovery_ui_copy.h"

namespace elvarin::protection {
namespace {

using custody::PresentationState;

// Turns a custody presentation into the headline, icon name and tone of a status summary.
// describe() reads the state once, takes icon and tone from treatment_for(), then picks the
// headline from one of two wording sources depending on that state. The views in this struct point
// at string literals, so they stay valid until describe() copies them into the returned strings.
struct Treatment {
  std::string_view icon;
  std::string_view tone;
};

Treatment treatment_for(PresentationState state) {
  switch (state) {
    case PresentationState::CHECKING:
      return {"arrow_clockwise", "neutral"};
    case PresentationState::CURRENT:
      return {"checkmark_circle", "success"};
    case PresentationState::ANOTHER_DEVICE_HOLDS_KEY:
    case PresentationState::NO_CUSTODY_ON_THIS_DEVICE:
      return {"key", "neutral"};
    case PresentationState::PAIRED_DEVICE_ONLY:
      return {"info", "neutral"};
    case PresentationState::PENDING:
    case PresentationState::SETUP_IN_PROGRESS:
    case PresentationState::STALE:
      return {"warning", "warning"};
    case PresentationState::UNKNOWN:
      return {"question_circle", "question"};
    case PresentationState::NOT_AVAILABLE_FOR_THIS_ACCOUNT:
      return {"lock_closed", "neutral"};
    case PresentationState::ROTATED_ON_ANOTHER_DEVICE:
    case PresentationState::ROTATED_NO_RECOVERY_COPY:
      return {"key", "warning"};
  }
  // Reached by a state without a case above. The switch has no default, so a compiler that warns
  // about unhandled enumerators can point out a newly added one.
  throw core::KeyError("custody presentation state");
}

}  // namespace

StatusSummary describe(const custody::CustodyPresentation& presentation) {
  const PresentationState state = presentation.state();
  const Treatment treatment = treatment_for(state);
  std::string headline;
  if (state == PresentationState::ROTATED_ON_ANOTHER_DEVICE || state == PresentationState::ROTATED_NO_RECOVERY_COPY) {
    // The rotated headline must name the change itself, so it is the
    // presentation's own title.
    headline = std::string(core::copy_for(presentation.copy_keys().title));
  } else {
    // The key is built from the state's token, so token and table entry must agree: a token
    // "stale" finds "summary.stale".
    headline = std::string(recovery_ui_text("summary." + std::string(custody::to_token(state))));
  }
  return StatusSummary{std::move(headline), std::string(treatment.icon), std::string(treatment.tone)};
}

}  // namespace elvarin::protection
