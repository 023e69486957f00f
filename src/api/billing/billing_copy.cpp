// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/billing/billing_copy.h"

#include <string>

#include "core/error.h"

namespace elvarin::api {

std::string_view billing_copy(std::string_view key) {
  for (const auto& [name, text] : BILLING_COPY) {
    if (name == key) return text;
  }
  throw core::KeyError("Unknown billing copy key.");
}

}  // namespace elvarin::api
