// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "custody/custody_presentation.h"

namespace elvarin::protection {

// The one-line headline, icon and card tone the custody status screen shows
// above its body. Reads nothing secret and no account data.
struct StatusSummary {
  std::string headline;
  std::string icon;  // a name of the UI kit's icon set
  std::string tone;  // neutral, success, warning or question

  friend bool operator==(const StatusSummary&, const StatusSummary&) = default;
};

// Pure and uncached; any thread. A state without a treatment or a missing
// wording key raises, so the painter keeps its previous texts.
StatusSummary describe(const custody::CustodyPresentation& presentation);

}  // namespace elvarin::protection
