// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

#include "api/client/request_headers.h"
#include "api/routes/content_routes.h"
#include "api_errors/api_error.h"
#include "core/error.h"
#include "sync_vocabulary/sync_diag_tag.h"

namespace elvarin::api {
namespace {

const char* flag_text(bool value) { return value ? "true" : "false"; }

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

SyncPage ContentRoutes::sync(const std::optional<std::string>& cursor, std::int64_t limit) {
  sealing::QueryPairs query{{"limit", std::to_string(limit)}};
  if (cursor) query.emplace_back("since", *cursor);
  ContentRequest request{"GET", "/v1/sync", {}};
  request.options.params = std::move(query);
  try {
    return SyncPage::from_dict(send_json(std::move(request)));
  } catch (core::ValueError& undecodable) {
    sync::tag(undecodable, {.reason = "malformed_response", .stage = sync::SyncStage::kFeed});
    throw;
  } catch (core::KeyError& undecodable) {
    sync::tag(undecodable, {.reason = "malformed_response", .stage = sync::SyncStage::kFeed});
    throw;
  } catch (core::TypeError& undecodable) {
    sync::tag(undecodable, {.reason = "malformed_response", .stage = sync::SyncStage::kFeed});
    throw;
  }
}

RemoteMeetingSearchPage ContentRoutes::search_meetings(const SearchQuery& search,
                                                       std::optional<std::uint64_t> boundary) {
  sealing::QueryPairs query{
      {"q", search.q}, {"limit", std::to_string(search.limit)}, {"offset", std::to_string(search.offset)}};
  if (search.folder_id) query.emplace_back("folder_id", *search.folder_id);
  if (search.flagged) query.emplace_back("flagged", flag_text(*search.flagged));
  ContentRequest request{"GET", "/v1/search", {}};
  request.options.params = std::move(query);
  request.options.credential_boundary = boundary;
  return RemoteMeetingSearchPage::from_dict(send_json(std::move(request)));
}

RemoteAskResponse ContentRoutes::ask_meetings(const AskQuestion& question) {
  const std::size_t skip = question.history.size() > kAskHistoryLimit ? question.history.size() - kAskHistoryLimit : 0;
  core::json::Value history = core::json::Value::array();
  for (std::size_t i = skip; i < question.history.size(); ++i) history.push_back(question.history[i]);
  core::json::Value body = core::json::Value::object();
  body["question"] = question.question;
  body["scope"] = question.scope;
  body["meeting_id"] = question.meeting_id ? core::json::Value(*question.meeting_id) : core::json::Value();
  body["history"] = std::move(history);
  ContentRequest request{"POST", "/v1/ask", {}};
  request.options.json = std::move(body);
  return RemoteAskResponse::from_dict(send_json(std::move(request)));
}

std::string ContentRoutes::download_meeting_document(std::string_view meeting_id, const DocumentRequest& document) {
  std::string_view media_type;
  if (document.format == "docx") {
    media_type = kDocxMediaType;
  } else if (document.format == "pdf") {
    media_type = kPdfMediaType;
  } else {
    throw core::ValueError(std::string(kDocumentFormatInvalid));
  }
  ContentRequest request{"GET", meeting_path(meeting_id) + "/export", {}};
  request.options.params = sealing::QueryPairs{{"format", document.format},
                                               {"include_notes", flag_text(document.include_notes)},
                                               {"include_transcript", flag_text(document.include_transcript)}};
  request.options.headers.push_back({"Accept", std::string(media_type)});
  Response answer = context_.send(request);
  const std::string* content_type = header_value(answer.headers, "Content-Type");
  if (answer.body.empty() || content_type == nullptr || !starts_with_ignoring_case(*content_type, media_type)) {
    throw ElvarinAPIError("internal_error", answer.status, std::string(kDocumentInvalid));
  }
  return std::move(answer.body);
}

}  // namespace elvarin::api
