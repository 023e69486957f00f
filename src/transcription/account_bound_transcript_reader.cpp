// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "transcription/account_bound_transcript_reader.h"

#include <optional>
#include <utility>

#include "core/error.h"

namespace elvarin::transcription {
namespace {

class AccountBoundTranscriptReader final : public TranscriptReader {
 public:
  explicit AccountBoundTranscriptReader(std::shared_ptr<sync::ContentReader> reads) : reads_(std::move(reads)) {}
  // The decoded record names no meeting: the reads ask for this one only.
  TranscriptRead transcript(std::string_view meeting_id) override {
    return TranscriptRead{reads_->transcript(meeting_id), std::nullopt};
  }
  bool account_bound() const noexcept override { return true; }

 private:
  const std::shared_ptr<sync::ContentReader> reads_;
};

}  // namespace

std::shared_ptr<TranscriptReader> account_bound_transcript_reader(std::shared_ptr<sync::ContentReader> reads) {
  if (!reads) throw core::TypeError("account-bound content reads are required");
  return std::make_shared<AccountBoundTranscriptReader>(std::move(reads));
}

std::shared_ptr<TranscriptReader> account_bound_transcript_reader(api::ElvarinClient& client,
                                                                  sync::ContentReadsOptions options) {
  return account_bound_transcript_reader(
      std::shared_ptr<sync::ContentReader>(sync::production_content_reads(client, std::move(options))));
}

}  // namespace elvarin::transcription
