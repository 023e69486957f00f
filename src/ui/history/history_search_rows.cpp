// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui/history/history_search_rows.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidgetItem>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "core/search/search_needle.h"
#include "core/unicode.h"
#include "meeting_logic/timestamp.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui::history {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

QLabel* styled_label(const QString& text, const char* style_class) {
  QLabel* label = plain_label(text);
  label->setProperty("class", QString::fromLatin1(style_class));
  return label;
}

}  // namespace

QString hit_where_text(const SearchHitFields& hit) {
  if (hit.kind == "transcript" && hit.speaker) {
    QString where = qt(*hit.speaker);
    if (hit.start) where += QStringLiteral(" · ") + qt(meeting_logic::format_timestamp(*hit.start));
    return where;
  }
  if (hit.kind == "title") return QStringLiteral("Title");
  if (hit.kind == "notes") return QStringLiteral("Notes");
  if (hit.kind == "transcript") return QStringLiteral("Transcript");
  QString kind = qt(hit.kind);
  if (!kind.isEmpty()) kind[0] = kind[0].toUpper();
  return kind;
}

QString highlighted_snippet(const QString& snippet, const QString& query) {
  // The search's own matching (case folding), so the bold marks what matched.
  const core::SearchNeedle needle(query.toStdString());
  const std::u32string text = core::unicode::decode_lenient(snippet.toStdString());
  const auto piece = [&text](std::size_t from, std::size_t count) {
    return QString::fromStdString(core::unicode::encode(std::u32string_view(text).substr(from, count))).toHtmlEscaped();
  };
  QString markup;
  std::size_t from = 0;
  for (const core::TextMatch& match : needle.find_all_in(snippet.toStdString())) {
    markup += piece(from, match.index - from);
    markup += QStringLiteral("<b>") + piece(match.index, match.length) + QStringLiteral("</b>");
    from = match.index + match.length;
  }
  markup += piece(from, std::u32string::npos);
  return markup;
}

SearchHitCard::SearchHitCard(const SearchHitFields& hit, const QString& query, QWidget* parent) : HistoryRow(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(2);
  title_ =
      styled_label(hit.meeting_title.empty() ? QStringLiteral("Untitled Meeting") : qt(hit.meeting_title), "headline");
  where_ = styled_label(hit_where_text(hit), "subtext");
  // The only rich text here: built from escaped pieces.
  snippet_ = new QLabel(highlighted_snippet(qt(hit.snippet), query));
  snippet_->setTextFormat(Qt::RichText);
  snippet_->setTextInteractionFlags(Qt::NoTextInteraction);
  snippet_->setProperty("class", QStringLiteral("body"));
  snippet_->setWordWrap(true);
  // A screen reader reads the words, not the highlight's markup.
  snippet_->setAccessibleName(qt(hit.snippet));
  layout->addWidget(title_);
  layout->addWidget(where_);
  layout->addWidget(snippet_);
}

void SearchHitCard::resizeEvent(QResizeEvent* event) {
  HistoryRow::resizeEvent(event);
  if (item_ == nullptr || layout() == nullptr) return;
  const int height = layout()->hasHeightForWidth() ? layout()->heightForWidth(event->size().width()) : -1;
  if (height > 0 && item_->sizeHint().height() != height) item_->setSizeHint(QSize(item_->sizeHint().width(), height));
}

SearchCoverageRow::SearchCoverageRow(QWidget* parent) : HistoryRow(parent) {
  setFocusPolicy(Qt::TabFocus);
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(12);
  auto* glyph = new IconLabel("lock_closed", "textSecondary", 20);
  layout->addWidget(glyph, 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  title_ = styled_label({}, "headline");
  title_->setWordWrap(true);
  body_ = styled_label({}, "body");
  body_->setWordWrap(true);
  column->addWidget(title_);
  column->addWidget(body_);
  layout->addLayout(column, 1);
  action = new QPushButton;
  action->setProperty("subtle", true);
  action->setDefault(true);
  action->hide();
  layout->addWidget(action, 0, Qt::AlignTop);
  hide();
}

void SearchCoverageRow::set_fields(const std::optional<history_logic::SearchRowFields>& fields,
                                   const std::optional<std::string>& action_label) {
  if (!fields) {
    hide();
    return;
  }
  setProperty("coverageKind", qt(fields->kind));
  style()->unpolish(this);
  style()->polish(this);
  title_->setText(qt(fields->title));
  body_->setText(qt(fields->body));
  setAccessibleName(qt(fields->title));
  setAccessibleDescription(qt(fields->body));
  if (action_label) {
    action->setText(qt(*action_label));
    action->setAccessibleName(qt(*action_label));
    action->setAccessibleDescription(qt(fields->body));
    action->show();
  } else {
    action->hide();
  }
  show();
}

}  // namespace elvarin::ui::history
