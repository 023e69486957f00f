// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The sealed content client: construction, its refusal vocabulary, the
// latch call of a write, sealing one object and the one send step.
#include "api/sealed_content/sealed_content_client.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "api_errors/client_refusals.h"
#include "api_errors/sealed_refusals.h"
#include "api_errors/typed_refusal.h"
#include "core/diagnostics/runtime_logging.h"
#include "core/sha256.h"
#include "core/uuid7.h"
#include "crypto/base64url.h"

namespace elvarin::api {
namespace {

constexpr std::string_view kBaseRevisionHeader = "Elvarin-Base-Revision";
constexpr std::string_view kWriteIdHeader = "Elvarin-Write-Id";

struct Projection {
  std::string_view obj;
  std::string_view projection;
};
constexpr std::array<Projection, 5> kProjections = {{
    {"transcript", "transcript"},
    {"notes", "notes"},
    {"title", "meeting_title"},
    {"folder_name", "folder_name"},
    {"speaker_renames", "speaker_rename"},
}};

// Logged when the readiness check itself fails: the write then counts as
// not ready and nothing about the failure but its class is kept.
void log_readiness_failure(const std::exception_ptr& failure) noexcept {
  core::diagnostics::log_sealed_read_failure(failure);
}

}  // namespace

std::optional<std::string_view> content_projection(std::string_view obj) noexcept {
  for (const Projection& entry : kProjections) {
    if (entry.obj == obj) return entry.projection;
  }
  return std::nullopt;
}

std::optional<std::int64_t> declared_total_byte_cap(std::string_view purpose, std::string_view obj) noexcept {
  for (const DeclaredTotalByteCap& entry : DECLARED_TOTAL_BYTE_CAPS) {
    if (entry.purpose == purpose && entry.obj == obj) return entry.cap;
  }
  return std::nullopt;
}

std::optional<std::size_t> sealed_read_max_bytes(std::string_view obj) noexcept {
  if (obj == "transcript") return SEALED_TRANSCRIPT_READ_MAX_BYTES;
  if (obj == "notes") return SEALED_NOTES_READ_MAX_BYTES;
  return std::nullopt;
}

SealedDeclaration declare_payload(std::string purpose, std::string obj, std::string meeting_id,
                                  std::int64_t source_revision, const SealedPayload& payload) {
  core::Sha256 hash;
  payload.for_each_span(kSealedHashStride, [&](std::span<const std::byte> stride) { hash.update(stride); });
  return SealedDeclaration{std::move(purpose),
                           std::move(obj),
                           std::move(meeting_id),
                           source_revision,
                           static_cast<std::int64_t>(payload.size()),
                           hash.hex_digest()};
}

std::optional<std::string> sealed_refusal_reason(const ElvarinAPIError& error) {
  return typed_refusal<SealedContentRefusal>(error).refusal_reason();
}

APIErrorPtr classify_sealed_error(const ElvarinAPIError& error, std::string_view path) {
  if (dynamic_cast<const UpgradeRequiredError*>(&error) != nullptr ||
      dynamic_cast<const ContentSealedError*>(&error) != nullptr ||
      dynamic_cast<const SealedV2NotReadyError*>(&error) != nullptr) {
    return error.clone();
  }
  if (error.status() == 413 || error.code() == "payload_too_large") {
    // An over-cap envelope refused on completion keeps PayloadTooLargeError.
    if (path.find(kChunkPathMarker) == std::string_view::npos) return error.clone();
    return std::make_unique<SealedChunkTooLargeError>(typed_refusal<SealedChunkTooLargeError>(error));
  }
  if (error.status() == 409 && sealed_refusal_reason(error)) {
    return std::make_unique<SealedContentRefusal>(typed_refusal<SealedContentRefusal>(error));
  }
  return error.clone();
}

net::HttpHeaders sealed_write_headers(std::int64_t base_revision, std::string_view write_id) {
  if (base_revision < 0) throw SealedDeclarationRefusal("Elvarin-Base-Revision must be a non-negative integer.");
  if (!core::is_uuid7(write_id)) throw SealedDeclarationRefusal("Elvarin-Write-Id must be a canonical UUIDv7.");
  return {{std::string(kBaseRevisionHeader), std::to_string(base_revision)},
          {std::string(kWriteIdHeader), std::string(write_id)}};
}

SealedContentClient::SealedContentClient(ElvarinClient& client, SealedContentLatch& latch, std::string account_id,
                                         SealedV2Ready sealed_v2_ready)
    : client_(client),
      latch_(latch),
      account_id_(std::move(account_id)),
      sealed_v2_ready_(std::move(sealed_v2_ready)) {}

void SealedContentClient::check_write(std::string_view obj) {
  const std::optional<std::string_view> projection = content_projection(obj);
  if (!projection) throw SealedDeclarationRefusal("Unsupported sealed object kind.");
  latch_.check_content(account_id_, *projection, "sealed", "write");
}

bool SealedContentClient::ready_for_writing() const {
  if (const bool* flag = std::get_if<bool>(&sealed_v2_ready_)) return *flag;
  const auto& check = std::get<std::function<bool()>>(sealed_v2_ready_);
  if (!check) return false;
  try {
    return check();
  } catch (...) {
    log_readiness_failure(std::current_exception());
    return false;
  }
}

SealedEnvelopeText SealedContentClient::seal_fragments(std::span<const std::byte> plaintext, std::string_view obj,
                                                       std::string_view owner_id, std::string_view write_id,
                                                       const SealedCustody& custody,
                                                       std::string_view recipient_kid) const {
  // A pending or empty record never authorises a write.
  if (!custody.full) SealedV2NotReadyError::local().raise();
  // The codec seals version 2 only: a not-ready account is refused rather
  // than given a version-1 envelope.
  if (!ready_for_writing()) SealedV2NotReadyError::local().raise();
  core::json::Value ctx = core::json::Value::object();
  ctx["v"] = crypto::kEnvelopeVersion;
  ctx["alg"] = crypto::kEnvelopeAlg;
  ctx["suite"] = crypto::kEnvelopeSuite;
  ctx["obj"] = obj;
  ctx["id"] = owner_id;
  ctx["acct"] = account_id_;
  ctx["wid"] = write_id;
  ctx["own"] = crypto::kPersonalOwner;
  ctx["gen"] = 0;
  ctx["mke"] = 0;
  ctx["pep"] = 0;
  core::json::Value envelope = crypto::seal_envelope(plaintext, ctx, custody.envelope, recipient_kid);
  // The compact text member by member, in the codec's order. The
  // ciphertext text is base64url, which JSON writes as it is, so it is
  // moved out whole instead of being copied into the text.
  SealedEnvelopeText text;
  text.head.push_back('{');
  std::string* out = &text.head;
  bool first = true;
  for (auto& [name, value] : envelope.get_ref<core::json::Value::object_t&>()) {
    if (!first) *out += ',';
    first = false;
    *out += core::json::dump(core::json::Value(name), core::json::compact_utf8());
    *out += ':';
    if (name == "ct" && out == &text.head && value.is_string() &&
        crypto::is_base64url(value.get_ref<const std::string&>())) {
      *out += '"';
      text.ct = std::move(value.get_ref<std::string&>());
      out = &text.tail;
      *out += '"';
      continue;
    }
    *out += core::json::dump(value, core::json::compact_utf8());
  }
  *out += '}';
  return text;
}

std::string SealedContentClient::seal_payload(std::span<const std::byte> plaintext, std::string_view obj,
                                              std::string_view owner_id, std::string_view write_id,
                                              const SealedCustody& custody, std::string_view recipient_kid) const {
  SealedEnvelopeText fragments = seal_fragments(plaintext, obj, owner_id, write_id, custody, recipient_kid);
  std::string text;
  text.reserve(fragments.head.size() + fragments.ct.size() + fragments.tail.size());
  text += fragments.head;
  text += fragments.ct;
  std::string().swap(fragments.ct);
  text += fragments.tail;
  return text;
}

Response SealedContentClient::send(std::string_view method, const std::string& path, SealedRequestOptions options) {
  try {
    return client_.sealed_request(method, path, std::move(options));
  } catch (const ElvarinAPIError& error) {
    // Raised as a fresh error: the routed one is not attached.
    classify_sealed_error(error, path)->raise();
  }
}

}  // namespace elvarin::api
