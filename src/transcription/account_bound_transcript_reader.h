// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <memory>

#include "api/client/elvarin_client.h"
#include "sync/production_content_reads.h"
#include "transcription/transcript_reader.h"

namespace elvarin::transcription {

// The account-bound content reads as the transcriber's reader: a plaintext
// or sealed transcript alike arrives decoded, and a sealed-content refusal
// reaches the transcriber unchanged. Shares the reads; same thread as the
// transcriber.
std::shared_ptr<TranscriptReader> account_bound_transcript_reader(std::shared_ptr<sync::ContentReader> reads);
// Over the production reads of `client` for one account. Borrows the
// client, which must outlive the reader.
std::shared_ptr<TranscriptReader> account_bound_transcript_reader(api::ElvarinClient& client,
                                                                  sync::ContentReadsOptions options = {});

}  // namespace elvarin::transcription
