// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "notes/account_bound_notes_reader.h"

#include <utility>

#include "core/error.h"

namespace elvarin::notes {
namespace {

class AccountBoundNotesReader final : public NotesReader {
 public:
  explicit AccountBoundNotesReader(std::shared_ptr<sync::ContentReader> reads) : reads_(std::move(reads)) {}
  api::NotesEnvelope notes(std::string_view meeting_id) override { return reads_->notes(meeting_id); }

 private:
  const std::shared_ptr<sync::ContentReader> reads_;
};

}  // namespace

std::shared_ptr<NotesReader> account_bound_notes_reader(std::shared_ptr<sync::ContentReader> reads) {
  if (!reads) throw core::TypeError("account-bound content reads are required");
  return std::make_shared<AccountBoundNotesReader>(std::move(reads));
}

std::shared_ptr<NotesReader> account_bound_notes_reader(api::ElvarinClient& client, sync::ContentReadsOptions options) {
  return account_bound_notes_reader(
      std::shared_ptr<sync::ContentReader>(sync::production_content_reads(client, std::move(options))));
}

}  // namespace elvarin::notes
