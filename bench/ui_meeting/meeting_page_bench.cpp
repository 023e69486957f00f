// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
// The meeting page over a 2,000-turn meeting with real-length notes, driven
// as a person does: opening it on the transcript, typing a word into the
// find field letter by letter, and renaming a speaker whose turns run
// through the whole transcript (the window's save answered at once). Each
// reports the p99 of its GUI turns (an input, the events it posts and the
// paint after it; goal: one frame, 16 ms).
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "common/gui_turns.h"
#include "common/random_text.h"
#include "common/rounds.h"
#include "core/meeting.h"
#include "ui/meeting/meeting_page.h"
#include "ui/meeting/speaker_name_prompt.h"
#include "ui/meeting/transcript_view.h"

namespace {

using Clock = std::chrono::steady_clock;
// A turn fills four seconds of the made-up meeting, so its duration and the end time set in
// page_meeting() go with this count.
constexpr int kTurns = 2000;

// Widgets need a QApplication, so each benchmark calls this before it builds a page. An
// application that already exists is reused, because Qt allows one per process. Otherwise one is
// created and never deleted; argc and argv are static because QApplication keeps referring to
// them.
QApplication& page_application() {
  if (auto* existing = qobject_cast<QApplication*>(QCoreApplication::instance())) return *existing;
  static int argc = 1;
  static char name[] = "elvarin_ui_meeting_bench";
  static char* argv[] = {name, nullptr};
  // Set before the constructor below, which is where Qt picks its platform; a value already in the
  // environment wins.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static auto* app = new QApplication(argc, argv);
  return *app;
}

// Keep "budget" here: BM_MeetingPageFind types it and needs turns that contain it.
constexpr std::array<std::string_view, 16> kWords = {"budget", "launch", "review", "customer", "timeline", "agreed",
                                                     "next",   "week",   "design", "numbers",  "risk",     "owner",
                                                     "draft",  "ship",   "call",   "notes"};

// The fixed seed makes repeated runs measure the same text. Transcript and notes draw from one
// generator in turn, so an extra draw changes all the text after it.
elvarin::core::Meeting page_meeting() {
  std::mt19937 rng(20261228);
  elvarin::core::Meeting meeting;
  meeting.id = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a60";
  meeting.title = "Quarterly planning";
  meeting.started_at = "2026-03-05T09:00:00Z";
  meeting.ended_at = "2026-03-05T11:13:00Z";
  meeting.notes_mode = "cloud";
  // 2000 * 4.0 is 8,000 seconds, or 2 h 13 min 20 s, which agrees with the start and end times
  // above to the minute.
  meeting.transcript.duration = kTurns * 4.0;
  for (int i = 0; i < kTurns; ++i) {
    // Turns 0, 1, 2, 3 go to "You", "Remote 1", "Remote 2", "You". BM_MeetingPageRename looks for
    // "Remote 1" by this exact spelling.
    const std::string speaker = i % 3 == 0 ? "You" : "Remote " + std::to_string(i % 3);
    // Turn i runs from 4i to 4i + 3.5 seconds, so turns never overlap; the last ends at 7,999.5,
    // inside the duration.
    meeting.transcript.segments.emplace_back(speaker, i * 4.0, i * 4.0 + 3.5,
                                             elvarin::bench::random_words(rng, kWords, 4, 30));
  }
  elvarin::core::Notes notes;
  notes.summary = elvarin::bench::random_words(rng, kWords, 80, 120);
  for (int k = 0; k < 8; ++k) notes.key_points.push_back(elvarin::bench::random_words(rng, kWords, 8, 20));
  for (int k = 0; k < 3; ++k) notes.decisions.push_back(elvarin::bench::random_words(rng, kWords, 6, 14));
  meeting.notes = std::move(notes);
  return meeting;
}

// Answers without opening a dialog, so a rename runs through with nobody at the keyboard. "Dana"
// is not a speaker in page_meeting(), so the new name doesn't collide with an existing one.
class NamePrompt final : public elvarin::ui::meeting::SpeakerNamePrompt {
 public:
  std::optional<QString> ask(QWidget*, const QString&) override { return QStringLiteral("Dana"); }
};

elvarin::ui::meeting::MeetingPageHooks page_hooks() {
  elvarin::ui::meeting::MeetingPageHooks hooks;
  hooks.show_history = [] {};
  hooks.commit_title = [] {};
  hooks.ask_meeting = [] {};
  hooks.export_meeting = [] {};
  hooks.regenerate_notes = [] {};
  hooks.meeting_style_activated = [](int) {};
  // Calls done before returning, so the page's handling of a finished save falls inside the timed
  // turn.
  hooks.speaker_renamed = [](elvarin::core::Meeting&, elvarin::ui::meeting::MeetingPageHooks::RenameCompletion done) {
    done(true);
  };
  hooks.protection_mutations_blocked = [] { return false; };
  hooks.content_blocked = [] { return false; };
  hooks.meeting_processing = [](const std::string&) { return false; };
  return hooks;
}

// No event loop runs here, so posted events are delivered by hand. Deferred deletions need the
// second call, which names their type; without it, widgets released through deleteLater() would
// pile up from one iteration to the next.
void settle() {
  QCoreApplication::sendPostedEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Shows the empty page and settles it, so the cost of the first show stays out of the measured
// turns. page_application() must have run first.
struct ShownPage {
  ShownPage() : page(page_hooks(), std::make_shared<NamePrompt>()) {
    page.resize(1100, 800);
    page.show();
    settle();
  }
  elvarin::ui::meeting::MeetingPage page;
};

// Opening the meeting, then switching to its transcript.
void BM_MeetingPageOpen(benchmark::State& state) {
  page_application();
  const elvarin::core::Meeting meeting = page_meeting();
  ShownPage shown;
  elvarin::bench::GuiTurns turns;
  // Each step on its own too, to tell which one runs long.
  elvarin::bench::GuiTurns show_turns;
  elvarin::bench::GuiTurns transcript_turns;
  // Runs the work once but records it twice: in the step's own turns and, around that, in the
  // combined ones. An iteration therefore adds two entries to `turns` and one to each of the
  // others.
  const auto timed = [&](elvarin::bench::GuiTurns& step, auto&& work) { turns.time([&] { step.time(work); }); };
  for (auto _ : state) {
    const auto start = Clock::now();
    timed(show_turns, [&] {
      shown.page.show_meeting(meeting);
      // Posted events such as layout requests go first, then repaint() paints at once, so both
      // costs land in this turn instead of waiting for an event loop.
      QCoreApplication::sendPostedEvents();
      shown.page.repaint();
    });
    timed(transcript_turns, [&] {
      shown.page.transcript_segment()->click();
      QCoreApplication::sendPostedEvents();
      shown.page.repaint();
    });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // Comes after the time is set, so emptying the page isn't counted, and the next iteration
    // again opens the meeting on a cleared page.
    shown.page.clear_meeting();
    settle();
  }
  turns.report(state);
  show_turns.report(state, "show_");
  transcript_turns.report(state, "transcript_");
}
BENCHMARK(BM_MeetingPageOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(10));

// "budget" typed one letter at a time, then cleared.
void BM_MeetingPageFind(benchmark::State& state) {
  page_application();
  ShownPage shown;
  shown.page.show_meeting(page_meeting());
  shown.page.transcript_segment()->click();
  settle();
  shown.page.repaint();
  QLineEdit* find = shown.page.transcript_view()->find_edit();
  const QString word = QStringLiteral("budget");
  elvarin::bench::GuiTurns turns;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Lengths 1 to 6 type "b" to "budget"; length 7 is past the word and sets an empty text. That
    // makes seven turns an iteration.
    for (qsizetype length = 1; length <= word.size() + 1; ++length) {
      turns.time([&] {
        find->setText(length <= word.size() ? word.left(length) : QString());
        QCoreApplication::sendPostedEvents();
        shown.page.repaint();
      });
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  turns.report(state);
  // Each iteration ends by emptying the field, so rows still matching here mean that the clearing
  // did not take effect.
  if (!shown.page.transcript_view()->match_rows().empty()) state.SkipWithError("the cleared find still matches");
}
BENCHMARK(BM_MeetingPageFind)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(10));

// "Remote 1" (a third of the turns) renamed to "Dana" and saved.
void BM_MeetingPageRename(benchmark::State& state) {
  page_application();
  const elvarin::core::Meeting meeting = page_meeting();
  ShownPage shown;
  elvarin::bench::GuiTurns turns;
  for (auto _ : state) {
    // Starts each iteration from the unrenamed meeting, so "Remote 1" is there to rename again.
    // Opening, settling and the first paint come before the clock starts.
    shown.page.show_meeting(meeting);
    shown.page.transcript_segment()->click();
    settle();
    shown.page.repaint();
    const auto start = Clock::now();
    turns.time([&] {
      shown.page.transcript_view()->rename_speaker(QStringLiteral("Remote 1"));
      QCoreApplication::sendPostedEvents();
      shown.page.repaint();
    });
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // page_meeting() sets no renames, so exactly one is expected after this turn.
    if (shown.page.current_meeting()->speaker_renames.size() != 1) state.SkipWithError("the rename was not applied");
    settle();
  }
  turns.report(state);
}
BENCHMARK(BM_MeetingPageRename)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(elvarin::bench::rounds(10));

}  // namespace
