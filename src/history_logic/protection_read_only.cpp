// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "history_logic/protection_read_only.h"

#include <cstdio>

namespace elvarin::history_logic {

bool protection_read_only(const ReadOnlyProvider& provider, const WarningLine& warn) {
  if (!provider) return false;
  try {
    return provider();
  } catch (...) {
    // The failure's text is not logged: it may name an account or a path.
    if (warn) {
      warn(kReadOnlyProviderWarning);
    } else {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(kReadOnlyProviderWarning.size()),
                   kReadOnlyProviderWarning.data());
    }
    return true;
  }
}

}  // namespace elvarin::history_logic
