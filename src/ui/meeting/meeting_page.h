// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "core/meeting.h"
#include "ui/meeting/meeting_page_hooks.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace elvarin::ui {
class IconButton;
class ProcessingBadge;
}  // namespace elvarin::ui

namespace elvarin::ui::meeting {

class NotesView;
class SpeakerNamePrompt;
class TranscriptView;

// The page that shows one stored meeting: header (back, inline title, Ask,
// Share & Export), meta row (date and duration, status pill, processing
// badge), the Notes | Transcript switch, the notes toolbar and its notice,
// and a card holding the transcript and notes panes. It owns the meeting
// it shows; both panes show that same object, so an edit on one is seen by
// the other and by the window. Server edits and notes generation belong to
// the window: the page hands requests over through its hooks and offers
// the methods that apply their results. GUI thread only.
class MeetingPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kTranscriptIndex = 0;
  static constexpr int kNotesIndex = 1;

  // A null prompt asks for speaker names with the modal rename dialog.
  explicit MeetingPage(MeetingPageHooks hooks, std::shared_ptr<SpeakerNamePrompt> prompt = nullptr,
                       QWidget* parent = nullptr);
  ~MeetingPage() override;

  // Shows the meeting (title, meta caption, status, badge, both panes,
  // regenerate label, provenance, Share & Export state, the pane to open
  // on). The style picker and the notes controls stay the window's to fill.
  void show_meeting(core::Meeting meeting);
  // Shows nothing: no meeting, an empty title field and empty panes.
  void clear_meeting();
  // The meeting shown, or null. The panes and the window edit this object.
  core::Meeting* current_meeting() const noexcept { return current_.get(); }

  // A title the server accepted for the meeting with this id: the shown
  // meeting and the field take it. False, changing nothing, when another
  // meeting (or none) is shown.
  bool apply_committed_title(const std::string& meeting_id, const std::string& title);
  // Puts `title` back into the field (not into the meeting) after a refused
  // edit. False when another meeting (or none) is shown.
  bool restore_title(const std::string& meeting_id, const std::string& title);

  // Sets the title field's text as the program's own, not the person's,
  // edit: it is not taken for a title to commit.
  void show_title(const QString& title);

  // Regenerated notes saved as `saved`: when it is the shown meeting, its
  // notes, notes model, style and generation time are taken onto the shown
  // object (title and renames made meanwhile stay), and the page shows them
  // as when the meeting opened, on the Notes pane. False otherwise.
  bool show_new_notes(const core::Meeting& saved);
  // The notes pane shows the current meeting again (after a saved rename,
  // so owners, askers and participants carry the new names).
  void refresh_notes();

  // "Regenerate Notes" with notes, "Generate Notes" without.
  void label_regenerate_button(bool has_notes);
  // The provenance caption's tool tip, shown literally (a failure text).
  void set_provenance_tool_tip(const QString& text);
  // The status pill: "processing" while a pipeline for the meeting runs,
  // "ready" with a transcript, "none" otherwise.
  void refresh_meeting_status();
  // The policy's export rule: Share & Export is visible while allowed, and
  // enabled while allowed with a transcript to share. Hidden until told.
  void set_export_allowed(bool allowed);

  // Detail-edit counting: a queued edit disables the title field (and the
  // transcript pane when asked); the last answer enables them again while
  // a meeting is open and content is not blocked. Never below zero.
  void begin_detail_mutation(bool lock_transcript = false);
  void finish_detail_mutation();
  int mutation_jobs_in_flight() const noexcept { return mutation_jobs_in_flight_; }

  // The "Note Style" caption shows from this toolbar width on, the
  // provenance caption from the next.
  static constexpr int kStyleCaptionMinWidth = 760;
  static constexpr int kProvenanceMinWidth = 820;
  // Shows or hides the two captions for the toolbar's width and elides the
  // provenance text to the label's width (also run on every resize, show
  // and style change of the toolbar).
  void apply_responsive_toolbar();

  const MeetingPageHooks& hooks() const noexcept { return hooks_; }

  // The widgets other parts of the window reach.
  IconButton* back_button() const noexcept { return back_btn_; }
  QLineEdit* title_edit() const noexcept { return title_edit_; }
  IconButton* ask_button() const noexcept { return ask_btn_; }
  IconButton* export_button() const noexcept { return export_btn_; }
  QLabel* meta_label() const noexcept { return meta_; }
  QStackedWidget* status_stack() const noexcept { return status_; }
  ProcessingBadge* badge() const noexcept { return badge_; }
  QPushButton* transcript_segment() const noexcept { return seg_transcript_; }
  QPushButton* notes_segment() const noexcept { return seg_notes_; }
  QWidget* notes_toolbar() const noexcept { return notes_toolbar_; }
  QLabel* note_style_caption() const noexcept { return note_style_caption_; }
  QComboBox* style_combo() const noexcept { return style_combo_; }
  IconButton* regenerate_button() const noexcept { return regenerate_btn_; }
  QLabel* provenance_label() const noexcept { return provenance_; }
  QLabel* notes_generation_notice() const noexcept { return notice_; }
  QStackedWidget* detail_stack() const noexcept { return detail_stack_; }
  TranscriptView* transcript_view() const noexcept { return transcript_view_; }
  NotesView* notes_view() const noexcept { return notes_view_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* build_header();
  QWidget* build_meta_row();
  QWidget* build_segments();
  QWidget* build_notes_toolbar();
  QWidget* build_card(std::shared_ptr<SpeakerNamePrompt> prompt);
  void show_provenance(const core::Meeting& meeting);
  void show_pane(int index);
  void refresh_export_button();
  void on_speaker_renamed(core::Meeting* meeting);
  bool content_blocked() const;

  MeetingPageHooks hooks_;
  std::unique_ptr<core::Meeting> current_;
  int mutation_jobs_in_flight_ = 0;
  bool export_allowed_ = false;
  bool setting_title_ = false;

  IconButton* back_btn_ = nullptr;
  QLineEdit* title_edit_ = nullptr;
  IconButton* ask_btn_ = nullptr;
  IconButton* export_btn_ = nullptr;
  QLabel* meta_ = nullptr;
  QStackedWidget* status_ = nullptr;
  ProcessingBadge* badge_ = nullptr;
  QPushButton* seg_transcript_ = nullptr;
  QPushButton* seg_notes_ = nullptr;
  QButtonGroup* seg_group_ = nullptr;
  QWidget* notes_toolbar_ = nullptr;
  QLabel* note_style_caption_ = nullptr;
  QComboBox* style_combo_ = nullptr;
  IconButton* regenerate_btn_ = nullptr;
  QLabel* provenance_ = nullptr;
  QLabel* notice_ = nullptr;
  QStackedWidget* detail_stack_ = nullptr;
  TranscriptView* transcript_view_ = nullptr;
  NotesView* notes_view_ = nullptr;
};

}  // namespace elvarin::ui::meeting
