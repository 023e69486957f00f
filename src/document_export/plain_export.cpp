// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "document_export/plain_export.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cmath>

#include "core/error.h"
#include "core/files.h"
#include "core/json/json.h"
#include "core/unicode.h"
#include "document_export/plain_export_common.h"

namespace elvarin::document_export {
namespace {

// Renders a meeting as plain text, Markdown or JSON, and saves the Markdown form to a file. Each
// rendering first takes a copy with the speaker renames applied, so that the participants, notes
// and transcript agree on names. The text forms collect a list of lines and hand it to
// finish_document for the final string; the full meeting export shares one path, with Style
// choosing the marks, while the transcript-only forms share spoken_lines. The JSON form builds a
// value tree instead.
constexpr std::string_view kNoNotesYet = "*No notes yet — the full transcript is below.*";
constexpr std::string_view kDash = " — ";
constexpr std::string_view kUnnamedSpeaker = "Speaker";
constexpr std::array<std::string_view, 12> kShortMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

enum class Style { kPlain, kMarkdown };

using Lines = std::vector<std::string>;

// Looks a label up once and returns it unchanged when it has no entry. Renames do not chain: with
// A to B and B to C, A becomes B.
std::string renamed(const std::map<std::string, std::string>& renames, const std::string& label) {
  const auto found = renames.find(label);
  return found == renames.end() ? label : found->second;
}

void rename_optional(const std::map<std::string, std::string>& renames, std::optional<std::string>& label) {
  if (label) label = renamed(renames, *label);
}

// An empty owner, due text or answer reads as not given.
bool given(const std::optional<std::string>& text) { return text && !text->empty(); }

std::string speaker_of(const core::Segment& segment) {
  return segment.speaker.empty() ? std::string(kUnnamedSpeaker) : segment.speaker;
}

// Works on code points rather than bytes, so that a trailing space of several bytes is removed
// whole. It lets an untitled meeting's Markdown heading end as "#" instead of "# ".
std::string trim_end(std::string_view text) {
  std::u32string decoded = core::unicode::decode_lenient(text);
  while (!decoded.empty() && core::unicode::is_space(decoded.back())) decoded.pop_back();
  return core::unicode::encode(decoded);
}

// The heading of a notes section and the blank after it in Markdown.
void heading(Lines& lines, Style style, std::string_view name) {
  if (style == Style::kMarkdown) {
    lines.push_back(fmt::format("## {}", name));
    lines.emplace_back();
  } else {
    lines.emplace_back(name);
  }
}

// An empty list adds nothing, not even the heading. Otherwise the section closes with a blank
// line, so the next one can start without knowing what came before.
void bullet_section(Lines& lines, Style style, std::string_view name, const std::vector<std::string>& items) {
  if (items.empty()) return;
  heading(lines, style, name);
  for (const auto& item : items) lines.push_back("- " + item);
  lines.emplace_back();
}

std::string action_line(const core::ActionItem& item, Style style) {
  std::string line = (style == Style::kMarkdown ? "- [ ] " : "[ ] ") + item.description;
  if (given(item.owner)) line += std::string(kDash) + *item.owner;
  if (given(item.due)) line += " (" + *item.due + ")";
  return line;
}

// A question without an answer gives a single line, and answered_by is then left out. In Markdown
// the answer is indented by two spaces, which keeps it inside the question's list item; plain text
// marks the pair with Q: and A: instead.
void qa_lines(Lines& lines, const core::QA& qa, Style style) {
  std::string question = style == Style::kMarkdown ? "- **" + qa.question + "**" : "Q: " + qa.question;
  if (given(qa.asked_by)) question += " — asked by " + *qa.asked_by;
  lines.push_back(std::move(question));
  if (!given(qa.answer)) return;
  std::string answer = (style == Style::kMarkdown ? "  " : "A: ") + *qa.answer;
  if (given(qa.answered_by)) answer += " — answered by " + *qa.answered_by;
  lines.push_back(std::move(answer));
}

// Fixes the order of the notes sections and leaves out those with no content. Action items and
// questions have loops of their own because their entries need more than the plain dash of
// bullet_section.
void notes_sections(Lines& lines, const core::Notes& notes, Style style) {
  if (!notes.summary.empty()) {
    heading(lines, style, "Summary");
    lines.push_back(notes.summary);
    lines.emplace_back();
  }
  bullet_section(lines, style, "Key points", notes.key_points);
  if (!notes.action_items.empty()) {
    heading(lines, style, "Action items");
    for (const auto& item : notes.action_items) lines.push_back(action_line(item, style));
    lines.emplace_back();
  }
  bullet_section(lines, style, "Decisions", notes.decisions);
  if (!notes.questions_and_answers.empty()) {
    heading(lines, style, "Q&A");
    for (const auto& qa : notes.questions_and_answers) qa_lines(lines, qa, style);
    lines.emplace_back();
  }
  bullet_section(lines, style, "Follow-ups", notes.follow_ups);
}

void transcript_section(Lines& lines, const core::Transcript& transcript, Style style) {
  if (transcript.segments.empty()) return;
  heading(lines, style, "Transcript");
  for (const auto& segment : transcript.segments) {
    const std::string stamp = segment_time_stamp(segment.start);
    if (style == Style::kMarkdown) {
      lines.push_back(fmt::format("**{}** ({}): {}", speaker_of(segment), stamp, segment.text));
      lines.emplace_back();
    } else {
      lines.push_back(fmt::format("{} ({}): {}", speaker_of(segment), stamp, segment.text));
    }
  }
}

std::string meeting_document(const core::Meeting& stored, ExportSections sections, const core::TimeZone& zone,
                             Style style) {
  if (!sections.include_notes && !sections.include_transcript) return {};
  const core::Meeting meeting = apply_renames(stored);
  Lines lines;
  if (style == Style::kMarkdown) {
    lines.push_back(trim_end("# " + meeting.title));
    lines.emplace_back();
    lines.push_back("*" + meta_line(meeting, zone) + "*");
  } else {
    lines.push_back(meeting.title);
    lines.push_back(meta_line(meeting, zone));
  }
  lines.emplace_back();

  const std::vector<std::string> names = participants(meeting, sections);
  if (!names.empty()) {
    if (style == Style::kMarkdown) {
      heading(lines, style, "Participants");
      for (const auto& name : names) lines.push_back("- " + name);
    } else {
      lines.push_back(fmt::format("Participants: {}", fmt::join(names, ", ")));
    }
    lines.emplace_back();
  }

  if (sections.include_notes && meeting.notes) {
    notes_sections(lines, *meeting.notes, style);
  } else if (style == Style::kMarkdown && sections.include_notes && sections.include_transcript) {
    // Reached only in Markdown, with both sections asked for and no notes stored, because the
    // sentence points to the transcript below it. Notes that exist but are empty do not bring it
    // up; they just add no lines.
    lines.emplace_back(kNoNotesYet);
    lines.emplace_back();
  }
  if (sections.include_transcript) transcript_section(lines, meeting.transcript, style);
  return finish_document(lines);
}

// Each kept segment with its trimmed text; segments with nothing left are skipped.
template <class Line>
void spoken_lines(Lines& lines, const core::Meeting& meeting, Line line) {
  for (const auto& segment : meeting.transcript.segments) {
    // Segments holding only whitespace are dropped and outer spaces removed, unlike in
    // transcript_section, which writes each segment's text as stored. The callback receives the
    // trimmed text and should use it instead of segment.text.
    std::string text = core::unicode::trim(segment.text);
    if (!text.empty()) lines.push_back(line(segment, text));
  }
}

// "Mar 5, 2026 14:30", from the stamp as written.
std::optional<std::string> short_date(std::string_view started_at) {
  const auto start = parse_stamp(started_at);
  if (!start) return std::nullopt;
  // Rounds down rather than towards zero, so the time of day stays between 00:00 and 23:59 even
  // before 1970: one hour before the epoch is 23:00 on the previous day, not minus one hour.
  const auto day = std::chrono::floor<std::chrono::days>(start->wall);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{std::chrono::floor<std::chrono::minutes>(start->wall - day)};
  // Months count from 1 and the array from 0, so March, 3, picks index 2. Hours and minutes are
  // padded to two digits; the day is not.
  return fmt::format("{} {}, {} {:02d}:{:02d}", kShortMonths[static_cast<unsigned>(date.month()) - 1],
                     static_cast<unsigned>(date.day()), static_cast<int>(date.year()), clock.hours().count(),
                     clock.minutes().count());
}

// A time that is no number is written as the text renderings show it, 0:
// JSON has no NaN or infinity.
double json_seconds(double seconds) { return std::isfinite(seconds) ? seconds : 0.0; }

}  // namespace

// Returns a changed copy and leaves the stored meeting as it was. Names are replaced only where
// they stand as labels: segment speakers, participants, owners, askers and answerers. A name
// inside a summary, a question or spoken text stays.
core::Meeting apply_renames(const core::Meeting& meeting) {
  core::Meeting copy = meeting;
  const auto& renames = meeting.speaker_renames;
  for (auto& segment : copy.transcript.segments) segment.speaker = renamed(renames, segment.speaker);
  if (copy.notes) {
    for (auto& name : copy.notes->participants) name = renamed(renames, name);
    for (auto& item : copy.notes->action_items) rename_optional(renames, item.owner);
    for (auto& qa : copy.notes->questions_and_answers) {
      rename_optional(renames, qa.asked_by);
      rename_optional(renames, qa.answered_by);
    }
  }
  return copy;
}

std::string export_text(const core::Meeting& meeting, ExportSections sections, const core::TimeZone& zone) {
  return meeting_document(meeting, sections, zone, Style::kPlain);
}

std::string meeting_to_markdown(const core::Meeting& meeting, ExportSections sections, const core::TimeZone& zone) {
  return meeting_document(meeting, sections, zone, Style::kMarkdown);
}

std::string transcript_to_markdown(const core::Meeting& stored, bool include_timestamps) {
  const core::Meeting meeting = apply_renames(stored);
  std::string title = core::unicode::trim(meeting.title);
  if (title.empty()) title = "Meeting";
  Lines lines{"# " + title, ""};
  if (const auto date = short_date(meeting.started_at)) lines.push_back("- **Date:** " + *date);
  if (const auto length = meeting_duration(meeting); length && *length > 0) {
    lines.push_back("- **Duration:** " + duration_text(*length));
  }
  if (const auto names = participants(meeting, {}); !names.empty()) {
    lines.push_back(fmt::format("- **Participants:** {}", fmt::join(names, ", ")));
  }
  lines.insert(lines.end(), {"", "## Transcript", ""});
  spoken_lines(lines, meeting, [include_timestamps](const core::Segment& segment, const std::string& text) {
    if (include_timestamps) {
      return fmt::format("**{}** [{}]: {}", speaker_of(segment), segment_time_stamp(segment.start), text);
    }
    return fmt::format("**{}:** {}", speaker_of(segment), text);
  });
  return finish_document(lines);
}

std::string transcript_to_plain_text(const core::Meeting& stored, bool include_timestamps) {
  const core::Meeting meeting = apply_renames(stored);
  Lines lines;
  spoken_lines(lines, meeting, [include_timestamps](const core::Segment& segment, const std::string& text) {
    if (include_timestamps) {
      return fmt::format("{} [{}]: {}", speaker_of(segment), segment_time_stamp(segment.start), text);
    }
    return fmt::format("{}: {}", speaker_of(segment), text);
  });
  return finish_document(lines);
}

// Keeps the data closer to the stored form than the text renderings do: segments are neither
// trimmed nor dropped, and an empty speaker stays empty instead of becoming "Speaker". A meeting
// without a known duration gets 0 seconds.
std::string transcript_to_json(const core::Meeting& stored) {
  const core::Meeting meeting = apply_renames(stored);
  const auto length = meeting_duration(meeting);

  core::json::Value document = core::json::Value::object();
  document["title"] = meeting.title;
  document["started_at"] = meeting.started_at;
  document["ended_at"] = meeting.ended_at;
  document["duration_seconds"] = static_cast<std::int64_t>(length ? rounded_seconds(*length) : 0);
  document["participants"] = participants(meeting, {});
  core::json::Value segments = core::json::Value::array();
  for (const auto& segment : meeting.transcript.segments) {
    core::json::Value entry = core::json::Value::object();
    entry["speaker"] = segment.speaker;
    entry["start"] = json_seconds(segment.start);
    entry["end"] = json_seconds(segment.end);
    entry["text"] = segment.text;
    segments.push_back(std::move(entry));
  }
  document["segments"] = std::move(segments);
  // Asks for unsorted keys, so the order of the assignments above is meant to be the order in the
  // output, and for non-ASCII text to be written as it is.
  return core::json::dump(
      document,
      core::json::DumpOptions{
          .sort_keys = false, .ensure_ascii = false, .indent = 2, .item_separator = ",", .key_separator = ": "});
}

std::filesystem::path save_markdown(const core::Meeting& meeting, const std::filesystem::path& path,
                                    const core::TimeZone& zone) {
  // Rendered before the file is opened: opening empties an existing file, so an exception during
  // rendering leaves the old content in place.
  const std::string text = meeting_to_markdown(meeting, {}, zone);
  if (path.has_parent_path()) core::ensure_private_directory(path.parent_path());
  int fd = -1;
  do {
    // O_NOFOLLOW makes the call fail when the last part of the path is a symbolic link, and
    // O_CLOEXEC keeps the descriptor out of programs started later. Mode 0600 applies only when
    // the file is created; an existing one is emptied and keeps its permissions. A signal can
    // interrupt the call, hence the loop.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) core::raise_os_error("The file could not be opened for writing.", errno);
  try {
    core::write_all(fd, text);
  } catch (...) {
    (void)::close(fd);
    throw;
  }
  // Closing can report a write error that was held back until now, so its result counts. It is not
  // retried, since Linux releases the descriptor even on failure.
  if (::close(fd) != 0) core::raise_os_error("The file could not be closed.", errno);
  return path;
}

}  // namespace elvarin::document_export
