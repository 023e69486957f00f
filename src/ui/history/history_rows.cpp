// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/history/history_rows.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSizePolicy>
#include <algorithm>

#include "core/text_rules.h"
#include "history_logic/history_constants.h"
#include "ui_kit/icons.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui::history {
namespace {

// Builds the widgets that make up rows of the meeting list. A base frame keeps watched labels
// shortened to their width, and the card on top of it lays out one meeting's title, details and
// buttons in a grid. The card copies the id, flag and Trash state when it is built, so a change in
// those needs a new card; status, read-only state and tab stops are set afterwards through its
// methods. Button and menu choices leave as signals carrying the meeting id, and the card changes
// no meeting itself.
QString qt(const std::string& text) { return QString::fromStdString(text); }

QLabel* styled_label(const QString& text, const char* style_class) {
  QLabel* label = plain_label(text);
  label->setProperty("class", QString::fromLatin1(style_class));
  return label;
}

// True as soon as one segment passes the lexical check; a transcript with no segments gives false,
// which the card reports as no transcript.
bool has_lexical_segment(const core::Meeting& meeting) {
  return std::any_of(meeting.transcript.segments.begin(), meeting.transcript.segments.end(),
                     [](const core::Segment& segment) { return core::has_lexical_content(segment.text); });
}

IconButton* row_button(const char* icon, const QString& name, IconButton::Options options = {}) {
  auto* button = new IconButton(icon, name, std::move(options));
  button->set_variant("subtle");
  button->set_variant("iconOnly");
  return button;
}

}  // namespace

HistoryRow::HistoryRow(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("MeetingRow"));
  setProperty("selected", false);
  setAttribute(Qt::WA_StyledBackground, true);
  setMouseTracking(true);
}

QSize HistoryRow::sizeHint() const {
  QSize hint = QFrame::sizeHint();
  // With a hint of 64 and a bottom margin of 1 the row asks for 63; a margin larger than the hint
  // gives 0, not a negative height.
  hint.setHeight(std::max(0, hint.height() - contentsMargins().bottom()));
  return hint;
}

// Keeps the pointer without owning the label, so the label must live as long as the row. The first
// pass runs at once, and later ones come from the event filter.
void HistoryRow::watch_preview(QLabel* label, QString full) {
  elided_.push_back({label, std::move(full)});
  label->installEventFilter(this);
  elide(elided_.back());
}

bool HistoryRow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange || event->type() == QEvent::Show) {
    for (const Elided& entry : elided_) {
      if (entry.label == watched) elide(entry);
    }
  }
  // The filter only listens: the event goes on to the base class, so the label still handles its
  // own resize or show.
  return QFrame::eventFilter(watched, event);
}

void HistoryRow::elide(const Elided& watched) {
  // Not laid out yet: the full text, elided once shown.
  if (!watched.label->isVisible()) {
    watched.label->setText(watched.full);
    return;
  }
  // Cuts from the stored full text, not from what the label shows, so a row that grows from 180 to
  // 300 pixels gets its words back.
  const int width = std::max(0, watched.label->contentsRect().width());
  watched.label->setText(watched.label->fontMetrics().elidedText(watched.full, Qt::ElideRight, width));
}

FilledFlag::FilledFlag(QWidget* parent) : IconLabel("flag", "accent", 20, parent) {
  setAccessibleName(QStringLiteral("Flagged"));
  tint_filled();
}

void FilledFlag::changeEvent(QEvent* event) {
  IconLabel::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) tint_filled();
}

// Draws again on show, since the pixel ratio is read when the pixmap is made and may differ from
// the one seen in the constructor.
void FilledFlag::showEvent(QShowEvent* event) {
  IconLabel::showEvent(event);
  tint_filled();
}

void FilledFlag::tint_filled() { setPixmap(ui::pixmap("flag", role_color("accent"), 20, true, devicePixelRatioF())); }

MeetingCard::MeetingCard(const core::Meeting& meeting, const history_logic::MeetingCardFields& fields, bool in_trash,
                         QWidget* parent)
    : HistoryRow(parent),
      meeting_id_(qt(meeting.id)),
      flagged_(meeting.flagged),
      in_trash_(in_trash),
      has_transcript_(has_lexical_segment(meeting)) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 12, 16, 12);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(2);
  grid->setColumnStretch(1, 1);

  status_ = new IconLabel("document", "textTertiary", 20);
  grid->addWidget(status_, 0, 0, Qt::AlignVCenter);

  auto* title_row = new QHBoxLayout;
  title_row->setSpacing(8);
  if (meeting.flagged) {
    filled_flag_ = new FilledFlag;
    title_row->addWidget(filled_flag_);
  }
  title_ = styled_label(qt(fields.title), "headline");
  // Ignoring the text width lets the layout shrink the title below its full length; otherwise the
  // label would hold the row wide and the elision would not set in.
  title_->setSizePolicy(QSizePolicy::Ignored, title_->sizePolicy().verticalPolicy());
  // A long title ends in an ellipsis, not cut mid-letter; the item and the
  // buttons carry it in full.
  title_->setAccessibleName(qt(fields.title));
  title_row->addWidget(title_, 1);
  watch_preview(title_, qt(fields.title));
  grid->addLayout(title_row, 0, 1);

  meta_ = styled_label(qt(fields.meta), "subtext");
  grid->addWidget(meta_, 1, 1);

  if (!fields.preview.empty()) {
    preview_ = styled_label({}, "body");
    preview_->setSizePolicy(QSizePolicy::Ignored, preview_->sizePolicy().verticalPolicy());
    grid->addWidget(preview_, 2, 1);
    watch_preview(preview_, qt(fields.preview));
  }

  // The options button takes column 2 in Trash, where there is no flag button, and column 3
  // otherwise.
  int options_column = 2;
  if (!in_trash_) {
    IconButton::Options options;
    options.role = flagged_ ? "accent" : "textSecondary";
    options.filled = flagged_;
    flag_btn_ = row_button("flag", flagged_ ? QStringLiteral("Unflag") : QStringLiteral("Flag"), options);
    // The name says which meeting; the tool tip stays the short verb.
    flag_btn_->setAccessibleName(flag_btn_->accessibleName() + QStringLiteral(" ") + qt(fields.title));
    grid->addWidget(flag_btn_, 0, 2);
    // Asks for the opposite of the state the card was built with: a flagged card sends false. The
    // stored flag stays as it is.
    connect(flag_btn_, &QPushButton::clicked, this, [this] { Q_EMIT flag_requested(meeting_id_, !flagged_); });
    options_column = 3;
  }
  options_btn_ = row_button("more_horizontal", QStringLiteral("Meeting options"));
  options_btn_->setAccessibleName(QStringLiteral("Meeting options for ") + qt(fields.title));
  grid->addWidget(options_btn_, 0, options_column);
  connect(options_btn_, &QPushButton::clicked, this, &MeetingCard::show_options);
}

// Processing outranks the transcript check, which was made once in the constructor.
void MeetingCard::update_status(bool active) {
  if (active) {
    status_->set_icon("arrow_sync", "warning");
    status_->setAccessibleName(QStringLiteral("Processing"));
  } else if (has_transcript_) {
    status_->set_icon("checkmark_circle", "success");
    status_->setAccessibleName(QStringLiteral("Ready"));
  } else {
    status_->set_icon("document", "textTertiary");
    status_->setAccessibleName(QStringLiteral("No transcript"));
  }
}

void MeetingCard::set_read_only(bool read_only) {
  const QString tip = read_only ? qt(std::string(history_logic::kReadOnlyRefusalBody)) : QString();
  for (IconButton* button : {flag_btn_, options_btn_}) {
    if (button == nullptr) continue;
    button->setEnabled(!read_only);
    button->setToolTip(tip);
  }
}

void MeetingCard::set_tab_stop(bool tab_stop) {
  for (QWidget* button : buttons()) button->setFocusPolicy(tab_stop ? Qt::StrongFocus : Qt::ClickFocus);
}

std::vector<QWidget*> MeetingCard::buttons() const {
  if (flag_btn_ == nullptr) return {options_btn_};
  return {flag_btn_, options_btn_};
}

QMenu* MeetingCard::options_menu() {
  // The menu is a child of the card and is reused, which works because the Trash state behind its
  // entries doesn't change.
  if (menu_ != nullptr) return menu_;
  menu_ = new QMenu(this);
  if (in_trash_) {
    connect(menu_->addAction(QStringLiteral("Restore")), &QAction::triggered, this,
            [this] { Q_EMIT restore_requested(meeting_id_); });
    connect(menu_->addAction(QStringLiteral("Delete Forever")), &QAction::triggered, this,
            [this] { Q_EMIT delete_forever_requested(meeting_id_); });
  } else {
    connect(menu_->addAction(QStringLiteral("Move to Folder…")), &QAction::triggered, this,
            [this] { Q_EMIT move_requested(meeting_id_, options_btn_); });
    connect(menu_->addAction(QStringLiteral("Delete")), &QAction::triggered, this,
            [this] { Q_EMIT trash_requested(meeting_id_); });
  }
  return menu_;
}

void MeetingCard::show_options() {
  // popup returns at once; the choice arrives later through the triggered signals.
  options_menu()->popup(options_btn_->mapToGlobal(options_btn_->rect().bottomLeft()));
}

}  // namespace elvarin::ui::history
