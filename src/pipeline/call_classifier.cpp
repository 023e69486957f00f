// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "pipeline/call_classifier.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/unicode.h"

namespace elvarin::pipeline {
namespace {

namespace unicode = core::unicode;

constexpr std::array<std::string_view, 6> kBrowsers = {"brave.exe",  "opera.exe",   "chrome.exe",
                                                       "msedge.exe", "firefox.exe", "vivaldi.exe"};
constexpr std::array<std::string_view, 2> kTeams = {"ms-teams.exe", "teams.exe"};
constexpr std::array<std::string_view, 2> kZoom = {"zoom.exe", "zoomworkplace.exe"};
constexpr std::array<std::string_view, 5> kWebex = {"atmgr.exe", "webex.exe", "webexhost.exe", "ciscocollabhost.exe",
                                                    "ciscowebexstart.exe"};

constexpr std::array<std::string_view, 6> kTitleMarkers = {"call", "meet", "teams", "webex", "webinar", "zoom"};
constexpr std::array<std::string_view, 6> kCallWords = {" meeting", "meeting ", " call",
                                                        "call ",    " webinar", "webinar "};

template <std::size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view name) noexcept {
  return std::find(table.begin(), table.end(), name) != table.end();
}

bool contains(std::string_view text, std::string_view part) noexcept {
  return text.find(part) != std::string_view::npos;
}

bool has_call_word(std::string_view normalized_title) {
  std::string padded;
  padded.reserve(normalized_title.size() + 2);
  padded += ' ';
  padded += normalized_title;
  padded += ' ';
  return std::any_of(kCallWords.begin(), kCallWords.end(),
                     [&](std::string_view word) { return contains(padded, word); });
}

// A regular-expression word character: letter, number or underscore.
bool is_word_character(char32_t c) noexcept { return c == U'_' || unicode::is_letter(c) || unicode::is_numeric(c); }

bool is_dash(char32_t c) noexcept { return c == U'-' || c == U'\u2013' || c == U'\u2014'; }

bool skip_letters(std::u32string_view text, std::size_t& i, std::size_t count) {
  for (std::size_t n = 0; n < count; ++n, ++i) {
    if (i >= text.size() || text[i] < U'a' || text[i] > U'z') return false;
  }
  return true;
}

bool skip_hyphen(std::u32string_view text, std::size_t& i) {
  if (i >= text.size() || text[i] != U'-') return false;
  ++i;
  return true;
}

// "meet", blanks, a dash, blanks and a code of three, four and three letters
// a to z, then the end of the title or a non-word character.
bool meeting_code_at(std::u32string_view text, std::size_t at) {
  if (text.substr(at, 4) != U"meet") return false;
  std::size_t i = at + 4;
  while (i < text.size() && unicode::is_space(text[i])) ++i;
  if (i >= text.size() || !is_dash(text[i])) return false;
  ++i;
  while (i < text.size() && unicode::is_space(text[i])) ++i;
  if (!skip_letters(text, i, 3) || !skip_hyphen(text, i) || !skip_letters(text, i, 4) || !skip_hyphen(text, i) ||
      !skip_letters(text, i, 3)) {
    return false;
  }
  return i == text.size() || !is_word_character(text[i]);
}

std::optional<std::string_view> browser_provider(std::string_view title) {
  if (contains(title, kGoogleMeetWebHost) || has_meeting_code(title) ||
      (contains(title, "google meet") && has_call_word(title))) {
    return "google_meet";
  }
  if ((contains(title, "microsoft teams") || contains(title, kTeamsWebHost)) &&
      (has_call_word(title) || contains(title, "meeting"))) {
    return "teams";
  }
  if ((contains(title, "zoom meeting") || contains(title, kZoomWebClientHost)) && has_call_word(title)) return "zoom";
  if ((contains(title, "webex") || contains(title, kWebexWebClientHost)) && has_call_word(title)) return "webex";
  return std::nullopt;
}

std::optional<std::string_view> provider_of(std::string_view executable, std::string_view title) {
  if (is_teams_executable(executable) && title != "microsoft teams" &&
      (has_call_word(title) || contains(title, "teams meeting") || contains(title, "microsoft teams call"))) {
    return "teams";
  }
  if (is_zoom_executable(executable) && title != "zoom workplace" && title != "zoom" &&
      (has_call_word(title) || contains(title, "zoom meeting"))) {
    return "zoom";
  }
  if (is_webex_executable(executable) && title != "webex app" && title != "cisco webex" && title != "webex" &&
      (has_call_word(title) || contains(title, "webex meeting") || contains(title, "webex webinar"))) {
    return "webex";
  }
  if (is_browser_executable(executable)) return browser_provider(title);
  return std::nullopt;
}

}  // namespace

bool is_browser_executable(std::string_view normalized) noexcept { return in_table(kBrowsers, normalized); }
bool is_teams_executable(std::string_view normalized) noexcept { return in_table(kTeams, normalized); }
bool is_zoom_executable(std::string_view normalized) noexcept { return in_table(kZoom, normalized); }
bool is_webex_executable(std::string_view normalized) noexcept { return in_table(kWebex, normalized); }

bool is_supported_executable(std::string_view normalized) noexcept {
  return is_browser_executable(normalized) || is_teams_executable(normalized) || is_zoom_executable(normalized) ||
         is_webex_executable(normalized);
}

std::string normalize_executable(std::string_view executable) {
  std::string name = unicode::trim(executable);
  std::replace(name.begin(), name.end(), '/', '\\');
  if (const std::size_t slash = name.rfind('\\'); slash != std::string::npos) {
    name.erase(0, slash + 1);
  } else if (name.size() >= 2 && name[1] == ':') {
    name.erase(0, 2);  // a drive-relative name such as "C:zoom.exe"
  }
  return unicode::encode(unicode::casefold(unicode::decode_lenient(name)));
}

std::string normalize_title(std::string_view title) {
  const std::u32string folded = unicode::casefold(unicode::decode_lenient(title));
  std::u32string joined;
  joined.reserve(folded.size());
  for (std::size_t i = 0; i < folded.size();) {
    while (i < folded.size() && unicode::is_space(folded[i])) ++i;
    if (i == folded.size()) break;
    if (!joined.empty()) joined += U' ';
    while (i < folded.size() && !unicode::is_space(folded[i])) joined += folded[i++];
  }
  return unicode::encode(joined);
}

bool has_title_marker(std::string_view title) {
  const std::string folded = unicode::encode(unicode::casefold(unicode::decode_lenient(title)));
  return std::any_of(kTitleMarkers.begin(), kTitleMarkers.end(),
                     [&](std::string_view marker) { return contains(folded, marker); });
}

bool has_meeting_code(std::string_view normalized_title) {
  const std::u32string text = unicode::decode_lenient(normalized_title);
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool boundary = at == 0 || unicode::is_space(text[at - 1]) || text[at - 1] == U')';
    if (boundary && meeting_code_at(text, at)) return true;
  }
  return false;
}

std::optional<MeetingCandidate> classify_window(const WindowObservation& observation) {
  if (observation.process_id <= 0) return std::nullopt;
  const std::string executable = normalize_executable(observation.executable);
  if (executable.empty()) return std::nullopt;
  const std::string title = normalize_title(observation.title);
  if (title.empty()) return std::nullopt;
  const std::optional<std::string_view> provider = provider_of(executable, title);
  if (!provider) return std::nullopt;
  return MeetingCandidate::make(*provider, observation.process_id);
}

std::vector<MeetingCandidate> classify_observations(std::span<const WindowObservation> observations) {
  std::vector<MeetingCandidate> candidates;
  std::unordered_set<std::string> seen;
  for (const WindowObservation& observation : observations) {
    std::optional<MeetingCandidate> candidate = classify_window(observation);
    if (candidate && seen.insert(candidate->session_key()).second) candidates.push_back(std::move(*candidate));
  }
  return candidates;
}

}  // namespace elvarin::pipeline
