// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#pragma once

#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "meeting_logic/transcript_turns.h"

namespace elvarin::ui::meeting {

class TurnRow;

// The transcript's turns as the content of `area`, one row per turn with a
// divider between each two. A row is built only once it comes near the
// visible part, is stepped to with Tab or the arrow keys, or is asked for;
// until then an estimate of its height holds its place. Building 2,000 rows
// at once takes seconds; this way a long transcript shows at once. The
// first and the last row are always built, so focus enters and leaves the
// column where it would with every row there. Built rows stay until the
// column goes. GUI thread only.
class TurnColumn : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kMargin = 8;
  // Rows built before the column knows its size.
  static constexpr std::size_t kFirstRows = 20;

  // `area` (not owned) is the scroll area the column is shown in.
  TurnColumn(std::vector<meeting_logic::TranscriptTurn> turns, QScrollArea* area, QWidget* parent = nullptr);

  std::size_t size() const noexcept { return turns_.size(); }
  // One slot per turn, in transcript order; null while not built.
  const std::vector<TurnRow*>& rows() const noexcept { return rows_; }
  // The row of turn `index`, built and placed when it was not yet.
  TurnRow* row(std::size_t index);
  // The row of turn `index` with its neighbours for about a view's height
  // either way, so scrolling to it lands on rows already built.
  TurnRow* reveal(std::size_t index);

  // Whether `turns` differ from the shown ones only in their speakers.
  bool same_turns_but_speakers(const std::vector<meeting_logic::TranscriptTurn>& turns) const;
  // Takes the names of `turns` (same_turns_but_speakers holds): only the
  // built rows whose speaker changed are relabelled and measured again;
  // the rest, find states and the scroll position stay.
  void relabel(const std::vector<meeting_logic::TranscriptTurn>& turns);

  // "none", "match" or "current"; kept for a row not yet built.
  void set_match_state(std::size_t index, const QString& state);
  QString match_state(std::size_t index) const;
  void clear_match_states();

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 Q_SIGNALS:
  void rename_requested(const QString& speaker);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool event(QEvent* event) override;

 private:
  // What an unbuilt row's height is guessed from, at one row width.
  struct Estimate {
    int base = 0;  // the row without its text
    int line = 1;  // one line of text
    int char_width = 1;
    int text_width = 1;
  };

  bool shown_in_area() const;
  TurnRow* build(std::size_t index);
  Estimate estimate(int row_width) const;
  int slot_height(std::size_t index, int row_width, const Estimate& guess) const;
  int total_height(int width) const;
  // Places the built rows and dividers at the current width and fits the
  // column's height to them.
  void place_rows();
  // The same, keeping the first visible row where it is on screen.
  void place_keeping_view();
  // Builds the rows near the visible part.
  void fill_view();
  std::size_t turn_at(int y) const;
  std::ptrdiff_t row_of_focus() const;
  // Forgets every measured height: a row's text, font or style changed.
  void forget_heights() const;

  std::vector<meeting_logic::TranscriptTurn> turns_;
  std::vector<int> text_chars_;
  std::vector<TurnRow*> rows_;
  std::vector<QWidget*> dividers_;  // above each built row but the first
  std::vector<QString> states_;
  std::vector<int> tops_;  // each slot's top at the placed width, then the end
  QPointer<QScrollArea> area_;
  QObject* viewport_ = nullptr;
  bool filling_ = false;
  // Word-wrapped labels lay their text out again at every height asked of
  // them, and a layout pass asks each built row several times: each built
  // row's height at the last width it was measured at (width -1: none).
  mutable std::vector<std::pair<int, int>> measured_;
  mutable std::optional<std::pair<int, Estimate>> estimated_;
};

}  // namespace elvarin::ui::meeting
