// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_ranking.h"

#include <cstddef>
#include <string>

#include "ask/ask_indexed_windows.h"
#include "ask/ask_ranked_windows.h"
#include "ask/ask_tokens.h"

namespace elvarin::ask {
namespace {

constexpr std::size_t kHistoryUserTurns = 2;

std::string_view member_text(const core::json::Value& turn, const char* name) {
  const auto it = turn.find(name);
  if (it == turn.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

std::string_view turn_text(const core::json::Value& turn) {
  if (!turn.is_object()) return {};
  return turn.contains("text") ? member_text(turn, "text") : member_text(turn, "content");
}

}  // namespace

AskQueryWeights query_weights(std::string_view question, const AskHistory& history) {
  AskQueryWeights weights;
  for_each_token(fold(question), [&weights](std::string_view token) { weights.try_emplace(std::string(token), 1.0); });
  std::size_t user_turns = 0;
  for (auto turn = history.rbegin(); turn != history.rend() && user_turns < kHistoryUserTurns; ++turn) {
    if (!turn->is_object() || member_text(*turn, "role") != "user") continue;
    ++user_turns;
    for_each_token(fold(turn_text(*turn)),
                   [&weights](std::string_view token) { weights.try_emplace(std::string(token), 0.5); });
  }
  std::erase_if(weights, [](const auto& term) { return is_stop_word(term.first); });
  return weights;
}

AskRankingResult rank(const std::vector<core::Meeting>& meetings, std::string_view question, const AskHistory& history,
                      std::string_view scope, const std::optional<std::string>& meeting_id,
                      std::int64_t skipped_unreadable) {
  return RankedWindows(meetings, question, history, scope, meeting_id, skipped_unreadable).result();
}

AskRankingResult rank(const AskCorpusIndex& index, std::string_view question, const AskHistory& history) {
  return IndexedWindows(index, question, history).result();
}

}  // namespace elvarin::ask
