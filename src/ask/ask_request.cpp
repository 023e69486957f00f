// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ask/ask_request.h"

#include <algorithm>
#include <utility>

#include "api_errors/api_error.h"
#include "api_errors/client_refusals.h"
#include "api_errors/sealed_refusals.h"
#include "ask/ask_packing.h"
#include "ask/ask_refusal.h"
#include "ask/ask_tokens.h"
#include "core/error.h"
#include "core/unicode.h"

namespace elvarin::ask {
namespace {

namespace unicode = core::unicode;
using core::json::Value;

std::string lowered(std::string_view text) {
  return unicode::encode(unicode::to_lower_full(unicode::decode_lenient(text)));
}

std::int64_t code_points(std::string_view text) { return static_cast<std::int64_t>(unicode::length(text)); }

void check_bound(RefusalReason reason, std::size_t limit, std::int64_t actual) {
  if (actual > static_cast<std::int64_t>(limit))
    throw AskEvidenceRefusal(reason, static_cast<std::int64_t>(limit), actual);
}

std::string_view string_member(const Value& turn, const char* name) {
  if (!turn.is_object()) return {};
  const auto it = turn.find(name);
  if (it == turn.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

void check_current(const AskEvidence& evidence, const RevisionMap& current) {
  std::map<std::string, std::optional<std::int64_t>> by_id;
  for (const auto& [id, revision] : current) by_id.try_emplace(lowered(id), revision);
  for (const auto& [id, offered] : evidence.offered_revisions) {
    const auto found = by_id.find(lowered(id));
    if (found == by_id.end() || found->second != offered) throw AskEvidenceRefusal(RefusalReason::REVISION_CHANGED);
  }
}

Value history_body(const AskHistory& history) {
  Value turns = Value::array();
  const std::size_t first = history.size() > MAX_HISTORY_TURNS ? history.size() - MAX_HISTORY_TURNS : 0;
  for (std::size_t i = first; i < history.size(); ++i) {
    const std::string_view role = string_member(history[i], "role");
    if (role != "user" && role != "assistant") throw AskEvidenceRefusal(RefusalReason::HISTORY_TURN_ROLE);
    const std::string_view content = string_member(history[i], "content");
    if (is_ask_blank(content)) throw AskEvidenceRefusal(RefusalReason::HISTORY_TURN_EMPTY);
    check_bound(RefusalReason::HISTORY_TURN_BOUND, MAX_HISTORY_TURN_CHARS, code_points(content));
    turns.push_back(Value{{"role", role}, {"content", content}});
  }
  return turns;
}

Value item_body(const EvidenceItem& item) {
  Value out = Value::object();
  out["citation_id"] = item.citation_id;
  out["meeting_id"] = item.meeting_id;
  out["chunk_id"] = item.chunk_id;
  out["kind"] = item.kind;
  out["text"] = item.text;
  out["speaker"] = item.speaker ? Value(*item.speaker) : Value();
  out["start"] = item.start ? Value(*item.start) : Value();
  out["meeting_title"] = item.meeting_title;
  out["started_at"] = item.started_at;
  return out;
}

bool is_failure_code(std::string_view code) {
  return !code.empty() && code.size() <= 64 && std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

AskOutcome refused(AskOutcomeKind kind, std::string_view body_key) {
  AskOutcome outcome;
  outcome.kind = kind;
  outcome.sent = true;
  outcome.body_key = std::string(body_key);
  return outcome;
}

}  // namespace

Value build_ask_request(std::string_view question, const AskEvidence& evidence, std::string_view scope,
                        const std::optional<std::string>& meeting_id, const std::optional<AskHistory>& history,
                        const std::optional<RevisionMap>& current_revisions) {
  if (evidence.is_empty()) throw core::ValueError("Ask evidence must not be empty");
  check_scope(scope, meeting_id);
  if (is_ask_blank(question)) throw AskEvidenceRefusal(RefusalReason::QUESTION_EMPTY);
  check_bound(RefusalReason::QUESTION_BOUND, MAX_QUESTION_CHARS, code_points(question));
  if (current_revisions) check_current(evidence, *current_revisions);

  Value body = Value::object();
  body["question"] = question;
  body["scope"] = scope;
  body["meeting_id"] = meeting_id ? Value(*meeting_id) : Value();
  body["history"] = history ? history_body(*history) : Value::array();
  Value items = Value::array();
  for (const EvidenceItem& item : evidence.items) items.push_back(item_body(item));
  body["evidence"] = std::move(items);
  check_bound(RefusalReason::BODY_BOUND, ASK_REQUEST_BODY_LIMIT,
              static_cast<std::int64_t>(encode_request_body(body).size()));
  return body;
}

std::string encode_request_body(const Value& body) { return core::json::dump(body, core::json::compact_utf8()); }

std::vector<AskCitation> map_citations(const api::RemoteAskResponse& response, const AskEvidence& evidence) {
  std::map<std::string, const EvidenceItem*> sent;
  for (const EvidenceItem& item : evidence.items) sent.try_emplace(item.citation_id, &item);
  std::vector<AskCitation> out;
  out.reserve(response.citations.size());
  for (const api::RemoteAskCitation& citation : response.citations) {
    const auto found = sent.find(citation.citation_id);
    if (found == sent.end()) throw AskEvidenceRefusal(RefusalReason::UNSUBMITTED_CITATION);
    const EvidenceItem& item = *found->second;
    AskCitation mapped;
    mapped.citation_id = citation.citation_id;
    mapped.meeting_id = item.meeting_id;
    if (const auto title = evidence.local_titles.find(item.meeting_id); title != evidence.local_titles.end()) {
      mapped.meeting_label = title->second;
    } else if (const auto label = evidence.meeting_titles.find(item.meeting_id);
               label != evidence.meeting_titles.end()) {
      mapped.meeting_label = label->second;
    } else {
      mapped.meeting_label = evidence.meeting_label;
    }
    mapped.speaker = citation.speaker;
    if (citation.speaker && !citation.speaker->empty()) {
      const auto name = evidence.local_speakers.find({item.meeting_id, *citation.speaker});
      if (name != evidence.local_speakers.end()) mapped.speaker = name->second;
    }
    mapped.kind = citation.kind;
    mapped.excerpt = citation.excerpt;
    mapped.start = citation.start;
    out.push_back(std::move(mapped));
  }
  return out;
}

void rename_citation_speakers(std::vector<api::RemoteAskCitation>& citations, const SpeakerRenamesByMeeting& renames) {
  for (api::RemoteAskCitation& citation : citations) {
    if (!citation.speaker) continue;
    const auto meeting = renames.find(citation.meeting_id);
    if (meeting == renames.end()) continue;
    const auto name = meeting->second.find(*citation.speaker);
    if (name != meeting->second.end()) citation.speaker = name->second;
  }
}

AskOutcome ask_with_evidence(api::ElvarinClient& client, std::string_view question, const AskEvidence& evidence,
                             std::string_view scope, const std::optional<std::string>& meeting_id,
                             const std::optional<AskHistory>& history, sealing::ContentMode content_mode,
                             bool custody_available, const std::optional<RevisionMap>& current_revisions,
                             std::optional<std::uint64_t> credential_boundary) {
  if (!ask_evidence_required(content_mode)) {
    throw core::ValueError("plaintext Ask goes through the plain ask operation");
  }
  if (!custody_available || evidence.is_empty()) {
    AskOutcome outcome;
    outcome.kind = AskOutcomeKind::NO_EVIDENCE;
    outcome.body_key = std::string(NO_EVIDENCE_BODY_KEY);
    return outcome;
  }
  Value body = build_ask_request(question, evidence, scope, meeting_id, history, current_revisions);

  api::SealedRequestOptions options;
  options.json = std::move(body);
  options.credential_boundary = credential_boundary ? *credential_boundary : client.credential_boundary();
  options.attempts = 1;
  api::Response response;
  try {
    response = client.sealed_request("POST", ASK_PATH, std::move(options));
  } catch (const api::SealedV2NotReadyError&) {
    return refused(AskOutcomeKind::SEALED_V2_NOT_READY, SEALED_V2_NOT_READY_BODY_KEY);
  } catch (const api::UpgradeRequiredError&) {
    return refused(AskOutcomeKind::CLIENT_UPGRADE_REQUIRED, CLIENT_UPGRADE_BODY_KEY);
  } catch (const api::ContentSealedError&) {
    return refused(AskOutcomeKind::CONTENT_SEALED, CONTENT_SEALED_BODY_KEY);
  } catch (const api::ElvarinAPIError& error) {
    if (error.status() != 409) throw;
    AskOutcome outcome;
    outcome.kind = AskOutcomeKind::FAILED;
    outcome.sent = true;
    outcome.failure_code = is_failure_code(error.code()) ? error.code() : std::string(UNCLASSIFIED_FAILURE_CODE);
    return outcome;
  }

  api::RemoteAskResponse answer = api::RemoteAskResponse::from_dict(api::ElvarinClient::json(response));
  AskOutcome outcome;
  outcome.kind = AskOutcomeKind::ANSWERED;
  outcome.sent = true;
  outcome.citations = map_citations(answer, evidence);
  outcome.answer = std::move(answer);
  outcome.title_key = std::string(BOUNDED_EVIDENCE_TITLE_KEY);
  outcome.body_key = std::string(BOUNDED_EVIDENCE_BODY_KEY);
  return outcome;
}

}  // namespace elvarin::ask
