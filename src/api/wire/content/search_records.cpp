// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "api/wire/content/search_records.h"

#include <array>

#include "api/wire/content/content_decoders.h"
#include "api/wire/field_decoders.h"
#include "core/error.h"

namespace elvarin::api {

using namespace wire;

namespace {

constexpr std::array<std::string_view, 3> kMatchKinds = {"notes", "title", "transcript"};

// What a search hit and an Ask citation share, with their own words.
struct MatchWords {
  std::string_view invalid_kind;
  std::string_view text_key;
  std::string_view text_not_string;
  std::string_view start_label;
};

constexpr MatchWords kHitWords{"Search result has an invalid match kind.", "snippet",
                               "Search result text must be a string.", "search.start"};
constexpr MatchWords kCitationWords{"Ask citation has an invalid match kind.", "excerpt",
                                    "Ask citation text must be a string.", "citation.start"};

template <class Record>
void read_match(const Value& object, const MatchWords& words, Record& out, std::string& text) {
  const Value* kind = member(object, "kind");
  if (kind == nullptr || !is_one_of(*kind, kMatchKinds)) throw core::ValueError(std::string(words.invalid_kind));
  out.kind = kind->get<std::string>();
  out.meeting_id = required_string(member(object, "meeting_id"), "meeting_id");
  const Value* title = member(object, "meeting_title");
  if (title != nullptr && !title->is_string()) throw core::ValueError(std::string(words.text_not_string));
  out.meeting_title = title == nullptr ? std::string(kUntitledMeeting) : title->get<std::string>();
  out.started_at = required_string(member(object, "started_at"), "started_at");
  const Value* body = member(object, words.text_key);
  if (body == nullptr || !body->is_string()) throw core::ValueError(std::string(words.text_not_string));
  text = body->get<std::string>();
  out.speaker = str_or_none(member(object, "speaker"));
  if (const Value* start = member(object, "start"); start != nullptr && !start->is_null()) {
    out.start = finite_number(start, words.start_label);
  }
}

}  // namespace

RemoteMeetingSearchHit RemoteMeetingSearchHit::from_dict(const Value& value) {
  const Value& object = response_object(value);
  RemoteMeetingSearchHit out;
  read_match(object, kHitWords, out, out.snippet);
  return out;
}

RemoteMeetingSearchPage RemoteMeetingSearchPage::from_dict(const Value& value) {
  const Value& object = response_object(value);
  RemoteMeetingSearchPage out;
  out.query = required_string(member(object, "query"), "query");
  if (const Value* hits = member(object, "hits"); hits != nullptr) {
    for (const Value& entry : required_list(hits, "hits")) {
      out.hits.push_back(RemoteMeetingSearchHit::from_dict(required_dict(&entry, "search hit")));
    }
  }
  out.next_offset = optional_bounded_int(member(object, "next_offset"), 0);
  return out;
}

RemoteAskCitation RemoteAskCitation::from_dict(const Value& value) {
  const Value& object = response_object(value);
  RemoteAskCitation out;
  read_match(object, kCitationWords, out, out.excerpt);
  out.citation_id = required_string(member(object, "citation_id"), "citation_id");
  return out;
}

RemoteAskResponse RemoteAskResponse::from_dict(const Value& value) {
  const Value& object = required_dict(&value, "ask response");
  const Value* answer = member(object, "answer");
  if (answer == nullptr || !answer->is_string()) throw core::ValueError("Ask answer must be a string.");
  const Value* citations = member(object, "citations");
  if (citations != nullptr) required_list(citations, "citations");
  RemoteAskResponse out;
  out.answer = answer->get<std::string>();
  if (const Value* follow_ups = member(object, "follow_up_questions"); follow_ups != nullptr) {
    out.follow_up_questions = string_list(follow_ups, "follow_up_questions");
  }
  const Value* usage = member(object, "usage");
  if (usage != nullptr && !usage->is_null() && !usage->is_object()) {
    throw core::ValueError("Ask usage must be an object or null.");
  }
  if (citations != nullptr) {
    for (const Value& entry : *citations) {
      out.citations.push_back(RemoteAskCitation::from_dict(required_dict(&entry, "citation")));
    }
  }
  out.insufficient_evidence = required_bool(member(object, "insufficient_evidence"), "insufficient_evidence");
  out.model = str_or_none(member(object, "model"));
  if (usage != nullptr && usage->is_object()) out.usage = GenerationUsage::from_dict(*usage);
  return out;
}

}  // namespace elvarin::api
