// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/transcript.h"
#include "window_logic/live_caption_text.h"

namespace elvarin::window_logic {

// The live dialog's text kept between renders. Each result carries the
// whole provisional transcript, but only its newest turns change: turns
// equal to last time keep their formatted block, and the change comes back
// as the end of the text to drop and what to put in its place.
//
// The text always equals format_live_transcript of the last segments.
// Not thread-safe; one owner.
class LiveTranscriptText {
 public:
  struct Edit {
    std::string removed;        // the previous text's end, gone now
    std::string_view inserted;  // what follows the kept start now; a view into text()
    bool changed() const noexcept { return !removed.empty() || !inserted.empty(); }
  };

  // `style` names whatever else the stamps depend on (the locale's time
  // form); a change of it or of the capture start re-stamps every turn.
  Edit update(const std::vector<core::Segment>& segments, const std::optional<LiveCaptureStart>& capture_start,
              const LiveTimeFormatter& format_time = nullptr, std::string_view style = {});

  const std::string& text() const noexcept { return text_; }
  // Forgets everything: the next update sends the whole text.
  void clear();

 private:
  struct Turn {
    core::Segment source;
    std::size_t end = 0;  // the text's length once this turn is in (its block, if any, included)
  };

  std::vector<Turn> turns_;
  std::string text_;
  std::optional<LiveCaptureStart> capture_start_;
  std::string style_;
};

}  // namespace elvarin::window_logic
