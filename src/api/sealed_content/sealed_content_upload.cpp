// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Upload sessions and the commits that attach an uploaded envelope to a
// meeting.
#include <algorithm>
#include <utility>

#include "api/client_constants.h"
#include "api/request_helpers.h"
#include "api/routes/content_routes.h"
#include "api/sealed_content/sealed_content_client.h"
#include "api/sealed_content/sealed_content_decode.h"
#include "api/sealed_content/sealed_envelope_guard.h"
#include "api_errors/sealed_refusals.h"
#include "core/uuid7.h"

namespace elvarin::api {
namespace {

constexpr std::string_view kUploadExpired = "upload_expired";

void guard_declaration(const SealedDeclaration& declaration) {
  const std::optional<std::int64_t> cap = declared_total_byte_cap(declaration.purpose, declaration.obj);
  if (!cap) throw SealedDeclarationRefusal("Unsupported upload purpose and object pair.");
  if (declaration.total_bytes < 1) throw SealedDeclarationRefusal("declared_total_bytes must be at least one byte.");
  if (declaration.total_bytes > *cap)
    throw SealedDeclarationRefusal("declared_total_bytes exceeds its contract ceiling.");
}

void verify_session(const SealedUploadSession& session, const SealedDeclaration& declaration,
                    const std::string& upload_id) {
  if (session.upload_id != upload_id || session.purpose != declaration.purpose || session.obj != declaration.obj ||
      session.meeting_id != declaration.meeting_id || session.source_revision != declaration.source_revision ||
      session.declared_total_bytes != declaration.total_bytes) {
    throw SealedContentIntegrityError("The upload session does not match the declarations it was opened with.");
  }
}

std::string upload_path(const std::string& upload_id) {
  return std::string(CONTENT_UPLOADS_PATH) + "/" + path_segment(upload_id, "upload_id");
}

std::string_view commit_suffix(std::string_view obj) {
  return obj == "transcript" ? std::string_view("/transcript:sealed") : std::string_view("/notes:sealed");
}

bool is_upload_expiry(const SealedContentRefusal& refusal) { return refusal.refusal_reason() == kUploadExpired; }

}  // namespace

SealedUploadSession SealedContentClient::create_upload(const SealedDeclaration& declaration,
                                                       const std::string& upload_id,
                                                       std::optional<std::uint64_t> credential_boundary) {
  guard_declaration(declaration);
  SealedRequestOptions options;
  core::json::Value body = core::json::Value::object();
  body["purpose"] = declaration.purpose;
  body["obj"] = declaration.obj;
  body["meeting_id"] = declaration.meeting_id;
  body["source_revision"] = declaration.source_revision;
  body["declared_total_bytes"] = declaration.total_bytes;
  body["declared_sha256"] = declaration.sha256;
  options.json = std::move(body);
  options.headers = {{"Idempotency-Key", upload_id}};
  options.credential_boundary = credential_boundary;
  const Response answer = send("POST", std::string(CONTENT_UPLOADS_PATH), std::move(options));
  SealedUploadSession session = decode_sealed_answer<SealedUploadSession>(answer, "upload session");
  verify_session(session, declaration, upload_id);
  return session;
}

void SealedContentClient::put_chunks(const SealedUploadSession& session, const SealedPayload& payload,
                                     std::optional<std::uint64_t> credential_boundary) {
  if (session.status == "completed") return;
  // The plan comes from the session alone (verified against the payload).
  const auto total = static_cast<std::size_t>(session.declared_total_bytes);
  const auto chunk_size = static_cast<std::size_t>(session.chunk_size);
  const std::size_t count = (total + chunk_size - 1) / chunk_size;
  const std::string base = upload_path(session.upload_id) + std::string(kChunkPathMarker);
  for (std::size_t index = 0; index < count; ++index) {
    if (std::find(session.received_chunks.begin(), session.received_chunks.end(), static_cast<std::int64_t>(index)) !=
        session.received_chunks.end()) {
      continue;
    }
    SealedRequestOptions options;
    // The one copy an upload makes: the chunk handed to the transport.
    options.content = payload.copy(index * chunk_size, std::min(chunk_size, total - index * chunk_size));
    options.headers = {{"Content-Type", "application/octet-stream"}};
    options.credential_boundary = credential_boundary;
    options.attempts = DEFAULT_CHUNK_ATTEMPTS;
    const Response answer = send("PUT", base + std::to_string(index), std::move(options));
    if (answer.status != 204) throw MalformedSealedResponse("A chunk PUT must be acknowledged with 204.");
  }
}

SealedUploadCompletion SealedContentClient::complete_upload(const SealedUploadSession& session,
                                                            std::int64_t declared_total_bytes,
                                                            std::string_view declared_sha256,
                                                            std::optional<std::uint64_t> credential_boundary) {
  SealedRequestOptions options;
  options.json = core::json::Value::object();
  options.credential_boundary = credential_boundary;
  const Response answer = send("POST", upload_path(session.upload_id) + "/complete", std::move(options));
  SealedUploadCompletion completion = decode_sealed_answer<SealedUploadCompletion>(answer, "upload completion");
  if (completion.upload_id != session.upload_id || completion.purpose != session.purpose ||
      completion.byte_size != declared_total_bytes || completion.sha256 != declared_sha256) {
    throw SealedContentIntegrityError("The upload receipt does not match what this client uploaded.");
  }
  const bool sealed_write = session.purpose == "sealed_write";
  if (completion.upload_handle.has_value() != sealed_write ||
      completion.processing_input_id.has_value() == sealed_write) {
    throw MalformedSealedResponse("The upload receipt must carry exactly the purpose-appropriate reference.");
  }
  return completion;
}

SealedUploadCompletion SealedContentClient::upload_payload(std::string_view purpose, std::string_view obj,
                                                           std::string_view meeting_id, std::int64_t source_revision,
                                                           std::span<const std::byte> payload,
                                                           std::optional<std::uint64_t> credential_boundary) {
  check_write(obj);
  // A sealed write carries an envelope of this object, never the plaintext;
  // a payload outside its cap is left to the declaration guard.
  const std::optional<std::int64_t> cap = declared_total_byte_cap(purpose, obj);
  if (purpose == "sealed_write" && cap && !payload.empty() && payload.size() <= static_cast<std::size_t>(*cap)) {
    require_sealed_envelope(payload, static_cast<std::size_t>(*cap), obj, meeting_id, account_id_);
  }
  return upload_unchecked(purpose, obj, meeting_id, source_revision, SealedPayload(payload), credential_boundary);
}

SealedUploadCompletion SealedContentClient::upload_unchecked(std::string_view purpose, std::string_view obj,
                                                             std::string_view meeting_id, std::int64_t source_revision,
                                                             const SealedPayload& payload,
                                                             std::optional<std::uint64_t> credential_boundary) {
  const SealedDeclaration declaration =
      declare_payload(std::string(purpose), std::string(obj), std::string(meeting_id), source_revision, payload);
  // Captured once: it fences every request of this upload, so a sign-out
  // during a long upload refuses the rest instead of writing them elsewhere.
  const std::uint64_t boundary = credential_boundary.value_or(client_.credential_boundary());
  SealedUploadSession session = create_upload(declaration, core::uuid7(), boundary);
  try {
    put_chunks(session, payload, boundary);
  } catch (const SealedContentRefusal& refusal) {
    if (!is_upload_expiry(refusal)) throw;
    // Exactly one fresh session; a second expiry propagates.
    session = create_upload(declaration, core::uuid7(), boundary);
    put_chunks(session, payload, boundary);
  }
  return complete_upload(session, declaration.total_bytes, declaration.sha256, boundary);
}

SealedCommitResponse SealedContentClient::commit(std::string_view obj, std::string_view meeting_id,
                                                 std::string_view upload_handle, std::int64_t base_revision,
                                                 std::string_view write_id,
                                                 std::optional<std::uint64_t> credential_boundary) {
  SealedRequestOptions options;
  options.headers = sealed_write_headers(base_revision, write_id);
  core::json::Value body = core::json::Value::object();
  body["upload_handle"] = upload_handle;
  options.json = std::move(body);
  options.credential_boundary = credential_boundary;
  const Response answer = send("POST", meeting_path(meeting_id) + std::string(commit_suffix(obj)), std::move(options));
  return decode_sealed_answer<SealedCommitResponse>(answer, "commit receipt");
}

SealedCommitResponse SealedContentClient::commit_transcript(std::string_view meeting_id, std::string_view upload_handle,
                                                            std::int64_t base_revision, std::string_view write_id,
                                                            std::optional<std::uint64_t> credential_boundary) {
  check_write("transcript");
  return commit("transcript", meeting_id, upload_handle, base_revision, write_id, credential_boundary);
}

SealedCommitResponse SealedContentClient::commit_notes(std::string_view meeting_id, std::string_view upload_handle,
                                                       std::int64_t base_revision, std::string_view write_id,
                                                       std::optional<std::uint64_t> credential_boundary) {
  check_write("notes");
  return commit("notes", meeting_id, upload_handle, base_revision, write_id, credential_boundary);
}

SealedCommitResponse SealedContentClient::write_sealed_content(std::string_view obj, std::string_view meeting_id,
                                                               std::span<const std::byte> plaintext,
                                                               std::int64_t base_revision, const SealedCustody& custody,
                                                               std::string_view key_id,
                                                               std::optional<std::string> write_id) {
  if (obj != "transcript" && obj != "notes") {
    throw SealedDeclarationRefusal("Only transcript and notes are sealed commits.");
  }
  check_write(obj);
  // Fresh per (meeting, object kind): a transcript and a notes commit never
  // share one, or the second would be refused as a write-id conflict.
  const std::string wid = write_id ? std::move(*write_id) : core::uuid7();
  // Bad write headers are refused before anything is sealed or sent.
  sealed_write_headers(base_revision, wid);
  // Uploaded in its fragments: the ciphertext text is never copied into a
  // second buffer of its size.
  const SealedEnvelopeText envelope = seal_fragments(plaintext, obj, meeting_id, wid, custody, key_id);
  const std::uint64_t boundary = client_.credential_boundary();
  const SealedUploadCompletion completion =
      upload_unchecked("sealed_write", obj, meeting_id, base_revision, envelope.payload(), boundary);
  if (!completion.upload_handle) throw MalformedSealedResponse("A sealed write must complete with an upload handle.");
  return commit(obj, meeting_id, *completion.upload_handle, base_revision, wid, boundary);
}

SealedCommitResponse SealedContentClient::put_small_content(std::string_view meeting_id, std::string_view obj,
                                                            const core::json::Value& envelope,
                                                            std::int64_t base_revision, std::string_view write_id,
                                                            std::optional<std::uint64_t> credential_boundary) {
  if (obj != "title" && obj != "speaker_renames") {
    throw SealedDeclarationRefusal("Use the dedicated writer for this object.");
  }
  check_write(obj);
  SealedRequestOptions options;
  options.headers = sealed_write_headers(base_revision, write_id);
  require_sealed_envelope(envelope, obj, meeting_id, account_id_, write_id);
  core::json::Value body = core::json::Value::object();
  body["envelope"] = envelope;
  options.json = std::move(body);
  options.credential_boundary = credential_boundary;
  const std::string path = meeting_path(meeting_id) + "/content/" + std::string(obj);
  return decode_sealed_answer<SealedCommitResponse>(send("PUT", path, std::move(options)), "commit receipt");
}

}  // namespace elvarin::api
