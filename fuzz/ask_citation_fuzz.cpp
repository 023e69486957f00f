// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// Server citations as the Ask chat shows them: a meeting id of any bytes
// must come back unchanged through its link, and no excerpt, label or
// answer may ever place markup of its own in the chat.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "ui/dialogs/ask_transcript.h"

using namespace elvarin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Fields: meeting id, link path as clicked, answer, label, title, excerpt, speaker.
  const auto fields = fuzz::line_fields(fuzz::text_of(data, size), 7, 7);
  const std::string& id = fields[0];

  const std::string link = ui::citation_link(id);
  const std::string prefix = "elvarin-meeting://open";
  if (link.compare(0, prefix.size(), prefix) != 0) std::abort();
  const auto back = ui::citation_link_meeting_id("elvarin-meeting", link.substr(prefix.size()));
  if (id.empty() ? back.has_value() : back != id) std::abort();
  (void)ui::citation_link_meeting_id("elvarin-meeting", fields[1]);

  ui::AskShownCitation citation;
  citation.citation_id = "E1";
  citation.meeting_id = id;
  citation.meeting_label = fields[3];
  citation.meeting_title = fields[4];
  citation.kind = size % 2 ? "transcript" : "notes";
  citation.excerpt = fields[5];
  if (!fields[6].empty()) citation.speaker = fields[6];
  citation.start = static_cast<double>(size) * 1.5;
  const std::vector<ui::AskTurn> turns{{"user", fields[2], {}}, {"assistant", fields[2], {citation}}};
  const std::string html = ui::render_ask_transcript(turns);
  // Every tag is one the renderer writes itself.
  for (std::size_t at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
    static const char* const kTags[] = {"<html>",  "<head>",  "<style>", "</style>", "</head>", "<body>",
                                        "</body>", "</html>", "<p ",     "</p>",     "<a ",     "</a>",
                                        "<b>",     "</b>",    "<span ",  "</span>",  "<br>"};
    bool known = false;
    for (const char* tag : kTags) known = known || html.compare(at, std::char_traits<char>::length(tag), tag) == 0;
    if (!known) std::abort();
  }
  return 0;
}
