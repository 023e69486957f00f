// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/dialogs/ask_notice.h"

#include <vector>

#include "core/copy/copy.h"

namespace elvarin::ui {
namespace {

std::string join(const std::vector<std::string>& sentences) {
  std::string out;
  for (const std::string& sentence : sentences) {
    if (!out.empty()) out += ' ';
    out += sentence;
  }
  return out;
}

std::string copy(std::string_view key) { return std::string(core::copy_for(key)); }

}  // namespace

std::string automatic_ask_disclosure(std::int64_t passages, std::int64_t meetings) {
  return core::format_copy("ask.auto.disclosure", {{"passages", passages},
                                                   {"passage|passages", passages == 1 ? "passage" : "passages"},
                                                   {"meetings", meetings},
                                                   {"meeting|meetings", meetings == 1 ? "meeting" : "meetings"}});
}

std::string automatic_ask_notice(const ask::AskEvidence& evidence, std::string_view scope, bool empty_query) {
  const std::string unit = scope == "meeting" ? "meeting" : "account";
  const ask::PackingCounters& c = evidence.counters();
  const bool skipped = c.meetings_skipped_unreadable > 0;
  if (empty_query) {
    std::vector<std::string> out{copy("ask.auto.empty_query")};
    if (c.meetings_searched > 0 && skipped) out.push_back(copy("ask.auto.skipped_unreadable"));
    return join(out);
  }
  if (c.meetings_searched == 0) {
    return copy((skipped ? "ask.auto.all_unreadable." : "ask.auto.no_content.") + unit);
  }
  if (c.windows_packed == 0) {
    std::vector<std::string> out{copy("ask.auto.miss." + unit)};
    if (skipped) out.push_back(copy("ask.auto.skipped_unreadable"));
    return join(out);
  }
  std::vector<std::string> out{
      automatic_ask_disclosure(c.windows_packed, c.meetings_represented),
      core::format_copy("ask.auto.counts", {{"searched", c.meetings_searched}, {"packed", c.windows_packed}})};
  // A hand-picked set has coverage "none" and no sentence for it.
  if (evidence.coverage == "complete") out.push_back(copy("ask.auto.coverage.complete"));
  if (evidence.coverage == "partial") {
    out.push_back(copy(c.overview ? "ask.auto.coverage.partial.overview" : "ask.auto.coverage.partial"));
  }
  if (c.windows_dropped_budget > 0) out.push_back(copy("ask.auto.dropped_budget." + unit));
  const std::int64_t matched = c.windows_eligible - c.windows_scored_zero - c.windows_deduped;
  if (c.windows_packed == static_cast<std::int64_t>(ask::MAX_EVIDENCE) &&
      matched > c.windows_packed + c.windows_dropped_budget + c.windows_dropped_diversity) {
    out.push_back(copy("ask.auto.dropped_cap"));
  }
  if (scope != "meeting" && c.windows_dropped_diversity > 0) out.push_back(copy("ask.auto.dropped_diversity"));
  if (skipped) out.push_back(copy("ask.auto.skipped_unreadable"));
  return join(out);
}

}  // namespace elvarin::ui
