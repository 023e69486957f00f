// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Bounded reads of a meeting's transcript or notes in the server's
// representation.
#include <utility>

#include "api/routes/content_routes.h"
#include "api/sealed_content/sealed_content_client.h"
#include "api/strict_json.h"
#include "api_errors/client_refusals.h"
#include "api_errors/sealed_refusals.h"
#include "api_errors/typed_refusal.h"

namespace elvarin::api {
namespace {

constexpr std::string_view kRepresentationConflict = "representation_conflict";

// The envelope version a sealed answer declares: the integer v of its
// context, 1 or 2. The server picks it; anything else is never guessed at.
std::int64_t envelope_version(const core::json::Value& envelope) {
  if (envelope.is_object()) {
    const auto ctx = envelope.find("ctx");
    if (ctx != envelope.end() && ctx->is_object()) {
      const auto v = ctx->find("v");
      if (v != ctx->end() && v->is_number_integer()) {
        const auto version = v->get<std::int64_t>();
        if (version == 1 || version == 2) return version;
      }
    }
  }
  throw crypto::EnvelopeError(crypto::EnvelopeFailure::UNSUPPORTED_VERSION);
}

template <class Record>
Record plaintext_record(const core::json::Value& body, const std::string& obj) {
  try {
    return Record::from_dict(body);
  } catch (const core::Error&) {
    throw MalformedSealedResponse("The server returned a malformed " + obj + " body.");
  }
}

}  // namespace

SealedRead SealedContentClient::read_transcript(std::string_view meeting_id, const SealedCustody* custody,
                                                const core::json::Value* trusted,
                                                std::optional<std::uint64_t> credential_boundary) {
  return read("transcript", meeting_id, custody, trusted, credential_boundary);
}

SealedRead SealedContentClient::read_notes(std::string_view meeting_id, const SealedCustody* custody,
                                           const core::json::Value* trusted,
                                           std::optional<std::uint64_t> credential_boundary) {
  return read("notes", meeting_id, custody, trusted, credential_boundary);
}

APIErrorPtr SealedContentClient::classify_read(const ElvarinAPIError& error, std::string_view path) {
  APIErrorPtr classified = classify_sealed_error(error, path);
  if (const auto* refusal = dynamic_cast<const SealedContentRefusal*>(classified.get());
      refusal != nullptr && refusal->refusal_reason() == kRepresentationConflict) {
    classified = std::make_unique<ContentSealedError>(typed_refusal<ContentSealedError>(*classified));
  }
  // A sealed refusal proves that sealing began; a latch refusal wins.
  if (dynamic_cast<const ContentSealedError*>(classified.get()) != nullptr) latch_.observe_content_sealed(account_id_);
  return classified;
}

SealedRead SealedContentClient::read(std::string_view obj_view, std::string_view meeting_id,
                                     const SealedCustody* custody, const core::json::Value* trusted,
                                     std::optional<std::uint64_t> credential_boundary) {
  const std::string obj(obj_view);
  const std::size_t ceiling = *sealed_read_max_bytes(obj);
  const std::string path = meeting_path(meeting_id) + "/" + obj;
  Response answer;
  try {
    // The ceiling is enforced on the declared length before the body is
    // buffered, and on the bytes received so far otherwise.
    answer = client_.streaming_request("GET", path, ceiling, {}, {}, credential_boundary);
  } catch (const ElvarinAPIError& error) {
    classify_read(error, path)->raise();
  }

  core::json::Value body;
  try {
    body = strict_json_value(answer.body, static_cast<long long>(ceiling));
  } catch (const core::Error&) {
    throw MalformedSealedResponse("The server returned a malformed " + obj + " read.");
  }
  // The raw text is not needed past this point.
  std::string().swap(answer.body);
  if (!body.is_object()) throw MalformedSealedResponse("A " + obj + " read must be a JSON object.");
  const auto representation = body.find("representation");
  if (representation == body.end() || !representation->is_string() ||
      (*representation != "plaintext" && *representation != "sealed")) {
    throw MalformedSealedResponse("A content read must carry a known representation.");
  }
  const std::string shown = representation->get<std::string>();
  // The read's one latch call, before anything is exposed.
  latch_.check_content(account_id_, *content_projection(obj), shown, "read");

  SealedRead result;
  result.representation = shown;
  if (shown == "plaintext") {
    if (obj == "transcript") {
      result.content = plaintext_record<RemoteTranscript>(body, obj);
    } else {
      result.content = plaintext_record<NotesEnvelope>(body, obj);
    }
    return result;
  }
  if (custody == nullptr || trusted == nullptr) {
    throw SealedDeclarationRefusal("A sealed read needs the caller's custody record, purpose and pinned context.");
  }
  SealedContentRead sealed;
  try {
    sealed = SealedContentRead::from_dict(body);
  } catch (const core::Error&) {
    throw MalformedSealedResponse("The server returned a malformed sealed " + obj + ".");
  }
  body = core::json::Value();
  const std::int64_t version = envelope_version(sealed.envelope);
  result.revision = sealed.revision;
  result.plaintext = crypto::open_envelope(sealed.envelope, custody->envelope, *trusted, std::nullopt, version);
  return result;
}

}  // namespace elvarin::api
