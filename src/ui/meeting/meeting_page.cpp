// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/meeting/meeting_page.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>

#include "meeting_logic/meta_line.h"
#include "ui/meeting/notes_view.h"
#include "ui/meeting/plain_tool_tip.h"
#include "ui/meeting/transcript_view.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/layout_widgets.h"
#include "ui_kit/widgets/pills.h"
#include "ui_kit/widgets/text.h"
#include "window_logic/meeting_provenance.h"

namespace elvarin::ui::meeting {
namespace {

// A tab whose checked look is bolder: it asks for the bolder text's width in
// both states, so the checked label is never clipped and the row never jumps.
class TabButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;
  QSize sizeHint() const override { return widened(QPushButton::sizeHint()); }
  QSize minimumSizeHint() const override { return widened(QPushButton::minimumSizeHint()); }

 private:
  QSize widened(QSize hint) const {
    QFont bolder = font();
    bolder.setWeight(QFont::DemiBold);
    const int extra = QFontMetrics(bolder).horizontalAdvance(text()) - fontMetrics().horizontalAdvance(text());
    return {hint.width() + std::max(0, extra), hint.height()};
  }
};

// The inline title is set larger than body text, while the stylesheet's
// minimum content height is for body text: it asks for room for its whole
// line, descenders included.
class TitleField final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;
  QSize sizeHint() const override { return roomy(QLineEdit::sizeHint()); }
  QSize minimumSizeHint() const override { return roomy(QLineEdit::minimumSizeHint()); }

 private:
  QSize roomy(QSize hint) const {
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    const QMargins margins = textMargins();
    const int frame = option.rect.height() - contents.height() + margins.top() + margins.bottom();
    return {hint.width(), std::max(hint.height(), fontMetrics().height() + frame)};
  }
};

constexpr char kFullText[] = "fullText";
constexpr int kStatusNone = 0;
constexpr int kStatusProcessing = 1;
constexpr int kStatusReady = 2;

QString q(const std::string& text) { return QString::fromStdString(text); }

QLabel* caption(const QString& text, QWidget* parent) {
  QLabel* label = plain_label(text, parent);
  label->setProperty("class", QStringLiteral("caption"));
  return label;
}

IconButton* action_button(const char* icon, const QString& name, const QString& text, std::string_view variant,
                          QWidget* parent) {
  IconButton::Options options;
  options.text = text;
  auto* button = new IconButton(icon, name, std::move(options), parent);
  button->set_variant(variant);
  return button;
}

// A hook's answer; an absent or failing hook answers `closed`.
bool ask(const std::function<bool()>& hook, bool closed) {
  if (!hook) return closed;
  try {
    return hook();
  } catch (...) {
    return closed;
  }
}

// Runs an action hook when the window gave one.
template <typename Hook>
void connect_action(QPushButton* button, const Hook& hook) {
  button->setEnabled(static_cast<bool>(hook));
  QObject::connect(button, &QPushButton::clicked, button, [&hook]() {
    if (hook) hook();
  });
}

}  // namespace

MeetingPage::MeetingPage(MeetingPageHooks hooks, std::shared_ptr<SpeakerNamePrompt> prompt, QWidget* parent)
    : QWidget(parent), hooks_(std::move(hooks)) {
  setObjectName(QStringLiteral("Page"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(32, 20, 32, 20);
  layout->setSpacing(12);
  layout->addWidget(build_header());
  layout->addWidget(build_meta_row());
  layout->addWidget(build_segments());
  layout->addWidget(new Divider(this));
  layout->addWidget(build_notes_toolbar());
  notice_ = caption({}, this);
  notice_->setWordWrap(true);
  notice_->hide();
  layout->addWidget(notice_);
  layout->addWidget(build_card(std::move(prompt)), 1);
  show_pane(kTranscriptIndex);
}

MeetingPage::~MeetingPage() = default;

QWidget* MeetingPage::build_header() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  back_btn_ = new IconButton("chevron_left", QStringLiteral("Back"), header);
  back_btn_->set_variant("subtle");
  back_btn_->set_variant("iconOnly");
  connect_action(back_btn_, hooks_.show_history);
  // Centred, the fixed-height buttons do not cap the row at their height:
  // the title's taller line sets it.
  row->addWidget(back_btn_, 0, Qt::AlignVCenter);

  title_edit_ = new TitleField(header);
  title_edit_->setObjectName(QStringLiteral("InlineTitle"));
  title_edit_->setPlaceholderText(QStringLiteral("Untitled Meeting"));
  title_edit_->setAccessibleName(QStringLiteral("Meeting title"));
  title_edit_->setEnabled(static_cast<bool>(hooks_.commit_title));
  // Assistive technology and some input methods replace the text without a
  // key edit, which leaves the modified mark alone: any change the page did
  // not make itself is the person's.
  connect(title_edit_, &QLineEdit::textChanged, this, [this]() {
    if (!setting_title_) title_edit_->setModified(true);
  });
  connect(title_edit_, &QLineEdit::editingFinished, this, [this]() {
    if (hooks_.commit_title) hooks_.commit_title();
  });
  row->addWidget(title_edit_, 1);

  ask_btn_ = action_button("sparkle", QStringLiteral("Ask questions about this meeting"), QStringLiteral("Ask Elvarin"),
                           "subtle", header);
  ask_btn_->setToolTip(QStringLiteral("Ask questions about this meeting."));
  connect_action(ask_btn_, hooks_.ask_meeting);
  row->addWidget(ask_btn_, 0, Qt::AlignVCenter);

  export_btn_ = action_button("share", QStringLiteral("Share or export notes and transcript"),
                              QStringLiteral("Share && Export"), "accent", header);
  export_btn_->setToolTip(QStringLiteral("Share or export notes and transcript. Audio is not included."));
  export_btn_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect_action(export_btn_, hooks_.export_meeting);
  row->addWidget(export_btn_, 0, Qt::AlignVCenter);
  refresh_export_button();
  return header;
}

QWidget* MeetingPage::build_meta_row() {
  auto* meta_row = new QWidget(this);
  auto* row = new QHBoxLayout(meta_row);
  row->setContentsMargins(0, 0, 0, 0);
  meta_ = caption({}, meta_row);
  row->addWidget(meta_);
  status_ = new QStackedWidget(meta_row);
  for (const char* kind : {"none", "processing", "ready"}) status_->addWidget(new StatusPill(kind, status_));
  status_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  status_->setFixedHeight(26);
  row->addWidget(status_);
  row->addStretch(1);
  badge_ = new ProcessingBadge(meta_row);
  row->addWidget(badge_);
  refresh_meeting_status();
  return meta_row;
}

QWidget* MeetingPage::build_segments() {
  auto* segments = new QWidget(this);
  auto* row = new QHBoxLayout(segments);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  seg_group_ = new QButtonGroup(segments);
  seg_group_->setExclusive(true);
  const auto segment = [&](const QString& text, int index) {
    auto* button = new TabButton(text, segments);
    button->setCheckable(true);
    button->setProperty("tab", true);
    button->setAccessibleName(text);
    seg_group_->addButton(button);
    // Toggled, not clicked: assistive technology toggles a checkable button.
    connect(button, &QPushButton::toggled, this, [this, index](bool checked) {
      if (checked) show_pane(index);
    });
    row->addWidget(button);
    return button;
  };
  seg_notes_ = segment(QStringLiteral("Notes"), kNotesIndex);
  seg_transcript_ = segment(QStringLiteral("Transcript"), kTranscriptIndex);
  row->addStretch(1);
  return segments;
}

QWidget* MeetingPage::build_notes_toolbar() {
  notes_toolbar_ = new QWidget(this);
  auto* row = new QHBoxLayout(notes_toolbar_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  note_style_caption_ = caption(QStringLiteral("Note Style"), notes_toolbar_);
  row->addWidget(note_style_caption_);

  style_combo_ = new QComboBox(notes_toolbar_);
  style_combo_->setMaximumWidth(360);
  style_combo_->setMinimumWidth(100);
  style_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  style_combo_->setAccessibleName(QStringLiteral("Note Style"));
  style_combo_->setEnabled(static_cast<bool>(hooks_.meeting_style_activated));
  connect(style_combo_, &QComboBox::activated, this, [this](int index) {
    if (hooks_.meeting_style_activated) hooks_.meeting_style_activated(index);
  });
  row->addWidget(style_combo_, 1);

  regenerate_btn_ = action_button("arrow_sync", QStringLiteral("Regenerate Notes"), QStringLiteral("Regenerate Notes"),
                                  "subtle", notes_toolbar_);
  connect_action(regenerate_btn_, hooks_.regenerate_notes);
  row->addWidget(regenerate_btn_);

  provenance_ = caption({}, notes_toolbar_);
  provenance_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  provenance_->setSizePolicy(QSizePolicy::Ignored, provenance_->sizePolicy().verticalPolicy());
  row->addWidget(provenance_, 1);
  notes_toolbar_->installEventFilter(this);
  notes_toolbar_->hide();
  return notes_toolbar_;
}

QWidget* MeetingPage::build_card(std::shared_ptr<SpeakerNamePrompt> prompt) {
  auto* card = new QFrame(this);
  card->setProperty("card", true);
  auto* inner = new QVBoxLayout(card);
  inner->setContentsMargins(16, 16, 16, 16);
  detail_stack_ = new QStackedWidget(card);
  // A rename needs the window to save it: without that hook the names stay put.
  transcript_view_ =
      new TranscriptView([this]() { return !hooks_.speaker_renamed || ask(hooks_.protection_mutations_blocked, true); },
                         std::move(prompt), detail_stack_);
  connect(transcript_view_, &TranscriptView::speaker_renamed, this, &MeetingPage::on_speaker_renamed);
  notes_view_ = new NotesView(detail_stack_);
  detail_stack_->insertWidget(kTranscriptIndex, transcript_view_);
  detail_stack_->insertWidget(kNotesIndex, notes_view_);
  connect(detail_stack_, &QStackedWidget::currentChanged, this,
          [this](int index) { notes_toolbar_->setVisible(index == kNotesIndex); });
  inner->addWidget(detail_stack_);
  return card;
}

void MeetingPage::show_meeting(core::Meeting meeting) {
  // The panes let go of the old object before it is freed.
  const std::unique_ptr<core::Meeting> previous = std::move(current_);
  current_ = std::make_unique<core::Meeting>(std::move(meeting));
  const core::Meeting& shown = *current_;
  show_title(q(shown.title));
  meta_->setText(q(meeting_logic::meeting_meta_line(shown)));
  refresh_meeting_status();
  badge_->set_cloud(shown.notes_mode == "cloud");
  // The pane that shows first: the hidden one builds no rows for a view
  // nobody sees.
  show_pane(shown.notes ? kNotesIndex : kTranscriptIndex);
  transcript_view_->set_meeting(current_.get());
  notes_view_->set_meeting(current_.get());
  label_regenerate_button(shown.notes.has_value());
  show_provenance(shown);
  refresh_export_button();
}

void MeetingPage::clear_meeting() {
  const std::unique_ptr<core::Meeting> previous = std::move(current_);
  show_title({});
  // The captions carry the meeting's own dates and models: scrubbed too.
  meta_->clear();
  provenance_->setProperty(kFullText, QString());
  set_provenance_tool_tip({});
  apply_responsive_toolbar();
  refresh_meeting_status();
  transcript_view_->set_meeting(nullptr);
  notes_view_->set_meeting(nullptr);
  refresh_export_button();
}

bool MeetingPage::apply_committed_title(const std::string& meeting_id, const std::string& title) {
  if (!current_ || current_->id != meeting_id) return false;
  current_->title = title;
  show_title(q(title));
  return true;
}

bool MeetingPage::restore_title(const std::string& meeting_id, const std::string& title) {
  if (!current_ || current_->id != meeting_id) return false;
  show_title(q(title));
  return true;
}

void MeetingPage::show_title(const QString& title) {
  setting_title_ = true;
  title_edit_->setText(title);  // also clears the modified mark
  setting_title_ = false;
  // A long title reads from its start, not scrolled to its end.
  title_edit_->setCursorPosition(0);
}

bool MeetingPage::show_new_notes(const core::Meeting& saved) {
  if (!current_ || current_->id != saved.id) return false;
  current_->notes = saved.notes;
  current_->notes_model = saved.notes_model;
  current_->notes_style_id = saved.notes_style_id;
  current_->notes_generated_at = saved.notes_generated_at;
  notes_view_->set_meeting(current_.get());
  label_regenerate_button(true);
  show_provenance(*current_);
  show_pane(kNotesIndex);
  return true;
}

void MeetingPage::refresh_notes() { notes_view_->set_meeting(current_.get()); }

void MeetingPage::label_regenerate_button(bool has_notes) {
  regenerate_btn_->setText(has_notes ? QStringLiteral("Regenerate Notes") : QStringLiteral("Generate Notes"));
}

void MeetingPage::set_provenance_tool_tip(const QString& text) { provenance_->setToolTip(plain_tool_tip(text)); }

void MeetingPage::show_provenance(const core::Meeting& meeting) {
  QString text = q(window_logic::meeting_provenance_text(meeting));
  text.replace(QStringLiteral("\n"), QStringLiteral(" \u00B7 "));
  provenance_->setProperty(kFullText, text);
  set_provenance_tool_tip(text);
  apply_responsive_toolbar();
}

void MeetingPage::refresh_meeting_status() {
  int index = kStatusNone;
  if (current_) {
    const bool processing = hooks_.meeting_processing && [&]() {
      try {
        return hooks_.meeting_processing(current_->id);
      } catch (...) {
        return false;
      }
    }();
    if (processing) {
      index = kStatusProcessing;
    } else if (meeting_logic::meeting_has_transcript(*current_)) {
      index = kStatusReady;
    }
  }
  status_->setCurrentIndex(index);
  status_->setFixedWidth(status_->currentWidget()->sizeHint().width());
}

void MeetingPage::set_export_allowed(bool allowed) {
  export_allowed_ = allowed;
  refresh_export_button();
}

void MeetingPage::refresh_export_button() {
  export_btn_->setVisible(export_allowed_);
  export_btn_->setEnabled(export_allowed_ && hooks_.export_meeting && current_ &&
                          meeting_logic::meeting_has_transcript(*current_));
}

void MeetingPage::begin_detail_mutation(bool lock_transcript) {
  ++mutation_jobs_in_flight_;
  title_edit_->setEnabled(false);
  if (lock_transcript) transcript_view_->setEnabled(false);
}

void MeetingPage::finish_detail_mutation() {
  if (mutation_jobs_in_flight_ > 0) --mutation_jobs_in_flight_;
  if (mutation_jobs_in_flight_ > 0) return;
  const bool editable = current_ != nullptr && !content_blocked();
  title_edit_->setEnabled(editable && hooks_.commit_title);
  transcript_view_->setEnabled(editable);
}

bool MeetingPage::content_blocked() const { return ask(hooks_.content_blocked, true); }

void MeetingPage::show_pane(int index) {
  (index == kNotesIndex ? seg_notes_ : seg_transcript_)->setChecked(true);
  detail_stack_->setCurrentIndex(index);
  notes_toolbar_->setVisible(index == kNotesIndex);
}

void MeetingPage::on_speaker_renamed(core::Meeting* meeting) {
  // Claimed at once, before the event loop can show another meeting.
  TranscriptView::RenameCompletion completion = transcript_view_->speaker_rename_completion(meeting);
  if (meeting == nullptr || !hooks_.speaker_renamed) {
    completion(false);
    return;
  }
  hooks_.speaker_renamed(*meeting, std::move(completion));
}

void MeetingPage::apply_responsive_toolbar() {
  const int width = notes_toolbar_->width();
  note_style_caption_->setVisible(width >= kStyleCaptionMinWidth);
  provenance_->setVisible(width >= kProvenanceMinWidth);
  const QString full = provenance_->property(kFullText).toString();
  provenance_->setText(provenance_->fontMetrics().elidedText(full, Qt::ElideRight, provenance_->width()));
}

bool MeetingPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == notes_toolbar_) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize || type == QEvent::Show || type == QEvent::StyleChange) apply_responsive_toolbar();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace elvarin::ui::meeting
