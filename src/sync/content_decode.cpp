// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/content_decode.h"

#include <string>
#include <string_view>
#include <variant>

#include "api/sealed_content/sealed_content_errors.h"
#include "core/json/json.h"

namespace elvarin::sync {
namespace {

// Opened content is bounded by the sealed read itself; this only guards the decoder.
constexpr long long kMaxOpenedBytes = 256LL * 1024 * 1024;

template <class Record>
Record decoded(const api::SealedRead& read, std::string_view obj) {
  if (const auto* record = std::get_if<Record>(&read.content); record != nullptr && read.representation != "sealed") {
    return *record;
  }
  const std::string undecodable = "The server returned a sealed " + std::string(obj) + " this client cannot decode.";
  core::json::Value body;
  try {
    const std::string_view bytes =
        read.plaintext ? std::string_view(reinterpret_cast<const char*>(read.plaintext->data()), read.plaintext->size())
                       : std::string_view();
    body = core::json::parse_strict(bytes, kMaxOpenedBytes);
  } catch (const core::Error&) {
    throw api::MalformedSealedResponse(undecodable);
  }
  if (!body.is_object())
    throw api::MalformedSealedResponse("A sealed " + std::string(obj) + " must open to a JSON object.");
  try {
    return Record::from_dict(body);
  } catch (const core::Error&) {
    throw api::MalformedSealedResponse(undecodable);
  }
}

}  // namespace

api::RemoteTranscript decoded_transcript(const api::SealedRead& read) {
  return decoded<api::RemoteTranscript>(read, "transcript");
}

api::NotesEnvelope decoded_notes(const api::SealedRead& read) { return decoded<api::NotesEnvelope>(read, "notes"); }

}  // namespace elvarin::sync
