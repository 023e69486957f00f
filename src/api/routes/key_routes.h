// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api/answer_validators.h"
#include "api/routes/key_routes_pipeline.h"
#include "api/wire/content/sealing_records.h"
#include "core/clock.h"
#include "core/json/json.h"
#include "crypto/key_epoch_archive.h"

namespace elvarin::api {

inline constexpr std::string_view kInvalidContentModeStatus = "Invalid content-mode response status.";
inline constexpr std::string_view kInvalidUserKeyStatus = "Invalid user-key response status.";
inline constexpr std::string_view kUserKeyInputForm = "A user-key request must use one input form.";
inline constexpr std::string_view kSealBatchNotSequence = "A seal-object batch must be a sequence.";
inline constexpr std::string_view kSealBatchSize = "A seal-object batch must contain 1 to 25 objects.";
inline constexpr std::string_view kSealBatchEntry = "A seal-object entry must be an object and id.";
inline constexpr std::string_view kInvalidSealObjectsStatus = "Invalid seal-objects response status.";
inline constexpr std::string_view kInvalidSealObjects = "Invalid seal-objects response.";
inline constexpr std::string_view kInvalidSealedV2Ready = "Invalid sealed-v2-ready response.";
inline constexpr std::string_view kArchiveLimitMustBe64 = "Key-epoch archive page limit must be 64.";
inline constexpr std::string_view kInvalidArchiveCursor = "Invalid key-epoch archive cursor.";
inline constexpr std::string_view kInvalidArchiveDigest = "Invalid key-epoch archive digest.";
inline constexpr std::string_view kInvalidArchiveResponse = "Invalid key-epoch archive response.";
inline constexpr std::string_view kInconsistentArchivePages = "Inconsistent key-epoch archive pages.";
inline constexpr std::string_view kUnorderedArchiveEntries = "Unordered key-epoch archive entries.";
inline constexpr std::string_view kRepeatedArchiveCursor = "Repeated key-epoch archive cursor.";
inline constexpr std::string_view kArchivePageLimitExceeded = "Key-epoch archive page limit exceeded.";
inline constexpr std::string_view kArchiveOffline = "Key-epoch archive offline.";
inline constexpr std::string_view kArchiveUnavailable = "Key-epoch archive unavailable.";
inline constexpr std::string_view kStepUpOnGuiThread =
    "A recovery-copy step-up cannot wait for re-authentication on the GUI thread.";

// Entries per archive page, requests per archive read, objects per seal batch.
inline constexpr std::int64_t kKeyEpochArchivePageLimit = 64;
inline constexpr int kMaxKeyEpochArchivePages = 8;
inline constexpr std::size_t kMaxSealBatchObjects = 25;

// The user-key document of a registration, in exactly one of two forms:
// the whole document, or the three members it is built from (uak_public_key
// added only when given).
struct UserKeyRequest {
  std::optional<core::json::Value> document;
  std::optional<std::string> key_id;
  std::optional<std::string> public_key;
  std::optional<core::json::Value> wrapped_private_key;
  std::optional<std::string> uak_public_key;
};

// Where a key-epoch archive read starts, and what it pins.
struct KeyEpochArchiveQuery {
  // The current boundary when none is given.
  std::optional<std::uint64_t> boundary;
  std::optional<std::string> cursor;
  std::int64_t limit = kKeyEpochArchivePageLimit;  // must be exactly 64
  std::optional<std::string> archive_digest;       // pinned when given
};

// The routes of an account under the zero-access mode: the authoritative
// content-mode read, the user key, the key-epoch archive, the four sealing
// transitions and the spare-key recovery copy. No key or mode policy is
// decided here: each route sends its request through the pipeline, checks
// the least shape that makes the answer readable, keeps every kind of
// failure apart, and fences its steps to the caller's credential boundary
// (the stale-session refusal when it moved). Every answer is read under the
// 64 KiB JSON cap, an archive page under 256 KiB; nothing is retried except
// the one step-up retry of the recovery-copy writes. A content mode is never
// inferred from a failure.
//
// Backend refusals are the pipeline's typed errors; the routes add only the
// conversions each one states. Shape failures are core::ValueError with the
// fixed texts above (or the shared kInvalidUserKeyResponse and
// kInvalidContentModeResponse).
//
// The four recovery-copy routes run inside the recovery reduction
// (recovery_errors_safe): nothing the server wrote leaves them, and their
// own argument and shape failures all read kInvalidRecoveryOperation.
//
// Thread: the pipeline's thread; every worker uses routes over its own
// client clone. The clones share the step-up lock and the time of the last
// completed step-up through the credential state. Lock order: the step-up
// lock before the state lock; the re-authentication coordinator is called
// with the step-up lock held, so concurrent recovery-copy writes wait
// behind one prompt.
class KeyRoutes {
 public:
  using Boundary = std::optional<std::uint64_t>;

  // `clock` times the step-up retry; both must outlive the routes.
  explicit KeyRoutes(KeyRoutePipeline& pipeline, const core::MonotonicClock& clock = core::system_monotonic_clock())
      : pipeline_(pipeline), clock_(clock) {}

  // GET /v1/me/content-mode: the record, sealing_required normalised
  // (added as null when missing), handed to the content-mode observer
  // installed now (its failure propagates) and returned. A body over the
  // cap is kInvalidContentModeResponse; every other refusal keeps its type.
  core::json::Value fetch_content_mode(Boundary boundary = std::nullopt, bool require_account_id = true);

  // GET /v1/keys/user: the record unchanged once it passes user_key_record.
  // An unregistered key arrives as KeyNotRegisteredError.
  core::json::Value fetch_user_key(Boundary boundary = std::nullopt);
  // POST /v1/keys/user; 201 only. Returns the server's canonical record,
  // which may differ from the one sent. A conflict whose reason is
  // "key_exists" is KeyExistsError carrying the key that won.
  core::json::Value register_user_key(const UserKeyRequest& request, Boundary boundary = std::nullopt);

  // GET /v1/me/key-epochs/archive, page after page (at most eight of at
  // most 64 entries), fenced to the given or current boundary. Returns one
  // page holding every entry in order, no next cursor, and the digest and
  // current epoch pinned across the pages. Failures:
  // KeyEpochArchiveUnreadableError (a body over 256 KiB, not 200, not
  // decodable, or pages that disagree), KeyEpochArchiveOfflineError (no
  // connection could be made), KeyEpochArchiveUnavailableError (any other
  // transport failure or a 5xx), the parser's KeyEpochChainError unchanged
  // (also for an epoch met twice across pages), other refusals as typed.
  crypto::KeyEpochArchivePage fetch_key_epoch_archive(const KeyEpochArchiveQuery& query = {});

  // POST /v1/me/start-sealing and POST /v1/me/seal: 200 only; the
  // content-mode record (account id required, sealing_required normalised).
  core::json::Value start_sealing(Boundary boundary = std::nullopt);
  core::json::Value seal_account(Boundary boundary = std::nullopt);
  // POST /v1/me/seal/objects with 1 to 25 objects, each an {obj, id}
  // object; 200 only. Per-object outcomes are returned, never raised.
  SealObjectsResponse seal_objects(const core::json::Value& batch, Boundary boundary = std::nullopt);
  SealObjectsResponse seal_objects(std::span<const SealingObject> batch, Boundary boundary = std::nullopt);
  // POST /v1/me/sealed-v2-ready: 204 only; the body is not read.
  void mark_sealed_v2_ready(Boundary boundary = std::nullopt);

  // GET /v1/recovery-copy/authority without a user credential: 200 only;
  // the decoded document unchanged.
  core::json::Value recovery_authority();
  // GET /v1/me/recovery-copy: 200 only; the decoded document.
  core::json::Value recovery_copy_status(Boundary boundary = std::nullopt);
  // POST /v1/me/recovery-copy with exactly `body` (JSON) and the
  // Idempotency-Key; 200 only; the decoded answer. With a boundary and a
  // re-authentication coordinator, a 403 "step_up_required" is met by one
  // re-authentication and one retry with the same bytes and key; the
  // second answer is final. On the GUI thread such a wait is refused with
  // core::RuntimeError kStepUpOnGuiThread, outside the reduction.
  core::json::Value put_recovery_copy(std::string_view body, std::string_view idempotency_key,
                                      Boundary boundary = std::nullopt);
  // DELETE /v1/me/recovery-copy with "Elvarin-Custody-Generation" (the
  // generation, at least 0, in decimal) and the Idempotency-Key; 204 only;
  // the step-up retry as for put_recovery_copy.
  void revoke_recovery_copy(std::int64_t generation, std::string_view idempotency_key,
                            Boundary boundary = std::nullopt);

 private:
  using Attempt = std::function<Response()>;

  Response send(std::string_view method, std::string_view path, const RequestOptions& options);
  void require(std::uint64_t boundary) const;
  // The body of a 2xx answer, or core::ValueError `invalid` when it does
  // not decode.
  core::json::Value decoded(const Response& response, std::string_view invalid);
  core::json::Value sealing_transition(std::string_view path, Boundary boundary);

  crypto::KeyEpochArchivePage read_archive_page(std::uint64_t boundary, const std::optional<std::string>& cursor,
                                                const std::optional<std::string>& digest);

  // The account id of the session under `boundary`: the step-up identity
  // check. Anything but a 200 with a non-empty id is the stale-session
  // refusal.
  std::string recovery_account_id(std::uint64_t boundary);
  // Runs `attempt`, and once more after one shared re-authentication when
  // it meets the step-up refusal (with a boundary and a coordinator).
  Response recovery_copy_step_up(Boundary boundary, const Attempt& attempt);
  std::int64_t monotonic_ns() const;

  KeyRoutePipeline& pipeline_;
  const core::MonotonicClock& clock_;
};

}  // namespace elvarin::api
