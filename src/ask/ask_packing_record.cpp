// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_packing_record.h"

#include "core/error.h"

namespace elvarin::ask {

using core::json::Value;

Value packing_record(const AskEvidence& evidence) {
  Value items = Value::array();
  for (const EvidenceItem& item : evidence.items) {
    if (!item.offered_revision) throw core::ValueError("packing record revision must be an integer");
    Value entry = Value::object();
    entry["meetingId"] = item.meeting_id;
    entry["chunkId"] = item.chunk_id;
    entry["citationId"] = item.citation_id;
    entry["meetingTitle"] = item.meeting_title;
    if (item.speaker) entry["speaker"] = *item.speaker;
    entry["text"] = item.text;
    entry["kind"] = item.kind;
    entry["revision"] = *item.offered_revision;
    items.push_back(std::move(entry));
  }
  const PackingCounters& c = evidence.counters();
  Value counters = Value{{"meetingsSearched", c.meetings_searched},
                         {"meetingsSkippedUnreadable", c.meetings_skipped_unreadable},
                         {"meetingsRepresented", c.meetings_represented},
                         {"windowsEligible", c.windows_eligible},
                         {"windowsPacked", c.windows_packed},
                         {"windowsDroppedBudget", c.windows_dropped_budget},
                         {"windowsDroppedDiversity", c.windows_dropped_diversity},
                         {"windowsDeduped", c.windows_deduped},
                         {"windowsScoredZero", c.windows_scored_zero},
                         {"overview", c.overview}};
  return Value{{"coverage", evidence.coverage}, {"items", std::move(items)}, {"counters", std::move(counters)}};
}

std::string encode_packing_record(const AskEvidence& evidence) {
  core::json::DumpOptions options;
  options.sort_keys = true;
  options.ensure_ascii = false;
  options.item_separator = ",";
  options.key_separator = ":";
  return core::json::dump(packing_record(evidence), options);
}

}  // namespace elvarin::ask
