// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/window/account/account_action_busy.h"

namespace elvarin::ui {

bool ui_mutation_in_flight(std::initializer_list<MutationJobCount> owners) {
  for (const MutationJobCount& count : owners) {
    if (count && count() > 0) return true;
  }
  return false;
}

}  // namespace elvarin::ui
