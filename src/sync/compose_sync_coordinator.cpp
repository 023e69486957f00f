// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "sync/compose_sync_coordinator.h"

#include <utility>

#include "sync/content_cleanup_backend.h"

namespace elvarin::sync {

SyncCoordinator compose_sync_coordinator(api::ElvarinClient& client, storage::MeetingStore& meeting_store,
                                         storage::NoteStyleStore& style_store, core::AppConfig& config,
                                         SyncCollaborators collaborators,
                                         sealing::SealedV2ReadinessSource sealed_v2_ready,
                                         std::shared_ptr<sealing::ContentModeProvider> provider, ComposeSeams seams) {
  ContentReadsOptions options;
  options.account_id = config.cache_owner_id;
  options.sealed_v2_ready = std::move(sealed_v2_ready);
  options.latch = seams.latch;
  options.custody = std::move(seams.custody);
  options.provider = std::move(provider);
  std::shared_ptr<ProductionContentReads> reads = production_content_reads(client, std::move(options));

  collaborators.sealed_content = reads.get();
  collaborators.account_mode_latch = &reads->latch();
  collaborators.sealed_read_context = reads->context_provider();
  if (!collaborators.cleanup_port) collaborators.cleanup_port = std::make_shared<ContentCleanupBackend>(client, *reads);
  collaborators.owned_reads = std::move(reads);
  return SyncCoordinator(client, meeting_store, style_store, config, std::move(collaborators));
}

}  // namespace elvarin::sync
