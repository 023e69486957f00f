// SPDX-License-Identifier: LicenseRef-Elvarin-Proprietary
#include "ui_kit/widgets/layout_widgets.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QLabel>

#include "ui_kit/widgets/icon_widgets.h"
#include "ui_kit/widgets/text.h"

namespace elvarin::ui {
namespace {

QLabel* classed(QLabel* label, const char* type) {
  label->setProperty("class", QString::fromLatin1(type));
  return label;
}

}  // namespace

Divider::Divider(QWidget* parent) : QFrame(parent) {
  setObjectName(QStringLiteral("Divider"));
  setFixedHeight(1);
}

PageHeader::PageHeader(const QString& title_text, const std::optional<QString>& subtitle_text, QWidget* parent)
    : QWidget(parent) {
  setFixedHeight(56);
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(8);
  auto* column = new QVBoxLayout();
  column->setSpacing(2);
  title = classed(plain_label(title_text, this), "title");
  column->addWidget(title);
  if (subtitle_text) {
    subtitle = classed(plain_label(*subtitle_text, this), "caption");
    column->addWidget(subtitle);
  }
  row_->addLayout(column, 1);
}

void PageHeader::add_action(QWidget* widget) { row_->addWidget(widget, 0, Qt::AlignRight); }

SettingRow::SettingRow(const QString& label_text, const std::optional<QString>& description_text,
                       QWidget* control_widget, bool stretch_control, QWidget* parent)
    : QWidget(parent), control(control_widget) {
  setMinimumHeight(40);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  auto* column = new QVBoxLayout();
  column->setSpacing(4);
  label = plain_label(label_text, this);
  label->setWordWrap(true);
  column->addWidget(label);
  if (description_text) {
    description = classed(plain_label(*description_text, this), "caption");
    description->setWordWrap(true);
    column->addWidget(description);
  }
  row->addLayout(column, 1);
  if (control != nullptr) {
    if (stretch_control) {
      row->addWidget(control, 1);
    } else {
      row->addWidget(control, 0, Qt::AlignRight);
    }
    // The label labels the control (its buddy); a button with text keeps
    // that text as its name, so it is announced by what it does.
    label->setBuddy(control);
    const auto* button = qobject_cast<const QAbstractButton*>(control);
    if (control->accessibleName().isEmpty() && (button == nullptr || button->text().isEmpty())) {
      control->setAccessibleName(label_text);
    }
    if (description_text && control->accessibleDescription().isEmpty()) {
      control->setAccessibleDescription(*description_text);
    }
  }
}

void SettingRow::set_description(const QString& text) {
  if (description != nullptr) description->setText(text);
  if (control != nullptr) control->setAccessibleDescription(text);
}

SectionCard::SectionCard(const QString& title_text, const std::optional<QString>& description_text,
                         const std::optional<std::string>& icon_name, QWidget* parent)
    : QFrame(parent) {
  setProperty("card", true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(16);
  auto* header = new QHBoxLayout();
  header->setSpacing(10);
  if (icon_name) header->addWidget(new IconLabel(*icon_name, "textSecondary", 20, this));
  auto* text = new QVBoxLayout();
  text->setSpacing(4);
  title = classed(plain_label(title_text, this), "headline");
  text->addWidget(title);
  if (description_text) {
    description = classed(plain_label(*description_text, this), "caption");
    description->setWordWrap(true);
    text->addWidget(description);
  }
  header->addLayout(text, 1);
  column->addLayout(header);
  body = new QVBoxLayout();
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(12);
  column->addLayout(body);
}

SettingRow* SectionCard::add_row(const QString& label, const std::optional<QString>& description, QWidget* control,
                                 bool stretch_control) {
  if (rows_ > 0) body->addWidget(new Divider(this));
  auto* row = new SettingRow(label, description, control, stretch_control, this);
  body->addWidget(row);
  ++rows_;
  return row;
}

}  // namespace elvarin::ui
