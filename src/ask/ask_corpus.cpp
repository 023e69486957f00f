// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_corpus.h"

#include <utility>

namespace elvarin::ask {

AskCorpusSnapshot::AskCorpusSnapshot(std::string account_id, std::vector<core::Meeting> meetings,
                                     std::int64_t meetings_searched, std::int64_t meetings_skipped_unreadable)
    : account_id_(std::move(account_id)),
      meetings_(std::move(meetings)),
      meetings_searched_(meetings_searched),
      meetings_skipped_unreadable_(meetings_skipped_unreadable) {
  for (const core::Meeting& meeting : meetings_) {
    freshness_.insert_or_assign(meeting.id, AskFreshness{meeting.revision, meeting.trashed_at.has_value()});
  }
}

}  // namespace elvarin::ask
