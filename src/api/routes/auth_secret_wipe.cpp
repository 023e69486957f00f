// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/routes/auth_secret_wipe.h"

#include "security/zero_buffer.h"

namespace elvarin::api {

AuthSecretWipe::~AuthSecretWipe() {
  for (core::json::Value* value : values_) wipe_json_strings(*value);
  for (std::string* text : texts_) wipe_text(*text);
  for (core::json::Value& value : kept_) wipe_json_strings(value);
}

void wipe_text(std::string& text) noexcept { security::zero_buffer(text); }

void wipe_json_strings(core::json::Value& value) noexcept {
  if (value.is_string()) {
    wipe_text(value.get_ref<std::string&>());
  } else if (value.is_structured()) {
    for (auto& element : value) wipe_json_strings(element);
  }
}

}  // namespace elvarin::api
