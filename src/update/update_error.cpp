// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "update/update_error.h"

#include <string>

namespace elvarin::update {

// Builds the two update errors whose sentence names a resource; the word is inserted unchanged, so
// callers should pass a fixed one.
UpdateError unexpected_encoding(std::string_view resource) {
  return UpdateError("The update " + std::string(resource) + " used an unexpected content encoding.");
}

UpdateError exceeded_safe_size(std::string_view resource) {
  return UpdateError("The update " + std::string(resource) + " exceeded its safe size limit.");
}

}  // namespace elvarin::update
