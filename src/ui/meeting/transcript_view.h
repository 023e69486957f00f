// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/meeting.h"
#include "meeting_logic/rename_ledger.h"
#include "meeting_logic/transcript_turns.h"
#include "ui_kit/theme_runtime.h"

class QLabel;
class QLineEdit;
class QScrollArea;
class QAction;

namespace elvarin::ui {
class EmptyState;
class IconButton;
}  // namespace elvarin::ui

namespace elvarin::ui::meeting {

class SpeakerNamePrompt;
class TurnColumn;
class TurnRow;

// One meeting's transcript as speaker turns, with a find bar above them and
// speaker renames from the turns. A rename changes the shown meeting in
// place at once; the host saves it and settles it through the one-shot
// completion, and a failed save puts back exactly what the rename changed.
// GUI thread only.
class TranscriptView : public QWidget, public ThemeAware {
  Q_OBJECT

 public:
  // Whether edits are blocked now. An absent provider, or one that throws,
  // answers blocked: renames fail closed.
  using ReadOnlyProvider = std::function<bool()>;
  // Called once with true after the rename was saved, or false to revert it.
  using RenameCompletion = std::function<bool(bool saved)>;

  // A null prompt asks with the modal rename dialog.
  explicit TranscriptView(ReadOnlyProvider read_only_provider = {}, std::shared_ptr<SpeakerNamePrompt> prompt = nullptr,
                          QWidget* parent = nullptr);
  ~TranscriptView() override;

  // Shows the meeting's turns (not owned; it must outlive its showing), or
  // the empty state for null. Clears the find and drops an unclaimed rename.
  void set_meeting(core::Meeting* meeting);
  core::Meeting* meeting() const;

  // Re-applies the turn styling and the find icon's tint; find state,
  // selection and scroll position stay.
  void refresh_theme() override;

  // The host claims the rename it was just told of, synchronously from its
  // handler of speaker_renamed, and calls the result exactly once.
  RenameCompletion speaker_rename_completion(const core::Meeting* meeting);

  // Undoes one rename; true, changing nothing, when it was already undone.
  bool revert_speaker_rename(const meeting_logic::CaptureHandle& capture);

  // Starts a rename of the speaker shown as `label` (what clicking the name does).
  void rename_speaker(const QString& label);

  QLineEdit* find_edit() const noexcept { return find_edit_; }
  QLabel* find_count() const noexcept { return find_count_; }
  IconButton* previous_button() const noexcept { return prev_btn_; }
  IconButton* next_button() const noexcept { return next_btn_; }
  QScrollArea* scroll_area() const noexcept { return scroll_; }
  EmptyState* empty_state() const noexcept { return empty_; }
  // One slot per shown turn; a row is built once it comes near the visible
  // part of the pane (or is stepped to, found, or asked for with row()), so
  // a slot may be null. The first and the last row are always built.
  const std::vector<TurnRow*>& rows() const noexcept;
  // The row of turn `index`, built when it was not yet; null out of range.
  TurnRow* row(std::size_t index);
  // The segment each slot shows, parallel to rows().
  const std::vector<meeting_logic::TranscriptTurn>& turns() const noexcept { return turns_; }
  const std::vector<std::size_t>& match_rows() const noexcept { return match_rows_; }
  int match_position() const noexcept { return match_pos_; }

 Q_SIGNALS:
  // Just before speaker_renamed; the capture identifies this very rename.
  void speaker_rename_captured(meeting_logic::CaptureHandle capture);
  // After every applied rename, with the shown meeting already changed.
  void speaker_renamed(core::Meeting* meeting);

 private:
  bool read_only() const;
  void apply_turn_style();
  void render_rows();
  // After a rename or its revert: relabels the shown rows in place when
  // only names changed, else builds them again.
  void relabel_rows();
  void replace_content(QWidget* content);
  void run_find();
  void focus_match();
  void step_match(int step);

  ReadOnlyProvider read_only_provider_;
  std::shared_ptr<SpeakerNamePrompt> prompt_;
  meeting_logic::SpeakerRenameLedger ledger_;
  std::vector<meeting_logic::TranscriptTurn> turns_;
  TurnColumn* column_ = nullptr;  // null while the empty state shows
  std::vector<std::size_t> match_rows_;
  int match_pos_ = -1;
  std::uint64_t showing_ = 0;  // raised by every set_meeting

  QLineEdit* find_edit_;
  QAction* find_icon_;
  QLabel* find_count_;
  IconButton* prev_btn_;
  IconButton* next_btn_;
  QScrollArea* scroll_;
  EmptyState* empty_;
};

}  // namespace elvarin::ui::meeting
