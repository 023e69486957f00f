// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "transcription/transcript_reader.h"

#include "api/routes/content_client.h"

namespace elvarin::transcription {
namespace {

// Adapts the client's plaintext transcript route to the TranscriptReader interface. Each read
// returns no meeting name, so a caller that compares identities has nothing to compare.
class PlaintextTranscriptReader final : public TranscriptReader {
 public:
  explicit PlaintextTranscriptReader(api::ElvarinClient& client) : client_(client) {}
  TranscriptRead transcript(std::string_view meeting_id) override {
    return TranscriptRead{api::content_routes(client_).transcript(meeting_id), std::nullopt};
  }

 private:
  api::ElvarinClient& client_;
};

}  // namespace

// The shared pointer owns the reader but not the client behind it.
std::shared_ptr<TranscriptReader> plaintext_transcript_reader(api::ElvarinClient& client) {
  return std::make_shared<PlaintextTranscriptReader>(client);
}

}  // namespace elvarin::transcription
