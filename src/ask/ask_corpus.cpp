// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_corpus.h"

#include <utility>

namespace elvarin::ask {

namespace {

// Builds the snapshot's freshness map and the shared handle around it. Default-constructed handles
// and those given a null pointer all point at one static empty map, so map_ can be dereferenced
// without a check.
const std::shared_ptr<const AskFreshnessMap>& empty_freshness() {
  static const auto empty = std::make_shared<const AskFreshnessMap>();
  return empty;
}

}  // namespace

SharedFreshness::SharedFreshness() : map_(empty_freshness()) {}

SharedFreshness::SharedFreshness(AskFreshnessMap map) : map_(std::make_shared<const AskFreshnessMap>(std::move(map))) {}

SharedFreshness::SharedFreshness(std::shared_ptr<const AskFreshnessMap> map)
    : map_(map ? std::move(map) : empty_freshness()) {}

AskCorpusSnapshot::AskCorpusSnapshot(std::string account_id, std::vector<core::Meeting> meetings,
                                     std::int64_t meetings_searched, std::int64_t meetings_skipped_unreadable)
    : account_id_(std::move(account_id)),
      meetings_(std::move(meetings)),
      meetings_searched_(meetings_searched),
      meetings_skipped_unreadable_(meetings_skipped_unreadable) {
  AskFreshnessMap freshness;
  // Reads the member, since the parameter has been moved from by now. If two meetings carry the
  // same id, the later one's revision and trashed state win.
  for (const core::Meeting& meeting : meetings_) {
    freshness.insert_or_assign(meeting.id, AskFreshness{meeting.revision, meeting.trashed_at.has_value()});
  }
  freshness_ = SharedFreshness(std::move(freshness));
}

}  // namespace elvarin::ask
