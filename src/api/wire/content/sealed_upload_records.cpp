// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/content/sealed_upload_records.h"

#include <algorithm>

#include "api/wire/field_decoders.h"

namespace elvarin::api {

using namespace wire;

namespace {

std::string purpose_of(const Value& object) {
  return enumerated(member(object, "purpose"), "purpose", {SEALED_UPLOAD_PURPOSES[0], SEALED_UPLOAD_PURPOSES[1]});
}

std::string sealed_representation(const Value& object) {
  return enumerated(member(object, "representation"), "representation", {"sealed"});
}

}  // namespace

SealedUploadSession SealedUploadSession::from_dict(const Value& value) {
  const Value& object = response_object(value);
  const Value* received = member(object, "received_chunks");
  if (received != nullptr) required_list(received, "received_chunks");
  SealedUploadSession out;
  out.upload_id = required_string(member(object, "upload_id"), "upload_id");
  out.purpose = purpose_of(object);
  out.obj = enumerated(member(object, "obj"), "obj", {SEALED_UPLOAD_OBJECTS[0], SEALED_UPLOAD_OBJECTS[1]});
  out.meeting_id = required_string(member(object, "meeting_id"), "meeting_id");
  out.source_revision = bounded_int(member(object, "source_revision"), 0);
  out.chunk_size = bounded_int(member(object, "chunk_size"), 1, SEALED_UPLOAD_MAX_CHUNK_SIZE);
  out.declared_total_bytes = bounded_int(member(object, "declared_total_bytes"), 1);
  out.expires_at = required_string(member(object, "expires_at"), "expires_at");
  out.status = enumerated(member(object, "status"), "status", {"open", "completed"});
  if (received != nullptr) {
    for (const Value& entry : *received) out.received_chunks.push_back(bounded_int(&entry, 0));
    std::sort(out.received_chunks.begin(), out.received_chunks.end());
    out.received_chunks.erase(std::unique(out.received_chunks.begin(), out.received_chunks.end()),
                              out.received_chunks.end());
  }
  return out;
}

SealedUploadCompletion SealedUploadCompletion::from_dict(const Value& value) {
  const Value& object = response_object(value);
  SealedUploadCompletion out;
  out.upload_id = required_string(member(object, "upload_id"), "upload_id");
  out.purpose = purpose_of(object);
  out.byte_size = bounded_int(member(object, "byte_size"), 1);
  out.sha256 = lowercase_sha256(member(object, "sha256"), "sha256");
  out.expires_at = required_string(member(object, "expires_at"), "expires_at");
  out.processing_input_id = optional_string(member(object, "processing_input_id"), "processing_input_id");
  out.upload_handle = optional_string(member(object, "upload_handle"), "upload_handle");
  return out;
}

SealedCommitResponse SealedCommitResponse::from_dict(const Value& value) {
  const Value& object = response_object(value);
  SealedCommitResponse out;
  out.revision = bounded_int(member(object, "revision"), 0);
  out.representation = sealed_representation(object);
  out.replayed = required_bool(member(object, "replayed"), "replayed");
  return out;
}

SealedContentRead SealedContentRead::from_dict(const Value& value) {
  const Value& object = response_object(value);
  SealedContentRead out;
  out.envelope = required_dict(member(object, "envelope"), "envelope");
  out.revision = bounded_int(member(object, "revision"), 0);
  out.representation = sealed_representation(object);
  return out;
}

}  // namespace elvarin::api
