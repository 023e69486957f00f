// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/meeting/transcript_view.h"

#include <fmt/format.h>

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <string>

#include "core/search/meeting_search.h"
#include "core/unicode.h"
#include "ui/meeting/speaker_name_prompt.h"
#include "ui/meeting/turn_column.h"
#include "ui/meeting/turn_row.h"
#include "ui_kit/applied_scheme.h"
#include "ui_kit/icons.h"
#include "ui_kit/widgets/empty_state.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui::meeting {
namespace {

IconButton* arrow(const char* icon, const char* name, QWidget* parent) {
  auto* button = new IconButton(icon, QString::fromLatin1(name), parent);
  button->set_variant("subtle");
  button->set_variant("iconOnly");
  button->setEnabled(false);
  return button;
}

}  // namespace

TranscriptView::TranscriptView(ReadOnlyProvider read_only_provider, std::shared_ptr<SpeakerNamePrompt> prompt,
                               QWidget* parent)
    : QWidget(parent), read_only_provider_(std::move(read_only_provider)), prompt_(std::move(prompt)) {
  if (!prompt_) prompt_ = std::make_shared<DialogSpeakerNamePrompt>();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);

  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 8, 8, 0);
  bar->setSpacing(8);
  find_edit_ = new QLineEdit(this);
  find_edit_->setPlaceholderText(QStringLiteral("Find in Transcript"));
  find_edit_->setAccessibleName(QStringLiteral("Find in transcript"));
  find_edit_->setClearButtonEnabled(true);
  find_icon_ = find_edit_->addAction(themed_icon("search", "textSecondary"), QLineEdit::LeadingPosition);
  // The toolkit shows the icon and the clear action as buttons, named by
  // their actions' texts.
  find_icon_->setText(QStringLiteral("Search"));
  for (QAction* action : find_edit_->findChildren<QAction*>(Qt::FindDirectChildrenOnly)) {
    if (action != find_icon_ && action->text().isEmpty()) action->setText(QStringLiteral("Clear search"));
  }
  bar->addWidget(find_edit_, 1);
  find_count_ = plain_label({}, this);
  find_count_->setProperty("class", QStringLiteral("caption"));
  bar->addWidget(find_count_);
  prev_btn_ = arrow("chevron_up", "Previous match", this);
  next_btn_ = arrow("chevron_down", "Next match", this);
  bar->addWidget(prev_btn_);
  bar->addWidget(next_btn_);
  layout->addLayout(bar);

  scroll_ = new QScrollArea(this);
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // A Tab stop, so the keyboard can page through the turns: it needs a name.
  scroll_->setAccessibleName(QStringLiteral("Transcript"));
  layout->addWidget(scroll_, 1);
  empty_ = new EmptyState("chat", QStringLiteral("No Transcript Here Yet"),
                          QStringLiteral("Transcribe a meeting and every speaker turn will land in this pane."), this);
  replace_content(empty_);

  connect(find_edit_, &QLineEdit::textChanged, this, [this]() { run_find(); });
  connect(find_edit_, &QLineEdit::returnPressed, this, [this]() { step_match(1); });
  connect(prev_btn_, &QPushButton::clicked, this, [this]() { step_match(-1); });
  connect(next_btn_, &QPushButton::clicked, this, [this]() { step_match(1); });
  apply_turn_style();
}

TranscriptView::~TranscriptView() = default;

void TranscriptView::set_meeting(core::Meeting* meeting) {
  ++showing_;
  ledger_.show(meeting);
  // Clearing the field re-runs the find, which then finds no meeting rows.
  find_edit_->clear();
  render_rows();
}

core::Meeting* TranscriptView::meeting() const { return ledger_.shown(); }

void TranscriptView::refresh_theme() {
  apply_turn_style();
  find_icon_->setIcon(themed_icon("search", "textSecondary"));
}

void TranscriptView::apply_turn_style() {
  const Palette& colours = current_palette();
  setStyleSheet(QString::fromStdString(
      fmt::format("QWidget#TurnRow {{ border-left: 2px solid transparent; }}"
                  "QWidget#TurnRow:hover {{ background: {}; }}"
                  "QWidget#TurnRow[matchState=\"match\"], QWidget#TurnRow[matchState=\"current\"] {{ background: {}; }}"
                  "QWidget#TurnRow[matchState=\"current\"] {{ border-left-color: {}; }}",
                  colours[Token::surfaceHover], colours[Token::accentSoft], colours[Token::accent])));
}

bool TranscriptView::read_only() const {
  if (!read_only_provider_) return true;
  try {
    return read_only_provider_();
  } catch (...) {
    return true;  // a provider that cannot answer blocks the edit
  }
}

const std::vector<TurnRow*>& TranscriptView::rows() const noexcept {
  static const std::vector<TurnRow*> kNoRows;
  return column_ != nullptr ? column_->rows() : kNoRows;
}

TurnRow* TranscriptView::row(std::size_t index) { return column_ != nullptr ? column_->row(index) : nullptr; }

void TranscriptView::render_rows() {
  column_ = nullptr;
  turns_.clear();
  match_rows_.clear();
  match_pos_ = -1;
  if (const core::Meeting* shown = meeting()) turns_ = meeting_logic::transcript_turns(*shown);
  if (turns_.empty()) {
    replace_content(empty_);
    run_find();
    return;
  }
  column_ = new TurnColumn(turns_, scroll_);
  connect(column_, &TurnColumn::rename_requested, this, &TranscriptView::rename_speaker);
  replace_content(column_);
  run_find();
}

void TranscriptView::relabel_rows() {
  const core::Meeting* shown = meeting();
  std::vector<meeting_logic::TranscriptTurn> turns;
  if (shown != nullptr) turns = meeting_logic::transcript_turns(*shown);
  if (column_ == nullptr || !column_->same_turns_but_speakers(turns)) {
    render_rows();
    return;
  }
  column_->relabel(turns);
  turns_ = std::move(turns);
  // The find looks at the texts, which stayed: its matches, the current
  // one and the view stay too, unless the new names change what it finds.
  const std::string query = find_edit_->text().toStdString();
  std::vector<std::size_t> matches;
  if (shown != nullptr && !core::unicode::trim(query).empty() && !core::search_transcript(*shown, query).empty()) {
    matches = meeting_logic::find_matches(turns_, query);
  }
  if (matches != match_rows_) run_find();
}

void TranscriptView::replace_content(QWidget* content) {
  QWidget* old = scroll_->widget();
  if (old == content) return;
  if (old != nullptr) {
    scroll_->takeWidget();
    if (old == empty_) {
      empty_->setParent(this);  // kept for the next empty transcript
      empty_->hide();
    } else {
      old->deleteLater();  // a row of it may be mid-click
    }
  }
  scroll_->setWidget(content);
  content->show();
}

void TranscriptView::run_find() {
  if (column_ != nullptr) column_->clear_match_states();
  match_rows_.clear();
  match_pos_ = -1;
  prev_btn_->setEnabled(false);
  next_btn_->setEnabled(false);
  const std::string query = find_edit_->text().toStdString();
  const core::Meeting* shown = meeting();
  if (shown == nullptr || core::unicode::trim(query).empty()) {
    find_count_->clear();
    return;
  }
  if (!core::search_transcript(*shown, query).empty()) match_rows_ = meeting_logic::find_matches(turns_, query);
  if (match_rows_.empty()) {
    find_count_->setText(QStringLiteral("No Matches"));
    return;
  }
  match_pos_ = 0;
  const bool several = match_rows_.size() > 1;
  prev_btn_->setEnabled(several);
  next_btn_->setEnabled(several);
  focus_match();
}

void TranscriptView::focus_match() {
  const std::size_t current = match_rows_[static_cast<std::size_t>(match_pos_)];
  for (std::size_t index : match_rows_) {
    column_->set_match_state(index, index == current ? QStringLiteral("current") : QStringLiteral("match"));
  }
  find_count_->setText(QStringLiteral("%1 of %2").arg(match_pos_ + 1).arg(match_rows_.size()));
  scroll_->ensureWidgetVisible(column_->reveal(current), 0, 48);
}

void TranscriptView::step_match(int step) {
  if (match_rows_.empty()) return;
  match_pos_ = meeting_logic::step_match(match_pos_, static_cast<int>(match_rows_.size()), step);
  focus_match();
}

void TranscriptView::rename_speaker(const QString& label) {
  core::Meeting* shown = meeting();
  if (read_only() || shown == nullptr) return;
  const std::uint64_t asked_during = showing_;
  const QPointer<TranscriptView> self(this);
  const std::optional<QString> entered = prompt_->ask(this, label);
  // The dialog's own loop may have closed the pane or shown another meeting
  // meanwhile: the name was given for a speaker of the one shown when it opened.
  if (!self || showing_ != asked_during) return;
  if (!entered || read_only()) return;
  const QString name = entered->trimmed();
  if (name.isEmpty() || name == label) return;
  const meeting_logic::CaptureHandle capture = ledger_.rename(label.toStdString(), name.toStdString());
  if (!capture) return;
  relabel_rows();
  Q_EMIT speaker_rename_captured(capture);
  Q_EMIT speaker_renamed(shown);
}

TranscriptView::RenameCompletion TranscriptView::speaker_rename_completion(const core::Meeting* meeting) {
  QPointer<TranscriptView> self(this);
  return [inner = ledger_.completion(meeting), self](bool saved) {
    const bool answer = inner(saved);
    // A revert changed the labels the rows show.
    if (!saved && answer && self) self->relabel_rows();
    return answer;
  };
}

bool TranscriptView::revert_speaker_rename(const meeting_logic::CaptureHandle& capture) {
  if (!ledger_.revert(capture)) return false;
  relabel_rows();
  return true;
}

}  // namespace elvarin::ui::meeting
