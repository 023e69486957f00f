// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/widgets/pills.h"

#include <fmt/format.h>

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>

#include "core/error.h"
#include "ui_kit/applied_scheme.h"
#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

struct PillLook {
  std::string_view kind;
  std::string_view icon;
  std::string_view role;
  const char* text;
};
constexpr PillLook kStatusLooks[] = {
    {"ready", "checkmark_circle", "success", "Ready"},
    {"processing", "arrow_sync", "warning", "Processing"},
    {"none", "document", "textTertiary", "No transcript"},
};

QHBoxLayout* pill_row(QFrame* pill, int left, int top, int spacing) {
  auto* row = new QHBoxLayout(pill);
  row->setContentsMargins(left, top, left, top);
  row->setSpacing(spacing);
  return row;
}

class Flag {
 public:
  explicit Flag(bool& flag) : flag_(flag) { flag_ = true; }
  ~Flag() { flag_ = false; }
  Flag(const Flag&) = delete;
  Flag& operator=(const Flag&) = delete;

 private:
  bool& flag_;
};

}  // namespace

StatusPill::StatusPill(std::string_view kind, QWidget* parent) : QFrame(parent) {
  const PillLook* look = nullptr;
  for (const PillLook& candidate : kStatusLooks) {
    if (candidate.kind == kind) look = &candidate;
  }
  if (look == nullptr) throw core::ValueError(fmt::format("Unknown status pill kind: {}", kind));
  setObjectName(QStringLiteral("StatusPill"));
  setProperty("chip", true);
  setProperty("kind", QString::fromUtf8(kind.data(), static_cast<int>(kind.size())));
  setFixedHeight(26);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  QHBoxLayout* row = pill_row(this, 8, 4, 4);
  glyph = new IconLabel(std::string(look->icon), std::string(look->role), 14, this);
  const QString text = QString::fromLatin1(look->text);
  caption = plain_label(text, this);
  caption->setAccessibleName(text);
  setAccessibleName(text);
  row->addWidget(glyph);
  row->addWidget(caption);
}

LiveActivityPill::LiveActivityPill(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("LiveActivityPill"));
  setProperty("chip", true);
  setFixedHeight(26);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  QHBoxLayout* row = pill_row(this, 8, 4, 4);
  glyph = new IconLabel("clock", "textTertiary", 14, this);
  caption = plain_label({}, this);
  row->addWidget(glyph);
  row->addWidget(caption);
  ready_ = true;
  refresh();
}

void LiveActivityPill::set_state(std::optional<std::string_view> state) {
  if (state && *state != "listening" && *state != "waiting") {
    throw core::ValueError(fmt::format("Unknown live activity state: {}", *state));
  }
  state_ = state ? std::optional<std::string>(std::string(*state)) : std::nullopt;
  refresh();
}

void LiveActivityPill::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) refresh();
}

void LiveActivityPill::refresh() {
  // Setting our own rule raises a style change: ignore that echo.
  if (!ready_ || refreshing_) return;
  Flag guard(refreshing_);
  if (!state_) {
    caption->clear();
    caption->setAccessibleName({});
    setAccessibleName({});
    hide();
    return;
  }
  const bool listening = *state_ == "listening";
  const Palette& colours = current_palette();
  setStyleSheet(QString::fromStdString(
      fmt::format("QFrame#LiveActivityPill {{ background: {}; }} QFrame#LiveActivityPill QLabel {{ color: {}; }}",
                  colours[listening ? Token::accentSoft : Token::surfaceAlt],
                  colours[listening ? Token::textPrimary : Token::textSecondary])));
  glyph->set_icon(listening ? "speaker_2" : "clock", listening ? "accent" : "textTertiary");
  const QString text = listening ? QStringLiteral("Listening") : QStringLiteral("Waiting for speech");
  caption->setText(text);
  caption->setAccessibleName(text);
  setAccessibleName(text);
  show();
}

ProcessingBadge::ProcessingBadge(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("ProcessingBadge"));
  setProperty("chip", true);
  QHBoxLayout* row = pill_row(this, 12, 5, 6);
  glyph = new IconLabel("cloud", "textPrimary", 16, this);
  row->addWidget(glyph);
  caption = plain_label({}, this);
  row->addWidget(caption);
  refresh();
}

void ProcessingBadge::set_cloud(bool cloud) {
  if (legacy_ == !cloud) return;
  legacy_ = !cloud;
  refresh();
}

void ProcessingBadge::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) refresh();
}

void ProcessingBadge::refresh() {
  if (caption == nullptr || refreshing_) return;
  Flag guard(refreshing_);
  const auto [label, description] = processing_badge_copy(legacy_);
  const QString label_text = QString::fromUtf8(label.data(), static_cast<int>(label.size()));
  const QString description_text = QString::fromUtf8(description.data(), static_cast<int>(description.size()));
  glyph->set_icon(legacy_ ? "lock_closed" : "cloud", "textPrimary");
  caption->setText(label_text);
  for (QWidget* widget : {static_cast<QWidget*>(this), static_cast<QWidget*>(caption)}) {
    widget->setAccessibleName(label_text);
    widget->setAccessibleDescription(description_text);
  }
  setToolTip(description_text);
}

}  // namespace elvarin::ui
