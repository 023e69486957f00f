// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "api/sealed_content/sealed_content_errors.h"
#include "core/error.h"

namespace elvarin::api {

// A sealed route's answer decoded by the bounded strict reader and read
// into its wire record; anything else is MalformedSealedResponse
// "The server returned a malformed {label}." (the decoder's message is not kept).
template <class Record>
Record decode_sealed_answer(const Response& answer, std::string_view label) {
  const std::string malformed = "The server returned a malformed " + std::string(label) + ".";
  core::json::Value body;
  try {
    body = ElvarinClient::json(answer);
  } catch (const core::Error&) {
    throw MalformedSealedResponse(malformed);
  }
  if (!body.is_object()) throw MalformedSealedResponse(malformed);
  try {
    return Record::from_dict(body);
  } catch (const core::Error&) {
    throw MalformedSealedResponse(malformed);
  }
}

}  // namespace elvarin::api
