// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/client/elvarin_client.h"
#include "api/sealed_content/sealed_content_errors.h"
#include "api/sealed_content/sealed_read.h"
#include "api/wire/content/notes_records.h"
#include "api/wire/content/transcript_records.h"
#include "core/json/json.h"
#include "custody/custody_record.h"
#include "custody/custody_store.h"
#include "custody/custody_vocabulary.h"
#include "sealing/account_mode_latch.h"
#include "sealing/sealed_content_adapters.h"
#include "sync/content_decode.h"
#include "sync/sync_ports.h"
#include "sync_vocabulary/sync_stage.h"

namespace elvarin::sync {

inline constexpr std::string_view kCustodyUnavailable = "Sealed content is blocked: account custody is unavailable.";
inline constexpr std::string_view kKeyIdentityUnavailable =
    "Sealed content is blocked: account key identity is unavailable.";

// The custody context of one sealed read (the coordinator's read arguments).
using SealedReadContext = SealedReadArguments;

// A write path asked for a context while the custody record has no key id:
// the writer asks for an identity refresh instead of looking the key up.
// Keeps the type token of its base, so it classifies as a declaration
// refusal.
class KeyIdentityUnbound : public api::SealedDeclarationRefusal {
 public:
  KeyIdentityUnbound() : api::SealedDeclarationRefusal(std::string(kKeyIdentityUnavailable)) {}
  std::string_view reason() const noexcept { return "key_identity_unbound"; }
  SyncStage stage() const noexcept { return SyncStage::kKeyIdentity; }
};

// The custody store's one read the content reads make.
class CustodyRecordSource {
 public:
  virtual ~CustodyRecordSource() = default;
  virtual std::optional<custody::CustodyRecord> read_record(std::string_view account_id,
                                                            custody::CustodyPurpose purpose) = 0;
};

// Reads through a custody store opened on first need and then reused; by
// default the store over the process's custody vault. Records are never
// kept. Same thread as the reads that own it.
class CustodyStoreRecords final : public CustodyRecordSource {
 public:
  using Opener = std::function<std::unique_ptr<custody::CustodyStore>()>;
  explicit CustodyStoreRecords(Opener open = {});

  std::optional<custody::CustodyRecord> read_record(std::string_view account_id,
                                                    custody::CustodyPurpose purpose) override;

 private:
  Opener open_;
  std::unique_ptr<custody::CustodyStore> store_;
};

// What the content's other readers need: a meeting's decoded transcript and
// notes. A not-found answer is the backend's NotFoundError (status 404).
class ContentReader {
 public:
  virtual ~ContentReader() = default;
  virtual api::RemoteTranscript transcript(std::string_view meeting_id) = 0;
  virtual api::NotesEnvelope notes(std::string_view meeting_id) = 0;
};

struct ContentReadsOptions {
  // The bound account; when none, the first context build settles it from
  // GET /v1/me and it stays.
  std::optional<std::string> account_id;
  // The sealed-v2 readiness of the account; without one, always UNKNOWN.
  sealing::SealedV2ReadinessSource sealed_v2_ready;
  // The process-wide latch when null; must outlive the reads.
  sealing::AccountModeLatch* latch = nullptr;
  // The custody store over the custody vault, opened on first need, when null.
  std::shared_ptr<CustodyRecordSource> custody;
  // The window's content-mode provider: a sealed refusal the reads meet
  // raises its snapshot and revokes the plaintext confirmation before the
  // latch hears of it. Null only where no window runs (the latch alone).
  std::shared_ptr<sealing::ContentModeProvider> provider;
};

// The one reader of a meeting's transcript and notes for one account. It
// captures the client's credential boundary when made and requires it
// again before and after every request, so nothing read for one signed-in
// account generation is answered in another (the client's stale-session
// error, status 401, or its upgrade refusal). It builds the custody
// context of each sealed read, reads through the sealed content client,
// plaintext or sealed alike, and decodes sealed bodies into the plaintext
// routes' records. Every refusal is tagged for sync diagnostics.
//
// Thread: one instance serves one worker (a sync pass, a pipeline run, a
// cleanup pass) with a client of that thread, and borrows the client, which
// must outlive it. The latch and the custody store carry their own locks.
class ProductionContentReads final : public SyncContentReader, public ContentReader {
 public:
  explicit ProductionContentReads(api::ElvarinClient& client, ContentReadsOptions options = {});

  std::uint64_t credential_boundary() const noexcept { return boundary_; }
  std::optional<std::string> account_id() const override { return account_id_; }
  sealing::AccountModeLatch& latch() const noexcept { return latch_; }
  // The provider the reads' latch port forwards sealed refusals to, or null.
  const std::shared_ptr<sealing::ContentModeProvider>& provider() const noexcept { return provider_; }

  // The custody context of a read (or, with `for_write`, a write) of the
  // meeting's content.
  SealedReadContext context(std::string_view meeting_id, bool for_write = false);

  // context() as the coordinator's provider; the reads must outlive it.
  SealedReadContextProvider context_provider();

  // The meeting's transcript or notes in the server's representation, under
  // the given context or, without one, a fresh one. The read is always
  // fenced to this reader's boundary, whatever the context says.
  api::SealedRead read_transcript(const std::string& meeting_id, const SealedReadContext* given = nullptr) override;
  api::SealedRead read_notes(const std::string& meeting_id, const SealedReadContext* given = nullptr) override;

  api::RemoteTranscript transcript(std::string_view meeting_id) override;
  api::NotesEnvelope notes(std::string_view meeting_id) override;

 private:
  void fence() const;
  const std::string& bound_account();
  std::string server_key_id();
  api::SealedRead read(std::string_view obj, const std::string& meeting_id, const SealedReadContext* given);

  api::ElvarinClient& client_;
  std::uint64_t boundary_;
  std::optional<std::string> account_id_;
  sealing::SealedV2ReadinessSource sealed_v2_ready_;
  sealing::AccountModeLatch& latch_;
  std::shared_ptr<sealing::ContentModeProvider> provider_;
  sealing::SealedContentLatchAdapter latch_port_;
  std::shared_ptr<CustodyRecordSource> custody_;
};

// The production reader of a client's content for one account.
std::unique_ptr<ProductionContentReads> production_content_reads(api::ElvarinClient& client,
                                                                 ContentReadsOptions options = {});

}  // namespace elvarin::sync
