// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "support/fake_backend/backend_state.h"
#include "support/fake_backend/export_documents.h"
#include "support/fake_backend/routes.h"
#include "support/fake_backend/sealed_content_routes.h"

namespace elvarin::test_support::fake_backend {
namespace {

// Serves the fake backend's note style, folder, sync, search, ask and export endpoints, which
// add_content_routes binds to method and path. The account id comes from the request's bearer, and
// each handler that touches stored data passes it to the content or meeting store, so lookups are
// per account. Helpers nested below a handler reject bad input by throwing RouteAnswer with a
// finished response, while handlers return theirs directly. Styles and folders share generic list
// and delete handlers, told apart only by the kind string. Search, ask and export read transcripts
// through one helper that turns anything missing into an empty array.
constexpr const char* kStyles = "note_styles";
// The two kind strings are the keys under which the content store files its lists, so every
// create, list, update and delete of one sort of object has to use the same constant.
constexpr const char* kFolders = "folders";
constexpr std::string_view kDocxType = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";

RouteResponse invalid(std::string_view detail) {
  return problem_response(400, "invalid_request", "Invalid request", detail);
}

// Covers an unknown id and an id held by another account alike, since the stores are searched by
// account and the handler can't tell the two apart.
RouteResponse not_found() { return problem_response(404, "not_found", "Not found", "No such object."); }

// A missing member and one of another type, such as a null title, both come back as an empty
// string, so callers can build text without checking first.
std::string text_member(const core::json::Value& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The stored transcript's segments, or none.
core::json::Value segments_of(const RouteRequest& request, const std::string& account_id,
                              const std::string& meeting_id) {
  const auto transcript = request.state.content().transcript(account_id, meeting_id);
  // An empty array, not null, lets callers loop over the result directly. A meeting without a
  // transcript just contributes nothing.
  if (!transcript || !transcript->is_object()) return core::json::Value::array();
  const auto found = transcript->find("segments");
  return found != transcript->end() && found->is_array() ? *found : core::json::Value::array();
}

// The value of one query parameter as sent (the fake's clients send plain
// values or percent-encoded ones, decoded here).
std::optional<std::string> query_value(const RouteRequest& request, std::string_view name) {
  const std::string query = request.request.query();
  std::size_t start = 0;
  // Walks the query one pair at a time and stops at the first pair with the name. On the last pair
  // end equals the size, so start moves one past it and the loop ends. Only the value is decoded;
  // names are compared as sent.
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    // Without an equals sign eq is npos, so the whole pair is taken as the name and the value is
    // an empty string. That differs from an absent parameter, which gives nullopt.
    if (pair.substr(0, eq) == name) {
      std::string value;
      const std::string raw = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
      for (std::size_t i = 0; i < raw.size(); ++i) {
        // Needs two characters after the percent sign, otherwise the sign is kept as it is:
        // "a%20b+c" becomes "a b c", while "50%" stays "50%".
        if (raw[i] == '%' && i + 2 < raw.size()) {
          value += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else {
          value += raw[i] == '+' ? ' ' : raw[i];
        }
      }
      return value;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The fallback applies only when the parameter is absent. One that is present but empty, as in
// "limit=", makes stoll throw and is answered with a 400.
std::int64_t query_int(const RouteRequest& request, std::string_view name, std::int64_t fallback) {
  const auto text = query_value(request, name);
  if (!text) return fallback;
  try {
    return std::stoll(*text);
  } catch (const std::exception&) {
    // Thrown instead of returned, because the caller expects a number here and has no other way to
    // pass a response up.
    throw RouteAnswer(invalid(fmt::format("{} must be an integer.", name)));
  }
}

// Taking unsigned char matters: tolower is undefined for negative values, which a plain char can
// hold for bytes above 127.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Cursors are uuid7-shaped texts carrying the change stamp in their tail.
std::string cursor_of(std::uint64_t stamp) { return fmt::format("00000000-0000-7000-8000-{:012x}", stamp); }
// Reverses cursor_of. The fixed head "00000000-0000-7000-8000-" is 24 characters long and the
// stamp fills the last 12 as hex, so stamp 255 ends in "0000000000ff" and reads back as 255. The
// head itself isn't compared.
std::uint64_t stamp_of(const std::string& cursor) {
  if (cursor.size() != 36) throw RouteAnswer(invalid("since is not a cursor."));
  return std::stoull(cursor.substr(24), nullptr, 16);
}

// Shared by the style and folder listings. The kind selects the stored list and member names the
// array in the reply; for styles the two differ, "note_styles" against "styles".
RouteResponse list_of(const RouteRequest& request, const char* kind, const char* member) {
  const std::string account_id = request.state.require_bearer(request);
  core::json::Value list = core::json::Value::array();
  // The store hands back a copy of its list, so moving objects out of it leaves the stored ones
  // untouched.
  for (auto& object : request.state.content().list(kind, account_id)) list.push_back(std::move(object));
  return json_response(200, core::json::Value{{member, list}});
}

RouteResponse note_styles(const RouteRequest& request) { return list_of(request, kStyles, "styles"); }

// Stores nothing and needs no account id, hence the unused result of require_bearer. The text is
// built from the description, so a test can predict it, and keeping the style takes a separate
// create request.
RouteResponse generate_note_style(const RouteRequest& request) {
  request.state.require_bearer(request);
  const core::json::Value body = json_object_body(request);
  const auto description = body.find("description");
  if (description == body.end() || !description->is_string()) return invalid("description is required.");
  return json_response(200, core::json::Value{{"name", "Generated style"},
                                              {"instructions", "Write notes as: " + description->get<std::string>()},
                                              {"model", "fake-model"}});
}

RouteResponse create_note_style(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const core::json::Value body = json_object_body(request);
  // Both members must be present as strings before an id is drawn, so a rejected style uses up no
  // number. An empty string is accepted, unlike for folder names.
  for (const char* key : {"name", "instructions"}) {
    if (!body.contains(key) || !body.at(key).is_string()) return invalid(fmt::format("{} is required.", key));
  }
  core::json::Value style{{"id", request.state.content().next_id("style")},
                          {"name", body.at("name")},
                          {"instructions", body.at("instructions")},
                          {"is_default", body.value("is_default", false)},
                          {"built_in", false},
                          {"updated_at", service_now()}};
  return json_response(201, request.state.content().insert(kStyles, account_id, style));
}

// Applies a partial change: the store copies each sent member over the existing object and leaves
// the others alone.
RouteResponse update_note_style(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  core::json::Value members = json_object_body(request);
  // Since the store would copy any member it is given, this list of allowed names is what keeps a
  // client from overwriting id or built_in.
  for (const auto& [key, value] : members.items()) {
    if (key != "name" && key != "instructions" && key != "is_default") return invalid("Unknown note style field.");
  }
  // Added after the check, because updated_at isn't among the names a client may send and would be
  // rejected by the loop above.
  members["updated_at"] = service_now();
  const auto updated = request.state.content().update(kStyles, account_id, request.param("id"), members);
  return updated ? json_response(200, *updated) : not_found();
}

// The store reports whether anything was removed, so deleting the same id twice gives 204 and then
// 404.
RouteResponse delete_of(const RouteRequest& request, const char* kind) {
  const std::string account_id = request.state.require_bearer(request);
  return request.state.content().erase(kind, account_id, request.param("id")) ? empty_response(204) : not_found();
}

RouteResponse folders(const RouteRequest& request) { return list_of(request, kFolders, "folders"); }

// Used by both create and update. It throws on a missing, non-string or empty name, which lets it
// sit inside the expressions that build the folder.
std::string folder_name(const RouteRequest& request) {
  const core::json::Value body = json_object_body(request);
  const auto name = body.find("name");
  if (name == body.end() || !name->is_string() || name->get_ref<const std::string&>().empty()) {
    throw RouteAnswer(invalid("name is required."));
  }
  return name->get<std::string>();
}

RouteResponse create_folder(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  // Braced initializers run left to right, so the id is drawn before the name is checked. A
  // rejected folder therefore leaves a gap in the numbering.
  core::json::Value folder{
      {"id", request.state.content().next_id("folder")}, {"name", folder_name(request)}, {"created_at", service_now()}};
  return json_response(201, request.state.content().insert(kFolders, account_id, folder));
}

RouteResponse update_folder(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  // Only the name is handed over, so other members in the request body are ignored, not refused as
  // they are for note styles.
  const auto updated = request.state.content().update(kFolders, account_id, request.param("id"),
                                                      core::json::Value{{"name", folder_name(request)}});
  return updated ? json_response(200, *updated) : not_found();
}

// Pages through the account's meeting changes after the cursor; a baseline
// (no cursor) also carries every note style and folder.
RouteResponse sync(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const std::int64_t limit = query_int(request, "limit", 200);
  if (limit < 1) return invalid("limit must be positive.");
  const auto since = query_value(request, "since");
  // Without a cursor the stamp starts at 0. Whether this is a baseline is decided later by the
  // presence of since, not by this number.
  const std::uint64_t from = since ? stamp_of(*since) : 0;
  const auto changes = request.state.meetings().changes_since(account_id, from);
  // The limit was checked to be at least 1 above; a negative value would turn into a huge size in
  // this cast.
  const std::size_t taken = std::min(changes.size(), static_cast<std::size_t>(limit));

  core::json::Value meetings = core::json::Value::array();
  core::json::Value deleted_meetings = core::json::Value::array();
  // Starting from the incoming stamp means an empty page returns the cursor the client already
  // had, so it can keep polling with it.
  std::uint64_t cursor = from;
  for (std::size_t i = 0; i < taken; ++i) {
    // A change without a meeting stands for a deletion and is reported by id alone.
    if (changes[i].meeting) {
      meetings.push_back(with_sealed_metadata(request.state, account_id, *changes[i].meeting));
    } else {
      deleted_meetings.push_back(changes[i].id);
    }
    // Relies on changes being in stamp order. With stamps 4, 7 and 9 and a limit of 2, the cursor
    // ends at 7, has_more is true, and the next request picks up the change at 9.
    cursor = changes[i].stamp;
  }
  core::json::Value styles = core::json::Value::array();
  core::json::Value folder_list = core::json::Value::array();
  // Later pages of a baseline carry a cursor, so styles and folders are sent on its first page
  // only.
  if (!since) {
    for (auto& style : request.state.content().list(kStyles, account_id)) styles.push_back(std::move(style));
    for (auto& folder : request.state.content().list(kFolders, account_id)) folder_list.push_back(std::move(folder));
  }
  return json_response(200, core::json::Value{{"meetings", meetings},
                                              {"note_styles", styles},
                                              {"folders", folder_list},
                                              {"deleted", core::json::Value{{"meetings", deleted_meetings},
                                                                            {"note_styles", core::json::Value::array()},
                                                                            {"folders", core::json::Value::array()}}},
                                              {"cursor", cursor_of(cursor)},
                                              {"has_more", changes.size() > taken}});
}

// Title matches only, case-insensitively, in id order.
RouteResponse search(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const auto q = query_value(request, "q");
  if (!q || q->empty()) return invalid("q is required.");
  const std::int64_t limit = query_int(request, "limit", 100);
  const std::int64_t offset = query_int(request, "offset", 0);
  const auto folder = query_value(request, "folder_id");
  const auto flagged = query_value(request, "flagged");
  std::vector<core::json::Value> matches;
  for (const auto& meeting : request.state.meetings().list(account_id)) {
    const std::string title =
        meeting.value("title", core::json::Value()).is_string() ? meeting.at("title").get<std::string>() : "";
    // A meeting whose folder_id is null equals no string, so giving this filter drops meetings
    // that are in no folder.
    if (folder && meeting.at("folder_id") != *folder) continue;
    // Only the exact text "true" asks for flagged meetings; any other value, even an empty one,
    // asks for the unflagged ones.
    if (flagged && meeting.at("flagged").get<bool>() != (*flagged == "true")) continue;
    core::json::Value hit{{"meeting_id", meeting.at("id")},
                          {"meeting_title", title},
                          {"started_at", meeting.at("started_at")},
                          {"kind", "title"},
                          {"snippet", title}};
    // A title match wins and the transcript isn't read. Otherwise the first segment containing the
    // query rewrites the hit's kind and snippet, so a meeting appears at most once.
    if (lower(title).find(lower(*q)) == std::string::npos) {
      // The service searches what was said too.
      bool said = false;
      for (const auto& segment : segments_of(request, account_id, meeting.at("id").get<std::string>())) {
        const std::string text = text_member(segment, "text");
        if (lower(text).find(lower(*q)) == std::string::npos) continue;
        hit["kind"] = "transcript";
        hit["snippet"] = text;
        hit["speaker"] = text_member(segment, "speaker");
        hit["start"] = segment.value("start", 0.0);
        said = true;
        break;
      }
      if (!said) continue;
    }
    matches.push_back(std::move(hit));
  }
  core::json::Value hits = core::json::Value::array();
  // With 5 matches, offset 2 and limit 2 this yields matches 2 and 3, and next_offset is 4. Asking
  // again from 4 yields the last match and a null next_offset, since 6 is not below 5.
  for (std::int64_t i = offset; i < offset + limit && i < static_cast<std::int64_t>(matches.size()); ++i) {
    hits.push_back(matches[static_cast<std::size_t>(i)]);
  }
  const bool more = offset + limit < static_cast<std::int64_t>(matches.size());
  return json_response(
      200, core::json::Value{{"query", *q},
                             {"hits", hits},
                             {"next_offset", more ? core::json::Value(offset + limit) : core::json::Value()}});
}

// Words of four letters or more, lower-cased: what the fake matches on.
std::vector<std::string> question_words(const std::string& question) {
  std::vector<std::string> words;
  std::string word;
  // The appended space ends the last word, which would otherwise never be pushed. "Did we ship it
  // Friday?" gives "ship" and "friday".
  for (const char c : question + " ") {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      continue;
    }
    if (word.size() >= 4) words.push_back(word);
    word.clear();
  }
  return words;
}

// Answers from the first transcript segment that shares a word with the
// question, cited; with none, says so.
RouteResponse ask(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const core::json::Value body = json_object_body(request);
  // Only presence is tested, so meeting_id may be null when the scope isn't a single meeting.
  for (const char* key : {"question", "scope", "meeting_id", "history"}) {
    if (!body.contains(key)) return invalid(fmt::format("{} is required.", key));
  }
  if (!body.at("history").is_array() || body.at("history").size() > 8) return invalid("history is too long.");
  // A question that isn't a string, or has no word of four letters, gives an empty list. No
  // segment can then match, and the reply reports insufficient evidence.
  const auto words = body.at("question").is_string() ? question_words(body.at("question").get<std::string>())
                                                     : std::vector<std::string>{};
  const bool one_meeting = body.at("scope") == "meeting";
  for (const auto& meeting : request.state.meetings().list(account_id)) {
    const std::string id = meeting.at("id").get<std::string>();
    if (one_meeting && body.at("meeting_id") != id) continue;
    for (const auto& segment : segments_of(request, account_id, id)) {
      const std::string text = text_member(segment, "text");
      const std::string folded = lower(text);
      // Words are looked up as substrings of the lower-cased text, so "ship" also matches
      // "shipping".
      if (std::none_of(words.begin(), words.end(),
                       [&](const std::string& w) { return folded.find(w) != std::string::npos; })) {
        continue;
      }
      // The citation id "1" pairs with the "[1]" marker at the end of the answer, so the two must
      // change together.
      const core::json::Value citation{{"citation_id", "1"},
                                       {"kind", "transcript"},
                                       {"meeting_id", id},
                                       {"meeting_title", text_member(meeting, "title")},
                                       {"started_at", meeting.at("started_at")},
                                       {"excerpt", text},
                                       {"speaker", text_member(segment, "speaker")},
                                       {"start", segment.value("start", 0.0)}};
      return json_response(200, core::json::Value{{"answer", "In your meeting: " + text + " [1]"},
                                                  {"citations", core::json::Value::array({citation})},
                                                  {"insufficient_evidence", false},
                                                  {"follow_up_questions", core::json::Value::array()},
                                                  {"model", "fake-model"}});
    }
  }
  return json_response(200, core::json::Value{{"answer", "Nothing in your meetings answers that yet."},
                                              {"citations", core::json::Value::array()},
                                              {"insufficient_evidence", true},
                                              {"follow_up_questions", core::json::Value::array()},
                                              {"model", "fake-model"}});
}

RouteResponse export_document(const RouteRequest& request) {
  const std::string account_id = request.state.require_bearer(request);
  const auto meeting = request.state.meetings().find(account_id, request.param("id"));
  // The meeting is looked up before the format is judged, so an unknown meeting gives 404 even
  // when the format is wrong too.
  if (!meeting) return not_found();
  const auto format = query_value(request, "format");
  // The title, the notes' summary, then one line per thing said.
  std::vector<std::string> lines{text_member(*meeting, "title")};
  if (const auto notes = request.state.content().notes(account_id, request.param("id")); notes && notes->is_object()) {
    // Stored notes are an envelope with the actual notes nested under "notes", the shape
    // default_notes builds. The summary line is left out when that nesting is missing.
    const auto inner = notes->find("notes");
    if (inner != notes->end() && inner->is_object()) lines.push_back(text_member(*inner, "summary"));
  }
  for (const auto& segment : segments_of(request, account_id, request.param("id"))) {
    lines.push_back(text_member(segment, "speaker") + ": " + text_member(segment, "text"));
  }
  RouteResponse response;
  // An absent format equals neither text and falls through to the 400.
  if (format == "pdf") {
    response.headers.emplace_back("Content-Type", "application/pdf");
    response.body = render_pdf_lines(lines);
  } else if (format == "docx") {
    response.headers.emplace_back("Content-Type", std::string(kDocxType));
    response.body = render_docx_lines(lines);
  } else {
    return invalid("format must be docx or pdf.");
  }
  return response;
}

}  // namespace

// The handlers have internal linkage, so this function is the way to reach them from outside. The
// two lambdas exist to supply the kind that delete_of needs beyond the request.
void add_content_routes(RouteTable& routes) {
  routes.add("GET", "/v1/note-styles", note_styles);
  routes.add("POST", "/v1/note-styles", create_note_style);
  routes.add("POST", "/v1/note-styles/generate", generate_note_style);
  routes.add("PATCH", "/v1/note-styles/{id}", update_note_style);
  routes.add("DELETE", "/v1/note-styles/{id}", [](const RouteRequest& r) { return delete_of(r, kStyles); });
  routes.add("GET", "/v1/folders", folders);
  routes.add("POST", "/v1/folders", create_folder);
  routes.add("PATCH", "/v1/folders/{id}", update_folder);
  routes.add("DELETE", "/v1/folders/{id}", [](const RouteRequest& r) { return delete_of(r, kFolders); });
  routes.add("GET", "/v1/sync", sync);
  routes.add("GET", "/v1/search", search);
  routes.add("POST", "/v1/ask", ask);
  routes.add("GET", "/v1/meetings/{id}/export", export_document);
}

}  // namespace elvarin::test_support::fake_backend
