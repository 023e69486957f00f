// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/meeting.h"
#include "ui/meeting/speaker_name_prompt.h"

namespace elvarin::ui::meeting::testing {

// Answers the rename dialog as the test says, and notes every question.
class ScriptedNamePrompt final : public SpeakerNamePrompt {
 public:
  std::optional<QString> ask(QWidget*, const QString& label) override {
    asked.push_back(label);
    if (during_ask) during_ask();
    return answer;
  }

  std::optional<QString> answer;
  std::vector<QString> asked;
  std::function<void()> during_ask;
};

inline core::Segment segment(const char* speaker, double start, const char* text) {
  return core::Segment(speaker, start, start + 1, text);
}

// A meeting with three speakers; "budget" appears in three turns.
inline core::Meeting sample_meeting(const char* id = "m-1") {
  core::Meeting meeting;
  meeting.id = id;
  meeting.title = "Budget review";
  meeting.started_at = "2026-03-05T14:07:00";
  meeting.ended_at = "2026-03-05T15:09:30";
  meeting.source = "microphone";
  meeting.notes_mode = "cloud";
  meeting.transcript.segments = {
      segment("Speaker 1", 0, "The budget is due Friday."),
      segment("Remote 1", 65.9, "   "),
      segment("Remote 1", 70, "Which BUDGET do you mean?"),
      segment("Speaker 2", 3725, "The marketing budget."),
      segment("Speaker 1", 3800, "Agreed."),
  };
  meeting.transcript.duration = 3810;
  return meeting;
}

// Widgets a rebuild let go of are deleted on the next loop turn; the tests
// run no loop, so they flush them.
inline void flush_deferred_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace elvarin::ui::meeting::testing
