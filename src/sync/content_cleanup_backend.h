// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <string>

#include "api/client/elvarin_client.h"
#include "storage/cleanup_queue.h"
#include "sync/production_content_reads.h"

namespace elvarin::sync {

// The backend calls of one abandoned-meeting cleanup pass over the
// account-bound reads: every request is fenced to the reads' credential
// boundary, and the transcript and notes probes go through the reads, so
// sealed content is opened through custody. A 404 on the probed route is
// kNotFound; every other failure (unreachable, refused, a custody, key or
// latch refusal, a moved account) is kFailed and never thrown.
//
// Thread: the reads' worker. Borrows the client and the reads, which must
// outlive it.
class ContentCleanupBackend final : public storage::RemoteCleanupPort {
 public:
  ContentCleanupBackend(api::ElvarinClient& client, ProductionContentReads& reads) noexcept
      : client_(client), reads_(reads) {}

  storage::MeetingShellProbe meeting(const std::string& meeting_id) override;
  storage::TranscriptProbe transcript(const std::string& meeting_id) override;
  storage::RemoteAnswer notes(const std::string& meeting_id) override;
  storage::RemoteAnswer delete_meeting_permanently(const std::string& meeting_id) override;

 private:
  api::ElvarinClient& client_;
  ProductionContentReads& reads_;
};

}  // namespace elvarin::sync
