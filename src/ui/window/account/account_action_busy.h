// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <functional>
#include <initializer_list>

namespace elvarin::ui {

// One owner's count of mutation-queue jobs in flight (the window, the
// History view, the settings view each keep one around their serial jobs).
using MutationJobCount = std::function<int()>;

// True when any owner given reports a positive count; an absent owner or
// counter counts as zero. The account-boundary busy test asks this.
bool ui_mutation_in_flight(std::initializer_list<MutationJobCount> owners);

}  // namespace elvarin::ui
