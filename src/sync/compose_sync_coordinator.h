// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "api/client/elvarin_client.h"
#include "core/config/app_config.h"
#include "sealing/account_mode_latch.h"
#include "sealing/sealed_content_adapters.h"
#include "storage/meeting_store.h"
#include "storage/note_style_cache.h"
#include "sync/production_content_reads.h"
#include "sync/sync_coordinator.h"

namespace elvarin::sync {

// Where the composed reads find the latch and custody. Production leaves
// both empty: the process-wide latch and the custody store over the custody
// vault. Tests point them at their own.
struct ComposeSeams {
  sealing::AccountModeLatch* latch = nullptr;
  std::shared_ptr<CustodyRecordSource> custody;
};

// The window's coordinator of one pass: the account-bound reads of the
// configuration's owner (with the given sealed-v2 readiness, telling the
// given content-mode provider of every sealed refusal) serve as the
// sealed content reader, their latch as the account-mode latch, their
// context as the sealed read context, and the abandoned-meeting cleanup
// probes through them. The coordinator owns the reads; the client, the
// stores and the configuration must outlive it.
SyncCoordinator compose_sync_coordinator(api::ElvarinClient& client, storage::MeetingStore& meeting_store,
                                         storage::NoteStyleStore& style_store, core::AppConfig& config,
                                         SyncCollaborators collaborators,
                                         sealing::SealedV2ReadinessSource sealed_v2_ready,
                                         std::shared_ptr<sealing::ContentModeProvider> provider,
                                         ComposeSeams seams = {});

}  // namespace elvarin::sync
