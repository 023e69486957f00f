// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "api/sealed_content/folder_name_records.h"
#include "api/sealed_content/sealed_content_errors.h"
#include "api/sealed_content/sealed_content_ports.h"
#include "api/sealed_content/sealed_payload.h"
#include "api/sealed_content/sealed_read.h"
#include "api/wire/content/sealed_upload_records.h"
#include "api_errors/api_error.h"
#include "core/json/json.h"

namespace elvarin::api {

inline constexpr std::string_view CONTENT_UPLOADS_PATH = "/v1/content/uploads";
// Hashing stride over a payload: the largest chunk size.
inline constexpr std::size_t kSealedHashStride = 8'388'608;
inline constexpr std::string_view kChunkPathMarker = "/chunks/";

// The largest declared total of an upload, per (purpose, object kind). The
// processing-input caps are the envelope's ciphertext caps; each sealed-write
// cap is the base64 length of that cap with "=" completion plus 65536 bytes
// for the JSON around it.
struct DeclaredTotalByteCap {
  std::string_view purpose;
  std::string_view obj;
  std::int64_t cap;
};
inline constexpr std::array<DeclaredTotalByteCap, 4> DECLARED_TOTAL_BYTE_CAPS = {{
    {"processing_input", "transcript", 67'108'864},
    {"processing_input", "notes", 4'194'304},
    {"sealed_write", "transcript", 89'544'024},
    {"sealed_write", "notes", 5'657'944},
}};
std::optional<std::int64_t> declared_total_byte_cap(std::string_view purpose, std::string_view obj) noexcept;

// Read ceilings: each sealed-write cap plus 1 MiB for the JSON around the envelope.
inline constexpr std::size_t SEALED_TRANSCRIPT_READ_MAX_BYTES = 89'544'024 + 1'048'576;
inline constexpr std::size_t SEALED_NOTES_READ_MAX_BYTES = 5'657'944 + 1'048'576;
std::optional<std::size_t> sealed_read_max_bytes(std::string_view obj) noexcept;

inline constexpr std::string_view PEAK_WRITE_BUFFERING =
    "Upload views the caller's buffer in place and copies out one chunk at a time; a whole sealed write holds the "
    "plaintext and the ciphertext's base64 text (the cipher writes into that text's own buffer) with the small JSON "
    "around it, about 2.4 times the plaintext; seal_payload's one JSON text adds a second envelope-sized buffer.";
inline constexpr std::string_view PEAK_READ_BUFFERING =
    "At most the route ceiling once, one decoded JSON document, the envelope's base64 ciphertext and one plaintext "
    "copy; nothing is decrypted incrementally.";

// The declarations one logical upload is opened with.
struct SealedDeclaration {
  std::string purpose;
  std::string obj;
  std::string meeting_id;
  std::int64_t source_revision = 0;
  std::int64_t total_bytes = 0;
  std::string sha256;  // lowercase hex
};

// The payload's length and SHA-256, hashed through the view in strides.
SealedDeclaration declare_payload(std::string purpose, std::string obj, std::string meeting_id,
                                  std::int64_t source_revision, const SealedPayload& payload);

// The refusal reason of a wire error: its code when that is a sealed refusal
// code, else the first extension member in document order whose value is
// text from that set.
std::optional<std::string> sealed_refusal_reason(const ElvarinAPIError& error);
// The error a sealed route raises for a wire error met on `path`.
APIErrorPtr classify_sealed_error(const ElvarinAPIError& error, std::string_view path);
// "Elvarin-Base-Revision" and "Elvarin-Write-Id", or SealedDeclarationRefusal.
net::HttpHeaders sealed_write_headers(std::int64_t base_revision, std::string_view write_id);

// The one place that speaks the backend's sealed content routes for one
// account: sealing, upload sessions, commits, small inline objects and the
// bounded reads. Every request goes through the backend client's sealed
// request seam; the client owns no transport, never opens the custody vault
// and never sends plaintext content except a processing input.
//
// Thread: one instance serves one worker thread, with a client of that
// thread. Borrows the client and the latch, which must outlive it. Each
// logical write takes exactly one latch call before anything is sealed or
// sent.
class SealedContentClient {
 public:
  SealedContentClient(ElvarinClient& client, SealedContentLatch& latch, std::string account_id,
                      SealedV2Ready sealed_v2_ready);

  const std::string& account_id() const noexcept { return account_id_; }

  // The serialized envelope (compact JSON, UTF-8) of one object sealed to
  // the custody record's user key under `recipient_kid`. A custody record
  // that is not full, or an account not ready, is a local
  // SealedV2NotReadyError. Takes no latch call.
  std::string seal_payload(std::span<const std::byte> plaintext, std::string_view obj, std::string_view owner_id,
                           std::string_view write_id, const SealedCustody& custody,
                           std::string_view recipient_kid) const;

  // Opens (or, with the same upload id, replays) an upload session.
  SealedUploadSession create_upload(const SealedDeclaration& declaration, const std::string& upload_id,
                                    std::optional<std::uint64_t> credential_boundary);
  // The latch call, then the whole upload of `payload`.
  SealedUploadCompletion upload_payload(std::string_view purpose, std::string_view obj, std::string_view meeting_id,
                                        std::int64_t source_revision, std::span<const std::byte> payload,
                                        std::optional<std::uint64_t> credential_boundary = std::nullopt);
  SealedUploadCompletion complete_upload(const SealedUploadSession& session, std::int64_t declared_total_bytes,
                                         std::string_view declared_sha256,
                                         std::optional<std::uint64_t> credential_boundary);
  SealedCommitResponse commit_transcript(std::string_view meeting_id, std::string_view upload_handle,
                                         std::int64_t base_revision, std::string_view write_id,
                                         std::optional<std::uint64_t> credential_boundary);
  SealedCommitResponse commit_notes(std::string_view meeting_id, std::string_view upload_handle,
                                    std::int64_t base_revision, std::string_view write_id,
                                    std::optional<std::uint64_t> credential_boundary);
  // Seal, upload and commit a transcript or notes under one latch call. A
  // retry passes its own write id back.
  SealedCommitResponse write_sealed_content(std::string_view obj, std::string_view meeting_id,
                                            std::span<const std::byte> plaintext, std::int64_t base_revision,
                                            const SealedCustody& custody, std::string_view key_id,
                                            std::optional<std::string> write_id = std::nullopt);

  // A title or speaker-rename envelope put inline, sealed by the caller with
  // seal_payload under the same write id.
  SealedCommitResponse put_small_content(std::string_view meeting_id, std::string_view obj,
                                         const core::json::Value& envelope, std::int64_t base_revision,
                                         std::string_view write_id, std::optional<std::uint64_t> credential_boundary);

  // Validates and seals one folder-name write under its one latch call;
  // nothing is sent. `base_revision` is none for a create. The name is
  // trimmed; an invalid name, id, flag or base is a FolderNameRefusal
  // before the latch call. `key_id` is the trusted key id of the custody
  // context, never one an unopened envelope names.
  PreparedFolderNameWrite prepare_folder_name(std::string_view folder_id, std::string_view name,
                                              std::optional<std::int64_t> base_revision, bool create,
                                              const SealedCustody& custody, std::string_view key_id,
                                              std::optional<std::uint64_t> credential_boundary);
  // Sends a prepared write: the identical bytes every time, no latch call,
  // no sealing. A transport failure passes through unchanged, so the caller
  // may resend the same write.
  FolderNameProjection send_folder_name(const PreparedFolderNameWrite& write);
  // Prepare, then send once.
  FolderNameProjection put_folder_name(std::string_view folder_id, std::string_view name,
                                       std::optional<std::int64_t> base_revision, bool create,
                                       const SealedCustody& custody, std::string_view key_id,
                                       std::optional<std::uint64_t> credential_boundary);
  // The folder's name projection, checked against the account's content
  // mode. A missing folder stays the NotFoundError.
  FolderNameProjection get_folder_projection(std::string_view folder_id,
                                             std::optional<std::uint64_t> credential_boundary);

  // The meeting's transcript or notes in the server's representation.
  // `trusted` is the pinned context of a sealed read (its obj is set for
  // each read by the caller).
  SealedRead read_transcript(std::string_view meeting_id, const SealedCustody* custody = nullptr,
                             const core::json::Value* trusted = nullptr,
                             std::optional<std::uint64_t> credential_boundary = std::nullopt);
  SealedRead read_notes(std::string_view meeting_id, const SealedCustody* custody = nullptr,
                        const core::json::Value* trusted = nullptr,
                        std::optional<std::uint64_t> credential_boundary = std::nullopt);

  // The latch call of one logical write of `obj`.
  void check_write(std::string_view obj);

 private:
  // seal_payload's envelope in fragments, the ciphertext text moved out of
  // the envelope object rather than copied.
  SealedEnvelopeText seal_fragments(std::span<const std::byte> plaintext, std::string_view obj,
                                    std::string_view owner_id, std::string_view write_id, const SealedCustody& custody,
                                    std::string_view recipient_kid) const;
  SealedUploadCompletion upload_unchecked(std::string_view purpose, std::string_view obj, std::string_view meeting_id,
                                          std::int64_t source_revision, const SealedPayload& payload,
                                          std::optional<std::uint64_t> credential_boundary);
  void put_chunks(const SealedUploadSession& session, const SealedPayload& payload,
                  std::optional<std::uint64_t> credential_boundary);
  SealedCommitResponse commit(std::string_view obj, std::string_view meeting_id, std::string_view upload_handle,
                              std::int64_t base_revision, std::string_view write_id,
                              std::optional<std::uint64_t> credential_boundary);
  Response send(std::string_view method, const std::string& path, SealedRequestOptions options);
  SealedRead read(std::string_view obj, std::string_view meeting_id, const SealedCustody* custody,
                  const core::json::Value* trusted, std::optional<std::uint64_t> credential_boundary);
  Response folder_request(std::string_view method, const std::string& path, SealedRequestOptions options);
  APIErrorPtr classify_read(const ElvarinAPIError& error, std::string_view path);
  bool ready_for_writing() const;

  ElvarinClient& client_;
  SealedContentLatch& latch_;
  std::string account_id_;
  SealedV2Ready sealed_v2_ready_;
};

}  // namespace elvarin::api
