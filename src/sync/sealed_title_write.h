// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "api/sealed_content/sealed_content_client.h"
#include "api/sealed_content/sealed_content_errors.h"
#include "custody/rotation_fence_store.h"
#include "sync/production_content_reads.h"

namespace elvarin::sync {

struct TitleWriteCopy {
  std::string_view status;
  std::string_view message;
};

// The message of every status but "committed". "rotation_refused" is the
// copy table's "history.title_write.rotation_refused.body".
inline constexpr std::array<TitleWriteCopy, 9> TITLE_WRITE_COPY = {{
    {"ambiguous",
     "Elvarin couldn't confirm the new title was saved. Check your connection. If it was saved, it will appear after "
     "the next sync."},
    {"conflict", "This meeting was renamed on another device. Try again to use the latest name."},
    {"recipient_mismatch",
     "Your account's key changed, so the new title wasn't saved. Try again after the key change finishes."},
    {"rotation_pending",
     "Elvarin is still moving your account to its new key, so this device can't rename meetings yet. Finish the key "
     "change, then try again."},
    {"rotation_refused",
     "This PC needs the current key before it can save changes. Open Settings > Recovery words to update it."},
    {"key_unavailable",
     "This device can't rename protected meetings until your encryption key is set up here. Nothing was changed."},
    {"not_ready", "Meetings can be renamed once protection finishes setting up. Nothing was changed."},
    {"too_long", "That title is too long. Try a shorter one."},
    {"failed", "Couldn't rename this meeting. Check your connection and try again."},
}};

// What a title write ended in; carries no title, envelope or error text.
struct TitleWriteOutcome {
  std::string status;
  std::optional<std::int64_t> revision;  // the title revision the server committed
  // The account's key identity is not bound here: dispatch a custody restore.
  bool refresh_identity = false;

  // None for "committed".
  std::optional<std::string_view> message() const noexcept;

  friend bool operator==(const TitleWriteOutcome&, const TitleWriteOutcome&) = default;
};

std::ostream& operator<<(std::ostream& out, const TitleWriteOutcome& outcome);

// The rotation fence refuses the write before anything is sealed.
class TitleRotationRefusal : public api::SealedDeclarationRefusal {
 public:
  TitleRotationRefusal() : api::SealedDeclarationRefusal("The account key is rotating.") {}
  std::string_view reason() const noexcept { return "rotation_pending"; }
};

// The sealed content client of one account with its context resolver. The
// holder owns the reads and the latch port the client borrows.
struct SealedWriter {
  std::shared_ptr<void> owner;
  api::SealedContentClient* sealed = nullptr;
  std::function<SealedReadContext(const std::string& id)> resolve;
  // The credential boundary of the reads the resolver was built on.
  std::optional<std::uint64_t> boundary;
};

// What the production writers read beyond the client: the reads' latch and
// custody (ContentReadsOptions) and the rotation fences (the process store
// when none).
struct SealedWriterOptions {
  ContentReadsOptions reads;
  std::shared_ptr<custody::RotationFenceStore> fences;
};

// True when the account's fence is raised or cannot be read.
bool rotation_fence_raised(custody::RotationFenceStore& fences, std::string_view account_id);

// The account's sealed-v2 readiness from GET /v1/me/content-mode, fenced to
// `boundary`; a failure of the read propagates.
sealing::SealedV2Readiness read_sealed_v2_readiness(api::ElvarinClient& client, std::string_view account_id,
                                                    std::uint64_t boundary);

// The production sealed writer of one account's metadata, shared by the
// title and folder-name writes: the account-bound reads (capturing the
// client's credential boundary now), their latch, and a content client whose
// readiness is read fenced to that boundary. `refuse_rotation` throws the
// caller's own refusal; it is called while the rotation fence is raised or
// unreadable, now and in the resolver (which otherwise answers the reads'
// write context). The caller checks the account id first.
SealedWriter production_sealed_writer(api::ElvarinClient& client, const std::string& account_id,
                                      SealedWriterOptions options, std::function<void()> refuse_rotation);

// Whether the pinned write context names this account, this owner (a
// meeting or a folder), a personal key of generation 0 and the record's key.
bool trusted_context_matches(const SealedReadContext& context, std::string_view account_id, std::string_view owner_id);

using TitleWriterFactory = std::function<SealedWriter(api::ElvarinClient& client, const std::string& account_id)>;

// The production writer: SealedDeclarationRefusal for an empty account id,
// TitleRotationRefusal while the fence is raised (also from the resolver).
SealedWriter production_title_writer(api::ElvarinClient& client, const std::string& account_id,
                                     SealedWriterOptions options = {});

// Gives a protected meeting a new title as a sealed "title" object. Never
// raises and never saves locally. The fences are the process store when
// none; the factory is production_title_writer when none.
//
// Thread: the caller's mutation worker, with that worker's client clone.
TitleWriteOutcome write_meeting_title(api::ElvarinClient& client, std::string_view account_id,
                                      std::string_view meeting_id, std::string_view title,
                                      std::uint64_t credential_boundary, TitleWriterFactory writer_factory = {},
                                      std::shared_ptr<custody::RotationFenceStore> fences = {});

// The outcome a failure classifies to.
TitleWriteOutcome title_write_failure(const std::exception& failure);

}  // namespace elvarin::sync
