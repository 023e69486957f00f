// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api_errors/sealed_refusals.h"

#include <algorithm>

namespace elvarin::api {
namespace {

bool is_sealed_refusal_code(std::string_view text) {
  return std::find(SEALED_REFUSAL_CODES.begin(), SEALED_REFUSAL_CODES.end(), text) != SEALED_REFUSAL_CODES.end();
}

}  // namespace

std::optional<std::string> SealedContentRefusal::refusal_reason() const {
  if (is_sealed_refusal_code(code())) return code();
  for (const auto& [name, value] : extensions().items()) {
    if (value.is_string() && is_sealed_refusal_code(value.get_ref<const std::string&>())) {
      return value.get<std::string>();
    }
  }
  return std::nullopt;
}

SealedV2NotReadyError SealedV2NotReadyError::local() { return SealedV2NotReadyError(std::string(kRefusalCode), 409); }

}  // namespace elvarin::api
