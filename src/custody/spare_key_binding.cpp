// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "custody/spare_key_binding.h"

namespace elvarin::custody {

SpareKeyBindingChanged::SpareKeyBindingChanged() : core::Error(std::string(kSpareKeyBindingChanged)) {}

}  // namespace elvarin::custody
