// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ask/ask_candidate.h"
#include "ask/ask_evidence.h"

namespace elvarin::ask {

// Positional labels for one Ask conversation: a passage cited earlier keeps
// its id in later questions and new passages continue the numbering.
// Not synchronised: one dialog owns it and lends it to one worker at a time.
class CitationAllocator {
 public:
  // Items for the candidates in order. A blank label word is a
  // core::ValueError; a counter that would pass 9,999 fails before anything
  // is allocated.
  std::vector<EvidenceItem> allocate(const std::vector<AskCandidate>& ranked,
                                     std::string_view meeting_label = DEFAULT_MEETING_LABEL);
  void reset();

  const std::map<SourceIdentity, std::string>& citation_labels() const noexcept { return citation_labels_; }
  const std::map<std::string, std::string>& meeting_labels() const noexcept { return meeting_labels_; }
  const std::map<MeetingSpeaker, std::string>& speaker_labels() const noexcept { return speaker_labels_; }

 private:
  std::map<SourceIdentity, std::string> citation_labels_;
  std::map<std::string, std::string> meeting_labels_;
  std::map<MeetingSpeaker, std::string> speaker_labels_;
  std::int64_t next_citation_ = 1;
  std::int64_t next_meeting_ = 1;
  std::int64_t next_speaker_ = 1;
};

}  // namespace elvarin::ask
