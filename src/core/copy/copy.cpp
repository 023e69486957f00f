// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "core/copy/copy.h"

#include "core/copy/copy_template.h"

namespace elvarin::core {

// Finds wording by key and turns a failed lookup into an exception; format_copy looks up first, so
// an unknown key is reported before any field problem.
std::string_view copy_for(std::string_view key) {
  const std::string_view* text = SEALED_COPY.find(key);
  if (text == nullptr) throw UnknownCopyKeyError(std::string(key));
  return *text;
}

std::string format_copy(std::string_view key, const CopyFields& fields) {
  return fill_copy_template(key, copy_for(key), fields);
}

}  // namespace elvarin::core
